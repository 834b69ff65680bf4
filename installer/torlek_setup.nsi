; TORLEK's set-up for Windows: TORLEK.exe with its Start-menu shortcut and
; uninstaller, the work folder, and the stand-in solver where no solver is
; installed. installer/CMakeLists.txt builds it from the 32-bit executables:
;
;   makensis -WX -INPUTCHARSET UTF8 -DFIXED_PATHS_NSH=.../fixed_paths.nsh
;            -DVERSION_RECORD=1.0.0.0 -DOUTFILE=... -DTORLEK_EXE=... -DTORLEK_ICON=...
;            -DSTANDIN_EXE=... -DSTANDIN_MARKER_FILE=... torlek_setup.nsi
;
; fixed_paths.nsh, which the build makes from cmake/fixed_paths.txt, defines
; the work folder and the solver's paths: WORK_FOLDER, WORK_DRIVE,
; SOLVER_FOLDER, SOLVER_PROGRAM_FILES, SOLVER_NAME, SOLVER_PROGRAM and
; STANDIN_MARKER_NAME.
;
; It never overwrites, moves or deletes a file it did not put there: a solver
; at the solver's path without our marker beside it is left alone, and the
; uninstaller removes only what the registry records as ours.

Unicode true
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
; A file that cannot be written ends the set-up (exit code 2 when silent)
; rather than being skipped.
AllowSkipFiles off

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!define PRODUCT_NAME "TORLEK"
!define VERSION_TEXT "1.00"
!define PUBLISHER "TORLEK"
!define UNINSTALLER_NAME "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TORLEK"

; The program writes its scripts to WORK_FOLDER and starts the solver in it;
; it never creates the folder. SOLVER_PROGRAM is the path TORLEK.exe starts
; the solver at, literally (on 64-bit Windows SOLVER_PROGRAM_FILES is the
; 64-bit Program Files folder, which WOW64 does not redirect).
!include /CHARSET=UTF8 "${FIXED_PATHS_NSH}"
; Beside the solver, says the file is our stand-in.
!define STANDIN_MARKER "${SOLVER_FOLDER}\${STANDIN_MARKER_NAME}"

; What the set-up put outside its own folder, recorded in the uninstall key.
!define RECORD_WORK_FOLDER "TorlekCreatedWorkFolder"
!define RECORD_STANDIN "TorlekStandinFingerprint"
!define RECORD_STANDIN_FOLDERS "TorlekStandinFoldersFrom"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES32\${PRODUCT_NAME}"
; A second run finds the first one's folder and upgrades in place.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${VERSION_TEXT}"

!define MUI_ICON "${TORLEK_ICON}"
!define MUI_UNICON "${TORLEK_ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC
; The details stay on screen: they say what was made and what was left alone.
!define MUI_FINISHPAGE_NOAUTOCLOSE
!define MUI_UNFINISHPAGE_NOAUTOCLOSE
ShowInstDetails show
ShowUninstDetails show

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

; TORLEK.exe's own version record names no copyright either.
!pragma warning disable 9100
VIProductVersion "${VERSION_RECORD}"
VIFileVersion "${VERSION_RECORD}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${PRODUCT_NAME} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION_TEXT}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION_TEXT}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "OriginalFilename" "${PRODUCT_NAME}-setup.exe"

LangString NoWorkDrive ${LANG_SIMPCHINESE} \
  "这台计算机没有 D: 盘，因此没有建立工作文件夹$\r$\n${WORK_FOLDER}$\r$\n$\r$\nTORLEK 需要这个文件夹：它把命令脚本写在那里，求解器也在那里运行。有了 D: 盘之后，请自己建立这个文件夹。安装将继续。"
LangString NoWorkDriveDetail ${LANG_SIMPCHINESE} "没有 D: 盘：没有建立工作文件夹 ${WORK_FOLDER}"
LangString WorkFolderFailed ${LANG_SIMPCHINESE} \
  "无法建立工作文件夹（D: 盘可能是只读的）：$\r$\n${WORK_FOLDER}$\r$\n$\r$\nTORLEK 需要这个文件夹：请自己建立它。安装将继续。"
LangString InstallFolderRefused ${LANG_SIMPCHINESE} \
  "无法安装到“$R0”：这个位置不是可以建立的文件夹。请用 /D= 另选一个安装文件夹。"
