// The latencies the driver reports. A double-buffered device delivers input one buffer after it
// was recorded at the earliest, and plays output one buffer after it was written: each direction
// is one buffer plus the fixed time of its converters.
#pragma once

struct ChannelLatencies {
  long input;
  long output;
};

// Input: one buffer plus two milliseconds of samples; output: one buffer plus three
// milliseconds. Computed in double and truncated toward zero to 32 bits (a NaN or out-of-range
// result, from a rate the host set, gives INT32_MIN).
ChannelLatencies latenciesFor(double sampleRate, long bufferFrames);
