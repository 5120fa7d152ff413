; Installer of the Corvana SATA port check: the launcher Pellory, the scanner Corvana, the
; console check corvana-check, the Vornak drivers, the skin images and the user guide.
;
;   makensis -DPAYLOAD=<release folder> -DPAYLOAD_FILES=<payload-files.nsh> -DOUTFILE=<installer.exe>
;            -DVERSION=<x.y.z> [-DSIGN_COMMAND=<command>] Corvana.nsi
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

!ifdef SIGN_COMMAND
  !finalize '${SIGN_COMMAND} "%1"' = 0
  !uninstfinalize '${SIGN_COMMAND} "%1"' = 0
!endif

!define PRODUCT "Corvana"
!define VERSION_QUAD "${VERSION}.0"
!define RUN_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Corvana"
!define UNINSTALL_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define UNINSTALLER "Uninstall.exe"
; The kernel-driver service the scanner creates on its first run and leaves installed.
!define DRIVER_SERVICE "Vornak_1_0_9"
; Held by a running scanner. While it runs, its files are in use and it keeps the driver's device
; open, so the driver cannot be unloaded: setup changes nothing until the scanner has ended.
!define SCANNER_MUTEX "Mirelune"
; Exit codes of a setup that changed nothing: a scanner still runs (ERROR_SHARING_VIOLATION),
; the install folder could not be given the permissions of Program Files (ERROR_ACCESS_DENIED),
; it already holds files of something else (ERROR_DIR_NOT_EMPTY), or it is the root of a drive or
; share (ERROR_BAD_PATHNAME).
!define EXIT_SCANNER_RUNNING 32
!define EXIT_FOLDER_NOT_SECURE 5
!define EXIT_FOLDER_NOT_OURS 145
!define EXIT_FOLDER_IS_A_ROOT 161
; The permissions of Program Files: owned by the administrators, who with SYSTEM have full
; control; users may read and run, but not write. Not inherited from the folder above, since the
; launcher runs at every logon and the scanner loads a kernel driver from this folder.
!define INSTALL_FOLDER_SDDL "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"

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

; Before an installation writes its files: the earlier one's go, or stay in use. Never /REBOOTOK,
; which would delete at the next restart the new file written under the same name.
!macro RemoveEarlierFile SUBDIR NAME
  Delete "$INSTDIR${SUBDIR}\${NAME}"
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
!define DRIVER_COPY "Vornak_1_0_9.sys"
!macro RemoveDriverCopy
  System::Call 'kernel32::Wow64EnableWow64FsRedirection(i 0)'
  Delete /REBOOTOK "$WINDIR\System32\drivers\${DRIVER_COPY}"
  System::Call 'kernel32::Wow64EnableWow64FsRedirection(i 1)'
!macroend

; $R0 = 1 when a program of ours runs from the install folder, in any logon session (the
; scanner's mutex is seen only in this one), else 0. An administrator may ask every process for
; its program's path. The uninstaller itself, in place or handing over to its copy, is not one.
!macro ProgramOfOursRunning UN
Function ${UN}ProgramOfOursRunning
  StrCpy $R0 0
  System::Call 'kernel32::GetLongPathNameW(w "$INSTDIR", w .R9, i ${NSIS_MAX_STRLEN}) i .R3'
  ${If} $R3 == 0
    Return ; no folder, so nothing runs from it
  ${EndIf}
  StrCpy $R9 "$R9\"
  StrLen $R8 $R9
  System::Alloc 16384
  Pop $R1
  System::Call 'kernel32::K32EnumProcesses(p R1, i 16384, *i .R2) i .R3'
  ${If} $R3 != 0
    IntOp $R2 $R2 / 4
    StrCpy $R4 0
    ${DoWhile} $R4 < $R2
      IntOp $R5 $R4 * 4
      IntOp $R5 $R5 + $R1
      System::Call '*$R5(i .R6)'
      ; PROCESS_QUERY_LIMITED_INFORMATION
      System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i R6) p .R7'
      ${If} $R7 != 0
        System::Call 'kernel32::QueryFullProcessImageNameW(p R7, i 0, w .R5, *i ${NSIS_MAX_STRLEN}) i .R3'
        System::Call 'kernel32::CloseHandle(p R7)'
        ${If} $R3 != 0
          System::Call 'kernel32::GetLongPathNameW(w "$R5", w .R5, i ${NSIS_MAX_STRLEN})'
          StrCpy $R3 $R5 $R8
          ${If} $R3 == $R9 ; case-insensitive, as Windows paths are
          ${AndIf} $R5 != "$R9${UNINSTALLER}"
            StrCpy $R0 1
            ${Break}
          ${EndIf}
        ${EndIf}
      ${EndIf}
      IntOp $R4 $R4 + 1
    ${Loop}
  ${EndIf}
  System::Free $R1
FunctionEnd
!macroend
!insertmacro ProgramOfOursRunning ""
!insertmacro ProgramOfOursRunning "un."

; Waits for the user to close a running scanner (Retry), or ends setup with nothing changed
; (Cancel; silent setups end so at once, with their own exit code). A scanner of this session
; holds its mutex; one of another session (fast user switching, remote desktop) is seen by its
; process.
!macro RequireScannerClosed UN
  ${Do}
    ; SYNCHRONIZE: enough to see that the mutex exists.
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${SCANNER_MUTEX}") p .r0'
    ${If} $0 == 0
      Call ${UN}ProgramOfOursRunning
      ${If} $R0 == 0
        ${Break}
      ${EndIf}
    ${Else}
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "The ${PRODUCT} scanner is running. Close its window, then choose Retry." /SD IDCANCEL IDRETRY +3
    SetErrorLevel ${EXIT_SCANNER_RUNNING}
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
  !insertmacro RequireScannerClosed ""
