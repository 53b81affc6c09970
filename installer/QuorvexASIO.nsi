; The Quorvex Audio ASIO driver's installer. scripts/package.sh builds it with makensis, passing:
;   PACKAGE_INFO  the package_info.nsh that CMake writes (names, version)
;   X86_DIR       the folder of the 32-bit QuorvexASIO.dll and asioprobe.exe to ship
;   X64_DIR       the folder of the 64-bit ones
;   ARM64_DIR     (optional) the folder of the ARM64 ones; without it, Windows on ARM gets the
;                 x64 and 32-bit files only
;   OUTFILE       the installer to write
;   SIGN_COMMAND  (optional) a command that signs the file named by its first argument: it
;                 signs the uninstaller before it is packed, and the installer once written
;
; On 64-bit Windows it installs the 64-bit driver and probe in $INSTDIR (by default
; Program Files\Quorvex Audio) and the 32-bit ones in Program Files (x86)\Quorvex Audio, or in
; the x86 folder of a folder chosen with /D=; on 32-bit Windows the 32-bit ones in $INSTDIR; on
; Windows on ARM the ARM64 ones in $INSTDIR, the x64 ones in its x64 folder and the 32-bit ones
; as on 64-bit Windows (machine_layout.nsh). Each DLL is registered with the regsvr32 of its own
; architecture. Command line: /S silent,
; /D=folder (last, unquoted), /REBOOTOK replace files in use at the next restart.
; Exit codes: 0 done, 3010 done but a restart completes it, 740 not an administrator,
; 32 a file is in use, 2 anything else that failed (nothing stays registered then).
Unicode true
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh
!include "${PACKAGE_INFO}"
!include driver_files.nsh
!include machine_layout.nsh

!define FOLDER_NAME "Quorvex Audio"
!define DISPLAY_NAME "Quorvex Audio ASIO Driver"

Name "${DISPLAY_NAME} ${PRODUCT_VERSION}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT_COMPANY}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${PRODUCT_VERSION}.0"
VIFileVersion "${PRODUCT_VERSION}.0"
VIAddVersionKey ProductName "${PRODUCT_NAME}"
VIAddVersionKey CompanyName "${PRODUCT_COMPANY}"
VIAddVersionKey LegalCopyright "${PRODUCT_COPYRIGHT}"
VIAddVersionKey FileDescription "${DISPLAY_NAME} Setup"
VIAddVersionKey FileVersion "${PRODUCT_VERSION}"
VIAddVersionKey ProductVersion "${PRODUCT_VERSION}"

!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND} "%1" uninstaller' = 0
  !finalize '${SIGN_COMMAND} "%1"' = 0
!endif

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Machine         ; the machine's architecture: x86, x64 or arm64
Var DirArm64        ; the ARM64 files' folder; empty but on Windows on ARM
Var Dir64           ; the 64-bit (x64) files' folder; empty on 32-bit Windows
Var Dir32           ; the 32-bit files' folder
Var PreviousDir     ; the folder of an installation found already there (its uninstaller)
Var PreviousDirArm64 ; and the folders of its files
Var PreviousDir64
Var PreviousDir32
Var RestartAllowed  ; 1: files in use are replaced at the next restart
Var AttemptedARM64  ; 1: this run has run regsvr32 on the ARM64 DLL
Var Attempted64
Var Attempted32

!insertmacro DefineFileFunctions ""
!insertmacro DefineFileFunctions "un."

!macro RequireAdministrator
  UserInfo::GetAccountType
  Pop $R0
  ${If} $R0 != "Admin"
    MessageBox MB_ICONSTOP "The ${DISPLAY_NAME} is installed for every user of this computer and \
      registered with Windows: run this as an administrator." /SD IDOK
    SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
!macroend

!macro ReadRestartOption
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REBOOTOK" $R1
  ${IfNot} ${Errors}
    StrCpy $RestartAllowed 1
  ${EndIf}
!macroend

Function .onInit
  !insertmacro RequireAdministrator
  !insertmacro DetectMachine $Machine
  !insertmacro ReadRestartOption
  !insertmacro UseProductRegistryView
  ; Without /D= an installation already there is updated in place.
  ${If} $INSTDIR == ""
    ReadRegStr $INSTDIR HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${EndIf}
  ${If} $INSTDIR == ""
    ${If} ${RunningX64}
      StrCpy $INSTDIR "$PROGRAMFILES64\${FOLDER_NAME}"
    ${Else}
      StrCpy $INSTDIR "$PROGRAMFILES\${FOLDER_NAME}"
    ${EndIf}
  ${EndIf}
