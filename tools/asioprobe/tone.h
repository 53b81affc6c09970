// The test tone and the search for it on the inputs: pure functions.
//
// Each output carries a sine of its own frequency (500 Hz, 600 Hz, ... one step of 100 Hz per
// output), at half of full scale, silent for a lead-in and then continuous. A frequency that
// divides into the sample rate's hundreds keeps each sine's period a whole, short number of
// samples, so the samples come from a table and the analysis regenerates them exactly.
//
// An input carries the tone of an output when, after shifting that output's signal by some
// offset, the two correlate; the offset is where the tone's onset appears on the input. A
// digital loopback gives the output's very samples back: "bit-exact".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int32_t kToneAmplitude = 1 << 30;  // half of full scale in Int32LSB, -6 dBFS

struct ChannelTone {
  uint32_t frequency = 0;
  uint32_t rate = 0;
  std::vector<int32_t> period;  // the samples until they repeat, from phase 0
};

// The frequency of the index-th output with tone at this rate, kept below 45 % of the rate.
uint32_t toneFrequency(size_t outputIndex, uint32_t rate);

// A sine of that frequency at that rate, sampled until it repeats: rate / gcd(frequency, rate)
// samples.
ChannelTone makeChannelTone(uint32_t frequency, uint32_t rate, int32_t amplitude);

// The output's sample at a stream frame: silence before leadInFrames, then the tone.
inline int32_t toneSample(const ChannelTone& tone, uint64_t leadInFrames, uint64_t frame) {
  if (frame < leadInFrames || tone.period.empty()) return 0;
  return tone.period[(frame - leadInFrames) % tone.period.size()];
}

// Fills samples with the output's frames first .. first + count - 1. Allocates nothing.
void fillTone(const ChannelTone& tone,
              uint64_t leadInFrames,
              uint64_t first,
              int32_t* samples,
              size_t count);

struct ToneMatch {
  bool found = false;
  size_t source = 0;         // index of the output whose tone it is
  int64_t offsetFrames = 0;  // input frame = output frame + offsetFrames
  double correlation = 0.0;  // of the aligned signals; negative for an inverted signal
  size_t mismatches = 0;     // captured samples that differ from the shifted output's
  bool bitExact() const { return found && mismatches == 0; }
};

// Looks for the outputs' tones in frames captured from one input since the stream began. A
// digital path is recognised by its samples: found where at most 5 % of those after the onset
// differ from the shifted output's (a late half damages a few). Otherwise the tone counts as
// found when the aligned signals correlate by at least 0.9 in magnitude.
ToneMatch findTone(const int32_t* captured,
                   size_t frames,
                   const std::vector<ChannelTone>& outputs,
                   uint64_t leadInFrames);
