; TORLEK's set-up for Windows: TORLEK.exe with its Start-menu shortcut and
; uninstaller, the work folder, and the stand-in solver where no solver is
; installed: the 64-bit stand-in on 64-bit Windows, the 32-bit one on 32-bit
; Windows. installer/CMakeLists.txt builds it from the 32-bit executables, the
; 64-bit stand-in and the uninstaller's launcher (uninstall_launcher.cpp):
;
;   makensis -WX -INPUTCHARSET UTF8 -DFIXED_PATHS_NSH=.../fixed_paths.nsh
;            -DVERSION_TEXT=1.0.0 -DVERSION_RECORD=1.0.0.0 -DOUTFILE=... -DTORLEK_EXE=... -DTORLEK_ICON=...
;            -DSTANDIN_EXE=... -DSTANDIN64_EXE=... -DSTANDIN_MARKER_FILE=... -DUNINSTALL_LAUNCHER=...
;            -DUNINSTALLER_NAME=uninstall.exe -DUNINSTALL_WORKER_NAME=uninstall-worker.exe torlek_setup.nsi
;
; UNINSTALLER_NAME is the launcher (uninstall_launcher.cpp) the system's
; list of programs and administrators start; it runs this script's
; uninstaller, written as UNINSTALL_WORKER_NAME, from a temporary copy and
; returns its exit code.
;
; VERSION_TEXT is the one version text of the set-up, its uninstall key and
; the file names; VERSION_RECORD is the same as the four numbers Windows's
; version record takes.
;
; fixed_paths.nsh, which the build makes from cmake/fixed_paths.txt, defines
; the work folder and the solver's paths: WORK_FOLDER, WORK_DRIVE,
; SOLVER_FOLDER, SOLVER_PROGRAM_FILES, SOLVER_NAME, SOLVER_PROGRAM and
; STANDIN_MARKER_NAME.
;
; It never overwrites, moves or deletes a file it did not put there: a solver
; at the solver's path without our marker beside it is left alone, and the
; uninstaller removes only what the registry records as ours. Neither
; replaces nor removes anything while TORLEK.exe or the stand-in is running
; from the file concerned: they ask to close it first (and, silent, exit 2).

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
!include Sections.nsh
!include x64.nsh

!define PRODUCT_NAME "TORLEK"
!define PUBLISHER "TORLEK"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TORLEK"

; The program writes its scripts to WORK_FOLDER and starts the solver in it;
; it never creates the folder. SOLVER_PROGRAM is the path TORLEK.exe starts
; the solver at, literally (on 64-bit Windows SOLVER_PROGRAM_FILES is the
; 64-bit Program Files folder, which WOW64 does not redirect: this 32-bit
; set-up writes there by that path as it stands).
!include /CHARSET=UTF8 "${FIXED_PATHS_NSH}"
; Beside the solver, says the file is our stand-in.
!define STANDIN_MARKER "${SOLVER_FOLDER}\${STANDIN_MARKER_NAME}"

; What the set-up put outside its own folder, recorded in the uninstall key.
!define RECORD_WORK_FOLDER "TorlekCreatedWorkFolder"
!define RECORD_STANDIN "TorlekStandinFingerprint"
!define RECORD_STANDIN_FOLDERS "TorlekStandinFoldersFrom"
; In TORLEK's folder, beside TORLEK.exe: a copy of the stand-in, what the
; uninstaller compares the file at the solver's path with, byte for byte.
!define STANDIN_COPY "$INSTDIR\${SOLVER_NAME}"
; The Start-menu shortcuts.
!define PROGRAM_SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
!define WORK_FOLDER_SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME} 工作文件夹.lnk"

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
; Started in the work folder, as the Start-menu shortcut starts it.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "$(RunTorlek)"
!define MUI_FINISHPAGE_RUN_FUNCTION StartTorlek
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

LangString NoWorkDriveDetail ${LANG_SIMPCHINESE} "没有 D: 盘：没有建立工作文件夹 ${WORK_FOLDER}"
LangString WorkFolderFailed ${LANG_SIMPCHINESE} \
  "无法建立工作文件夹（D: 盘可能是只读的）：$\r$\n${WORK_FOLDER}$\r$\n$\r$\nTORLEK 需要这个文件夹：请自己建立它。安装将继续。"
LangString InstallFolderRefused ${LANG_SIMPCHINESE} \
  "无法安装到“$R0”：这个位置不是可以建立的文件夹。请用 /D= 另选一个安装文件夹。"
