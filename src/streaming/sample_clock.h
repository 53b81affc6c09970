// The sample clock's arithmetic: 64-bit positions and time stamps as the hi/lo halves of the
// ASIO records, the nanosecond stamp of each buffer switch, and the time code. All of it runs on
// the audio thread at every buffer switch: no allocation, no trace, no lock.
#pragma once

#include <windows.h>

#include "common/asio.h"

struct AtomicTimeStamp;

// A frame count held in a double (whole, non-negative, below 2^53) as hi = frames / 2^32 and
// lo = frames mod 2^32.
ASIOSamples samplesOf(double frames);

// The time stamp, in nanoseconds split the same way, of a millisecond reading of the multimedia
// timer.
ASIOTimeStamp timeStampOfMilliseconds(DWORD milliseconds);

// Stamps `stamp` with the multimedia timer's time in nanoseconds, high half first.
void stampSystemTime(AtomicTimeStamp* stamp);

// The time code: 600 seconds' worth of samples at `sampleRate` ahead of the position, within
// its low 32 bits; the high half is always 0.
ASIOSamples timeCodeSamplesOf(double sampleRate, const ASIOSamples& samplePosition);
