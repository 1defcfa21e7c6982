; The Windows installer: the same files as the zip (the staged folder
; STAGE), into Program Files\Velmar, with Start menu entries and an
; uninstaller. makensis -DVERSION=... -DSTAGE=... -DOUTFILE=... velmar.nsi
Unicode true
Name "Velmar ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Velmar"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Velmar"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Velmar"
  IfFileExists "$INSTDIR\Velmar.exe" 0 +2
    CreateShortcut "$SMPROGRAMS\Velmar\Velmar.lnk" "$INSTDIR\Velmar.exe"
  CreateShortcut "$SMPROGRAMS\Velmar\README.lnk" "$INSTDIR\README.txt"
  CreateShortcut "$SMPROGRAMS\Velmar\Uninstall.lnk" "$INSTDIR\Uninstall.exe"
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\Velmar.exe"
  Delete "$INSTDIR\Sarnobel.dll"
  Delete "$INSTDIR\F8PluginCore.dll"
  Delete "$INSTDIR\sim-host.exe"
  Delete "$INSTDIR\read-driving-inputs.exe"
  Delete "$INSTDIR\can-frame-player.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\samples\synthetic_drive.log"
  Delete "$INSTDIR\samples\drive-with-sarnobel.scn"
  RMDir "$INSTDIR\samples"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  RMDir /r "$SMPROGRAMS\Velmar"
SectionEnd
