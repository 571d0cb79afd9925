# Where `cmake --install` puts each file, for the install rules and for the
# programs that find their files relative to their own location (so that an
# installed tree still works after it has been moved).
#
#   Linux:   bin/movara
#            lib/libmovara_host.so                (found through movara's RPATH)
#            lib/movara/plugins/vestan.so, orlune.so
#   Windows: bin/movara.exe (carries the stand-in), vestan.dll, orlune.dll
#   Both:    share/doc/vestan-orlune/README.md, LICENSE
#            share/vestan-orlune/animation.schema.json
#
# INSTALL_RELATIVE_LIBRARY_DIRECTORY and INSTALL_RELATIVE_PLUGIN_DIRECTORY are
# the library and plug-in folders as seen from the program's folder ("." for
# the same folder).
include(GNUInstallDirs)

set(INSTALL_PACKAGE_NAME vestan-orlune)
if(WIN32)
  # Windows finds a DLL beside the program that loads it.
  set(INSTALL_PLUGIN_DIRECTORY ${CMAKE_INSTALL_BINDIR})
else()
  set(INSTALL_PLUGIN_DIRECTORY ${CMAKE_INSTALL_LIBDIR}/movara/plugins)
endif()
set(INSTALL_DOCUMENT_DIRECTORY ${CMAKE_INSTALL_DATADIR}/doc/${INSTALL_PACKAGE_NAME})
set(INSTALL_DATA_DIRECTORY ${CMAKE_INSTALL_DATADIR}/${INSTALL_PACKAGE_NAME})

foreach(install_directory CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_DATADIR)
  if(IS_ABSOLUTE "${${install_directory}}")
    message(FATAL_ERROR "${install_directory} must be relative to the prefix, so that the "
                        "installed tree can be moved (is ${${install_directory}})")
  endif()
endforeach()

file(RELATIVE_PATH INSTALL_RELATIVE_LIBRARY_DIRECTORY /prefix/${CMAKE_INSTALL_BINDIR}
     /prefix/${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH INSTALL_RELATIVE_PLUGIN_DIRECTORY /prefix/${CMAKE_INSTALL_BINDIR}
     /prefix/${INSTALL_PLUGIN_DIRECTORY})
foreach(relative_directory INSTALL_RELATIVE_LIBRARY_DIRECTORY INSTALL_RELATIVE_PLUGIN_DIRECTORY)
  if(${relative_directory} STREQUAL "")
    set(${relative_directory} ".")
  endif()
endforeach()