FunctionEnd

; $0 = 1 when the install folder holds anything at all, else 0 (also when it does not exist).
Function InstallFolderHoldsAnything
  StrCpy $0 0
  ClearErrors
  FindFirst $1 $2 "$INSTDIR\*"
  ${DoWhile} $2 != ""
    ${If} $2 != "."
    ${AndIf} $2 != ".."
      StrCpy $0 1
      ${Break}
    ${EndIf}
    FindNext $1 $2
  ${Loop}
  FindClose $1
FunctionEnd

; $0 = 1 when the install folder is where the last installation went (its uninstaller records it).
Function InstallFolderIsTheLastInstallation
  StrCpy $0 0
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ; The long forms of both, "" for a folder that does not exist.
  System::Call 'kernel32::GetLongPathNameW(w "$INSTDIR", w .r2, i ${NSIS_MAX_STRLEN}) i .r4'
  ${If} $4 == 0
    StrCpy $2 ""
  ${EndIf}
  System::Call 'kernel32::GetLongPathNameW(w "$1", w .r3, i ${NSIS_MAX_STRLEN}) i .r4'
  ${If} $4 == 0
    StrCpy $3 ""
  ${EndIf}
  ${If} $1 != ""
  ${AndIf} $3 != ""
  ${AndIf} $2 == $3 ; case-insensitive, as Windows paths are
    StrCpy $0 1
  ${EndIf}
FunctionEnd

; The installation gets a folder of its own: never the root of a drive or share, and never a
; folder that already holds something other than our last installation. Whoever prepared such
; a folder keeps their rights to what is in it, and the scanner loads a kernel driver from there.
Function RequireFolderOfOurOwn
  ; Without a trailing backslash: "C:\" and "C:" are the same root.
  StrCpy $0 "$INSTDIR" "" -1
  ${If} $0 == "\"
    StrCpy $INSTDIR "$INSTDIR" -1
  ${EndIf}
  ${GetRoot} "$INSTDIR" $0
  ${If} $0 == $INSTDIR
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} cannot be installed in $INSTDIR\: choose a folder of its own, not the root of a drive." /SD IDOK
    SetErrorLevel ${EXIT_FOLDER_IS_A_ROOT}
    Quit
  ${EndIf}
  Call InstallFolderIsTheLastInstallation
  ${If} $0 == 1
    Return
  ${EndIf}
  Call InstallFolderHoldsAnything
  ${If} $0 == 1
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} cannot be installed in $INSTDIR: the folder already holds files that are not an installation of ${PRODUCT}. Choose a new or empty folder." /SD IDOK
    SetErrorLevel ${EXIT_FOLDER_NOT_OURS}
    Quit
  ${EndIf}
FunctionEnd

; Gives the install folder the permissions of Program Files (see INSTALL_FOLDER_SDDL): a new folder
; is created with them, so that it never exists with the rights of the folder above; one that
; existed before (empty, or our last installation) gets them. A folder that cannot get them, or
; that something got into before it had them, is refused, with nothing installed.
Function SecureInstallFolder
  ${GetParent} "$INSTDIR" $0
  CreateDirectory "$0"
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${INSTALL_FOLDER_SDDL}", i 1, *p .r1, p 0) i .r0'
  ${If} $0 == 0
    StrCpy $0 1
  ${Else}
    System::Call '*(i 12, p r1, i 0) p .r6' ; SECURITY_ATTRIBUTES
    System::Call 'kernel32::CreateDirectoryW(w "$INSTDIR", p r6) i .r7'
    System::Free $6
    System::Call 'advapi32::GetSecurityDescriptorDacl(p r1, *i .r2, *p .r3, *i .r4)'
    System::Call 'advapi32::GetSecurityDescriptorOwner(p r1, *p .r5, *i .r4)'
    ; SE_FILE_OBJECT; OWNER | DACL | PROTECTED_DACL. Returns 0 on success.
    System::Call 'advapi32::SetNamedSecurityInfoW(w "$INSTDIR", i 1, i 0x80000005, p r5, p 0, p r3, p 0) i .r0'
    System::Call 'kernel32::LocalFree(p r1)'
  ${EndIf}
  ${If} $0 == 0
    ; Only our last installation may hold files once the folder is ours.
    Push $0
    Call InstallFolderIsTheLastInstallation
    StrCpy $8 $0
    Call InstallFolderHoldsAnything
    StrCpy $9 $0
    Pop $0
    ${If} $8 == 0
    ${AndIf} $9 == 1
      MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} cannot be installed in $INSTDIR: files appeared in the folder while setup prepared it." /SD IDOK
      SetErrorLevel ${EXIT_FOLDER_NOT_OURS}
      Quit
    ${EndIf}
  ${EndIf}
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} cannot be installed in $INSTDIR: the folder cannot be protected from changes by other users." /SD IDOK
    SetErrorLevel ${EXIT_FOLDER_NOT_SECURE}
    Quit
  ${EndIf}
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
  !insertmacro RequireScannerClosed "un."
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
