; Where the driver's files go and which DLLs are registered, by the machine's architecture: the
; installer's and the uninstaller's choice, and the installer tests' (tests/installer/
; machine_layout_probe.nsi runs it for each architecture).
;
;   x86 Windows:     the 32-bit files in $INSTDIR.
;   x64 Windows:     the 64-bit files in $INSTDIR, the 32-bit ones in Program Files (x86) beside
;                    the default folder, else in the x86 folder of the chosen one.
;   ARM64 Windows:   the ARM64 files in $INSTDIR, the x64 ones in its x64 folder (native ARM64
;                    and emulated x64 programs share Program Files and the one 64-bit registry
;                    view, so the two DLLs, both QuorvexASIO.dll, need two folders and two class
;                    ids), the 32-bit ones as on x64 Windows.
; A folder left empty means that architecture's DLL is neither installed nor registered.

; The machine's architecture into _VAR: arm64, x64 or x86.
!macro DetectMachine _VAR
  ${If} ${IsNativeARM64}
    StrCpy ${_VAR} arm64
  ${ElseIf} ${RunningX64}
    StrCpy ${_VAR} x64
  ${Else}
    StrCpy ${_VAR} x86
  ${EndIf}
!macroend

; $DirArm64, $Dir64 and $Dir32 for the machine _MACHINE and the folder in $INSTDIR.
!macro ChooseFolders _MACHINE
  StrCpy $DirArm64 ""
  StrCpy $Dir64 ""
  ${If} ${_MACHINE} == x86
    StrCpy $Dir32 $INSTDIR
  ${Else}
    ${If} ${_MACHINE} == arm64
      StrCpy $DirArm64 $INSTDIR
      StrCpy $Dir64 "$INSTDIR\x64"
    ${Else}
      StrCpy $Dir64 $INSTDIR
    ${EndIf}
    ${If} $INSTDIR == "$PROGRAMFILES64\${FOLDER_NAME}"
      StrCpy $Dir32 "$PROGRAMFILES32\${FOLDER_NAME}"
    ${Else}
      StrCpy $Dir32 "$INSTDIR\x86"
    ${EndIf}
  ${EndIf}
!macroend
