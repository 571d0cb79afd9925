# cmake -DDLLTOOL=<dlltool> -DARCHIVE=<libmovara_host_code.a> -DEXECUTABLE_NAME=<Movara.exe>
#       -DSYMBOL_PREFIX=<_ on i386, empty on x86-64> -DPOINTER_SIZE=<4|8>
#       -DDEFINITION=<out.def> -DIMPORT_LIBRARY=<out.a> -DPOINTER_SOURCE=<out.cpp>
#       -P movara_executable_imports.cmake
#
# Windows builds. Reads the export list of the stand-in's objects (the
# functions compiled as exports) and writes:
# - DEFINITION: a module definition naming EXECUTABLE_NAME with Movara's
#   functions only (every export but the stand-in's own mvh_ control API), at
#   their link names;
# - IMPORT_LIBRARY: the import library made from it, which the plug-ins link,
#   so that their import table names the Movara executable;
# - POINTER_SOURCE: the import pointer (__imp_NAME) of every export, pointing
#   at the function itself. Code compiled to import the functions calls
#   through these pointers; linked into the program that carries the stand-in
#   they reach the functions inside that program, with no import at all.
cmake_minimum_required(VERSION 3.25)
foreach(variable DLLTOOL ARCHIVE EXECUTABLE_NAME POINTER_SIZE DEFINITION IMPORT_LIBRARY POINTER_SOURCE)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "movara_executable_imports.cmake: ${variable} is not set")
  endif()
endforeach()
if(NOT DEFINED SYMBOL_PREFIX)
  set(SYMBOL_PREFIX "")
endif()
get_filename_component(output_directory ${DEFINITION} DIRECTORY)
file(MAKE_DIRECTORY ${output_directory})

set(exports_file ${output_directory}/stand_in_exports.def)
execute_process(COMMAND ${DLLTOOL} --output-def ${exports_file} --dllname ${EXECUTABLE_NAME} ${ARCHIVE}
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} could not read the exports of ${ARCHIVE}: ${errors}")
endif()
file(STRINGS ${exports_file} export_lines)

# Lines of the EXPORTS section: "\tNAME @ ORDINAL [DATA]"; comments start with ';'.
set(movara_exports "")
set(all_exports "")
foreach(line ${export_lines})
  if(NOT line MATCHES "^[ \t]+([^ \t;]+)[ \t]+@[ \t]*[0-9]+([ \t]+DATA)?[ \t]*$")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  if(CMAKE_MATCH_2)
    set(data " DATA")
  else()
    set(data "")
  endif()
  list(APPEND all_exports ${name})
  # The stand-in's own control API is no part of Movara's interface.
  if(NOT name MATCHES "^_Z[0-9]+mvh_" AND NOT name MATCHES "^mvh_")
    list(APPEND movara_exports "${name}${data}")
  endif()
endforeach()
if(movara_exports STREQUAL "")
  message(FATAL_ERROR "${ARCHIVE} exports none of Movara's functions")
endif()
list(SORT movara_exports)

# No ordinals: the plug-ins import by name, as from any Movara build.
set(definition "; Movara's functions as the plug-ins import them: from the Movara executable.\n")
string(APPEND definition "LIBRARY \"${EXECUTABLE_NAME}\"\nEXPORTS\n")
foreach(entry ${movara_exports})
  string(APPEND definition "  ${entry}\n")
endforeach()
file(WRITE ${DEFINITION} "${definition}")

file(REMOVE ${IMPORT_LIBRARY})
execute_process(COMMAND ${DLLTOOL} --input-def ${DEFINITION} --dllname ${EXECUTABLE_NAME}
                        --output-lib ${IMPORT_LIBRARY}
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT EXISTS ${IMPORT_LIBRARY})
  message(FATAL_ERROR "${DLLTOOL} could not make the import library of ${EXECUTABLE_NAME}: ${errors}")
endif()

if(POINTER_SIZE EQUAL 4)
  set(pointer_directive ".long")
else()
  set(pointer_directive ".quad")
endif()
set(source "// Made by the build from the stand-in's exports: the import pointer of each\n")
string(APPEND source "// function, for code compiled to import it, linked into the same program.\n")
string(APPEND source "asm(\".section .rdata,\\\"dr\\\"\\n\"\n    \".balign ${POINTER_SIZE}\\n\"\n")
foreach(name ${all_exports})
  set(symbol "${SYMBOL_PREFIX}${name}")
  string(APPEND source "    \".globl __imp_${symbol}\\n__imp_${symbol}:\\n\\t${pointer_directive} ${symbol}\\n\"\n")
endforeach()
string(APPEND source "    \".text\\n\");\n")
file(WRITE ${POINTER_SOURCE} "${source}")
