; What the installer and the uninstaller both do to the driver's files and registrations: run
; each architecture's own regsvr32, find files that a running host holds, retire such files at
; the next restart, and remove the driver's own registry entries where its DLL has gone.

; The x86 and x64 DLLs' class and ASIO entry (each in its own registry view), and the ARM64
; DLL's, which shares the 64-bit view with the x64 DLL's on Windows on ARM.
!define CLASS_ID "{4C4C95D3-DAED-4054-AFAE-0EE8A8166D91}"
!define CLASS_KEY "Software\Classes\CLSID\${CLASS_ID}"
!define ASIO_DRIVER_KEY "SOFTWARE\ASIO\Quorvex Audio"
!define ARM64_CLASS_ID "{E55B6BAE-EA08-416E-9068-311E1B42CEF4}"
!define ARM64_CLASS_KEY "Software\Classes\CLSID\${ARM64_CLASS_ID}"
!define ARM64_ASIO_DRIVER_KEY "SOFTWARE\ASIO\Quorvex Audio (ARM64)"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvexASIO"
!define DRIVER_DLL "QuorvexASIO.dll"
!define PROBE_EXE "asioprobe.exe"
!define UNINSTALLER_EXE "uninstall.exe"

; A DLL kind (_BITS): 32, 64 (x64) or ARM64. Its registry view, class id and ASIO entry, as
; DRIVER_VIEW, DRIVER_CLASS_ID, DRIVER_CLASS_KEY and DRIVER_ASIO_KEY, and DRIVER_LABEL for the
; messages ("64-bit", "32-bit", "ARM64").
!macro DriverIdentity _BITS
  !if ${_BITS} == ARM64
    !define /redef DRIVER_VIEW 64
    !define /redef DRIVER_LABEL ARM64
    !define /redef DRIVER_CLASS_ID "${ARM64_CLASS_ID}"
    !define /redef DRIVER_CLASS_KEY "${ARM64_CLASS_KEY}"
    !define /redef DRIVER_ASIO_KEY "${ARM64_ASIO_DRIVER_KEY}"
  !else
    !define /redef DRIVER_VIEW ${_BITS}
    !define /redef DRIVER_LABEL ${_BITS}-bit
    !define /redef DRIVER_CLASS_ID "${CLASS_ID}"
    !define /redef DRIVER_CLASS_KEY "${CLASS_KEY}"
    !define /redef DRIVER_ASIO_KEY "${ASIO_DRIVER_KEY}"
  !endif
!macroend

; Runs the regsvr32 of the DLL's own architecture, silently (/s), and leaves its exit code in
; _RESULT ("not started" when it could not be run). The 64-bit one (and on Windows on ARM the
; native ARM64 one, which the x64 DLL's registration goes through as well) is system32's,
; reached with the file-system redirection of this 32-bit process turned off; the 32-bit one is
; the redirected system32, that is SysWOW64 (on 32-bit Windows, system32 itself).
!macro RunRegsvr32 _BITS _ARGUMENTS _DLL _RESULT
  !insertmacro DriverIdentity ${_BITS}
  StrCpy ${_RESULT} "not started"
  !if ${DRIVER_VIEW} == 64
    ${DisableX64FSRedirection}
  !endif
  ExecWait '"$SYSDIR\regsvr32.exe" /s ${_ARGUMENTS} "${_DLL}"' ${_RESULT}
  !if ${DRIVER_VIEW} == 64
    ${EnableX64FSRedirection}
  !endif
!macroend

; _RESULT is 1 when the file exists and cannot be opened for writing: a host has the DLL loaded
; (or the probe is running), and Windows refuses to overwrite or delete it until it lets go.
!macro FileInUse _PATH _RESULT
  StrCpy ${_RESULT} 0
  ${If} ${FileExists} "${_PATH}"
    ClearErrors
    FileOpen $R9 "${_PATH}" a
    ${If} ${Errors}
      StrCpy ${_RESULT} 1
    ${Else}
      FileClose $R9
    ${EndIf}
  ${EndIf}
!macroend

; Removes the driver's own registry entries from one registry view when no working registration
; is left: the class entry when it names this DLL, a missing file or none, and then the ASIO
; entry when it names this driver's class id. SOFTWARE\ASIO and other drivers' entries stay.
; Used where regsvr32 /u could not run the DLL (deleted by hand) or failed.
!macro RemoveDriverEntries _BITS _DLL
  !insertmacro DriverIdentity ${_BITS}
  SetRegView ${DRIVER_VIEW}
  ClearErrors
  ReadRegStr $R8 HKLM "${DRIVER_CLASS_KEY}\InprocServer32" ""
  StrCpy $R7 0
  ${If} ${Errors}
    StrCpy $R7 1
  ${ElseIf} $R8 == "${_DLL}"
    StrCpy $R7 1
  ${ElseIfNot} ${FileExists} "$R8"
    StrCpy $R7 1
  ${EndIf}
  ${If} $R7 == 1
    DeleteRegKey HKLM "${DRIVER_CLASS_KEY}"
    ReadRegStr $R8 HKLM "${DRIVER_ASIO_KEY}" "CLSID"
    ${If} $R8 == "${DRIVER_CLASS_ID}"
      DeleteRegKey HKLM "${DRIVER_ASIO_KEY}"
    ${EndIf}
  ${EndIf}
  !insertmacro UseProductRegistryView
!macroend

; The uninstall entry, and this product's registry values, live in the native view.
!macro UseProductRegistryView
  ${If} ${RunningX64}
    SetRegView 64
  ${Else}
    SetRegView 32
  ${EndIf}
!macroend

; The installer's and the uninstaller's functions (_PREFIX is "" or "un.").
!macro DefineFileFunctions _PREFIX

; Waits until the file $R1 in the folder $R0 is no longer in use: the user closes the host and
; retries, or lets the file be replaced at the next restart (also chosen by /REBOOTOK on the
; command line, which a silent run needs for that). A silent run without it, or Abort, ends the
; run failed.
Function ${_PREFIX}WaitUntilFileFree
  check:
  !insertmacro FileInUse "$R0\$R1" $R2
  ${If} $R2 == 1
  ${AndIf} $RestartAllowed != 1
    MessageBox MB_ABORTRETRYIGNORE|MB_ICONEXCLAMATION \
      "$R0\$R1 is in use by a running program, probably an audio application with the \
      Quorvex Audio driver open.$\n$\nClose that program and choose Retry. Ignore replaces \
      the file when Windows restarts next." /SD IDABORT IDRETRY check IDIGNORE restart
    DetailPrint "$R0\$R1 is in use by a running program: close it and run this again, or \
      run with /REBOOTOK to replace it at the next restart."
    SetErrorLevel 32 ; ERROR_SHARING_VIOLATION
    Abort "$R0\$R1 is in use by a running program."
    restart:
    StrCpy $RestartAllowed 1
  ${EndIf}
FunctionEnd

; Takes the file $R1 in the folder $R0 away: deletes it, or, when a running program holds it,
; renames it aside (Windows allows that for a loaded DLL) and deletes it at the next restart.
Function ${_PREFIX}RetireFile
  !insertmacro FileInUse "$R0\$R1" $R2
  ${If} $R2 == 1
    GetTempFileName $R3 $R0
    Delete $R3
    Rename "$R0\$R1" $R3
    Delete /REBOOTOK $R3
    DetailPrint "$R0\$R1 is in use: the old file is removed when Windows restarts."
  ${Else}
    Delete "$R0\$R1"
  ${EndIf}
FunctionEnd

!macroend
