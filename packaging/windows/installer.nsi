; The Kestrune installer: a per-user install into %LOCALAPPDATA%\Programs\Kestrune, where
; the launcher can replace itself without elevation, with a Start-menu shortcut, an
; optional desktop shortcut and an entry in the user's installed-programs list. No
; administrator rights. Running it over an installed copy upgrades that copy in place;
; given another folder (/D=), it moves the copy there. It changes nothing while the
; launcher or the game runs from the install, and installs no older version over a newer
; one unless told to.
; The uninstaller removes the program, the shortcuts and the entry, and deletes the game
; and sign-in data only when the player ticks it (never in a silent uninstall); it too
; changes nothing while the launcher or the game runs.
;
; Switches (both programs): /S silent; /WAIT=<seconds> how long a silent run waits for a
; running launcher or game to close (default 30). The installer also takes /D=<folder>
; (last, unquoted), /NODESKTOPSHORTCUT and /ALLOWDOWNGRADE. Exit codes: 0 done, 1 cancelled,
; 2 stopped by an error, 3 the launcher or the game is running (nothing changed), 4 a newer
; version is installed (nothing changed).
;
; Built by packaging/windows/make-installer (scripts/windows --installer):
;   makensis -DBUILD_NSH=<build>/installer/build.nsh -DUNINSTALLER_ONLY -DOUTFILE=<writer.exe>
;   (run <writer.exe> /S: it writes uninstall.exe beside itself)
;   makensis -DBUILD_NSH=<build>/installer/build.nsh -DLAUNCHER=<launcher.exe>
;            -DUNINSTALLER_FILE=<uninstall.exe> -DOUTFILE=<KestruneSetup-<version>.exe>
;            [-DVERSION=<version>] [-DSIGN_COMMAND=<program that signs the file it is given in place>]

; The launcher is an x86-64 program, so the installer is one too (and runs where it runs).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "${BUILD_NSH}"
!ifndef VERSION
  !define VERSION "${BUILD_VERSION}"
!endif
!searchparse /noerrors "${VERSION}" "" VERSION_MAJOR "." VERSION_MINOR "."

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh
!include WordFunc.nsh
!include nsDialogs.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh

!define EXE "kestrune-launcher.exe"
!define UNINSTALLER "uninstall.exe"
!define SHORTCUT "${PRODUCT_NAME}.lnk"
!define SHORTCUT_DESCRIPTION "Update and play ${PRODUCT_NAME}, with your friends"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrune"
; The launcher's own folder for the game, the remembered sign-in and its log.
!define DATA_PARENT "$LOCALAPPDATA\kestrune"
!define GAME_DIR "${DATA_PARENT}\data\game"
!define EXIT_RUNNING 3
!define EXIT_NEWER_INSTALLED 4
!define DEFAULT_WAIT 30

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Kestrune"
; An installed copy is upgraded where it is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${VERSION}"
ShowInstDetails hide
ShowUninstDetails hide

VIProductVersion "${FILE_VERSION}"
VIFileVersion "${FILE_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
!ifdef UNINSTALLER_ONLY
  ; The data choice names its own size; "space required" means nothing to an uninstall.
  SpaceTexts none
  VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT_NAME} uninstaller"
  VIAddVersionKey /LANG=1033 "OriginalFilename" "${UNINSTALLER}"
!else
  VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT_NAME} installer"
!endif
VIAddVersionKey /LANG=1033 "FileVersion" "${FILE_VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "© ${COMPANY}"

!ifdef SIGN_COMMAND
  ; The installer is signed once makensis has written it (the uninstaller it packs was
  ; made and signed before, by a first build of this script with UNINSTALLER_ONLY).
  !finalize '"${SIGN_COMMAND}" "%1"' = 0
!endif

Var Running         ; the programs running from the install ("" when none)
Var RunningLabel
Var WaitSeconds
!ifndef UNINSTALLER_ONLY
Var AllowDowngrade
Var NoDesktop
!endif
Var OldDir          ; where the entry says the launcher is installed ("" when it says nothing)
Var FoundPath
Var FoundName
Var InFolder
Var DataSize

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${SIDE_BITMAP}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${SIDE_BITMAP}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!ifndef UNINSTALLER_ONLY
!define MUI_WELCOMEPAGE_TITLE "Install ${PRODUCT_NAME}"
!define MUI_WELCOMEPAGE_TEXT "This puts the ${PRODUCT_NAME} launcher ${VERSION} in your own programs folder:$\r$\n$\r$\n\
  $INSTDIR$\r$\n$\r$\n\
  No administrator rights are needed. From there the launcher keeps itself and the game up to date.$\r$\n$\r$\n\
  Click Next to continue."
