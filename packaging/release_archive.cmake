# cmake [-DOUTPUT_DIRECTORY=DIR] -P <build>/release_archive.cmake
#
# Packs the release archive of a built tree from what `cmake --install` lays
# out, and writes beside it RELEASE_NAME.<format>.sha256: "<hex digest>  <archive
# file name>", the form `sha256sum -c` reads. Nothing is built here.
#
# The build writes <build>/release_archive.cmake, which sets the RELEASE_
# variables and includes this file:
#   RELEASE_CONTENT tree     the whole installed tree, as a tar.gz
#   RELEASE_CONTENT plugins  the plug-in modules (RELEASE_PLUGIN_FILES from
#                            RELEASE_PLUGIN_DIRECTORY of the `plugins`
#                            component), README.txt and LICENSE.txt, as a zip;
#                            the two texts with Windows line ends; README.txt
#                            names RELEASE_MOVARA_EXECUTABLE, the Movara
#                            executable the plug-ins import from
#   RELEASE_PROGRAM_FILE     with `plugins`: the program too (movara.exe, which
#                            carries the stand-in), from RELEASE_BINARY_DIRECTORY
# Every program and library (ELF or PE file) is stripped with RELEASE_STRIP;
# its debug information goes first, with RELEASE_OBJCOPY, into NAME.debug in
# the debug archive RELEASE_NAME-debug (same format, same folders), and the
# stripped file names it (.gnu_debuglink). The user's quick start,
# packaging/README_user.md.in, is README.md at the top of the tree (the zip's
# README.txt already is one).
# Everything sits under one folder named RELEASE_NAME (RELEASE_NAME-debug).
# Entries are sorted by name. Archives or checksums left from an earlier run
# are removed first, so a failed run leaves none.
cmake_minimum_required(VERSION 3.25)
foreach(variable RELEASE_BUILD_DIRECTORY RELEASE_SOURCE_DIRECTORY RELEASE_VERSION RELEASE_NAME
                 RELEASE_PLATFORM_TEXT RELEASE_CONTENT RELEASE_FORMAT RELEASE_PLUGIN_DIRECTORY
                 RELEASE_PLUGIN_FILES RELEASE_STRIP RELEASE_OBJCOPY OUTPUT_DIRECTORY)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "release_archive.cmake: ${variable} is not set")
  endif()
endforeach()

get_filename_component(output_directory "${OUTPUT_DIRECTORY}" ABSOLUTE)
set(archive_name ${RELEASE_NAME}.${RELEASE_FORMAT})
set(archive ${output_directory}/${archive_name})
set(debug_name ${RELEASE_NAME}-debug)
set(debug_archive_name ${debug_name}.${RELEASE_FORMAT})
set(debug_archive ${output_directory}/${debug_archive_name})
set(staging ${output_directory}/${RELEASE_NAME}.staging)
file(REMOVE ${archive} ${archive}.sha256 ${debug_archive} ${debug_archive}.sha256)
file(REMOVE_RECURSE ${staging})
file(MAKE_DIRECTORY ${staging})

# release_fail(MESSAGE): leaves nothing behind.
function(release_fail message)
  file(REMOVE_RECURSE ${staging})
  file(REMOVE ${archive} ${archive}.sha256 ${debug_archive} ${debug_archive}.sha256)
  message(FATAL_ERROR "${message}")
endfunction()

# release_install(PREFIX [COMPONENT]): `cmake --install` of the build tree.
function(release_install prefix)
  set(component_arguments "")
  if(ARGC GREATER 1)
    set(component_arguments --component ${ARGV1})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${RELEASE_BUILD_DIRECTORY} --prefix ${prefix}
                          ${component_arguments}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    release_fail("cmake --install ${RELEASE_BUILD_DIRECTORY} failed:\n${output}")
  endif()
endfunction()

set(VERSION ${RELEASE_VERSION})
set(PLATFORM_TEXT ${RELEASE_PLATFORM_TEXT})
set(root ${staging}/${RELEASE_NAME})
if(RELEASE_CONTENT STREQUAL "tree")
  release_install(${root})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/README_user.md.in ${root}/README.md @ONLY)
