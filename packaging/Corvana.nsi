; Installer of the Corvana SATA port check: the launcher Pellory, the scanner Corvana, the
; console check corvana-check, the Vornak drivers, the skin images and the user guide.
;
;   makensis -DPAYLOAD=<release folder> -DPAYLOAD_FILES=<payload-files.nsh> -DOUTFILE=<installer.exe>
;            -DVERSION=<x.y.z> -DSETUP_CHECK=<CorvanaSetupCheck.dll> -DPACKAGE_UPGRADE_CODE=<{GUID}>
;            -DIDENTITY=<identity.nsh> [-DSIGN_COMMAND=<command>] Corvana.nsi
;
; IDENTITY names the product's names and numbers (CORVANA_*), which packaging/identity.py writes
; from packaging/identity.tsv.
;
; SETUP_CHECK is the DLL (setupcheck/) that decides, for this setup as for the Windows Installer
; package, whether the folder may be installed into and whether a program of ours runs; setup
; and uninstaller carry it and call it from their plugins folder. PACKAGE_UPGRADE_CODE is the
; upgrade code of the Windows Installer package (packaging/msi.py), whose installation this setup
; does not install beside.
;
; SIGN_COMMAND, when given, is a command line (its words quoted as needed) that is run with the
; path of the installer and of the uninstaller appended, each just after it is written and before
; the uninstaller is packed into the installer, so that both carry a signature
; (packaging/signing.py sign).
;
; PAYLOAD is a folder laid out as the installed program, with the files of
; packaging/shipped-files.tsv; PAYLOAD_FILES names them for this script, as the macros
; PayloadFiles (ACTION SUBDIR NAME for each file) and PayloadFolders (ACTION SUBDIR for each
; subfolder, deepest first). packaging/dist.py writes both.

Target x86-unicode
; The 32-bit scanner reads and deletes its autostart value in this view.
!define REG_VIEW 32

!ifndef PAYLOAD | OUTFILE
  !error "define PAYLOAD (the release folder) and OUTFILE (the installer to write)"
!endif
!ifndef PAYLOAD_FILES
  !error "define PAYLOAD_FILES (the list of the release folder's files)"
!endif
!ifndef VERSION
  !error "define VERSION (the release version, x.y.z)"
!endif
!ifndef IDENTITY
  !error "define IDENTITY (the product's names, written by packaging/identity.py)"
!endif
!include "${IDENTITY}"
!ifndef SETUP_CHECK | PACKAGE_UPGRADE_CODE
  !error "define SETUP_CHECK (CorvanaSetupCheck.dll) and PACKAGE_UPGRADE_CODE (the package's upgrade code)"
!endif

!ifdef SIGN_COMMAND
  !finalize '${SIGN_COMMAND} "%1"' = 0
  !uninstfinalize '${SIGN_COMMAND} "%1"' = 0
!endif

!define PRODUCT "${CORVANA_PRODUCT_NAME}"
!define VERSION_QUAD "${VERSION}.0"
!define RUN_KEY "${CORVANA_RUN_KEY}"
!define RUN_VALUE "${CORVANA_RUN_VALUE}"
!define UNINSTALL_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define UNINSTALLER "Uninstall.exe"
; The kernel-driver service the scanner creates on its first run and leaves installed.
!define DRIVER_SERVICE "${CORVANA_SERVICE_NAME}"
; Exit codes of a setup that changed nothing, each a Windows error code: a program of ours still
; runs, or the process list cannot be read (ERROR_SHARING_VIOLATION); the Windows
; Installer package's installation exists (ERROR_PRODUCT_VERSION), or Windows Installer cannot say
; whether it does (ERROR_INSTALL_SERVICE_FAILURE). The install folder's refusals come from the
; check DLL (setupcheck/FolderRules.h): 161 the root of a drive, 145 a folder that holds files,
; 183 any other folder setup did not make, 65 a network folder, 4395 a junction or link on the
; way, 82 a folder above that other users can change, 1307 a last installation not owned by the
; administrators, 5 a folder that cannot be read or protected, 267 a file on the way.
!define EXIT_SCANNER_RUNNING ${CORVANA_SETUP_EXIT_PROGRAM_RUNNING}
!define EXIT_FILE_HELD ${CORVANA_SETUP_EXIT_FILE_HELD}
!define EXIT_PACKAGE_INSTALLED ${CORVANA_SETUP_EXIT_PACKAGE_INSTALLED}
!define EXIT_PACKAGE_UNKNOWN ${CORVANA_SETUP_EXIT_PACKAGE_UNKNOWN}
; MsiEnumRelatedProductsW: no (more) product with the upgrade code.
!define ERROR_NO_MORE_ITEMS 259
; The check DLL in the plugins folder; ?u unloads it after each call, so that the folder can go.
!define CHECK_DLL "$PLUGINSDIR\CorvanaSetupCheck.dll"

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
; NSIS would silently put a root given with /D= aside and install elsewhere; RequireFolderOfOurOwn
; refuses it instead, saying so.
AllowRootDirInstall true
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
!include "FileFunc.nsh"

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