!insertmacro MUI_PAGE_WELCOME
Page custom RunningPage RunningPageLeave
!define MUI_COMPONENTSPAGE_TEXT_TOP "The launcher and its Start-menu shortcut are always installed. \
  Untick the desktop shortcut if you do not want one."
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT_NAME} is installed"
!define MUI_FINISHPAGE_TEXT "Start it from the Start menu (${PRODUCT_NAME}) or from here."
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT_NAME} now"
!insertmacro MUI_PAGE_FINISH
!else
!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.RunningPage un.RunningPageLeave
!define MUI_PAGE_HEADER_TEXT "Your game and sign-in data"
!define MUI_PAGE_HEADER_SUBTEXT "Choose whether they are deleted too."
!define MUI_COMPONENTSPAGE_TEXT_TOP "The launcher, its shortcuts and its entry in your programs list are removed. \
  Your installed game, your remembered sign-in and the launcher's log stay in $LOCALAPPDATA\kestrune \
  unless you tick them below."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!endif

!insertmacro MUI_LANGUAGE "English"

; --- What runs from the install: the launcher (from its folder, or the one the entry
; names) and the game (from the data folder). Both programs use the same functions.
!macro RUNNING_FUNCTIONS un
  ; Sets $InFolder to 1 when $FoundPath lies inside the folder on the stack, else 0.
  Function ${un}PathInFolder
    Exch $R0
    Push $R1
    Push $R2
    StrCpy $InFolder 0
    ${If} $R0 != ""
      StrCpy $R0 "$R0\"
      StrLen $R1 $R0
      StrCpy $R2 $FoundPath $R1
      ${If} $R2 == $R0  ; letter case aside, as the system compares names
        StrCpy $InFolder 1
      ${EndIf}
    ${EndIf}
    Pop $R2
    Pop $R1
    Pop $R0
  FunctionEnd

  ; Sets $Running to the names of the programs (other than this one and the uninstaller)
  ; whose files lie in the program folders or the game folder, "" when there are none.
  Function ${un}FindRunning
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    Push $7
    Push $8
    Push $9
    StrCpy $Running ""
    System::Call 'kernel32::GetCurrentProcessId() i .r9'
    System::Alloc 65536
    Pop $0
    System::Call 'kernel32::K32EnumProcesses(p r0, i 65536, *i .r1) i .r2'
    ${If} $2 != 0
      IntOp $1 $1 / 4
      StrCpy $3 0
      ${While} $3 < $1
        IntOp $4 $3 * 4
        IntPtrOp $4 $0 + $4
        System::Call '*$4(i .r5)'
        ${If} $5 != $9
          ; PROCESS_QUERY_LIMITED_INFORMATION
          System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r5) p .r6'
          ${If} $6 != 0
            System::Call 'kernel32::QueryFullProcessImageNameW(p r6, i 0, w .r7, *i ${NSIS_MAX_STRLEN}) i .r8'
            System::Call 'kernel32::CloseHandle(p r6)'
            ${If} $8 != 0
              StrCpy $FoundPath $7
              ${GetFileName} $FoundPath $FoundName
              Push $INSTDIR
              Call ${un}PathInFolder
              ${If} $InFolder == 0
              ${AndIf} $OldDir != ""
                Push $OldDir
                Call ${un}PathInFolder
              ${EndIf}
              ${If} $InFolder == 1
              ${AndIf} $FoundName == "${UNINSTALLER}"
                StrCpy $InFolder 0  ; the uninstaller that started this copy of itself
              ${EndIf}
              ${If} $InFolder == 0
                Push "${GAME_DIR}"
                Call ${un}PathInFolder
              ${EndIf}
              ${If} $InFolder == 1
                ${If} $Running == ""
                  StrCpy $Running $FoundName
                ${Else}
                  StrCpy $Running "$Running, $FoundName"
                ${EndIf}
              ${EndIf}
            ${EndIf}
          ${EndIf}
        ${EndIf}
        IntOp $3 $3 + 1
      ${EndWhile}
    ${EndIf}
    System::Free $0
    Pop $9
    Pop $8
    Pop $7
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd

  ; A silent run waits up to /WAIT= seconds for them to close; $Running says what is left.
  Function ${un}WaitUntilClosed
    Push $0
    Push $1
    Call ${un}FindRunning
    StrCpy $0 0
    IntOp $1 $WaitSeconds * 4
    ${DoWhile} $Running != ""
      ${IfThen} $0 >= $1 ${|} ${Break} ${|}
      Sleep 250
      IntOp $0 $0 + 1
      Call ${un}FindRunning
    ${Loop}
    Pop $1
    Pop $0
  FunctionEnd

  Function ${un}ReadWaitSwitch
    Push $0
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/WAIT=" $WaitSeconds
    ${If} ${Errors}
    ${OrIfNot} $WaitSeconds >= 0
      StrCpy $WaitSeconds ${DEFAULT_WAIT}
    ${EndIf}
    IntOp $WaitSeconds $WaitSeconds + 0
    Pop $0
  FunctionEnd

  Function ${un}ShowRunning
    ${NSD_SetText} $RunningLabel "${PRODUCT_NAME} is running from the folder this changes ($Running).$\r$\n$\r$\n\
      Close the launcher, and the game if it is open, then click Retry.$\r$\n$\r$\n\
      Nothing has been changed yet. Cancel leaves everything as it is."
  FunctionEnd

  ; The page that asks the player to close them; shown only while something runs.
  Function ${un}RunningPage
    Call ${un}FindRunning
    ${If} $Running == ""
      Abort
    ${EndIf}
    !insertmacro MUI_HEADER_TEXT "Close ${PRODUCT_NAME} first" "Its files cannot be replaced while it runs."
    nsDialogs::Create 1018
    Pop $0
    ${NSD_CreateLabel} 0 0 100% 100u ""
    Pop $RunningLabel
    Call ${un}ShowRunning
    GetDlgItem $0 $HWNDPARENT 1
    SendMessage $0 ${WM_SETTEXT} 0 "STR:&Retry"
    nsDialogs::Show
  FunctionEnd

  Function ${un}RunningPageLeave
    Call ${un}FindRunning
    ${If} $Running != ""
      Call ${un}ShowRunning
      Abort  ; stay on the page
    ${EndIf}
  FunctionEnd

  ; Before the first file is touched: nothing may run from the install. Asked again here,
  ; since the player may have started it after the page. Ends the run when it stays.
  Function ${un}EnsureNothingRuns
    ${If} ${Silent}
      Call ${un}WaitUntilClosed
    ${Else}
      Call ${un}FindRunning
      ${DoWhile} $Running != ""
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT_NAME} is running ($Running). \
          Close it, then click Retry. Nothing has been changed yet." IDRETRY retry
        StrCpy $Running "cancelled"
        ${Break}
        retry:
        Call ${un}FindRunning
      ${Loop}
    ${EndIf}
    ${If} $Running != ""
      DetailPrint "${PRODUCT_NAME} is running ($Running): nothing was changed."
      SetErrorLevel ${EXIT_RUNNING}
      Quit
    ${EndIf}
  FunctionEnd