LangString WorkFolderFailedDetail ${LANG_SIMPCHINESE} "无法建立工作文件夹 ${WORK_FOLDER}"
LangString WorkFolderCreated ${LANG_SIMPCHINESE} "已建立工作文件夹：${WORK_FOLDER}"
LangString SolverPresent ${LANG_SIMPCHINESE} "已有求解器，保持原样：${SOLVER_PROGRAM}"
LangString DescProgram ${LANG_SIMPCHINESE} "TORLEK 程序、“开始”菜单中的快捷方式和卸载程序。"
LangString DescWorkFolder ${LANG_SIMPCHINESE} "TORLEK 在这里写命令脚本，求解器在这里写结果。这个文件夹还没有，安装程序建立它。"
LangString DescStandin ${LANG_SIMPCHINESE} "这台计算机上没有 ANSYS 12.0。把 TORLEK 自带的替代求解器放在求解器的位置，“建模”就可以运行。"

; Whether the work folder or the solver's folder is there.
!define FolderExists `"" FolderExists`
!macro _FolderExists _a _b _t _f
  !insertmacro _FileExists `${_a}` `${_b}\*.*` `${_t}` `${_f}`
!macroend

; $R0 := "size:time-high:time-low" of the file at the solver's path: what
; tells our stand-in from a solver installed over it later.
!macro DEFINE_STANDIN_FINGERPRINT prefix
Function ${prefix}StandinFingerprint
  Push $R1
  Push $R2
  Push $R3
  StrCpy $R0 ""
  ClearErrors
  FileOpen $R1 "${SOLVER_PROGRAM}" r
  ${IfNot} ${Errors}
    FileSeek $R1 0 END $R2
    FileClose $R1
    GetFileTime "${SOLVER_PROGRAM}" $R1 $R3
    StrCpy $R0 "$R2:$R1:$R3"
  ${EndIf}
  Pop $R3
  Pop $R2
  Pop $R1
FunctionEnd
!macroend
!insertmacro DEFINE_STANDIN_FINGERPRINT ""
!insertmacro DEFINE_STANDIN_FINGERPRINT "un."

; $R0 := 1 when the stand-in may go to the solver's path: nothing is there,
; or our stand-in is (the marker beside it, and no solver put over it since).
Function SolverPathIsFree
  StrCpy $R0 0
  ${IfNot} ${FileExists} "${SOLVER_PROGRAM}"
    StrCpy $R0 1
  ${ElseIf} ${FileExists} "${STANDIN_MARKER}"
    Push $R1
    ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "${RECORD_STANDIN}"
    Call StandinFingerprint
    ${If} $R1 == ""
    ${OrIf} $R1 == $R0
      StrCpy $R0 1
    ${Else}
      StrCpy $R0 0
    ${EndIf}
    Pop $R1
  ${EndIf}
FunctionEnd

; $R0 := the outermost of the solver's folders that is missing, or "" when
; they all exist: the uninstaller removes from there inwards, no further.
Function FirstMissingSolverFolder
  Push $R1
  StrCpy $R0 ""
  StrCpy $R1 "${SOLVER_FOLDER}"
  ${DoUntil} $R1 == "${SOLVER_PROGRAM_FILES}"
    ${IfNot} ${FolderExists} $R1
      StrCpy $R0 $R1
    ${EndIf}
    ${GetParent} $R1 $R1
  ${Loop}
  Pop $R1
FunctionEnd

Section "TORLEK" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=TORLEK.exe" "${TORLEK_EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER_NAME}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\TORLEK.exe" "" "$INSTDIR\TORLEK.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION_TEXT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\TORLEK.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_NAME}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_NAME}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/M=*.exe /S=0K /G=0" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "工作文件夹 ${WORK_FOLDER}" SecWorkFolder
  System::Call 'kernel32::GetFileAttributesW(w "${WORK_DRIVE}") i .r0'
  ${If} ${FolderExists} "${WORK_FOLDER}"
    ; Nothing to do: .onInit hides the component in that case.
  ${ElseIf} $0 = -1
    DetailPrint "$(NoWorkDriveDetail)"
    MessageBox MB_OK|MB_ICONINFORMATION "$(NoWorkDrive)" /SD IDOK
  ${Else}
    ClearErrors
    ; NSIS's own line for this shows stray quotes in Chinese; ours below says it plainly.
    SetDetailsPrint none
    CreateDirectory "${WORK_FOLDER}"
    SetDetailsPrint both
    ${If} ${Errors}
      DetailPrint "$(WorkFolderFailedDetail)"
      MessageBox MB_OK|MB_ICONEXCLAMATION "$(WorkFolderFailed)" /SD IDOK
    ${Else}
      DetailPrint "$(WorkFolderCreated)"
      WriteRegDWORD HKLM "${UNINSTALL_KEY}" "${RECORD_WORK_FOLDER}" 1
    ${EndIf}
  ${EndIf}