LangString WorkFolderFailedDetail ${LANG_SIMPCHINESE} "无法建立工作文件夹 ${WORK_FOLDER}"
LangString WorkFolderCreated ${LANG_SIMPCHINESE} "已建立工作文件夹：${WORK_FOLDER}"
LangString SolverPresent ${LANG_SIMPCHINESE} "已有求解器，保持原样：${SOLVER_PROGRAM}"
LangString WorkFolderShortcut ${LANG_SIMPCHINESE} "“开始”菜单中的快捷方式“${PRODUCT_NAME} 工作文件夹”打开 ${WORK_FOLDER}"
LangString RunTorlek ${LANG_SIMPCHINESE} "运行 ${PRODUCT_NAME}"
; $R1 is the file a running program holds.
LangString TorlekRunning ${LANG_SIMPCHINESE} \
  "${PRODUCT_NAME} 正在运行：$\r$\n$R1$\r$\n$\r$\n请先关闭 ${PRODUCT_NAME} 的窗口，然后点击“重试”。点击“取消”就退出，什么也不改。"
LangString StandinRunning ${LANG_SIMPCHINESE} \
  "替代求解器正在运行：$\r$\n$R1$\r$\n$\r$\n请等它算完（或在任务管理器中结束它），然后点击“重试”。点击“取消”就退出，什么也不改。"
LangString TorlekKept ${LANG_SIMPCHINESE} \
  "无法删除 $R1（它正在运行？）。卸载已停止，其余文件和卸载信息都保留：请关闭 ${PRODUCT_NAME} 后再卸载。"
LangString DescProgram ${LANG_SIMPCHINESE} "TORLEK 程序、“开始”菜单中的快捷方式和卸载程序。"
; Short: the page's description box shows two lines.
LangString DescWorkFolder ${LANG_SIMPCHINESE} \
  "建立 TORLEK 写命令脚本、求解器写结果的文件夹，并在“开始”菜单中放一个打开它的快捷方式。"
LangString DescWorkFolderThere ${LANG_SIMPCHINESE} \
  "这个文件夹已经有了：只在“开始”菜单中放一个打开它的快捷方式。"
LangString DescWorkFolderNoDrive ${LANG_SIMPCHINESE} \
  "没有 D: 盘，不能建立工作文件夹。有了 D: 盘之后，请自己建立它。"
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

