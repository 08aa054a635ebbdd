; The Windows installer (NSIS 3, built by cmake/WindowsPackage.cmake: `make windows-package`).
;
; A per-user install that needs no administrator: tidewell.exe, README.md and copyright.txt go
; to %LOCALAPPDATA%\Programs\tidewell, that folder is added to the user's own Path
; (HKCU\Environment, announced with WM_SETTINGCHANGE so that programs started afterwards see it),
; and an uninstaller is registered under HKCU's Uninstall key ("Apps and features"). The
; uninstaller removes the files, the folder, the Path entry (the user's other entries are kept
; as they were) and the Uninstall key. `/S` installs or uninstalls silently.
;
; Defined by the build (makensis -D...): VERSION, PROGRAM (the .exe to install as tidewell.exe),
; README, COPYRIGHT, OUTFILE.

Unicode true
; 64-bit stubs: the 32-bit default installer does nothing under 64-bit Wine, and tidewell.exe
; is a 64-bit program anyway.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include LogicLib.nsh
!include WordFunc.nsh
!include WinMessages.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tidewell"
!define ENVIRONMENT_KEY "Environment"

Name "Tidewell ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\tidewell"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Tidewell"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Tidewell ${VERSION} installer"
VIAddVersionKey "LegalCopyright" "The Tidewell maintainers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var path_value   ; the user's Path as stored (unexpanded)
Var path_usable  ; 1 when it could be read whole (or there is none), 0 otherwise

; Reads HKCU\Environment's Path into $path_value. $path_usable is 0 when a Path value exists but
; cannot be read whole: longer than NSIS's strings (NSIS_MAX_STRLEN), or not a string; the
; installer then leaves it alone rather than write back a cut-down Path.
!macro READ_USER_PATH
  StrCpy $path_usable 1
  ClearErrors
  ReadRegStr $path_value HKCU "${ENVIRONMENT_KEY}" "Path"
  ${If} ${Errors}
    StrCpy $path_value ""
    ; An error is either "no Path value" (fine) or "a value that cannot be read".
    StrCpy $R0 0
    ${Do}
      EnumRegValue $R1 HKCU "${ENVIRONMENT_KEY}" $R0
      ${If} $R1 == ""
        ${ExitDo}
      ${EndIf}
      ${If} $R1 == "Path"
        StrCpy $path_usable 0
        ${ExitDo}
      ${EndIf}
      IntOp $R0 $R0 + 1
    ${Loop}
  ${Else}
    StrLen $R0 $path_value
    IntOp $R1 ${NSIS_MAX_STRLEN} - 2
    ${If} $R0 >= $R1
      StrCpy $path_usable 0
    ${EndIf}
  ${EndIf}
!macroend

; Tells running programs (Explorer, so new command windows) that the environment changed.
!macro ANNOUNCE_ENVIRONMENT
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
!macroend

Section "tidewell"
  SetOutPath "$INSTDIR"
  File "/oname=tidewell.exe" "${PROGRAM}"
  File "/oname=README.md" "${README}"
  File "/oname=copyright.txt" "${COPYRIGHT}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tidewell"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Tidewell maintainers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tidewell.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; The folder at the end of the user's Path, once (a second install adds nothing).
  !insertmacro READ_USER_PATH
  ${If} $path_usable == 0
    DetailPrint "Your Path is too long to be changed here; add $INSTDIR to it yourself."
    MessageBox MB_OK|MB_ICONEXCLAMATION "Your Path is too long to be changed by this installer. Add $INSTDIR to it yourself to run tidewell from any folder." /SD IDOK
  ${ElseIf} $path_value == ""
    WriteRegExpandStr HKCU "${ENVIRONMENT_KEY}" "Path" "$INSTDIR"
    !insertmacro ANNOUNCE_ENVIRONMENT
  ${Else}
    ${WordReplace} ";$path_value;" ";$INSTDIR;" ";" "+" $R0
    ${If} $R0 == ";$path_value;"
      WriteRegExpandStr HKCU "${ENVIRONMENT_KEY}" "Path" "$path_value;$INSTDIR"
      !insertmacro ANNOUNCE_ENVIRONMENT
    ${EndIf}
  ${EndIf}
SectionEnd

Section "Uninstall"
  ; Every entry naming this folder goes from the user's Path (compared without regard to case,
  ; as Windows compares paths); the other entries stay, in their order. A Path left empty goes.
  !insertmacro READ_USER_PATH
  ${If} $path_usable == 1
  ${AndIf} $path_value != ""
    StrCpy $R0 ";$path_value;"
    ${Do}
      StrCpy $R1 $R0
      ${WordReplace} $R1 ";$INSTDIR;" ";" "+" $R0
    ${LoopUntil} $R0 == $R1
    ${If} $R0 != ";$path_value;"
      StrCpy $R0 $R0 "" 1   ; the ";" put in front
      StrCpy $R0 $R0 -1     ; and the one at the end
      ${If} $R0 == ""
        DeleteRegValue HKCU "${ENVIRONMENT_KEY}" "Path"
      ${Else}
        WriteRegExpandStr HKCU "${ENVIRONMENT_KEY}" "Path" $R0
      ${EndIf}
      !insertmacro ANNOUNCE_ENVIRONMENT
    ${EndIf}
  ${EndIf}

  Delete "$INSTDIR\tidewell.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\copyright.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
