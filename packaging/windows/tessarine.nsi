; SPDX-License-Identifier: MIT
; The Windows installer, built by scripts/windows-packages with Debian's nsis:
;   makensis -DVERSION=1.0.0 -DSTAGE=FOLDER -DFILES=install.nsh
;            -DUNFILES=uninstall.nsh -DSIZE_KB=N -DOUTFILE=setup.exe tessarine.nsi
; STAGE is the installation that `cmake --install` made; FILES and UNFILES
; list its files and folders, as the script writes them, so the uninstaller
; removes what was installed and nothing else.
;
; For the current user, without administrator rights: the program folder under
; %LOCALAPPDATA%\Programs, the Start-menu entry and the uninstall entry in the
; user's own part of the registry.
Unicode true
Target amd64-unicode
ManifestSupportedOS all
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessarine"
!define SHORTCUT "$SMPROGRAMS\Tessarine.lnk"

Name "Tessarine"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tessarine"
; A new version goes where the last one was.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Tessarine ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Tessarine"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Tessarine ${VERSION} installer"
VIAddVersionKey "LegalCopyright" "Copyright 2026 The Tessarine developers, MIT licence"

!include "MUI2.nsh"
!define MUI_ICON "${STAGE}/tTessarine.ico"
!define MUI_UNICON "${STAGE}/tTessarine.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\tessarine.exe"
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    SetShellVarContext current
FunctionEnd

Function un.onInit
    SetShellVarContext current
FunctionEnd

Section
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    SetOutPath "$INSTDIR"
    CreateShortcut "${SHORTCUT}" "$INSTDIR\tessarine.exe" "" "$INSTDIR\tessarine.exe" 0
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tessarine"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Tessarine developers"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tessarine.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    Delete "${SHORTCUT}"
    ; The files one by one, then their folders only if empty: whatever else
    ; the user put there stays, and so does the folder that holds it.
    !include "${UNFILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