; $R0 := 1 when the file $R1 is there and cannot be opened for writing: a
; program is running from it (Windows refuses to write to a running
; program's file, and Wine does the same). Nothing is written to it.
!macro DEFINE_FILE_IN_USE prefix
Function ${prefix}FileInUse
  Push $R2
  StrCpy $R0 0
  ${If} ${FileExists} $R1
  ${AndIfNot} ${FolderExists} $R1
    ClearErrors
    FileOpen $R2 $R1 a
    ${If} ${Errors}
      StrCpy $R0 1
    ${Else}
      FileClose $R2
    ${EndIf}
  ${EndIf}
  Pop $R2
FunctionEnd

; Until the file $R1 can be written, asks (the message $R3) to close the
; program running from it, with 重试 and 取消; on 取消, and at once when
; silent, quits with exit code 2, having changed nothing.
Function ${prefix}AskToClose
  ${Do}
    Call ${prefix}FileInUse
    ${If} $R0 <> 1
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION $R3 /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Quit
    retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro DEFINE_FILE_IN_USE ""
!insertmacro DEFINE_FILE_IN_USE "un."

; $R0 := 1 when the file at the solver's path is the stand-in the set-up
; installed: the marker beside it and the fingerprint it recorded.
!macro DEFINE_STANDIN_IS_OURS prefix
Function ${prefix}StandinIsOurs
  Push $R1
  StrCpy $R1 0
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "${RECORD_STANDIN}"
  ${If} $R0 != ""
  ${AndIf} ${FileExists} "${STANDIN_MARKER}"
    StrCpy $R1 $R0
    Call ${prefix}StandinFingerprint
    ${If} $R0 == $R1
      StrCpy $R1 1
    ${Else}
      StrCpy $R1 0
    ${EndIf}
  ${EndIf}
  StrCpy $R0 $R1
  Pop $R1
FunctionEnd
!macroend
!insertmacro DEFINE_STANDIN_IS_OURS ""
!insertmacro DEFINE_STANDIN_IS_OURS "un."

; $R0 := 1 when the file at the solver's path holds, byte for byte, the copy
; of the stand-in kept in TORLEK's folder.
Function un.SolverIsStandinCopy
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  StrCpy $R0 0
  ClearErrors
  FileOpen $R1 "${SOLVER_PROGRAM}" r
  FileOpen $R2 "${STANDIN_COPY}" r
  ${IfNot} ${Errors}
    FileSeek $R1 0 END $R5
    FileSeek $R2 0 END $R6
    FileSeek $R1 0 SET
    FileSeek $R2 0 SET
    ${If} $R5 = $R6
      System::Alloc 65536
      Pop $R3
      System::Alloc 65536
      Pop $R4
      StrCpy $R0 1
      ${Do}
        System::Call 'kernel32::ReadFile(p R1, p R3, i 65536, *i .R5, p 0) i .R7'
        ${If} $R7 = 0
          StrCpy $R0 0
          ${Break}
        ${EndIf}
        System::Call 'kernel32::ReadFile(p R2, p R4, i 65536, *i .R6, p 0) i .R7'
        ${If} $R7 = 0
        ${OrIf} $R5 <> $R6
          StrCpy $R0 0
          ${Break}
        ${EndIf}
        ${If} $R5 = 0
          ${Break}
        ${EndIf}
        System::Call 'ntdll::RtlCompareMemory(p R3, p R4, p R5) p .R7'
        ${If} $R7 <> $R5
          StrCpy $R0 0
          ${Break}
        ${EndIf}
      ${Loop}
      System::Free $R3
      System::Free $R4
    ${EndIf}
  ${EndIf}
  FileClose $R1
  FileClose $R2
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
FunctionEnd

; $R0 := 1 when the uninstaller removes the file at the solver's path: the
; stand-in it installed, unchanged, compared byte for byte with its copy.
Function un.RemovesStandin
  Call un.StandinIsOurs
  ${If} $R0 = 1
    Call un.SolverIsStandinCopy
  ${EndIf}
FunctionEnd

; Asks to close TORLEK.exe in $INSTDIR and the stand-in the uninstaller
; removes, when they are running (see AskToClose).
Function un.AskToCloseRunningPrograms
  Push $R0
  Push $R1
  Push $R3
  StrCpy $R1 "$INSTDIR\TORLEK.exe"
  StrCpy $R3 "$(TorlekRunning)"
  Call un.AskToClose
  Call un.RemovesStandin
  ${If} $R0 = 1
    StrCpy $R1 "${SOLVER_PROGRAM}"
    StrCpy $R3 "$(StandinRunning)"
    Call un.AskToClose
  ${EndIf}
  Pop $R3
  Pop $R1
  Pop $R0
FunctionEnd

; $R5 += the size in bytes of the file $R1, when it is there.
Function AddFileSize
  Push $R2
  Push $R3
  ClearErrors
  FileOpen $R2 $R1 r
  ${IfNot} ${Errors}
    FileSeek $R2 0 END $R3
    FileClose $R2
    IntOp $R5 $R5 + $R3
  ${EndIf}
  Pop $R3
  Pop $R2
FunctionEnd

Section "TORLEK" SecProgram
  SectionIn RO
  ; Again here: the folder may differ from the one .onInit looked at, and
  ; TORLEK may have been started since.
  Call AskToCloseRunningPrograms
  SetOutPath "$INSTDIR"
  File "/oname=TORLEK.exe" "${TORLEK_EXE}"
  File "/oname=${UNINSTALLER_NAME}" "${UNINSTALL_LAUNCHER}"
  WriteUninstaller "$INSTDIR\${UNINSTALL_WORKER_NAME}"
  ; Started in the work folder: the solver TORLEK starts finds the script
  ; there by its bare name. The folder is the shortcut's "start in" folder,
  ; not made here.
  StrCpy $OUTDIR "${WORK_FOLDER}"
  CreateShortcut "${PROGRAM_SHORTCUT}" "$INSTDIR\TORLEK.exe" "" "$INSTDIR\TORLEK.exe" 0
  StrCpy $OUTDIR "$INSTDIR"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION_TEXT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\TORLEK.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_NAME}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_NAME}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "工作文件夹 ${WORK_FOLDER}" SecWorkFolder
  ; Without D: .onInit makes the component unavailable.
  ${IfNot} ${FolderExists} "${WORK_FOLDER}"
    ClearErrors
    ; NSIS's own line for this shows stray quotes in Chinese; ours below says it plainly.
    SetDetailsPrint none
    CreateDirectory "${WORK_FOLDER}"
    SetDetailsPrint both
    ${If} ${Errors}
      DetailPrint "$(WorkFolderFailedDetail)"
      MessageBox MB_OK|MB_ICONEXCLAMATION "$(WorkFolderFailed)" /SD IDOK
      Return
    ${EndIf}
    DetailPrint "$(WorkFolderCreated)"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "${RECORD_WORK_FOLDER}" 1
  ${EndIf}
  SetDetailsPrint none
  StrCpy $OUTDIR "${WORK_FOLDER}"
  CreateShortcut "${WORK_FOLDER_SHORTCUT}" "${WORK_FOLDER}"
  StrCpy $OUTDIR "$INSTDIR"
  SetDetailsPrint both
  DetailPrint "$(WorkFolderShortcut)"
