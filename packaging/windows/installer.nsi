; The Kestrune installer: a per-user install into %LOCALAPPDATA%\Programs\Kestrune, where
; the launcher can replace itself without elevation, with a Start-menu shortcut, an
; optional desktop shortcut and an entry in the user's installed-programs list. No
; administrator rights. Running it over an installed copy upgrades that copy in place.
; The uninstaller removes the program, the shortcuts and the entry, and deletes the game
; and sign-in data only when the player ticks it (never in a silent uninstall).
;
; Built by packaging/windows/make-installer (scripts/windows --installer):
;   makensis -DBUILD_NSH=<build>/installer/build.nsh -DLAUNCHER=<launcher.exe>
;            -DOUTFILE=<KestruneSetup-<version>.exe> [-DVERSION=<version>]
;            [-DSIGN_COMMAND=<program that signs the file it is given in place>]

; The launcher is an x86-64 program, so the installer is one too (and runs where it runs).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "${BUILD_NSH}"
!ifndef VERSION
  !define VERSION "${BUILD_VERSION}"
!endif

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!define EXE "kestrune-launcher.exe"
!define UNINSTALLER "uninstall.exe"
!define SHORTCUT "${PRODUCT_NAME}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrune"
; The launcher's own folder for the game, the remembered sign-in and its log.
!define DATA_PARENT "$LOCALAPPDATA\kestrune"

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
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT_NAME} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${FILE_VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "© ${COMPANY}"

!ifdef SIGN_COMMAND
  ; Both are signed as makensis writes them: the uninstaller before it is packed in, the
  ; installer once it is complete.
  !uninstfinalize '"${SIGN_COMMAND}" "%1"' = 0
  !finalize '"${SIGN_COMMAND}" "%1"' = 0
!endif

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${SIDE_BITMAP}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${SIDE_BITMAP}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!define MUI_WELCOMEPAGE_TITLE "Install ${PRODUCT_NAME}"
!define MUI_WELCOMEPAGE_TEXT "This puts the ${PRODUCT_NAME} launcher ${VERSION} in your own programs folder:$\r$\n$\r$\n\
  $LOCALAPPDATA\Programs\Kestrune$\r$\n$\r$\n\
  No administrator rights are needed. From there the launcher keeps itself and the game up to date.$\r$\n$\r$\n\
  Click Next to continue."
!insertmacro MUI_PAGE_WELCOME
!define MUI_COMPONENTSPAGE_TEXT_TOP "The launcher and its Start-menu shortcut are always installed. \
  Untick the desktop shortcut if you do not want one."
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT_NAME} is installed"
!define MUI_FINISHPAGE_TEXT "Start it from the Start menu (${PRODUCT_NAME}) or from here."
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT_NAME} now"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_HEADER_TEXT "Your game and sign-in data"
!define MUI_PAGE_HEADER_SUBTEXT "Choose whether they are deleted too."
!define MUI_COMPONENTSPAGE_TEXT_TOP "The launcher, its shortcuts and its entry in your programs list are removed. \
  Your installed game, your remembered sign-in and the launcher's log stay in $LOCALAPPDATA\kestrune \
  unless you tick them below."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Section "${PRODUCT_NAME} launcher" SecLauncher
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; A launcher that is still running cannot be overwritten, but it can be moved aside; one
  ; that runs stays there until the launcher removes it at its next update check.
  Delete "$INSTDIR\${EXE}.old"
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    Rename "$INSTDIR\${EXE}" "$INSTDIR\${EXE}.old"
    Delete "$INSTDIR\${EXE}.old"
  ${EndIf}
  File "/oname=${EXE}" "${LAUNCHER}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\${EXE}$\",0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\${UNINSTALLER}$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\${UNINSTALLER}$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Desktop shortcut" SecDesktop
  CreateShortcut "$DESKTOP\${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
SectionEnd

Section "-Desktop shortcut declined"
  ; An upgrade without the desktop shortcut takes away the one an earlier install made.
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    Delete "$DESKTOP\${SHORTCUT}"
  ${EndIf}
SectionEnd

Function .onInit
  ; Over an installed copy, the desktop shortcut is offered the way the player left it.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIfNot} ${FileExists} "$DESKTOP\${SHORTCUT}"
    !insertmacro UnselectSection ${SecDesktop}
  ${EndIf}
FunctionEnd

Section "un.${PRODUCT_NAME} launcher" UnSecLauncher
  SectionIn RO
  ; The launcher and what a self-update leaves beside it (.new, .new.part, .old).
  Delete "$INSTDIR\kestrune-launcher.*"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$DESKTOP\${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Also delete my game and sign-in data" UnSecData
  RMDir /r "${DATA_PARENT}\data"
  RMDir "${DATA_PARENT}"
SectionEnd
