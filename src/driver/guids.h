#pragma once

#include <windows.h>

// The driver's class id; also the interface id under which the driver object hands out IASIO.
// The x86 and x64 DLLs share {4C4C95D3-DAED-4054-AFAE-0EE8A8166D91} (guids_x86_family.cpp),
// which the two registry views of 64-bit Windows keep apart. The ARM64 DLL has
// {E55B6BAE-EA08-416E-9068-311E1B42CEF4} (guids_arm64.cpp): on Windows on ARM, x64 and ARM64
// hosts read the same view, and each needs a class whose server it can load.
extern const CLSID CLSID_AsioQuorvex;
