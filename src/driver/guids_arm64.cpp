#include "driver/guids.h"

// The ARM64 driver's own class id: on Windows on ARM, ARM64 and x64 hosts share one registry
// view, so each of the two DLLs is registered under a class id of its own.
const CLSID CLSID_AsioQuorvex = {0xE55B6BAE,
                                 0xEA08,
                                 0x416E,
                                 {0x90, 0x68, 0x31, 0x1E, 0x1B, 0x42, 0xCE, 0xF4}};
