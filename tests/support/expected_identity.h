// The driver's identity as hosts and installers spell it, written out here apart from the
// driver's own constants: the class id, the name of its SOFTWARE\ASIO entry (also its
// description), and the architecture that its files' descriptions name. One file per
// architecture: expected_identity_x86_family.cpp, expected_identity_arm64.cpp.
#pragma once

#include <windows.h>

extern const GUID kExpectedDriverClass;
extern const char kExpectedClassIdText[];  // as StringFromCLSID gives it, 38 characters
extern const char kExpectedDriverName[];
// What the version resources' descriptions end in: " (32-bit)", " (64-bit)" or " (ARM64)".
const char* expectedArchitectureSuffix();
