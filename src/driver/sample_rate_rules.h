// Which sample rates the driver accepts: whole multiples of 44100 Hz or of 48000 Hz, and for
// setSampleRate only the one the device runs at.
#pragma once

#include <cstdint>

// The highest rate canSampleRate accepts.
constexpr double kMaxCanSampleRate = 192000.0;

// True when rate is a whole multiple (0 included) of 44100 or of 48000.
bool isBaseRateMultiple(int64_t rate);

// setSampleRate's second test: the rate, its fraction dropped, is the one the device reports. The
// device runs at the rate its control panel sets; nothing a host sends changes it.
bool isDeviceRate(double rate, uint32_t deviceRate);

// canSampleRate's test: the rate truncated to 32 bits is a base-rate multiple, and the rate itself
// is at most kMaxCanSampleRate. The fraction is dropped before the multiple test only.
bool canSampleRateAccepts(double rate);
