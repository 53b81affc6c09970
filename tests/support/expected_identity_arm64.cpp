#include "support/expected_identity.h"

const GUID kExpectedDriverClass = {0xE55B6BAE,
                                   0xEA08,
                                   0x416E,
                                   {0x90, 0x68, 0x31, 0x1E, 0x1B, 0x42, 0xCE, 0xF4}};
const char kExpectedClassIdText[] = "{E55B6BAE-EA08-416E-9068-311E1B42CEF4}";
const char kExpectedDriverName[] = "Quorvex Audio (ARM64)";

const char* expectedArchitectureSuffix() { return " (ARM64)"; }