SectionEnd

Section "替代求解器（没有 ANSYS 12.0 时）" SecStandin
  ; Asked again here: a solver may have been installed since the start.
  Call SolverPathIsFree
  ${If} $R0 <> 1
    Return
  ${EndIf}
  Call FirstMissingSolverFolder
  ${If} $R0 != ""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "${RECORD_STANDIN_FOLDERS}" $R0
  ${EndIf}
  ; The build for the Windows it runs on; over a 32-bit stand-in of ours on
  ; 64-bit Windows, the 64-bit one.
  !macro INSTALL_STANDIN exe
    File "/oname=${STANDIN_COPY}" "${exe}"
    SetOutPath "${SOLVER_FOLDER}"
    File "/oname=${SOLVER_NAME}" "${exe}"
  !macroend
  ${If} ${RunningX64}
    !insertmacro INSTALL_STANDIN "${STANDIN64_EXE}"
  ${Else}
    !insertmacro INSTALL_STANDIN "${STANDIN_EXE}"
  ${EndIf}
  File "/oname=${STANDIN_MARKER_NAME}" "${STANDIN_MARKER_FILE}"
  Call StandinFingerprint
  WriteRegStr HKLM "${UNINSTALL_KEY}" "${RECORD_STANDIN}" $R0
  ; Not left as the current folder: it would keep the folder busy.
  SetDetailsPrint none
  SetOutPath "$INSTDIR"
  SetDetailsPrint both
SectionEnd

; Last: what the details list says of what was left alone, and the size of
; everything installed, in KiB, for the system's list of programs.
Section "-Record"
  Call SolverPathIsFree
  ${If} $R0 <> 1
    DetailPrint "$(SolverPresent)"
  ${EndIf}
  System::Call 'kernel32::GetFileAttributesW(w "${WORK_DRIVE}") i .r0'
  ${If} $0 = -1
    DetailPrint "$(NoWorkDriveDetail)"
  ${EndIf}

  StrCpy $R5 0
  !macro ADD_FILE_SIZE file
    StrCpy $R1 "${file}"
    Call AddFileSize
  !macroend
  !insertmacro ADD_FILE_SIZE "$INSTDIR\TORLEK.exe"
  !insertmacro ADD_FILE_SIZE "$INSTDIR\${UNINSTALLER_NAME}"
  !insertmacro ADD_FILE_SIZE "$INSTDIR\${UNINSTALL_WORKER_NAME}"
  !insertmacro ADD_FILE_SIZE "${STANDIN_COPY}"
  !insertmacro ADD_FILE_SIZE "${PROGRAM_SHORTCUT}"
  !insertmacro ADD_FILE_SIZE "${WORK_FOLDER_SHORTCUT}"
  Call StandinIsOurs
  ${If} $R0 = 1
    !insertmacro ADD_FILE_SIZE "${SOLVER_PROGRAM}"
    !insertmacro ADD_FILE_SIZE "${STANDIN_MARKER}"
  ${EndIf}
  IntOp $R5 $R5 + 1023
  IntOp $R5 $R5 / 1024
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $R5
SectionEnd

