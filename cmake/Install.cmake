# Installation and the Debian package (make package).
#   bin/       Velmar, can-frame-player, sim-host, read-driving-inputs, record-plot, record-sample
#   lib/       libF8PluginCore.so (the host SDK stand-in)
#   lib/sarnobel/libSarnobel.so   the plug-in, loaded by a host at run time
#   share/applications/velmar.desktop, share/icons/hicolor/scalable/apps/velmar.svg
#   share/velmar/samples/         the sample drive log and a host scenario
#   share/man/man1/, share/bash-completion/completions/   (ManPages.cmake)
include(GNUInstallDirs)

set(VELMAR_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/sarnobel)

foreach(program Velmar can-frame-player sim-host read-driving-inputs record_sample)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET sim-host)
  # Finds libF8PluginCore next door wherever the tree is unpacked.
  file(RELATIVE_PATH _lib_from_bin /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(sim-host PROPERTIES INSTALL_RPATH "$ORIGIN/${_lib_from_bin}")
endif()
if(TARGET F8PluginCore)
  install(TARGETS F8PluginCore LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(TARGET Sarnobel)
  set_target_properties(Sarnobel PROPERTIES INSTALL_RPATH "$ORIGIN/..")
  install(TARGETS Sarnobel LIBRARY DESTINATION ${VELMAR_PLUGIN_DIR})
endif()
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/record-plot/record-plot DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/velmar.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/velmar.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/tools/can-frame-player/samples/synthetic_drive.log
              ${PROJECT_SOURCE_DIR}/packaging/drive-with-sarnobel.scn
        DESTINATION ${CMAKE_INSTALL_DATADIR}/velmar/samples)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Man pages and bash completion.
include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velmar developers <velmar@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# record-plot draws with gnuplot; the CAN plugins ship with Qt SerialBus.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gnuplot-nox | gnuplot")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/PackageWindows.cmake)
endif()
