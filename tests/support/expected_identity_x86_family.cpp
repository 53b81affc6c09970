#include "support/expected_identity.h"

const GUID kExpectedDriverClass = {0x4C4C95D3,
                                   0xDAED,
                                   0x4054,
                                   {0xAF, 0xAE, 0x0E, 0xE8, 0xA8, 0x16, 0x6D, 0x91}};
const char kExpectedClassIdText[] = "{4C4C95D3-DAED-4054-AFAE-0EE8A8166D91}";
const char kExpectedDriverName[] = "Quorvex Audio";

const char* expectedArchitectureSuffix() { return sizeof(void*) == 8 ? " (64-bit)" : " (32-bit)"; }
