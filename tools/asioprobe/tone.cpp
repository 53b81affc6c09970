#include "tone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace {

constexpr uint32_t kLowestFrequency = 500;
constexpr uint32_t kFrequencyStep = 100;
constexpr double kMinimumCorrelation = 0.9;
// Two tones 100 Hz apart drift apart by a whole cycle in 10 ms: correlating over 20 ms tells
// them apart.
constexpr uint32_t kCorrelationWindowsPerSecond = 50;

int32_t magnitude(int32_t sample) {
  return sample == INT32_MIN ? INT32_MAX : std::abs(sample);
}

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

double correlationAt(const int32_t* captured, size_t begin, size_t end, const ChannelTone& tone,
                     uint64_t leadIn, int64_t offset) {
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

// Captured samples that differ from the output shifted by offset, counting up to limit.
size_t mismatchesAt(const int32_t* captured, size_t frames, const ChannelTone& tone,
                    uint64_t leadIn, int64_t offset, size_t limit) {
  size_t mismatches = 0;
  for (size_t t = 0; t < frames && mismatches < limit; ++t) {
    int64_t outputFrame = static_cast<int64_t>(t) - offset;
    int32_t expected =
        outputFrame < 0 ? 0 : toneSample(tone, leadIn, static_cast<uint64_t>(outputFrame));
    if (captured[t] != expected) ++mismatches;
  }
  return mismatches;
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

void fillTone(const ChannelTone& tone, uint64_t leadInFrames, uint64_t first, int32_t* samples,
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

ToneMatch findTone(const int32_t* captured, size_t frames, const std::vector<ChannelTone>& outputs,
                   uint64_t leadInFrames) {
  ToneMatch best;
  int32_t threshold = detectionThreshold(outputs);
  if (threshold == 0) return best;
  size_t onset = firstLoudFrame(captured, frames, threshold);
  if (onset == frames) return best;

  for (size_t source = 0; source < outputs.size(); ++source) {
    const ChannelTone& tone = outputs[source];
    if (tone.period.empty()) continue;
    size_t toneOnset = firstLoudFrame(tone.period.data(), tone.period.size(), threshold);
    int64_t firstGuess =
        static_cast<int64_t>(onset) - static_cast<int64_t>(leadInFrames + toneOnset);
    // A digital loopback crosses the threshold at the very same sample: check that first.
    if (firstGuess >= 0 && mismatchesAt(captured, frames, tone, leadInFrames, firstGuess, 1) == 0) {
      best.found = true;
      best.source = source;
      best.offsetFrames = firstGuess;
      best.correlation = 1.0;
      best.mismatches = 0;
      return best;
    }
    // Otherwise a gain, a filter or noise moved the crossing: search half a cycle either side,
    // over a window that begins one cycle before the onset, so that a shift by whole cycles
    // shows as a misplaced onset.
    int64_t cycle = std::max<int64_t>(tone.rate / tone.frequency, 1);
    size_t begin = onset > static_cast<size_t>(cycle) ? onset - static_cast<size_t>(cycle) : 0;
    size_t window = std::max<size_t>(tone.rate / kCorrelationWindowsPerSecond, 4 * cycle);
    size_t end = std::min(frames, begin + window);
    for (int64_t offset = firstGuess - cycle / 2; offset <= firstGuess + cycle / 2; ++offset) {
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
  best.mismatches = mismatchesAt(captured, frames, outputs[best.source], leadInFrames,
                                 best.offsetFrames, frames);
  return best;
}
