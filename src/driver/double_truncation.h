// Truncating a double toward zero into an integer without undefined behaviour: C++ leaves the
// conversion of a NaN or of a value outside the target's range undefined, so these test the range
// first and answer a fixed value for everything outside it.
#pragma once

#include <cstdint>

// Truncated toward zero to a signed 32-bit integer; a NaN or a value outside the 32-bit range
// gives INT32_MIN (what the x86 conversion instruction answers).
int32_t truncateToInt32(double value);

// Truncated toward zero to a signed 64-bit integer, of which the low 32 bits are taken as an
// unsigned number; a NaN or a value outside the 64-bit range gives 0.
uint32_t truncateToLow32Bits(double value);
