/*
 * Defines the x86 and x64 class id; link this or guids_arm64.cpp, never both.
 */
#include "driver/guids.h"

const CLSID CLSID_AsioQuorvex = {0x4C4C95D3,
                                 0xDAED,
                                 0x4054,
                                 {0xAF, 0xAE, 0x0E, 0xE8, 0xA8, 0x16, 0x6D, 0x91}};