; Before an installation writes its files: the earlier one's go. One still in use (a console
; check waiting for its input) is moved aside under a new name and deleted at the next restart,
; so that the new file can be written; never Delete /REBOOTOK on the name itself, which would
; delete at the next restart the new file written under it.
!macro RemoveEarlierFile SUBDIR NAME
  Delete "$INSTDIR${SUBDIR}\${NAME}"
  ${If} ${FileExists} "$INSTDIR${SUBDIR}\${NAME}"
    Push "$INSTDIR${SUBDIR}\${NAME}"
    Call MoveAsideInUse
  ${EndIf}
!macroend

; Whether the last installation's file can be replaced: opened for deleting (which a program
; that runs from it allows, so that it can be moved aside) it must not fail for any other reason
; than that it does not exist. $R9 collects the files that cannot.
!macro CheckFileReplaceable SUBDIR NAME
  Push "$INSTDIR${SUBDIR}\${NAME}"
  Call CheckReplaceable
!macroend

; The Start menu shortcuts the list of shipped files names (the launcher's, the guide's).
!macro InstallShortcut NAME FILE
  CreateShortCut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR${FILE}"
!macroend

!macro RemoveShortcut NAME FILE
  Delete "$SMPROGRAMS\${NAME}.lnk"
!macroend

!macro RemoveFolder SUBDIR
  ; Only when empty: what the user put there stays.
  RMDir "$INSTDIR${SUBDIR}"
!macroend

!include "${PAYLOAD_FILES}"

; SERVICE_STATUS.dwCurrentState of a stopped service.
!define SERVICE_STOPPED 1

; Stops the driver service, waits until it has stopped (at most 30 s), so that its driver is
; unloaded and its file free, then deletes the service. Every step may fail harmlessly: no
; service, or one already stopped.
!macro RemoveDriverService
  DetailPrint "Removing the driver service ${DRIVER_SERVICE}"
  ; SC_MANAGER_CONNECT; DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS.
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p .r1'
  ${If} $1 != 0
    System::Call 'advapi32::OpenServiceW(p r1, w "${DRIVER_SERVICE}", i 0x10024) p .r2'
    ${If} $2 != 0
      System::Call '*(i 0, i 0, i 0, i 0, i 0, i 0, i 0) p .r3' ; SERVICE_STATUS
      System::Call 'advapi32::ControlService(p r2, i 1, p r3) i .r0' ; SERVICE_CONTROL_STOP
      StrCpy $4 0
      ${Do}
        System::Call 'advapi32::QueryServiceStatus(p r2, p r3) i .r0'
        ${If} $0 == 0
          ${Break}
        ${EndIf}
        System::Call '*$3(i, i .r5)'
        ${If} $5 == ${SERVICE_STOPPED}
          ${Break}
        ${EndIf}
        ${If} $4 >= 300
          DetailPrint "The driver service has not stopped; its files are replaced at the next restart"
          ${Break}
        ${EndIf}
        Sleep 100
        IntOp $4 $4 + 1
      ${Loop}
      System::Free $3
      System::Call 'advapi32::DeleteService(p r2) i .r0'
      System::Call 'advapi32::CloseServiceHandle(p r2)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r1)'
  ${EndIf}
!macroend

; The scanner's copy of its checked driver, which its service loads (System32\drivers, the native
; folder: WOW64's redirection is off while it is deleted). Removed after the service.
!define DRIVER_COPY "${CORVANA_DRIVER_COPY_NAME}"
!macro RemoveDriverCopy
  System::Call 'kernel32::Wow64EnableWow64FsRedirection(i 0)'
  Delete /REBOOTOK "$WINDIR\System32\drivers\${DRIVER_COPY}"
  System::Call 'kernel32::Wow64EnableWow64FsRedirection(i 1)'
