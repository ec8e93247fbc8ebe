; SPDX-License-Identifier: MIT
; The Windows installer, packed by scripts/windows.sh: makensis -DVERSION=... -DFILES=<list>
; -DOUTFILE=<setup.exe> -DICON=<icon.ico> -DSIZE_KB=<installed size> -DLANGDIR=<folder>
; [-DSIGN=<command that signs the file named after it>]. FILES is an include file that the
; script writes from the staged folder: the install and uninstall lines of every file, so that
; the uninstaller removes only what was installed. LANGDIR holds the installer's own Uzbek.
;
; Per user, without administrator rights; a Start-menu entry; an uninstaller that leaves the
; data folder (%LOCALAPPDATA%\FerrowickGUI: settings, secrets, history, logs) alone. Installing
; over an earlier version removes that version's files first (its own uninstaller, which keeps
; the data folder too); a running Ferrowick is closed first, after asking.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define APP "Ferrowick"
!define PUBLISHER "Ferrowick"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

Name "${APP}"
!ifdef SIGN
  ; The uninstaller is signed before it goes into the installer, the installer once it is written.
  !uninstfinalize '${SIGN} "%1"' = 0
  !finalize '${SIGN} "%1"' = 0
!endif
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"
ManifestDPIAware true

!include "MUI2.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\ferrowick.exe"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGEEX "${LANGDIR}" "Uzbek"

LangString FW_RUNNING ${LANG_UZBEK} "${APP} ochiq. Davom etish uchun uni yopish kerak.$\r$\n$\r$\nHozir yopilsinmi?"
LangString FW_STILL_RUNNING ${LANG_UZBEK} "${APP} hali ochiq: oynasida javob kutayotgan savol bo'lishi mumkin. Uni o'zingiz yoping va qayta urinib ko'ring."

!include "${FILES}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_UZBEK} "ProductName" "${APP}"
VIAddVersionKey /LANG=${LANG_UZBEK} "FileDescription" "${APP} o'rnatuvchisi"
VIAddVersionKey /LANG=${LANG_UZBEK} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_UZBEK} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_UZBEK} "LegalCopyright" "MIT"

; Waits until neither program of $INSTDIR runs: a program that runs keeps its file open, so the
; file cannot be opened for writing. Asks first, then closes the window as its close button
; would (taskkill without /F); aborts when the user declines or it does not close.
!macro FERROWICK_CLOSE_RUNNING UN
Function ${UN}ferrowick_close_running
  StrCpy $1 0
  check:
    StrCpy $0 "$INSTDIR\ferrowick.exe"
    Call ${UN}ferrowick_in_use
    StrCmp $2 1 busy
    StrCpy $0 "$INSTDIR\ferrowick-cli.exe"
    Call ${UN}ferrowick_in_use
    StrCmp $2 1 busy
    Return
  busy:
    IntCmp $1 0 ask
    IntCmp $1 20 stuck
    IntOp $1 $1 + 1
    Sleep 500
    Goto check
  ask:
    MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "$(FW_RUNNING)" /SD IDOK IDOK close
    SetErrorLevel 2
    Quit
  close:
    nsExec::Exec '"$SYSDIR\taskkill.exe" /IM ferrowick.exe'
    Pop $0
    StrCpy $1 1
    Goto check
  stuck:
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(FW_STILL_RUNNING)" /SD IDCANCEL IDRETRY again
    SetErrorLevel 2
    Quit
  again:
    StrCpy $1 0
    Goto check
FunctionEnd

Function ${UN}ferrowick_in_use ; $0: file; $2: 1 when it is open for running
  StrCpy $2 0
  IfFileExists "$0" 0 done
  ClearErrors
  FileOpen $3 "$0" a
  IfErrors 0 +3
    StrCpy $2 1
    Goto done
  FileClose $3
  done:
FunctionEnd
!macroend
!insertmacro FERROWICK_CLOSE_RUNNING ""
!insertmacro FERROWICK_CLOSE_RUNNING "un."

Section "${APP}"
  SetShellVarContext current
  Call ferrowick_close_running
  ; An earlier version: its own uninstaller removes its files (a file this version no longer
  ; has would otherwise stay); it runs in place (_?=) so that it can be waited for.
  IfFileExists "$INSTDIR\uninstall.exe" 0 fresh
    ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
    Delete "$INSTDIR\uninstall.exe"
  fresh:
  SetOutPath "$INSTDIR"
  !insertmacro FERROWICK_INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\ferrowick.exe" "" "$INSTDIR\assets\icon.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\assets\icon.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.ferrowick_close_running
  Delete "$SMPROGRAMS\${APP}.lnk"
  !insertmacro FERROWICK_UNINSTALL_FILES
  Delete "$INSTDIR\uninstall.exe"
  ; Only empty folders go: whatever else lies there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