!macroend

!ifdef UNINSTALLER_ONLY
!insertmacro RUNNING_FUNCTIONS "un."
!else
!insertmacro RUNNING_FUNCTIONS ""
!endif

; "1.2.3" of "1.2.3-beta": what a version comparison reads.
!macro NUMERIC_VERSION_FUNCTION un
  Function ${un}NumericVersion
    Exch $0
    Push $1
    Push $2
    Push $3
    StrCpy $1 0
    StrLen $3 $0
    ${While} $1 < $3
      StrCpy $2 $0 1 $1
      ${If} $2 != "."
      ${AndIf} $2 != "0"
      ${AndIf} $2 != "1"
      ${AndIf} $2 != "2"
      ${AndIf} $2 != "3"
      ${AndIf} $2 != "4"
      ${AndIf} $2 != "5"
      ${AndIf} $2 != "6"
      ${AndIf} $2 != "7"
      ${AndIf} $2 != "8"
      ${AndIf} $2 != "9"
        ${Break}
      ${EndIf}
      IntOp $1 $1 + 1
    ${EndWhile}
    StrCpy $0 $0 $1
    Pop $3
    Pop $2
    Pop $1
    Exch $0
  FunctionEnd
!macroend

; The entry's size: the program folder, less a kept old launcher, and the installed game (KiB).
!macro ESTIMATED_SIZE out
  ${GetSize} "$INSTDIR" "/S=0K" ${out} $R8 $R9
  ${GetSize} "$INSTDIR" "/M=*.old /S=0K" $R7 $R8 $R9
  ${If} $R7 != ""
    IntOp ${out} ${out} - $R7
  ${EndIf}
  ${If} ${FileExists} "${GAME_DIR}\*.*"
    ${GetSize} "${GAME_DIR}" "/S=0K" $R7 $R8 $R9
    IntOp ${out} ${out} + $R7
  ${EndIf}