!macroend

; The check DLL, unpacked into the plugins folder of the setup or of the uninstaller.
!macro UnpackCheck
  InitPluginsDir
  File "/oname=${CHECK_DLL}" "${SETUP_CHECK}"
!macroend

; Waits for the user to close a running scanner (Retry), or ends setup with nothing changed
; (Cancel; silent setups end so at once, with their own exit code). The check DLL decides
; (setupcheck/RunningRules.h): the scanner's mutex when the Administrators or SYSTEM own it, or a
; program of ours running elevated from the folder in any session. A console check running from
; the folder holds nothing of the driver and is no reason to wait: its program is moved aside
; when it is replaced or removed, and goes at the next restart.
!macro RequireScannerClosed
  ${Do}
    System::Call '${CHECK_DLL}::CheckProgramsRunning(w "$INSTDIR", w .r1, i ${NSIS_MAX_STRLEN}) i .r0 ?u'
    DetailPrint "Programs of ${PRODUCT}: $1"
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "The ${PRODUCT} scanner is running. Close its window, then choose Retry.$\n$\n($1)" /SD IDCANCEL IDRETRY +3
    SetErrorLevel ${EXIT_SCANNER_RUNNING}
    Quit
  ${Loop}
!macroend

; Before anything is changed, every file of the last installation must be replaceable: another
; program holding one open without letting it be deleted (a user's editor, a viewer, a program
; started to block the upgrade) would otherwise leave it half done, with old files beside new.
; Such a holder stops setup with nothing changed: Retry once it let go, or Cancel (silent setups
; end so at once, with their own exit code).
!macro RequireFilesReplaceable
  ${Do}
    StrCpy $R9 ""
    !insertmacro PayloadFiles CheckFileReplaceable
    Push "$INSTDIR\${UNINSTALLER}"
    Call CheckReplaceable
    ${If} $R9 == ""
      ${Break}
    ${EndIf}
    DetailPrint "Held open by another program:$R9"
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "Another program holds files of ${PRODUCT} open, so they cannot be replaced. Close it, then choose Retry.$\n$\nHeld open:$R9" /SD IDCANCEL IDRETRY +3
    SetErrorLevel ${EXIT_FILE_HELD}
    Quit
  ${Loop}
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
  !insertmacro UnpackCheck
  Call RequireNoPackageInstallation
  ; Unless the command line names a folder (/D=): where the last installation went, so that an
  ; upgrade replaces it, else the 32-bit Program Files folder.
  ${If} $INSTDIR == ""
    ReadRegStr $INSTDIR HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${EndIf}
  ${If} $INSTDIR == ""
    StrCpy $INSTDIR "$PROGRAMFILES32\${PRODUCT}"
  ${EndIf}
  ; The folder first: a drive root holds running programs of others.
  Call RequireFolderOfOurOwn
  !insertmacro RequireScannerClosed
  !insertmacro RequireFilesReplaceable
FunctionEnd

; The Windows Installer package's installation and this setup's would write the same files,
; autostart value, shortcuts and driver service, and each uninstaller would then break the other:
; while the package (any version, by its upgrade code) is installed, setup changes nothing.
Function RequireNoPackageInstallation
  System::Call 'msi::MsiEnumRelatedProductsW(w "${PACKAGE_UPGRADE_CODE}", i 0, i 0, w .r1) i .r0'
  ${If} $0 == 0
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is installed by its Windows Installer package ($1). Remove it in Programs and Features, then run setup again." /SD IDOK
    SetErrorLevel ${EXIT_PACKAGE_INSTALLED}
    Quit
  ${ElseIf} $0 != ${ERROR_NO_MORE_ITEMS}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} setup cannot ask Windows Installer whether ${PRODUCT}'s package is installed (error $0)." /SD IDOK
    SetErrorLevel ${EXIT_PACKAGE_UNKNOWN}
    Quit
  ${EndIf}
FunctionEnd