SectionEnd

Section "替代求解器（没有 ANSYS 12.0 时）" SecStandin
  ; Asked again here: a solver may have been installed since the start.
  Call SolverPathIsFree
  ${If} $R0 <> 1
    DetailPrint "$(SolverPresent)"
    Return
  ${EndIf}
  Call FirstMissingSolverFolder
  ${If} $R0 != ""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "${RECORD_STANDIN_FOLDERS}" $R0
  ${EndIf}
  SetOutPath "${SOLVER_FOLDER}"
  File "/oname=${SOLVER_NAME}" "${STANDIN_EXE}"
  File "/oname=${STANDIN_MARKER_NAME}" "${STANDIN_MARKER_FILE}"
  Call StandinFingerprint
  WriteRegStr HKLM "${UNINSTALL_KEY}" "${RECORD_STANDIN}" $R0
  ; Not left as the current folder: it would keep the folder busy.
  SetOutPath "$INSTDIR"
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "$(DescProgram)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecWorkFolder} "$(DescWorkFolder)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecStandin} "$(DescStandin)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; A component that would do nothing is neither shown nor run.
!macro HIDE_SECTION section
  SectionSetFlags ${section} 0
  SectionSetText ${section} ""
!macroend

; NSIS drops a /D= folder it finds invalid and would install to the default
; instead: an administrator's choice of folder is either honoured or refused.
Function RefuseDroppedInstallFolder
  System::Call 'kernel32::GetCommandLineW() w .R0'
  ClearErrors
  ; /D= is the last argument and runs to the end of the line.
  ${WordFind} $R0 " /D=" "E+1}" $R0
  ${IfNot} ${Errors}
    StrCpy $R1 $R0 "" -1
    ${If} $R1 == "\"
      StrCpy $R0 $R0 -1
    ${EndIf}
    ${If} $R0 != $INSTDIR
      MessageBox MB_OK|MB_ICONSTOP "$(InstallFolderRefused)" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext all
  Call RefuseDroppedInstallFolder
  ${If} ${FolderExists} "${WORK_FOLDER}"
    !insertmacro HIDE_SECTION ${SecWorkFolder}
  ${EndIf}
  Call SolverPathIsFree
  ${If} $R0 <> 1
    !insertmacro HIDE_SECTION ${SecStandin}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

; Removes the empty folders from $0 (the solver's folder) outwards up to and
; including $1 (the outermost one the set-up created); stops at the first
; folder that still holds something.
Function un.RemoveCreatedSolverFolders
  ${Do}
    ClearErrors
    RMDir $0
    ${If} ${Errors}
    ${OrIf} $0 == $1
    ${OrIf} $0 == "${SOLVER_PROGRAM_FILES}"
      ${Break}
    ${EndIf}
    ${GetParent} $0 $0
  ${Loop}
FunctionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Delete "$INSTDIR\TORLEK.exe"
  Delete "$INSTDIR\${UNINSTALLER_NAME}"
  ; Only when empty: a file the user put there keeps the folder.
  RMDir "$INSTDIR"

  ; The stand-in only when it is still the one we installed.
  ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "${RECORD_STANDIN}"
  ${If} $2 != ""
    Call un.StandinFingerprint
    ${If} $R0 == $2
    ${AndIf} ${FileExists} "${STANDIN_MARKER}"
      Delete "${SOLVER_PROGRAM}"
    ${EndIf}
    ; Ours in any case; beside a solver installed over the stand-in it would
    ; make that solver look like ours.
    Delete "${STANDIN_MARKER}"
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "${RECORD_STANDIN_FOLDERS}"
    ${If} $1 != ""
      StrCpy $0 "${SOLVER_FOLDER}"
      Call un.RemoveCreatedSolverFolders
    ${EndIf}
  ${EndIf}

  ; The work folder only when we created it and it is still empty: the
  ; user's scripts, listings and results stay.
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "${RECORD_WORK_FOLDER}"
  ${If} $0 = 1
    RMDir "${WORK_FOLDER}"
  ${EndIf}

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
