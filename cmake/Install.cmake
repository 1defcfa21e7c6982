# Installation and the Debian package (make package).
#   bin/       Velmar, can-frame-player, sim-host, read-driving-inputs, record-plot, record-sample,
#              velmar-relay (where Cyclone DDS is installed)
#   libexec/velmar/record-plot-table   record-plot's reader, run by record-plot only
#   share/doc/velmar/             README.md, docs/ (its pages), bench/README.md, copyright, changelog.gz
#   lib/<multiarch>/velmar/libF8PluginCore.so    the host SDK stand-in, private to sim-host and the
#              plug-in (no soname: nothing else links it), found through their RUNPATH
#   lib/<multiarch>/sarnobel/libSarnobel.so      the plug-in, loaded by a host at run time
#   share/applications/velmar.desktop, share/icons/hicolor/scalable/apps/velmar.svg
#   share/velmar/samples/         the sample drive log and a host scenario
#   share/man/man1/, share/bash-completion/completions/   (ManPages.cmake)
# Debian keeps a package's documents in a folder named for the package.
if(NOT CMAKE_INSTALL_DOCDIR)
  set(CMAKE_INSTALL_DOCDIR share/doc/velmar)
endif()
include(GNUInstallDirs)

# The architecture's own library folder, also when installing under a prefix
# that GNUInstallDirs gives a plain lib/ (the package is laid out for /usr
# from a tree configured for /usr/local).
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT CMAKE_INSTALL_LIBDIR MATCHES "${CMAKE_LIBRARY_ARCHITECTURE}$")
  set(VELMAR_ARCH_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(VELMAR_ARCH_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(VELMAR_SDK_DIR ${VELMAR_ARCH_LIBDIR}/velmar)
set(VELMAR_PLUGIN_DIR ${VELMAR_ARCH_LIBDIR}/sarnobel)

# Installs a program or library of ours. Its symbols are bound when it is
# loaded (no lazy binding, so the relocation table can be read-only at once),
# and a stripped install (the package) drops the compiler's .comment too.
function(velmar_install_elf target kind destination)
  install(TARGETS ${target} ${kind} DESTINATION ${destination})
  if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${target} PRIVATE LINKER:-z,relro LINKER:-z,now)
    if(CMAKE_OBJCOPY)
      install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()")
    endif()
  endif()
endfunction()

foreach(program Velmar can-frame-player sim-host read-driving-inputs record_sample velmar-relay)
  if(TARGET ${program})
    velmar_install_elf(${program} RUNTIME ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# sim-host and the plug-in find the SDK library relative to themselves,
# wherever the tree is unpacked.
if(TARGET sim-host)
  file(RELATIVE_PATH _sdk_from_bin /${CMAKE_INSTALL_BINDIR} /${VELMAR_SDK_DIR})
  set_target_properties(sim-host PROPERTIES INSTALL_RPATH "$ORIGIN/${_sdk_from_bin}")
endif()
if(TARGET F8PluginCore)
  velmar_install_elf(F8PluginCore LIBRARY ${VELMAR_SDK_DIR})
endif()
if(TARGET Sarnobel)
  file(RELATIVE_PATH _sdk_from_plugin /${VELMAR_PLUGIN_DIR} /${VELMAR_SDK_DIR})
  set_target_properties(Sarnobel PROPERTIES INSTALL_RPATH "$ORIGIN/${_sdk_from_plugin}")
  velmar_install_elf(Sarnobel LIBRARY ${VELMAR_PLUGIN_DIR})
endif()
install(PROGRAMS ${PROJECT_BINARY_DIR}/tools/record-plot/record-plot DESTINATION ${CMAKE_INSTALL_BINDIR})
# record-plot's table reader, which only record-plot runs (tools/record-plot).
if(TARGET record-plot-table)
  velmar_install_elf(record-plot-table RUNTIME ${VELMAR_RECORD_PLOT_LIBEXEC})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/velmar.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/velmar.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/tools/can-frame-player/samples/synthetic_drive.log
              ${PROJECT_SOURCE_DIR}/packaging/drive-with-sarnobel.scn
        DESTINATION ${CMAKE_INSTALL_DATADIR}/velmar/samples)

# The changelog as Debian keeps it, compressed the reproducible way (no name
# or time stamp in the gzip header).
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                   COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog
                           ${CMAKE_BINARY_DIR}/packaging/changelog
                   COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/changelog
                   DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
                   COMMENT "Compressing the changelog")
add_custom_target(velmar_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README is a front page: the pages and pictures it links to go beside it.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(FILES ${PROJECT_SOURCE_DIR}/bench/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/bench)
# Man pages and bash completion.
include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)

set(VELMAR_PACKAGE_MAINTAINER "Velmar developers <developers@velmar.invalid>" CACHE STRING
    "Maintainer field of the Debian package (also in packaging/changelog and packaging/copyright)")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VELMAR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [=[
Velmar reads a vehicle's CAN bus (SocketCAN, adapters that Qt SerialBus
supports, or a virtual bus), decodes steering, pedals and further signals,
shows them in a dialog, records them, and publishes steering, throttle and
brake into a named shared memory. Sarnobel, a plug-in for the driving
simulator, feeds those values into a simulated car.

The package also holds sim-host, a small simulator host that loads the
plug-in and drives cars from a scenario; can-frame-player, which plays,
captures and synthesises candump logs; read-driving-inputs;
record-plot (gnuplot pictures of a record); velmar-relay, which carries
the driving inputs between two machines over DDS (Eclipse Cyclone DDS);
and a sample drive.]=])
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# record-plot draws with gnuplot; the CAN plugins ship with Qt SerialBus.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gnuplot-nox | gnuplot")
# Qt's SocketCAN plugin sets an interface's bit rate through libsocketcan,
# which it loads at run time when it is there.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsocketcan2")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/PackageWindows.cmake)
endif()
