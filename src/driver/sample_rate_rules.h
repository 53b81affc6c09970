// Which sample rates the driver accepts. The device runs at the rate its control panel sets and
// nothing a host sends changes it, so canSampleRate and setSampleRate accept exactly that one.
#pragma once

#include <cstdint>

// True when rate is a whole multiple (0 included) of 44100 or of 48000.
bool isBaseRateMultiple(int64_t rate);

// The rate, its fraction dropped, is the one the device reports. Written as two comparisons, so
// a NaN is no device's rate.
bool isDeviceRate(double rate, uint32_t deviceRate);

// canSampleRate's and setSampleRate's rule: the rate, truncated to 64 bits and taken by its low
// 32, is a base-rate multiple, and it is the device's rate.
bool acceptsRate(double rate, uint32_t deviceRate);
