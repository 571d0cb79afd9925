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
# Everything sits under one folder named RELEASE_NAME. Entries are sorted by
# name. An archive or checksum left from an earlier run is removed first, so a
# failed run leaves neither.
cmake_minimum_required(VERSION 3.25)
foreach(variable RELEASE_BUILD_DIRECTORY RELEASE_SOURCE_DIRECTORY RELEASE_VERSION RELEASE_NAME
                 RELEASE_PLATFORM_TEXT RELEASE_CONTENT RELEASE_FORMAT RELEASE_PLUGIN_DIRECTORY
                 RELEASE_PLUGIN_FILES OUTPUT_DIRECTORY)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "release_archive.cmake: ${variable} is not set")
  endif()
endforeach()

get_filename_component(output_directory "${OUTPUT_DIRECTORY}" ABSOLUTE)
set(archive_name ${RELEASE_NAME}.${RELEASE_FORMAT})
set(archive ${output_directory}/${archive_name})
set(checksum_file ${archive}.sha256)
set(staging ${output_directory}/${RELEASE_NAME}.staging)
file(REMOVE ${archive} ${checksum_file})
file(REMOVE_RECURSE ${staging})
file(MAKE_DIRECTORY ${staging})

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
    file(REMOVE_RECURSE ${staging})
    message(FATAL_ERROR "cmake --install ${RELEASE_BUILD_DIRECTORY} failed:\n${output}")
  endif()
endfunction()

set(root ${staging}/${RELEASE_NAME})
if(RELEASE_CONTENT STREQUAL "tree")
  release_install(${root})
elseif(RELEASE_CONTENT STREQUAL "plugins")
  release_install(${staging}/install plugins)
  foreach(plugin_file ${RELEASE_PLUGIN_FILES})
    set(installed ${staging}/install/${RELEASE_PLUGIN_DIRECTORY}/${plugin_file})
    if(NOT EXISTS ${installed})
      file(REMOVE_RECURSE ${staging})
      message(FATAL_ERROR "the install left no ${RELEASE_PLUGIN_DIRECTORY}/${plugin_file}")
    endif()
    file(COPY ${installed} DESTINATION ${root})
  endforeach()
  set(VERSION ${RELEASE_VERSION})
  set(PLATFORM_TEXT ${RELEASE_PLATFORM_TEXT})
  if(NOT DEFINED RELEASE_MOVARA_EXECUTABLE OR RELEASE_MOVARA_EXECUTABLE STREQUAL "")
    file(REMOVE_RECURSE ${staging})
    message(FATAL_ERROR "release_archive.cmake: RELEASE_MOVARA_EXECUTABLE is not set")
  endif()
  set(MOVARA_EXECUTABLE ${RELEASE_MOVARA_EXECUTABLE})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/plugins_readme.txt.in ${root}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${RELEASE_SOURCE_DIRECTORY}/LICENSE ${root}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
else()
  message(FATAL_ERROR "release_archive.cmake: RELEASE_CONTENT is ${RELEASE_CONTENT}, not tree or plugins")
endif()

file(GLOB_RECURSE entries RELATIVE ${staging} LIST_DIRECTORIES false ${root}/*)
list(SORT entries)
list(JOIN entries "\n" entry_text)
file(WRITE ${staging}/entries.txt "${entry_text}\n")
if(RELEASE_FORMAT STREQUAL "zip")
  set(tar_arguments cf ${archive} --format=zip)
elseif(RELEASE_FORMAT STREQUAL "tar.gz")
  set(tar_arguments czf ${archive})
else()
  message(FATAL_ERROR "release_archive.cmake: RELEASE_FORMAT is ${RELEASE_FORMAT}, not zip or tar.gz")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar ${tar_arguments} --files-from=entries.txt
                WORKING_DIRECTORY ${staging} RESULT_VARIABLE status ERROR_VARIABLE output)
file(REMOVE_RECURSE ${staging})
if(NOT status EQUAL 0)
  file(REMOVE ${archive})
  message(FATAL_ERROR "packing ${archive_name} failed:\n${output}")
endif()

file(SHA256 ${archive} digest)
file(WRITE ${checksum_file} "${digest}  ${archive_name}\n")
message(STATUS "Release archive: ${archive}")
message(STATUS "SHA-256: ${digest}")
