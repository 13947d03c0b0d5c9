; The installer's own checks, included at the top of the script CPack makes: what Windows it serves, and no
; installation, upgrade or removal while a program of ours runs from the folder it would change. A refusal says
; why in a message box; in a silent run it shows nothing and ends with exit code 2, having changed nothing.
!include FileFunc.nsh
!include LogicLib.nsh
!include WinVer.nsh
!include x64.nsh

!define BMPV_REFUSED 2

!macro BmpvRefuse MESSAGE
  MessageBox MB_OK|MB_ICONSTOP "${MESSAGE}" /SD IDOK
  SetErrorLevel ${BMPV_REFUSED}
  Quit
!macroend

; Sets $R1 to FILE where the folder $R0 holds it and it runs: Windows lets no running program be opened for writing.
!macro BmpvIfRunning FILE
  ${If} ${FileExists} "$R0\${FILE}"
    ClearErrors
    FileOpen $R2 "$R0\${FILE}" a
    ${If} ${Errors}
      StrCpy $R1 "${FILE}"
    ${Else}
      FileClose $R2
    ${EndIf}
  ${EndIf}
!macroend

; BmpvWaitUntilClosed FOLDER (on the stack): returns once none of our programs runs from FOLDER, asking the user to
; close them meanwhile; Cancel, or a silent run, ends the installer or uninstaller there.
!macro BmpvWaitUntilClosedFunction UN
Function ${UN}BmpvWaitUntilClosed
  Exch $R0
  Push $R1
  Push $R2
  ${Do}
    StrCpy $R1 ""
    !insertmacro BmpvIfRunning bmpviewer.exe
    !insertmacro BmpvIfRunning bmpviewer-launcher.exe
    !insertmacro BmpvIfRunning bmpreport.exe
    ${If} $R1 == ""
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "BMP Viewer is running ($R0\$R1). Close it, then click Retry.$\n$\nCancel leaves everything as it is." /SD IDCANCEL IDRETRY bmpv_retry
    !insertmacro BmpvRefuse "Nothing was changed: BMP Viewer is still running."
    bmpv_retry:
  ${Loop}
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro BmpvWaitUntilClosedFunction ""
!insertmacro BmpvWaitUntilClosedFunction "un."

; Called first thing in .onInit, before an earlier version is removed.
Function BmpvOnInit
  ${IfNot} ${AtLeastWin10}
    !insertmacro BmpvRefuse "BMP Viewer needs Windows 10 or later."
  ${EndIf}
!ifdef BMPV_64_BIT
  ${IfNot} ${RunningX64}
    !insertmacro BmpvRefuse "This is BMP Viewer for 64-bit Windows, and this Windows is 32-bit: use the 32-bit (x86) installer."
  ${EndIf}
!endif
  ; An upgrade replaces the programs in the folder of the installed version.
  ReadRegStr $0 HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\${BMPV_REGISTRY_KEY}" "UninstallString"
  ${If} $0 != ""
    StrCpy $1 $0 1
    ${If} $1 == '"'
      StrCpy $0 $0 -1 1
    ${EndIf}
    ${GetParent} $0 $0
    Push $0
    Call BmpvWaitUntilClosed
  ${EndIf}
FunctionEnd

; Called at the uninstaller's end: the vendor's key goes once it is empty, as it is once ours has gone; anything
; left in the folder could not be removed, and that is no success. Run in place (_?=), the uninstaller cannot
; remove itself; its caller does.
Function un.BmpvFinishUninstall
  DeleteRegKey /ifempty SHCTX "Software\${BMPV_VENDOR}"
  ${GetFileName} "$EXEPATH" $1
  StrCpy $4 ""
  FindFirst $2 $3 "$INSTDIR\*"
  ${DoWhile} $3 != ""
    ${If} $3 != "."
    ${AndIf} $3 != ".."
    ${AndIf} $3 != $1
      StrCpy $4 $3
      ${Break}
    ${EndIf}
    FindNext $2 $3
  ${Loop}
  FindClose $2
  ${If} $4 != ""
    MessageBox MB_OK|MB_ICONSTOP "$INSTDIR\$4 could not be removed." /SD IDOK
    SetErrorLevel ${BMPV_REFUSED}
  ${EndIf}
FunctionEnd

; The finish page's offer to start the viewer: by the launcher, as the Start-menu entry does, through the desktop's
; shell, so that it runs with the user's rights and not the installer's.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start BMP Viewer"
!define MUI_FINISHPAGE_RUN_FUNCTION BmpvStartViewer
Function BmpvStartViewer
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\bmpviewer-launcher.exe"'
FunctionEnd