; Asks to close TORLEK.exe in $INSTDIR and the stand-in the set-up would
; replace, when they are running (see AskToClose).
Function AskToCloseRunningPrograms
  Push $R0
  Push $R1
  Push $R3
  StrCpy $R1 "$INSTDIR\TORLEK.exe"
  StrCpy $R3 "$(TorlekRunning)"
  Call AskToClose
  ${If} ${SectionIsSelected} ${SecStandin}
    Call SolverPathIsFree
    ${If} $R0 = 1
      StrCpy $R1 "${SOLVER_PROGRAM}"
      StrCpy $R3 "$(StandinRunning)"
      Call AskToClose
    ${EndIf}
  ${EndIf}
  Pop $R3
  Pop $R1
  Pop $R0
FunctionEnd

Var WorkFolderDescription

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "$(DescProgram)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecWorkFolder} $WorkFolderDescription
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
  StrCpy $WorkFolderDescription "$(DescWorkFolder)"
  System::Call 'kernel32::GetFileAttributesW(w "${WORK_DRIVE}") i .r0'
  ${If} $0 = -1
    ; Shown, greyed and unticked, saying why.
    SectionSetFlags ${SecWorkFolder} ${SF_RO}
    StrCpy $WorkFolderDescription "$(DescWorkFolderNoDrive)"
  ${ElseIf} ${FolderExists} "${WORK_FOLDER}"
    StrCpy $WorkFolderDescription "$(DescWorkFolderThere)"
  ${EndIf}
  Call SolverPathIsFree
  ${If} $R0 <> 1
    !insertmacro HIDE_SECTION ${SecStandin}
  ${EndIf}
  ; Before any page: an upgrade over a running TORLEK changes nothing.
  Call AskToCloseRunningPrograms
FunctionEnd

; The finish page's "运行 TORLEK": started in the work folder, as the
; Start-menu shortcut starts it (in TORLEK's folder when there is none).
; Exec starts a program in the set-up's current folder, which SetOutPath sets.
Function StartTorlek
  SetDetailsPrint none
  ${If} ${FolderExists} "${WORK_FOLDER}"
    SetOutPath "${WORK_FOLDER}"
  ${EndIf}
  Exec '"$INSTDIR\TORLEK.exe"'
  SetOutPath "$INSTDIR"
  SetDetailsPrint both
FunctionEnd

Function un.onInit
  SetShellVarContext all
  ; Before any page: nothing is removed while TORLEK is running.
  Call un.AskToCloseRunningPrograms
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
  ; Again here: TORLEK may have been started since the first page.
  Call un.AskToCloseRunningPrograms
  ; TORLEK.exe first: when it cannot go, everything stays, the uninstall
  ; entry with it, and the uninstaller says so (silent: exit code 2).
  Delete "$INSTDIR\TORLEK.exe"
  ${If} ${FileExists} "$INSTDIR\TORLEK.exe"
    StrCpy $R1 "$INSTDIR\TORLEK.exe"
    DetailPrint "$(TorlekKept)"
    MessageBox MB_OK|MB_ICONSTOP "$(TorlekKept)" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}

  ; The stand-in only when it is, byte for byte, the one we installed.
  ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "${RECORD_STANDIN}"
  ${If} $2 != ""
    Call un.RemovesStandin
    ${If} $R0 = 1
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

  Delete "${PROGRAM_SHORTCUT}"
  Delete "${WORK_FOLDER_SHORTCUT}"
  Delete "${STANDIN_COPY}"
  Delete "$INSTDIR\${UNINSTALL_WORKER_NAME}"
  ; The launcher that started this uninstall (uninstall_launcher.cpp) runs
  ; from its file, waiting: a running program's file cannot be deleted but
  ; can be moved. In this uninstaller's temporary folder it goes with that
  ; folder, on the next restart when still running.
  InitPluginsDir
  ClearErrors
  Rename "$INSTDIR\${UNINSTALLER_NAME}" "$PLUGINSDIR\${UNINSTALLER_NAME}"
  ; Only when empty: a file the user put there keeps the folder.
  ${If} ${Errors}
    ; Not moved (another drive than the temporary folder's): both go on the
    ; next restart.
    Delete /REBOOTOK "$INSTDIR\${UNINSTALLER_NAME}"
    RMDir /REBOOTOK "$INSTDIR"
  ${Else}
    RMDir "$INSTDIR"
  ${EndIf}

  ; The work folder only when we created it and it is still empty: the
  ; user's scripts, listings and results stay.
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "${RECORD_WORK_FOLDER}"
  ${If} $0 = 1
    RMDir "${WORK_FOLDER}"
  ${EndIf}

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