!macroend

!ifndef UNINSTALLER_ONLY
!insertmacro NUMERIC_VERSION_FUNCTION ""

; A shortcut to the launcher, described, carrying the launcher's AppUserModelID so that the
; pinned shortcut and the running window are one taskbar button.
!macro LAUNCHER_SHORTCUT link
  CreateShortcut "${link}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" "${SHORTCUT_DESCRIPTION}"
  Push "${link}"
  Call SetShortcutAppId
!macroend

Function SetShortcutAppId
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r1 ""
  ${If} $1 P<> 0
    ${IUnknown::QueryInterface} $1 '("${IID_IPersistFile}",.r2)'
    ${If} $2 P<> 0
      ${IPersistFile::Load} $2 '("$0",${STGM_READWRITE}).r6'
      ${If} $6 = 0
        ${IUnknown::QueryInterface} $1 '("${IID_IPropertyStore}",.r3)'
        ${If} $3 P<> 0
          System::Call '*(&w${NSIS_MAX_STRLEN} "${APP_USER_MODEL_ID}")p.r5'
          System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID})p.r4'
          System::Call '*${SYSSTRUCT_PROPVARIANT}(${VT_LPWSTR},,&i8 r5)p.r6'
          ${IPropertyStore::SetValue} $3 '($4,$6)'
          ${IPropertyStore::Commit} $3 ""
          System::Free $4
          System::Free $6
          System::Free $5
          ${IUnknown::Release} $3 ""
          ${IPersistFile::Save} $2 '("$0",1)'
        ${EndIf}
      ${EndIf}
      ${IUnknown::Release} $2 ""
    ${EndIf}
    ${IUnknown::Release} $1 ""
  ${EndIf}
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Section "${PRODUCT_NAME} launcher" SecLauncher
  SectionIn RO
  Call EnsureNothingRuns
  SetOutPath "$INSTDIR"
  ; Nothing runs from here now; an old launcher that cannot be moved aside all the same
  ; ends the install before anything else is changed.
  Delete "$INSTDIR\${EXE}.old"
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    ClearErrors
    Rename "$INSTDIR\${EXE}" "$INSTDIR\${EXE}.old"
    ${If} ${Errors}
      DetailPrint "Could not replace $INSTDIR\${EXE}: nothing was changed."
      SetErrorLevel 2
      Abort "Could not replace $INSTDIR\${EXE}."
    ${EndIf}
  ${EndIf}
  ClearErrors
  File "/oname=${EXE}" "${LAUNCHER}"
  File "/oname=${UNINSTALLER}" "${UNINSTALLER_FILE}"
  ${If} ${Errors}
    ; The old launcher goes back, so the install stays as it was.
    Delete "$INSTDIR\${EXE}"
    Rename "$INSTDIR\${EXE}.old" "$INSTDIR\${EXE}"
    SetErrorLevel 2
    Abort "Could not write the program files in $INSTDIR."
  ${EndIf}
  Delete "$INSTDIR\${EXE}.old"
  !insertmacro LAUNCHER_SHORTCUT "$SMPROGRAMS\${SHORTCUT}"

  ; Installed into another folder than the entry names: the copy there goes, so the entry
  ; never names a folder it does not uninstall.
  ${If} $OldDir != ""
  ${AndIf} $OldDir != $INSTDIR
    ${If} ${FileExists} "$OldDir\${EXE}"
    ${OrIf} ${FileExists} "$OldDir\${UNINSTALLER}"
      Delete "$OldDir\kestrune-launcher.*"
      Delete "$OldDir\${UNINSTALLER}"
      RMDir "$OldDir"
    ${EndIf}
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMajor" ${VERSION_MAJOR}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMinor" ${VERSION_MINOR}
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${ABOUT_URL}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "HelpLink" "${HELP_URL}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\${EXE}$\",0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\${UNINSTALLER}$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\${UNINSTALLER}$\" /S"
  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallDate" "$2$1$0"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  !insertmacro ESTIMATED_SIZE $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Desktop shortcut" SecDesktop
  !insertmacro LAUNCHER_SHORTCUT "$DESKTOP\${SHORTCUT}"
SectionEnd