FunctionEnd

; Each file of this run's folders and of a previous installation's must be free to replace.
!macro WaitUntilFree _DIR _NAME
  ${If} ${_DIR} != ""
    StrCpy $R0 ${_DIR}
    StrCpy $R1 ${_NAME}
    Call WaitUntilFileFree
  ${EndIf}
!macroend

!macro RetireFiles _DIR
  ${If} ${_DIR} != ""
    StrCpy $R0 ${_DIR}
    StrCpy $R1 "${DRIVER_DLL}"
    Call RetireFile
    StrCpy $R1 "${PROBE_EXE}"
    Call RetireFile
  ${EndIf}
!macroend

; Unregisters the DLL of an earlier installation (or of this run, rolled back) with its own
; regsvr32, and removes what that could not.
!macro UnregisterDriver _BITS _DIR
  ${If} ${_DIR} != ""
    ${If} ${FileExists} "${_DIR}\${DRIVER_DLL}"
      !insertmacro RunRegsvr32 ${_BITS} /u "${_DIR}\${DRIVER_DLL}" $R0
      DetailPrint "regsvr32 /u ${_DIR}\${DRIVER_DLL}: exit code $R0"
    ${EndIf}
    !insertmacro RemoveDriverEntries ${_BITS} "${_DIR}\${DRIVER_DLL}"
  ${EndIf}
!macroend

; A failed registration: nothing of this run stays registered or installed.
Function RollBack
  ${If} $AttemptedARM64 == 1
    !insertmacro UnregisterDriver ARM64 $DirArm64
  ${EndIf}
  ${If} $Attempted64 == 1
    !insertmacro UnregisterDriver 64 $Dir64
  ${EndIf}
  ${If} $Attempted32 == 1
    !insertmacro UnregisterDriver 32 $Dir32
  ${EndIf}
  !insertmacro RetireFiles $Dir32
  !insertmacro RetireFiles $Dir64
  !insertmacro RetireFiles $DirArm64
  Delete "$INSTDIR\${UNINSTALLER_EXE}"
  ; The folders go once they are no longer this process's working folder.
  SetOutPath $TEMP
  RMDir $Dir32
  RMDir $Dir64
  RMDir $INSTDIR
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
FunctionEnd

!macro RegisterDriver _BITS _DIR
  StrCpy $Attempted${_BITS} 1
  !insertmacro RunRegsvr32 ${_BITS} "" "${_DIR}\${DRIVER_DLL}" $R0
  DetailPrint "regsvr32 ${_DIR}\${DRIVER_DLL}: exit code $R0"
  ${If} $R0 != 0
    MessageBox MB_ICONSTOP "The ${DRIVER_LABEL} driver could not be registered (regsvr32 exit code \
      $R0). Hosts would not find it, so nothing is installed.$\n$\nRegistering writes to \
      HKEY_LOCAL_MACHINE; check that this account may change SOFTWARE\ASIO and \
      SOFTWARE\Classes." /SD IDOK
    Call RollBack
    SetErrorLevel 2
    Abort "The ${DRIVER_LABEL} driver could not be registered (regsvr32 exit code $R0)."
  ${EndIf}
!macroend

