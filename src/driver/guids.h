#pragma once

#include <windows.h>

// The driver's class id, {4C4C95D3-DAED-4054-AFAE-0EE8A8166D91}; also the interface id under
// which the driver object hands out IASIO.
extern const CLSID CLSID_AsioQuorvex;
