; Installer of the Corvana SATA port check: the launcher Pellory, the scanner Corvana, the
; Vornak drivers and the skin images.
;
;   makensis -DPAYLOAD=<release folder> -DOUTFILE=<installer.exe> -DVERSION=<x.y.z> Corvana.nsi
;
; PAYLOAD is a folder laid out as the installed program: Pellory.exe, Corvana.exe, Vornak.sys,
; Vornak_X64.sys and image\*.bmp (packaging/dist.sh builds it).

Target x86-unicode
; The 32-bit scanner reads and deletes its autostart value in this view.
!define REG_VIEW 32

!ifndef PAYLOAD | OUTFILE
  !error "define PAYLOAD (the release folder) and OUTFILE (the installer to write)"
!endif
!ifndef VERSION
  !error "define VERSION (the release version, x.y.z)"
!endif

!define PRODUCT "Corvana"
!define VERSION_QUAD "${VERSION}.0"
!define RUN_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Corvana"
!define UNINSTALL_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define UNINSTALLER "Uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; The kernel-driver service the scanner creates on its first run and leaves installed.
!define DRIVER_SERVICE "Vornak_1_0_9"

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

Name "${PRODUCT}"
OutFile "${OUTFILE}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} SATA port check setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026"

!include "MUI2.nsh"
!include "LogicLib.nsh"

; The programs' own icon.
!define MUI_ICON "${__FILEDIR__}\..\scanner\res\Corvana.ico"
!define MUI_UNICON "${MUI_ICON}"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; ---- the installed files, listed once for installing and removing --------------------------
!macro InstallFile SUBDIR NAME
  SetOutPath "$INSTDIR${SUBDIR}"
  File "${PAYLOAD}${SUBDIR}\${NAME}"
!macroend

!macro RemoveFile SUBDIR NAME
  ; A driver file still loaded by the system goes at the next restart.
  Delete /REBOOTOK "$INSTDIR${SUBDIR}\${NAME}"
!macroend

!macro PayloadFiles ACTION
  !insertmacro ${ACTION} "" "Pellory.exe"
  !insertmacro ${ACTION} "" "Corvana.exe"
  !insertmacro ${ACTION} "" "Vornak.sys"
  !insertmacro ${ACTION} "" "Vornak_X64.sys"
  !insertmacro ${ACTION} "\image" "Main.bmp"
  !insertmacro ${ACTION} "\image" "CloseButton_default.bmp"
  !insertmacro ${ACTION} "\image" "CloseButton_down.bmp"
  !insertmacro ${ACTION} "\image" "CloseButton_over.bmp"
!macroend

; Stops and deletes the driver service. Both steps may fail harmlessly: no service, a service
; already stopped, or a device the scanner still holds open (the service is then deleted once
; the driver unloads).
!macro RemoveDriverService
  DetailPrint "Removing the driver service ${DRIVER_SERVICE}"
  nsExec::Exec '"$SYSDIR\sc.exe" stop ${DRIVER_SERVICE}'
  Pop $0
  nsExec::Exec '"$SYSDIR\sc.exe" delete ${DRIVER_SERVICE}'
  Pop $0
!macroend

!macro RequireAdministrator
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} setup needs administrator rights." /SD IDOK
    SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
!macroend

; ---- install ---------------------------------------------------------------------------------
Function .onInit
  !insertmacro RequireAdministrator
  SetShellVarContext all
  SetRegView ${REG_VIEW}
  ; The 32-bit Program Files folder, unless the command line names another (/D=).
  ${If} $INSTDIR == ""
    StrCpy $INSTDIR "$PROGRAMFILES32\${PRODUCT}"
  ${EndIf}
FunctionEnd

Section "Install"
  ; A driver left running by an earlier installation keeps its file in use and would keep
  ; serving the old build; without its service the scanner installs the new one at its next run.
  !insertmacro RemoveDriverService

  !insertmacro PayloadFiles InstallFile
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortCut "${SHORTCUT}" "$INSTDIR\Pellory.exe" "" "$INSTDIR\Pellory.exe" 0

  ; The check runs at every logon until the scanner finds a machine that needs none and
  ; deletes this value itself.
  WriteRegStr HKLM "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\Pellory.exe"'

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\Pellory.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; ---- uninstall -------------------------------------------------------------------------------
Function un.onInit
  !insertmacro RequireAdministrator
  SetShellVarContext all
  SetRegView ${REG_VIEW}
FunctionEnd

Section "Uninstall"
  !insertmacro RemoveDriverService
  DeleteRegValue HKLM "${RUN_KEY}" "${RUN_VALUE}"
  Delete "${SHORTCUT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; Only what the installer put there: folders that hold anything else stay.
  !insertmacro PayloadFiles RemoveFile
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR\image"
  RMDir /REBOOTOK "$INSTDIR"
SectionEnd