elseif(RELEASE_CONTENT STREQUAL "plugins")
  release_install(${staging}/install)
  foreach(plugin_file ${RELEASE_PLUGIN_FILES})
    set(installed ${staging}/install/${RELEASE_PLUGIN_DIRECTORY}/${plugin_file})
    if(NOT EXISTS ${installed})
      release_fail("the install left no ${RELEASE_PLUGIN_DIRECTORY}/${plugin_file}")
    endif()
    file(COPY ${installed} DESTINATION ${root})
  endforeach()
  if(DEFINED RELEASE_PROGRAM_FILE AND NOT RELEASE_PROGRAM_FILE STREQUAL "")
    set(installed ${staging}/install/${RELEASE_BINARY_DIRECTORY}/${RELEASE_PROGRAM_FILE})
    if(NOT EXISTS ${installed})
      release_fail("the install left no ${RELEASE_BINARY_DIRECTORY}/${RELEASE_PROGRAM_FILE}")
    endif()
    file(COPY ${installed} DESTINATION ${root})
  endif()
  if(NOT DEFINED RELEASE_MOVARA_EXECUTABLE OR RELEASE_MOVARA_EXECUTABLE STREQUAL "")
    release_fail("release_archive.cmake: RELEASE_MOVARA_EXECUTABLE is not set")
  endif()
  set(MOVARA_EXECUTABLE ${RELEASE_MOVARA_EXECUTABLE})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/plugins_readme.txt.in ${root}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${RELEASE_SOURCE_DIRECTORY}/LICENSE ${root}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
else()
  release_fail("release_archive.cmake: RELEASE_CONTENT is ${RELEASE_CONTENT}, not tree or plugins")
endif()

# Programs and libraries: debug information out, then stripped.
set(debug_root ${staging}/${debug_name})
file(GLOB_RECURSE candidates LIST_DIRECTORIES false ${root}/*)
list(SORT candidates)
foreach(candidate ${candidates})
  if(IS_SYMLINK ${candidate})
    continue()
  endif()
  file(READ ${candidate} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46" AND NOT magic MATCHES "^4d5a")
    continue()
  endif()
  file(RELATIVE_PATH relative ${root} ${candidate})
  get_filename_component(relative_folder ${relative} DIRECTORY)
  get_filename_component(file_name ${relative} NAME)
  file(MAKE_DIRECTORY ${debug_root}/${relative_folder})
  set(debug_file ${debug_root}/${relative}.debug)
  execute_process(COMMAND ${RELEASE_OBJCOPY} --only-keep-debug ${candidate} ${debug_file}
                  RESULT_VARIABLE status ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    release_fail("${RELEASE_OBJCOPY} --only-keep-debug ${relative} failed:\n${output}")
  endif()
  execute_process(COMMAND ${RELEASE_STRIP} --strip-unneeded ${candidate} RESULT_VARIABLE status ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    release_fail("${RELEASE_STRIP} ${relative} failed:\n${output}")
  endif()
  # The link records the debug file's name; it is looked for beside the file.
  execute_process(COMMAND ${RELEASE_OBJCOPY} --add-gnu-debuglink=${file_name}.debug ${candidate}
                  WORKING_DIRECTORY ${debug_root}/${relative_folder} RESULT_VARIABLE status ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    release_fail("${RELEASE_OBJCOPY} --add-gnu-debuglink ${relative} failed:\n${output}")
  endif()
endforeach()

# release_pack(FOLDER ARCHIVE): FOLDER (under the staging folder) as ARCHIVE,
# with ARCHIVE.sha256 beside it.
function(release_pack folder archive_file)
  file(GLOB_RECURSE entries RELATIVE ${staging} LIST_DIRECTORIES false ${staging}/${folder}/*)
  list(SORT entries)
  list(JOIN entries "\n" entry_text)
  file(WRITE ${staging}/entries.txt "${entry_text}\n")
  if(RELEASE_FORMAT STREQUAL "zip")
    set(tar_arguments cf ${archive_file} --format=zip)
  elseif(RELEASE_FORMAT STREQUAL "tar.gz")
    set(tar_arguments czf ${archive_file})
  else()
    release_fail("release_archive.cmake: RELEASE_FORMAT is ${RELEASE_FORMAT}, not zip or tar.gz")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar ${tar_arguments} --files-from=entries.txt
                  WORKING_DIRECTORY ${staging} RESULT_VARIABLE status ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    release_fail("packing ${archive_file} failed:\n${output}")
  endif()
  get_filename_component(archive_file_name ${archive_file} NAME)
  file(SHA256 ${archive_file} digest)
  file(WRITE ${archive_file}.sha256 "${digest}  ${archive_file_name}\n")
  message(STATUS "Release archive: ${archive_file}")
  message(STATUS "SHA-256: ${digest}")
endfunction()

release_pack(${RELEASE_NAME} ${archive})
release_pack(${debug_name} ${debug_archive})
file(REMOVE_RECURSE ${staging})
