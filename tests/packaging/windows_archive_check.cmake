# cmake -DRELEASE_ARCHIVE_SCRIPT=<build>/release_archive.cmake -DVERSION=<x.y.z>
#       -DMACHINE=<i386|x86-64> -DOBJDUMP=<objdump> -DOBJCOPY=<objcopy> -DNM=<nm> -DWINDRES=<windres>
#       -DHOST_EXECUTABLE=<Movara.exe> -DHOST_DEFINITION=<def> -DBITMAP_DIB=<file>
#       -DPE_FILE_CHECK=<pe_file_check.cmake>
#       -DSCRATCH=<folder> -P windows_archive_check.cmake
#
# Packs the Windows release archive of a built tree into SCRATCH, as a user
# gets it, and passes when:
# - exactly vestan-orlune-VERSION-win32.zip (win64 for x86-64), its debug
#   archive NAME-debug.zip and their .sha256 files were written, and each
#   file's digest is its archive's;
# - the archive holds exactly vestan.dll, orlune.dll, movara.exe, README.txt
#   and LICENSE.txt in a folder named like it, the programs stripped (no
#   .debug_ sections) with their debug information as NAME.debug in the debug
#   archive, no absolute path of the source tree in any of them, and is left
#   unpacked in SCRATCH/unpacked for the test that runs movara.exe;
#   the two texts with Windows line
#   ends and README.txt naming VERSION and HOST_EXECUTABLE, the Movara
#   executable the DLLs import from;
# - each DLL, as unpacked, passes pe_file_check.cmake (PE format for MACHINE,
#   exactly the three exports, Movara's functions imported from
#   HOST_EXECUTABLE and nothing else but Windows' DLLs, entry point,
#   resources);
# - each DLL's version record says VERSION: FILEVERSION and PRODUCTVERSION
#   x,y,z,0 and the texts FileVersion and ProductVersion "x.y.z.0".
cmake_minimum_required(VERSION 3.25)
foreach(variable RELEASE_ARCHIVE_SCRIPT VERSION MACHINE OBJDUMP OBJCOPY NM WINDRES HOST_EXECUTABLE
                 HOST_DEFINITION BITMAP_DIB PE_FILE_CHECK SCRATCH)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "windows_archive_check.cmake: ${variable} is not set")
  endif()
endforeach()
set(failures "")

file(REMOVE_RECURSE ${SCRATCH})
set(archives ${SCRATCH}/archives)
execute_process(COMMAND ${CMAKE_COMMAND} -DOUTPUT_DIRECTORY=${archives} -P ${RELEASE_ARCHIVE_SCRIPT}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "packing the release archive failed:\n${output}")
endif()

if(MACHINE STREQUAL "i386")
  set(name vestan-orlune-${VERSION}-win32)
else()
  set(name vestan-orlune-${VERSION}-win64)
