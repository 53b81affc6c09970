#include "tone.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>

namespace {

constexpr uint32_t kLowestFrequency = 500;
constexpr uint32_t kFrequencyStep = 100;
constexpr double kMinimumCorrelation = 0.9;
// Two tones 100 Hz apart drift apart by a whole cycle in 10 ms: correlating over 20 ms tells
// them apart.
constexpr uint32_t kCorrelationWindowsPerSecond = 50;

int32_t magnitude(int32_t sample) { return sample == INT32_MIN ? INT32_MAX : std::abs(sample); }

// The first frame at or above the detection threshold, or frames when there is none.
size_t firstLoudFrame(const int32_t* samples, size_t frames, int32_t threshold) {
  for (size_t i = 0; i < frames; ++i) {
    if (magnitude(samples[i]) >= threshold) return i;
  }
  return frames;
}

int32_t detectionThreshold(const std::vector<ChannelTone>& outputs) {
  int32_t loudest = 0;
  for (const ChannelTone& tone : outputs) {
    for (int32_t sample : tone.period) loudest = std::max(loudest, magnitude(sample));
  }
  return loudest / 16;  // 24 dB below the tone
}

double correlationAt(const int32_t* captured,
                     size_t begin,
                     size_t end,
                     const ChannelTone& tone,
                     uint64_t leadIn,
                     int64_t offset) {
  double product = 0.0, capturedEnergy = 0.0, toneEnergy = 0.0;
  for (size_t t = begin; t < end; ++t) {
    int64_t outputFrame = static_cast<int64_t>(t) - offset;
    double expected =
        outputFrame < 0 ? 0.0 : toneSample(tone, leadIn, static_cast<uint64_t>(outputFrame));
    double actual = captured[t];
    product += actual * expected;
    capturedEnergy += actual * actual;
    toneEnergy += expected * expected;
  }
  if (capturedEnergy == 0.0 || toneEnergy == 0.0) return 0.0;
  return product / std::sqrt(capturedEnergy * toneEnergy);
}

// Captured samples from begin to end that differ from the output shifted by offset, counted
// up to limit.
size_t mismatchesAt(const int32_t* captured,
                    size_t begin,
                    size_t end,
                    const ChannelTone& tone,
                    uint64_t leadIn,
                    int64_t offset,
                    size_t limit) {
  size_t mismatches = 0;
  for (size_t t = begin; t < end && mismatches < limit; ++t) {
    int64_t outputFrame = static_cast<int64_t>(t) - offset;
    int32_t expected =
        outputFrame < 0 ? 0 : toneSample(tone, leadIn, static_cast<uint64_t>(outputFrame));
    if (captured[t] != expected) ++mismatches;
  }
  return mismatches;
}

// The samples of one cycle of the sine (not of the table, which may hold several).
int64_t cycleFrames(const ChannelTone& tone) {
  return std::max<int64_t>(tone.rate / tone.frequency, 1);
}

// The offset at which the input's first loud sample lines up with the output's.
int64_t onsetOffset(const ChannelTone& tone,
                    size_t inputOnset,
                    uint64_t leadIn,
                    int32_t threshold) {
  size_t toneOnset = firstLoudFrame(tone.period.data(), tone.period.size(), threshold);
  return static_cast<int64_t>(inputOnset) - static_cast<int64_t>(leadIn + toneOnset);
}

}  // namespace

uint32_t toneFrequency(size_t outputIndex, uint32_t rate) {
  double highest = rate * 0.45;
  if (highest < kLowestFrequency) return std::max<uint32_t>(rate / 8, 1);
  size_t steps = static_cast<size_t>((highest - kLowestFrequency) / kFrequencyStep) + 1;
  return kLowestFrequency + kFrequencyStep * static_cast<uint32_t>(outputIndex % steps);
}

ChannelTone makeChannelTone(uint32_t frequency, uint32_t rate, int32_t amplitude) {
  ChannelTone tone;
  tone.frequency = frequency;
  tone.rate = rate;
  if (frequency == 0 || rate == 0) return tone;
  uint32_t length = rate / std::gcd(frequency, rate);
  tone.period.resize(length);
  const double twoPi = 6.283185307179586;
  for (uint32_t i = 0; i < length; ++i) {
    // The phase from the exact ratio (i * f mod rate) / rate, so no error accumulates.
    uint64_t turns = static_cast<uint64_t>(i) * frequency % rate;
    double phase = twoPi * static_cast<double>(turns) / static_cast<double>(rate);
    tone.period[i] = static_cast<int32_t>(std::lround(amplitude * std::sin(phase)));
  }
  return tone;
}