Section "Quorvex Audio ASIO Driver"
  !insertmacro ChooseFolders $Machine
  !ifndef ARM64_DIR
    ; A package without the ARM64 files installs the x64 ones where they would have gone.
    StrCpy $DirArm64 ""
  !endif
  ReadRegStr $PreviousDir HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $PreviousDirArm64 HKLM "${UNINSTALL_KEY}" "InstallLocationArm64"
  ReadRegStr $PreviousDir64 HKLM "${UNINSTALL_KEY}" "InstallLocation64"
  ReadRegStr $PreviousDir32 HKLM "${UNINSTALL_KEY}" "InstallLocation32"

  ; Nothing changes before every file to replace is free.
  !insertmacro WaitUntilFree $DirArm64 "${DRIVER_DLL}"
  !insertmacro WaitUntilFree $DirArm64 "${PROBE_EXE}"
  !insertmacro WaitUntilFree $Dir64 "${DRIVER_DLL}"
  !insertmacro WaitUntilFree $Dir64 "${PROBE_EXE}"
  !insertmacro WaitUntilFree $Dir32 "${DRIVER_DLL}"
  !insertmacro WaitUntilFree $Dir32 "${PROBE_EXE}"
  !insertmacro WaitUntilFree $PreviousDirArm64 "${DRIVER_DLL}"
  !insertmacro WaitUntilFree $PreviousDirArm64 "${PROBE_EXE}"
  !insertmacro WaitUntilFree $PreviousDir64 "${DRIVER_DLL}"
  !insertmacro WaitUntilFree $PreviousDir64 "${PROBE_EXE}"
  !insertmacro WaitUntilFree $PreviousDir32 "${DRIVER_DLL}"
  !insertmacro WaitUntilFree $PreviousDir32 "${PROBE_EXE}"

  ; The earlier installation's DLLs are unregistered first, and its files taken away.
  !insertmacro UnregisterDriver ARM64 $PreviousDirArm64
  !insertmacro UnregisterDriver 64 $PreviousDir64
  !insertmacro UnregisterDriver 32 $PreviousDir32
  !insertmacro RetireFiles $PreviousDirArm64
  !insertmacro RetireFiles $PreviousDir64
  !insertmacro RetireFiles $PreviousDir32
  !insertmacro RetireFiles $DirArm64
  !insertmacro RetireFiles $Dir64
  !insertmacro RetireFiles $Dir32
  ${If} $PreviousDir != ""
  ${AndIf} $PreviousDir != $INSTDIR
    Delete "$PreviousDir\${UNINSTALLER_EXE}"
  ${EndIf}
  ${If} $PreviousDir32 != ""
    RMDir $PreviousDir32
  ${EndIf}
  ${If} $PreviousDir64 != ""
    RMDir $PreviousDir64
  ${EndIf}
  ${If} $PreviousDirArm64 != ""
    RMDir $PreviousDirArm64
  ${EndIf}

  !ifdef ARM64_DIR
    ${If} $DirArm64 != ""
      SetOutPath $DirArm64
      File "${ARM64_DIR}\${DRIVER_DLL}"
      File "${ARM64_DIR}\${PROBE_EXE}"
    ${EndIf}
  !endif
  ${If} $Dir64 != ""
    SetOutPath $Dir64
    File "${X64_DIR}\${DRIVER_DLL}"
    File "${X64_DIR}\${PROBE_EXE}"
  ${EndIf}
  SetOutPath $Dir32
  File "${X86_DIR}\${DRIVER_DLL}"
  File "${X86_DIR}\${PROBE_EXE}"
  SetOutPath $INSTDIR
  WriteUninstaller "$INSTDIR\${UNINSTALLER_EXE}"

  ${If} $DirArm64 != ""
    !insertmacro RegisterDriver ARM64 $DirArm64
  ${EndIf}
  ${If} $Dir64 != ""
    !insertmacro RegisterDriver 64 $Dir64
  ${EndIf}
  !insertmacro RegisterDriver 32 $Dir32

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT_COMPANY}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ${If} $DirArm64 != ""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocationArm64" "$DirArm64"
  ${EndIf}
  ${If} $Dir64 != ""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation64" "$Dir64"
  ${EndIf}
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation32" "$Dir32"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_EXE}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_EXE}" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${UNINSTALLER_EXE}"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; Kilobytes of the files in the folders (not counting a folder inside another twice).
  ${GetSize} $Dir32 "/S=0K /G=0" $R0 $R1 $R2
  ${If} $Dir64 != ""
    ${GetSize} $Dir64 "/S=0K /G=0" $R1 $R2 $R3
    IntOp $R0 $R0 + $R1
  ${EndIf}
  ${If} $DirArm64 != ""
    ${GetSize} $DirArm64 "/S=0K /G=0" $R1 $R2 $R3
    IntOp $R0 $R0 + $R1
  ${EndIf}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $R0

  ${If} ${RebootFlag}
    MessageBox MB_ICONINFORMATION "The new driver is installed and registered. Programs that \
      had the old one open keep it until they close; restart Windows to remove the old files." \
      /SD IDOK
    SetErrorLevel 3010 ; ERROR_SUCCESS_REBOOT_REQUIRED
  ${EndIf}
SectionEnd

Function un.onInit
  !insertmacro RequireAdministrator
  !insertmacro ReadRestartOption
  !insertmacro UseProductRegistryView
FunctionEnd

!macro UnWaitUntilFree _DIR _NAME
  ${If} ${_DIR} != ""
    StrCpy $R0 ${_DIR}
    StrCpy $R1 ${_NAME}
    Call un.WaitUntilFileFree
  ${EndIf}
!macroend