; The installation gets a folder of its own, which setup makes itself under a parent that only
; administrators can change, or the folder of the last installation: never the root of a drive,
; a network folder, a folder anybody else made or can change, or a path through a junction. The
; check DLL decides (setupcheck/FolderRules.h) and gives the exit code and message of a refusal.
Function RequireFolderOfOurOwn
  ; Without a trailing backslash: "C:\" and "C:" are the same root.
  StrCpy $0 "$INSTDIR" "" -1
  ${If} $0 == "\"
    StrCpy $INSTDIR "$INSTDIR" -1
  ${EndIf}
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  System::Call '${CHECK_DLL}::CheckInstallFolder(w "$INSTDIR", w "$1", w .r2, i ${NSIS_MAX_STRLEN}) i .r0 ?u'
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "$2" /SD IDOK
    SetErrorLevel $0
    Quit
  ${EndIf}
FunctionEnd

; Makes the install folder, and any missing folder above it, with the permissions of Program
; Files from their first moment (owned by the administrators; users may read and run, not write;
; nothing inherited), or gives the last installation's folder those permissions again, through a
; handle that does not follow junctions. A folder that appeared in the meantime, or cannot be
; protected, is refused with nothing installed.
Function SecureInstallFolder
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  System::Call '${CHECK_DLL}::MakeInstallFolder(w "$INSTDIR", w "$1", w .r2, i ${NSIS_MAX_STRLEN}) i .r0 ?u'
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "$2" /SD IDOK
    SetErrorLevel $0
    Quit
  ${EndIf}
FunctionEnd

; Adds the file named on the stack to $R9 when it exists and cannot be opened for deleting.
Function CheckReplaceable
  Exch $R0
  Push $0
  Push $1
  ; DELETE access, every kind of sharing, the file itself rather than where a link leads.
  System::Call 'kernel32::CreateFileW(w "$R0", i 0x00010000, i 7, p 0, i 3, i 0x00200000, p 0) p .r0 ?e'
  Pop $1
  ${If} $0 = -1
    ; ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND: nothing to replace.
    ${If} $1 != 2
    ${AndIf} $1 != 3
      StrCpy $R9 "$R9$\n$R0 (error $1)"
    ${EndIf}
  ${Else}
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  Pop $1
  Pop $0
  Pop $R0
FunctionEnd

; Moves the file named on the stack, which is in use, to a free name beside it ("NAME.in-use-N"),
; which goes at the next restart: a running program's file may be renamed, not deleted.
Function MoveAsideInUse
  Exch $R0
  Push $R1
  Push $R2
  StrCpy $R1 1
  ${Do}
    StrCpy $R2 "$R0.in-use-$R1"
    ${IfNot} ${FileExists} "$R2"
      ${Break}
    ${EndIf}
    IntOp $R1 $R1 + 1
  ${Loop}
  ClearErrors
  Rename "$R0" "$R2"
  ${IfNot} ${Errors}
    DetailPrint "$R0 is in use: moved aside to $R2, which goes at the next restart"
    Delete /REBOOTOK "$R2"
  ${EndIf}
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

Section "Install"
  ; A driver left running by an earlier installation keeps its file in use and would keep
  ; serving the old build; without its service the scanner installs the new one at its next run.
  Call SecureInstallFolder
  !insertmacro RemoveDriverService

  ; The files of the last installation go first, so that every file is written anew and takes
  ; the folder's permissions, never keeping an owner or rights from before.
  !insertmacro PayloadFiles RemoveEarlierFile
  Delete "$INSTDIR\${UNINSTALLER}"
  !insertmacro PayloadFiles InstallFile
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  !insertmacro PayloadShortcuts InstallShortcut

  ; The check runs at every logon until the scanner finds a machine that needs none and
  ; deletes this value itself.
  WriteRegStr HKLM "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\${CORVANA_LAUNCHER_PROGRAM}"'

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${CORVANA_LAUNCHER_PROGRAM}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; ---- uninstall -------------------------------------------------------------------------------
Function un.onInit
  !insertmacro RequireAdministrator
  !insertmacro UnpackCheck
  !insertmacro RequireScannerClosed
  SetShellVarContext all
  SetRegView ${REG_VIEW}
FunctionEnd

Section "Uninstall"
  !insertmacro RemoveDriverService
  !insertmacro RemoveDriverCopy
  DeleteRegValue HKLM "${RUN_KEY}" "${RUN_VALUE}"
  !insertmacro PayloadShortcuts RemoveShortcut
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; Only what the installer put there: folders that hold anything else stay.
  !insertmacro PayloadFiles RemoveFile
  Delete "$INSTDIR\${UNINSTALLER}"
  !insertmacro PayloadFolders RemoveFolder
  RMDir /REBOOTOK "$INSTDIR"
SectionEnd