void fillTone(const ChannelTone& tone,
              uint64_t leadInFrames,
              uint64_t first,
              int32_t* samples,
              size_t count) {
  size_t i = 0;
  for (; i < count && first + i < leadInFrames; ++i) samples[i] = 0;
  if (i == count) return;
  const size_t length = tone.period.size();
  size_t index = (first + i - leadInFrames) % length;
  for (; i < count; ++i) {
    samples[i] = tone.period[index];
    if (++index == length) index = 0;
  }
}

ToneMatch findTone(const int32_t* captured,
                   size_t frames,
                   const std::vector<ChannelTone>& outputs,
                   uint64_t leadInFrames) {
  int32_t threshold = detectionThreshold(outputs);
  if (threshold == 0) return ToneMatch{};
  size_t onset = firstLoudFrame(captured, frames, threshold);
  if (onset == frames) return ToneMatch{};

  // A digital path gives the samples back as they were, except where a half came late. First
  // the output and offset whose samples agree best just after the onset, searched half a cycle
  // either side of the offset that the onset suggests (a damaged half at the onset may have
  // moved it); then that offset over the whole capture, where at most 5 % of the samples after
  // the onset may differ.
  ToneMatch digital;
  size_t fewest = SIZE_MAX;
  for (size_t source = 0; source < outputs.size(); ++source) {
    const ChannelTone& tone = outputs[source];
    if (tone.period.empty()) continue;
    const int64_t guess = onsetOffset(tone, onset, leadInFrames, threshold);
    const int64_t cycle = cycleFrames(tone);
    const size_t end = std::min(frames, onset + 4 * static_cast<size_t>(cycle));
    for (int64_t step = 0; step <= cycle; ++step) {
      // guess, guess + 1, guess - 1, guess + 2, ...
      int64_t offset = guess + (step % 2 ? (step + 1) / 2 : -(step / 2));
      if (offset < 0) continue;
      size_t limit = std::min(fewest, static_cast<size_t>(cycle));
      size_t mismatches = mismatchesAt(captured, onset, end, tone, leadInFrames, offset, limit);
      if (mismatches < limit) {
        fewest = mismatches;
        digital.source = source;
        digital.offsetFrames = offset;
      }
    }
  }
  if (fewest != SIZE_MAX) {
    const size_t allowed = (frames - onset) / 20;
    digital.mismatches = mismatchesAt(captured, 0, frames, outputs[digital.source], leadInFrames,
                                      digital.offsetFrames, allowed + 1);
    if (digital.mismatches <= allowed) {
      digital.found = true;
      digital.correlation = correlationAt(captured, 0, frames, outputs[digital.source],
                                          leadInFrames, digital.offsetFrames);
      return digital;
    }
  }

  // Otherwise a gain, a filter or noise changed the samples: the offset and output whose
  // shifted tone correlates best, over a window that begins one cycle before the onset, so
  // that a shift by whole cycles shows as a misplaced onset.
  ToneMatch best;
  for (size_t source = 0; source < outputs.size(); ++source) {
    const ChannelTone& tone = outputs[source];
    if (tone.period.empty()) continue;
    int64_t guess = onsetOffset(tone, onset, leadInFrames, threshold);
    int64_t cycle = cycleFrames(tone);
    size_t begin = onset > static_cast<size_t>(cycle) ? onset - static_cast<size_t>(cycle) : 0;
    size_t window = std::max<size_t>(tone.rate / kCorrelationWindowsPerSecond, 4 * cycle);
    size_t end = std::min(frames, begin + window);
    for (int64_t offset = guess - cycle / 2; offset <= guess + cycle / 2; ++offset) {
      if (offset < 0) continue;
      double correlation = correlationAt(captured, begin, end, tone, leadInFrames, offset);
      if (std::fabs(correlation) > std::fabs(best.correlation)) {
        best.source = source;
        best.offsetFrames = offset;
        best.correlation = correlation;
      }
    }
  }
  if (std::fabs(best.correlation) < kMinimumCorrelation) return ToneMatch{};
  best.found = true;
  best.mismatches = mismatchesAt(captured, 0, frames, outputs[best.source], leadInFrames,
                                 best.offsetFrames, frames);
  return best;
}