; Unregisters the DLL with its own regsvr32; where it is gone (deleted by hand) or regsvr32
; failed, removes the driver's own entries itself. When hosts would still find the driver, the
; uninstall stops there, with the files in place and the uninstall entry kept for another try.
; Then takes the files away.
!macro UnInstallDriver _BITS _DIR
  ${If} ${_DIR} != ""
    ${If} ${FileExists} "${_DIR}\${DRIVER_DLL}"
      !insertmacro RunRegsvr32 ${_BITS} /u "${_DIR}\${DRIVER_DLL}" $R0
      DetailPrint "regsvr32 /u ${_DIR}\${DRIVER_DLL}: exit code $R0"
    ${EndIf}
    !insertmacro RemoveDriverEntries ${_BITS} "${_DIR}\${DRIVER_DLL}"
    SetRegView ${DRIVER_VIEW}
    ReadRegStr $R0 HKLM "${DRIVER_ASIO_KEY}" "CLSID"
    ReadRegStr $R1 HKLM "${DRIVER_CLASS_KEY}\InprocServer32" ""
    !insertmacro UseProductRegistryView
    ; Still registered: the class names this DLL, or the driver entry is left without a class
    ; that works (a copy registered elsewhere by hand keeps both).
    StrCpy $R2 0
    ${If} $R1 == "${_DIR}\${DRIVER_DLL}"
      StrCpy $R2 1
    ${ElseIf} $R0 == "${DRIVER_CLASS_ID}"
      ${If} $R1 == ""
      ${OrIfNot} ${FileExists} "$R1"
        StrCpy $R2 1
      ${EndIf}
    ${EndIf}
    ${If} $R2 == 1
      MessageBox MB_ICONSTOP "The ${DRIVER_LABEL} driver could not be unregistered: hosts would \
        still find it. Check that this account may change SOFTWARE\ASIO and \
        SOFTWARE\Classes in HKEY_LOCAL_MACHINE, then uninstall again." /SD IDOK
      SetErrorLevel 2
      Abort "The ${DRIVER_LABEL} driver could not be unregistered."
    ${EndIf}
    StrCpy $R0 ${_DIR}
    StrCpy $R1 "${DRIVER_DLL}"
    Call un.RetireFile
    StrCpy $R1 "${PROBE_EXE}"
    Call un.RetireFile
  ${EndIf}
!macroend

Section "Uninstall"
  ReadRegStr $DirArm64 HKLM "${UNINSTALL_KEY}" "InstallLocationArm64"
  ReadRegStr $Dir64 HKLM "${UNINSTALL_KEY}" "InstallLocation64"
  ReadRegStr $Dir32 HKLM "${UNINSTALL_KEY}" "InstallLocation32"
  ${If} $Dir32 == ""
    ; The entry is gone: the folders follow from the uninstaller's own.
    !insertmacro DetectMachine $Machine
    !insertmacro ChooseFolders $Machine
  ${EndIf}

  !insertmacro UnWaitUntilFree $DirArm64 "${DRIVER_DLL}"
  !insertmacro UnWaitUntilFree $DirArm64 "${PROBE_EXE}"
  !insertmacro UnWaitUntilFree $Dir64 "${DRIVER_DLL}"
  !insertmacro UnWaitUntilFree $Dir64 "${PROBE_EXE}"
  !insertmacro UnWaitUntilFree $Dir32 "${DRIVER_DLL}"
  !insertmacro UnWaitUntilFree $Dir32 "${PROBE_EXE}"

  !insertmacro UnInstallDriver ARM64 $DirArm64
  !insertmacro UnInstallDriver 64 $Dir64
  !insertmacro UnInstallDriver 32 $Dir32
  ; The entry goes with the uninstaller it names.
  Delete "$INSTDIR\${UNINSTALLER_EXE}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${If} ${RebootFlag}
    ; Files in use go at the restart, and their folders after them.
    RMDir /REBOOTOK $Dir32
    RMDir /REBOOTOK $Dir64
    RMDir /REBOOTOK $DirArm64
    RMDir /REBOOTOK $INSTDIR
  ${Else}
    RMDir $Dir32
    RMDir $Dir64
    RMDir $DirArm64
    RMDir $INSTDIR
  ${EndIf}
  ${If} ${RebootFlag}
    MessageBox MB_ICONINFORMATION "The driver is unregistered. Programs that had it open keep it \
      until they close; restart Windows to remove its files." /SD IDOK
    SetErrorLevel 3010 ; ERROR_SUCCESS_REBOOT_REQUIRED
  ${EndIf}
SectionEnd
