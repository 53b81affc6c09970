; Runs the installer's choice of folders (installer/machine_layout.nsh) for a machine named on the
; command line, as the installer runs it for the machine it finds, and writes what it chose.
;   machine_layout_probe.exe /MACHINE=x86|x64|arm64 /OUT=FILE [/D=FOLDER]
; FILE gets one line: "arm64=<folder> x64=<folder> x86=<folder>", an empty folder for a DLL that
; is neither installed nor registered there. Without /D= the folder is the installer's default.
Unicode true
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUTFILE}"

!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh
!define FOLDER_NAME "Quorvex Audio"
!include "${INSTALLER_DIR}\machine_layout.nsh"

Var Machine
Var DirArm64
Var Dir64
Var Dir32

InstallDir "$PROGRAMFILES64\${FOLDER_NAME}"

Section
  ${GetParameters} $R0
  ${GetOptions} $R0 "/MACHINE=" $Machine
  ${GetOptions} $R0 "/OUT=" $R1
  !insertmacro ChooseFolders $Machine
  FileOpen $R2 $R1 w
  FileWrite $R2 "arm64=$DirArm64 x64=$Dir64 x86=$Dir32"
  FileClose $R2
SectionEnd
