; The Windows installer: the tool and kvx-upd under Program Files, a
; Start-menu entry and an entry under the installed programs that runs the
; uninstaller. tools/build-windows.sh passes the names and files with /D:
;   DISPLAY_NAME, INSTALL_NAME, VERSION, APP_EXE (the tool's file name),
;   PACKAGE_FILE and PACKAGE_FILE_OTHER (the update package's two accepted
;   names), BIN_DIR (the folder with both .exe files), OUT_FILE.
; A 64-bit installer for a 64-bit program (and Wine here runs 64-bit programs only).
Target amd64-unicode
RequestExecutionLevel admin
SetCompressor /SOLID lzma

Name "${DISPLAY_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${DISPLAY_NAME}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${INSTALL_NAME}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File "${BIN_DIR}\${APP_EXE}"
    File "${BIN_DIR}\kvx-upd.exe"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The tool starts in its own folder, where its update package goes.
    CreateShortCut "$SMPROGRAMS\${DISPLAY_NAME}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0 SW_SHOWNORMAL "" "${DISPLAY_NAME}"

    SetRegView 64
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "KVX"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\${DISPLAY_NAME}.lnk"
    Delete "$INSTDIR\${APP_EXE}"
    Delete "$INSTDIR\kvx-upd.exe"
    Delete "$INSTDIR\uninstall.exe"
    ; The update package the user put beside the tool is only of use to it,
    ; under either name the tool accepts.
    Delete "$INSTDIR\${PACKAGE_FILE}"
    Delete "$INSTDIR\${PACKAGE_FILE_OTHER}"
    ; Anything else the user put there keeps the folder.
    RMDir "$INSTDIR"

    SetRegView 64
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
