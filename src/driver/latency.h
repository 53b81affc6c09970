// The latencies the driver reports: a fixed time of the hardware path plus half a buffer.
#pragma once

struct ChannelLatencies {
  long input;
  long output;
};

// Input: two milliseconds of samples plus half a buffer; output: three milliseconds plus half a
// buffer. Computed in double and truncated toward zero to 32 bits (a NaN or out-of-range result,
// from a rate the host set, gives INT32_MIN).
ChannelLatencies latenciesFor(double sampleRate, long bufferFrames);
