; The installer of Vintor Folder Organizer for one Windows user: no
; administrator rights, the program in %LOCALAPPDATA%\Programs, a Start-menu
; shortcut and an entry in the user's list of installed apps.
;
; Built by `make windows-installer`; CMake passes
;   VERSION    the program's version (1.2.3)
;   PUBLISHER  the company field
;   PROGRAM    the built VintorFolderOrganizer.exe
;   ICON       the .ico drawn from ui/img/logo.svg
;   PICTURE    the welcome and finish pages' picture (164x314 BMP), drawn from it too
;   OUTFILE    where the installer goes
;   SIGN       scripts/sign-windows, which signs the uninstaller and the
;              installer when a certificate is given (and says so when not)
;
; /S installs (and Uninstall.exe /S removes) without a window. A silent
; install that ended a running organizer starts it again at the end, as an
; upgrade pushed to the office's computers must leave it.

Target amd64-unicode
!include MUI2.nsh
!include LogicLib.nsh

!define PRODUCT "Vintor Folder Organizer"
!define EXE "VintorFolderOrganizer.exe"
!define UNINSTALLER "Uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VintorFolderOrganizer"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; The program's own folder (settings, run records, log) and its backup
; folders beside the sorted files: never touched here.
!define APP_FOLDER "$APPDATA\VintorFolderOrganizer"
!define KEPT_TEXT "Your settings and run records in ${APP_FOLDER} and the backup folders (.pellaro-moved) beside your sorted files are left as they are."

Name "${PRODUCT}"
OutFile "${OUTFILE}"
!uninstfinalize '"${SIGN}" "%1"' = 0
!finalize '"${SIGN}" "%1"' = 0
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ManifestDPIAware true
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 ProductName "${PRODUCT}"
VIAddVersionKey /LANG=0 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 CompanyName "${PUBLISHER}"
VIAddVersionKey /LANG=0 FileDescription "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 FileVersion "${VERSION}"
VIAddVersionKey /LANG=0 LegalCopyright "© ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${PICTURE}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${PICTURE}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "Setup installs ${PRODUCT} ${VERSION} for you alone; it needs no administrator rights.$\r$\n$\r$\nIf the organizer is running, Setup ends it before replacing it. Your settings, run records and backups stay as they are.$\r$\n$\r$\n$_CLICK"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_UNCONFIRMPAGE_TEXT_TOP "${PRODUCT} will be removed from your computer. ${KEPT_TEXT}"
!define MUI_UNFINISHPAGE_NOAUTOCLOSE

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; 1 when EndOrganizer ended a running organizer.
Var WasRunning

; The organizer keeps serving after its window closes, and Windows will not
; replace or delete the file of a running program. Ask it to end first: it
; listens on an event of this logon session and ends at the next file
; boundary, so a move under way finishes the file it is filing and records
; the run. Only when it has not ended after two minutes (a file that takes
; that long to send) is it ended by force, which loses no file either: its
; next start finds out what became of the file under way.
!define STOP_EVENT "Local\VintorFolderOrganizer.Stop"
!define RUNNING_MARK "Local\VintorFolderOrganizer.Running"
!define EVENT_MODIFY_STATE 0x0002
!define SYNCHRONIZE 0x00100000
!macro END_ORGANIZER un
Function ${un}EndOrganizer
  System::Call 'kernel32::OpenEventW(i ${EVENT_MODIFY_STATE}, i 0, w "${STOP_EVENT}") p.r2'
  ${If} $2 P<> 0
    StrCpy $WasRunning 1
    ; The program holds this mark until it ends: waiting on it is waiting
    ; for the end.
    System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${RUNNING_MARK}") p.r3'
    System::Call 'kernel32::SetEvent(p r2)'
    System::Call 'kernel32::CloseHandle(p r2)'
    ${If} $3 P<> 0
      DetailPrint "Waiting for ${PRODUCT} to finish the file it is working on..."
      System::Call 'kernel32::WaitForSingleObject(p r3, i 120000) i.r4'
      System::Call 'kernel32::CloseHandle(p r3)'
    ${EndIf}
  ${EndIf}
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${EXE}'
  Pop $0
  ; taskkill ends with 0 when it ended one, 128 when none was running.
  ${If} $0 == 0
    StrCpy $WasRunning 1
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\${EXE}"
    Return
  ${EndIf}
  StrCpy $1 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\${EXE}"
    ${IfNot} ${Errors}
      Return
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= 40
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is still running and cannot be replaced.$\r$\nEnd $\"${EXE}$\" in the Task Manager, then press Retry." /SD IDCANCEL IDRETRY again
      DetailPrint "${PRODUCT} is still running: $INSTDIR\${EXE} could not be removed."
      Abort
      again:
      StrCpy $1 0
      nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${EXE}'
      Pop $0
    ${EndIf}
    Sleep 250
  ${Loop}
FunctionEnd
!macroend
!insertmacro END_ORGANIZER ""
!insertmacro END_ORGANIZER "un."

Section "Install"
  SetOutPath "$INSTDIR"
  Call EndOrganizer
  File "/oname=${EXE}" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" "${PRODUCT}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; Only the program and the uninstaller: what "Apps & features" shows.
  SectionGetSize 0 $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  ; With a window, the finish page offers the start.
  ${If} ${Silent}
  ${AndIf} $WasRunning == 1
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
SectionEnd

Section "Uninstall"
  Call un.EndOrganizer
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: the folder may have been one the user chose and filled.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DetailPrint "${KEPT_TEXT}"
SectionEnd
