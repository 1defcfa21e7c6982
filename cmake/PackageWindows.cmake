# The Windows package (make package-windows): Velmar-<version>-win32.zip
# holding one folder, Velmar-<version>-win32/, with
#   Velmar.exe (when this build has it), Sarnobel.dll, F8PluginCore.dll,
#   sim-host.exe, read-driving-inputs.exe, can-frame-player.exe (over the
#   CAN library, like Velmar.exe), README.txt, samples/ (the sample drive
#   and scenario).
# and, where makensis (Debian's nsis) is found, an installer of the same
# files, Velmar-<version>-win32-setup.exe.
# Never a stand-in canlib32.dll: the program's folder comes first in the DLL
# search order, so one there would shadow the vendor's library.
set(VELMAR_WINDOWS_PACKAGE Velmar-${PROJECT_VERSION}-win32)
set(_stage_root ${CMAKE_BINARY_DIR}/package-windows)
set(_stage ${_stage_root}/${VELMAR_WINDOWS_PACKAGE})
set(_zip ${CMAKE_BINARY_DIR}/${VELMAR_WINDOWS_PACKAGE}.zip)

set(_programs Sarnobel F8PluginCore sim-host read-driving-inputs can-frame-player)
if(TARGET Velmar)
  list(APPEND _programs Velmar)
else()
  message(STATUS "package-windows: this build has no Velmar target; the zip will hold no Velmar.exe")
endif()
set(_files ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt)
set(_strip "")
foreach(t ${_programs})
  list(APPEND _files $<TARGET_FILE:${t}>)
  list(APPEND _strip ${_stage}/$<TARGET_FILE_NAME:${t}>)
endforeach()
# The copies in the package lose their debugging information (the build
# tree keeps it).
if(CMAKE_STRIP)
  set(_strip_command COMMAND ${CMAKE_STRIP} --strip-debug ${_strip})
else()
  set(_strip_command "")
endif()

find_program(VELMAR_MAKENSIS makensis)
set(_installer ${CMAKE_BINARY_DIR}/${VELMAR_WINDOWS_PACKAGE}-setup.exe)
if(VELMAR_MAKENSIS)
  set(_installer_command
    COMMAND ${VELMAR_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${_stage} -DOUTFILE=${_installer}
            ${PROJECT_SOURCE_DIR}/packaging/windows/velmar.nsi
    COMMAND ${CMAKE_COMMAND} -E echo "package-windows: ${_installer}")
else()
  set(_installer_command COMMAND ${CMAKE_COMMAND} -E echo "package-windows: no makensis (package nsis), no installer")
endif()

add_custom_target(package-windows
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage_root} ${_zip} ${_installer}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/samples
  COMMAND ${CMAKE_COMMAND} -E copy ${_files} ${_stage}
  ${_strip_command}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/tools/can-frame-player/samples/synthetic_drive.log
          ${PROJECT_SOURCE_DIR}/packaging/drive-with-sarnobel.scn ${_stage}/samples
  COMMAND ${CMAKE_COMMAND} -E chdir ${_stage_root} ${CMAKE_COMMAND} -E tar cf ${_zip} --format=zip
          ${VELMAR_WINDOWS_PACKAGE}
  COMMAND ${CMAKE_COMMAND} -E echo "package-windows: ${_zip}"
  ${_installer_command}
  DEPENDS ${_programs}
  VERBATIM)
