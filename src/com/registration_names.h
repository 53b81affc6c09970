// The names under which registration enters the driver in HKLM\SOFTWARE\ASIO, one file per
// architecture: "Quorvex Audio" for the x86 and x64 DLLs (registration_names_x86_family.cpp),
// "Quorvex Audio (ARM64)" for the ARM64 one (registration_names_arm64.cpp), whose entry sits in
// the same view as the x64 DLL's on Windows on ARM. Hosts list each subkey by its name and
// description, and skip a driver whose class they cannot create.
#pragma once

extern const char kDriverName[];   // the subkey of SOFTWARE\ASIO
extern const char kDescription[];  // its "Description", and the class's default value
