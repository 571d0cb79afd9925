# plugin_module_add(name SOURCES ... PRODUCT text DESCRIPTION text [RESOURCES file.rc ...]
#                   [MOVARA_IMPORTS library]):
# one Movara plug-in. MOVARA_IMPORTS replaces the library that Movara's
# functions are imported through (a check's probe of a wrongly bound module).
#
# The module links the plug-in frame and the SEQ format module and imports the
# Movara functions from Movara's executable. On Linux they are undefined
# symbols, linked against the stand-in's shared library and bound to whatever
# the host process exports. On Windows the import table names the Movara
# executable, MOVARA_EXECUTABLE_NAME, at the functions' link names: the
# module loads into a program of that file name that exports them (Movara
# itself, or the stand-in's programs, see movara_host_program_arrange) and
# nowhere else. Undefined symbols fail the link, and only the three entry
# points are exported.
#
# Every plug-in carries a version record (product, file version, description).
# On Linux it is data in the module's .plugin_version section, readable from
# the file; on Windows the same data becomes a VERSIONINFO resource.
set(PLUGIN_MODULE_TEMPLATE_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
if(WIN32)
  # The version record and other resources are compiled by the resource compiler.
  enable_language(RC)
  # A Windows module that imports from its host names the host's file: the
  # plug-ins bind to the Movara executable of this name (the loader compares
  # module names without regard to case).
  set(MOVARA_EXECUTABLE_NAME "Movara.exe" CACHE STRING
      "File name of the Movara executable that the Windows plug-ins import Movara's functions from")
  if(NOT MOVARA_EXECUTABLE_NAME MATCHES "^[^/\\:*?\"<>|]+\\.[eE][xX][eE]$")
    message(FATAL_ERROR "MOVARA_EXECUTABLE_NAME '${MOVARA_EXECUTABLE_NAME}' is not the file name of a "
                        "Windows program (NAME.exe, no folder)")
  endif()
endif()

# movara_host_program_arrange(target): the program `target` hosts plug-ins
# with the stand-in Movara linked into it. On Windows it is made the Movara
# executable as the plug-ins see it: it exports the stand-in's functions (it
# links them whole, compiled as exports) and it carries the file name
# MOVARA_EXECUTABLE_NAME, in a folder of its own (hosts/<target>/) so that
# several such programs can be built. The loader then binds a plug-in's
# imports of that name to the running program itself, as in Movara. Elsewhere
# nothing changes: the plug-ins' symbols bind to the process's exports.
function(movara_host_program_arrange target)
  if(NOT WIN32)
    return()
  endif()
  string(REGEX REPLACE "\\.[^.]*$" "" executable_stem "${MOVARA_EXECUTABLE_NAME}")
  string(REGEX MATCH "\\.[^.]*$" executable_suffix "${MOVARA_EXECUTABLE_NAME}")
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${executable_stem}" SUFFIX "${executable_suffix}"
                                             RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/hosts/${target})
endfunction()

# plugin_code_options_apply(target): for every target whose code goes into a
# plug-in (the module itself and the libraries linked into it).
#
# On 32-bit x86 the caller of a plug-in may keep the stack aligned to 4 bytes
# only (all that the 32-bit Windows calling convention promises), while the
# compiler's default assumes 16 and may place 16-byte-aligned SSE data on the
# stack. Compiled to assume 4, every function that needs more alignment, or
# that calls another, realigns its own frame, so the entry points, everything
# they call and the calls back into Movara run on a 16-byte-aligned stack
# whatever alignment Movara calls with.
#
# The targets are recorded in the global property PLUGIN_CODE_TARGETS, the
# list of the plug-ins' own code that build checks read.
function(plugin_code_options_apply target)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
    target_compile_options(${target} PRIVATE -mincoming-stack-boundary=2)
  endif()
  set_property(GLOBAL APPEND PROPERTY PLUGIN_CODE_TARGETS ${target})
endfunction()

function(plugin_module_add name)
  cmake_parse_arguments(PARSE_ARGV 1 PLUGIN "" "PRODUCT;DESCRIPTION;MOVARA_IMPORTS" "SOURCES;RESOURCES")
  set(PLUGIN_NAME ${name})
  set(PLUGIN_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(PLUGIN_FILE_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  if(WIN32)
    set(PLUGIN_FILE_NAME "${name}.dll")
    set(version_source ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)
    configure_file(${PLUGIN_MODULE_TEMPLATE_DIRECTORY}/plugin_version.rc.in ${version_source} @ONLY)
  else()
    set(PLUGIN_FILE_NAME "${name}.so")
    set(version_source ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.cpp)
    configure_file(${PLUGIN_MODULE_TEMPLATE_DIRECTORY}/plugin_version.cpp.in ${version_source} @ONLY)
  endif()

  add_library(${name} MODULE ${PLUGIN_SOURCES} ${version_source} ${PLUGIN_RESOURCES})
  project_warnings_apply(${name})
  plugin_code_options_apply(${name})
  # The frame's objects go in whole: nothing in a plug-in refers to `main` or
  # lbf_library_function_default_f, which only Movara calls.
  if(PLUGIN_MOVARA_IMPORTS)
    set(plugin_movara_library ${PLUGIN_MOVARA_IMPORTS})
  elseif(WIN32)
    set(plugin_movara_library movara_executable_imports)
  else()
    set(plugin_movara_library movara_host)
  endif()
  target_link_libraries(${name} PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,plugin_frame> seqformat
                                        movara_api ${plugin_movara_library})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${PLUGIN_OUTPUT_DIRECTORY}
                                           RUNTIME_OUTPUT_DIRECTORY ${PLUGIN_OUTPUT_DIRECTORY})
  if(WIN32)
    # The runtime goes inside the DLL so that it needs only Windows and Movara.
    target_link_options(${name} PRIVATE -static-libgcc -static-libstdc++ -static)
  else()
    target_link_options(${name} PRIVATE -Wl,-z,defs
                        -Wl,--version-script=${CMAKE_SOURCE_DIR}/frame/plugin_exports.map)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/frame/plugin_exports.map)
  endif()
endfunction()