Section "-Desktop shortcut declined"
  ; An upgrade without the desktop shortcut takes away the one an earlier install made.
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    Delete "$DESKTOP\${SHORTCUT}"
  ${EndIf}
SectionEnd

Function .onInit
  Call ReadWaitSwitch
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ALLOWDOWNGRADE" $1
  ${IfNot} ${Errors}
    StrCpy $AllowDowngrade 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/NODESKTOPSHORTCUT" $1
  ${IfNot} ${Errors}
    StrCpy $NoDesktop 1
  ${EndIf}

  ReadRegStr $OldDir HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ; Over an installed copy, the desktop shortcut is offered the way the player left it.
  ${If} $NoDesktop == 1
    !insertmacro UnselectSection ${SecDesktop}
  ${ElseIf} $OldDir != ""
  ${AndIfNot} ${FileExists} "$DESKTOP\${SHORTCUT}"
    !insertmacro UnselectSection ${SecDesktop}
  ${EndIf}

  ; No older version over a newer one, unless asked for.
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $1 != ""
  ${AndIf} $AllowDowngrade != 1
    Push $1
    Call NumericVersion
    Pop $2
    Push "${VERSION}"
    Call NumericVersion
    Pop $3
    ${If} $2 != ""
    ${AndIf} $3 != ""
      ${VersionCompare} $2 $3 $4
      ${If} $4 == 1
        ${IfNot} ${Silent}
          MessageBox MB_OK|MB_ICONSTOP "${PRODUCT_NAME} $1 is installed, which is newer than this installer's ${VERSION}. \
            Nothing was changed.$\r$\n$\r$\nTo put the older version in its place all the same, \
            run this installer with /ALLOWDOWNGRADE."
        ${EndIf}
        SetErrorLevel ${EXIT_NEWER_INSTALLED}
        Quit
      ${EndIf}
    ${EndIf}
  ${EndIf}

  ; A silent run touches nothing while the launcher or the game runs.
  ${If} ${Silent}
    Call WaitUntilClosed
    ${If} $Running != ""
      SetErrorLevel ${EXIT_RUNNING}
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd
!else  ; UNINSTALLER_ONLY
; The uninstaller on its own, with its own version record: run once, this program writes
; uninstall.exe beside itself and ends. make-installer signs it and packs it.
Section
SectionEnd
Function .onInit
  WriteUninstaller "$EXEDIR\${UNINSTALLER}"
  Quit
FunctionEnd

Section "un.${PRODUCT_NAME} launcher" UnSecLauncher
  SectionIn RO
  Call un.EnsureNothingRuns
  ; The launcher and what a self-update leaves beside it (.new, .new.part, .old).
  Delete "$INSTDIR\kestrune-launcher.*"
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    ; Still there: the entry stays, so the player can uninstall again.
    SetErrorLevel 2
    Abort "Could not remove $INSTDIR\${EXE}."
  ${EndIf}
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$DESKTOP\${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Also delete my game and sign-in data" UnSecData
  RMDir /r "${DATA_PARENT}\data"
  RMDir "${DATA_PARENT}"
  ${If} ${FileExists} "${DATA_PARENT}\data\*.*"
    SetErrorLevel 2
    Abort "Could not delete all of ${DATA_PARENT}\data."
  ${EndIf}
SectionEnd

Function un.onInit
  StrCpy $OldDir ""  ; the uninstaller knows only its own folder
  Call un.ReadWaitSwitch
  ; The data choice says how much it frees.
  ${If} ${FileExists} "${DATA_PARENT}\data\*.*"
    ${GetSize} "${DATA_PARENT}\data" "/S=0K" $0 $1 $2
    ${If} $0 >= 1048576
      IntOp $1 $0 / 1048576
      IntOp $2 $0 % 1048576
      IntOp $2 $2 * 10
      IntOp $2 $2 / 1048576
      StrCpy $DataSize "$1.$2 GB"
    ${ElseIf} $0 >= 1024
      IntOp $1 $0 / 1024
      IntOp $2 $0 % 1024
      IntOp $2 $2 * 10
      IntOp $2 $2 / 1024
      StrCpy $DataSize "$1.$2 MB"
    ${Else}
      StrCpy $DataSize "$0 KB"
    ${EndIf}
    SectionSetText ${UnSecData} "Also delete my game and sign-in data ($DataSize)"
  ${EndIf}
  ${If} ${Silent}
    Call un.WaitUntilClosed
    ${If} $Running != ""
      SetErrorLevel ${EXIT_RUNNING}
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd
!endif  ; UNINSTALLER_ONLY
