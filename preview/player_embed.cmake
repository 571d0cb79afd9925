# Builds the player page's template into a C++ header: player.html with
# player.css and player.js put in place of @MOVARA_STYLE@ and @MOVARA_SCRIPT@,
# split at @MOVARA_DATA@ into PREVIEW_PLAYER_PAGE_HEAD and _TAIL (byte
# arrays without a terminating zero), which the writer puts around the
# scene's data.
# cmake -DPLAYER_DIRECTORY=... -DOUTPUT=... -P player_embed.cmake
file(READ "${PLAYER_DIRECTORY}/player.html" page)
file(READ "${PLAYER_DIRECTORY}/player.css" style)
file(READ "${PLAYER_DIRECTORY}/player.js" script)
string(TOLOWER "${script}" script_lower)
string(TOLOWER "${style}" style_lower)
if(script_lower MATCHES "</script" OR style_lower MATCHES "</style")
  message(FATAL_ERROR "player_embed: player.js or player.css closes its own element")
endif()
foreach(marker MOVARA_STYLE MOVARA_SCRIPT MOVARA_DATA)
  string(FIND "${page}" "@${marker}@" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "player_embed: player.html has no @${marker}@")
  endif()
endforeach()
string(REPLACE "@MOVARA_STYLE@" "${style}" page "${page}")
string(REPLACE "@MOVARA_SCRIPT@" "${script}" page "${page}")
string(FIND "${page}" "@MOVARA_DATA@" at)
string(SUBSTRING "${page}" 0 ${at} head)
math(EXPR after "${at} + 13")
string(SUBSTRING "${page}" ${after} -1 tail)

function(player_array_get name text result)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  # Lines of 24 bytes keep the header readable.
  string(REPEAT "0x[0-9a-f][0-9a-f]," 24 line)
  string(REGEX REPLACE "(${line})" "\\1\n  " hex "${hex}")
  set(${result} "static const unsigned char ${name}[] = {\n  ${hex}\n};\n" PARENT_SCOPE)
endfunction()
player_array_get(PREVIEW_PLAYER_PAGE_HEAD "${head}" head_array)
player_array_get(PREVIEW_PLAYER_PAGE_TAIL "${tail}" tail_array)
set(content "// Generated from preview/player/ by preview/player_embed.cmake: do not edit.\n#ifndef PREVIEW_PLAYER_PAGE_H\n#define PREVIEW_PLAYER_PAGE_H\n${head_array}${tail_array}#endif\n")
# Written only when it changes, so that nothing rebuilds needlessly.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" earlier)
  if(earlier STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