endif()
file(GLOB written RELATIVE ${archives} ${archives}/*)
list(SORT written)
set(expected_written ${name}-debug.zip ${name}-debug.zip.sha256 ${name}.zip ${name}.zip.sha256)
if(NOT written STREQUAL "${expected_written}")
  message(FATAL_ERROR "packing wrote [${written}], expected exactly [${expected_written}]")
endif()

foreach(archive_name ${name}.zip ${name}-debug.zip)
  file(SHA256 ${archives}/${archive_name} digest)
  file(READ ${archives}/${archive_name}.sha256 checksum_text)
  if(NOT checksum_text STREQUAL "${digest}  ${archive_name}\n")
    list(APPEND failures "${archive_name}.sha256 holds '${checksum_text}', the archive's digest is ${digest}")
  endif()
endforeach()

set(unpacked ${SCRATCH}/unpacked)
file(MAKE_DIRECTORY ${unpacked})
foreach(archive_name ${name}.zip ${name}-debug.zip)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${archives}/${archive_name} WORKING_DIRECTORY ${unpacked}
                  RESULT_VARIABLE status ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "unpacking ${archive_name} failed:\n${output}")
  endif()
endforeach()
file(GLOB_RECURSE entries RELATIVE ${unpacked} LIST_DIRECTORIES false ${unpacked}/*)
list(SORT entries)
set(expected_entries ${name}-debug/movara.exe.debug ${name}-debug/orlune.dll.debug ${name}-debug/vestan.dll.debug
                     ${name}/LICENSE.txt ${name}/README.txt ${name}/movara.exe ${name}/orlune.dll ${name}/vestan.dll)
if(NOT entries STREQUAL expected_entries)
  message(FATAL_ERROR "${name}.zip and ${name}-debug.zip hold [${entries}], expected exactly [${expected_entries}]")
endif()
set(root ${unpacked}/${name})

get_filename_component(source_directory ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
foreach(program movara.exe vestan.dll orlune.dll)
  execute_process(COMMAND ${OBJDUMP} -h ${root}/${program} OUTPUT_VARIABLE sections RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR sections MATCHES "\\.debug_")
    list(APPEND failures "${program} is not stripped: it holds .debug_ sections")
  endif()
  execute_process(COMMAND ${OBJDUMP} -h ${unpacked}/${name}-debug/${program}.debug OUTPUT_VARIABLE sections)
  if(NOT sections MATCHES "\\.debug_info")
    list(APPEND failures "${program}.debug holds no debug information")
  endif()
  file(STRINGS ${root}/${program} paths REGEX "${source_directory}")
  if(paths)
    list(APPEND failures "${program} carries the source tree's path ${source_directory}")
  endif()
endforeach()

# Line ends, counted on the bytes (a text read drops carriage returns).
foreach(text README.txt LICENSE.txt)
  file(READ ${root}/${text} content HEX)
  string(REGEX REPLACE "(..)" "\\1 " content "${content}")
  string(REGEX MATCHALL "0a " line_feeds "${content}")
  string(REGEX MATCHALL "0d 0a " windows_line_ends "${content}")
  list(LENGTH line_feeds line_feed_count)
  list(LENGTH windows_line_ends windows_line_end_count)
  if(line_feed_count EQUAL 0 OR NOT line_feed_count EQUAL windows_line_end_count)
    list(APPEND failures
         "${text}: ${windows_line_end_count} of its ${line_feed_count} lines end in CR LF as Windows lines do")
  endif()
endforeach()
file(READ ${root}/README.txt readme)
if(NOT readme MATCHES "vestan\\.dll" OR NOT readme MATCHES "orlune\\.dll" OR
   NOT readme MATCHES " ${VERSION}[ :\r\n]")
  list(APPEND failures "README.txt does not name vestan.dll, orlune.dll and version ${VERSION}")
endif()
string(REPLACE "." "\\." host_executable_pattern "${HOST_EXECUTABLE}")
if(NOT readme MATCHES "import table names ${host_executable_pattern}")
  list(APPEND failures "README.txt does not say that the DLLs import from ${HOST_EXECUTABLE}")
endif()

string(REPLACE "." "," version_commas "${VERSION}")
foreach(module vestan orlune)
  set(dll ${root}/${module}.dll)
  set(resources "version:1:9,1")
  set(bitmap_arguments "")
  if(module STREQUAL "orlune")
    set(resources "version:1:9,1;bitmap:2703:9,1")
    set(bitmap_arguments -DBITMAP_DIB=${BITMAP_DIB})
  endif()
  # Stripping keeps the code: the build's DLL, with its symbols, shows the
  # entry point and the exports' bodies of the shipped one.
  get_filename_component(build_directory ${RELEASE_ARCHIVE_SCRIPT} DIRECTORY)
  set(unstripped ${build_directory}/plugins/${module}.dll)
  execute_process(COMMAND ${OBJCOPY} -O binary --only-section=.text ${dll} ${SCRATCH}/${module}.shipped.text)
  file(SHA256 ${SCRATCH}/${module}.shipped.text shipped_code)
  execute_process(COMMAND ${OBJCOPY} -O binary --only-section=.text ${unstripped} ${SCRATCH}/${module}.build.text)
  file(SHA256 ${SCRATCH}/${module}.build.text built_code)
  if(NOT shipped_code STREQUAL built_code)
    list(APPEND failures "${module}.dll from the archive holds other code than the build's")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DMODULE=${dll} -DSYMBOL_MODULE=${unstripped} -DOBJDUMP=${OBJDUMP} -DNM=${NM}
                          -DWINDRES=${WINDRES} -DMACHINE=${MACHINE}
                          -DHOST_EXECUTABLE=${HOST_EXECUTABLE} -DHOST_DEFINITION=${HOST_DEFINITION}
                          "-DRESOURCES=${resources}" ${bitmap_arguments} -P ${PE_FILE_CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    list(APPEND failures "${module}.dll from the archive: ${output}")
  endif()

  execute_process(COMMAND ${WINDRES} -J coff -O rc -i ${dll} OUTPUT_VARIABLE script
                  RESULT_VARIABLE status)
  string(REGEX MATCH "VERSIONINFO[^\n]*\n[ \t]*FILEVERSION ([0-9, ]+)\n[ \t]*PRODUCTVERSION ([0-9, ]+)\n"
         ignored "${script}")
  string(REPLACE " " "" file_version "${CMAKE_MATCH_1}")
  string(REPLACE " " "" product_version "${CMAKE_MATCH_2}")
  string(REGEX MATCH "VALUE \"FileVersion\", \"([^\"]*)\"" ignored "${script}")
  set(file_version_text "${CMAKE_MATCH_1}")
  string(REGEX MATCH "VALUE \"ProductVersion\", \"([^\"]*)\"" ignored "${script}")
  set(product_version_text "${CMAKE_MATCH_1}")
  set(record "${file_version}/${product_version}/${file_version_text}/${product_version_text}")
  set(expected_record "${version_commas},0/${version_commas},0/${VERSION}.0/${VERSION}.0")
  if(NOT status EQUAL 0 OR NOT record STREQUAL expected_record)
    list(APPEND failures "${module}.dll's version record (FILEVERSION/PRODUCTVERSION/FileVersion/\
ProductVersion) says ${record}, expected ${expected_record}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " failure_text)
  message(FATAL_ERROR "${name}.zip:\n  ${failure_text}")
endif()
message(STATUS "${name}.zip: ${entries}; both DLLs pass the PE check and carry version ${VERSION}")
