/*
 * Turns logged switches into lists of delays and into counts of missed, repeated and late halves.
 * The delay functions drop samples without usable stamps, so their results can be shorter than the
 * log and do not line up with it by index. The gap functions compare neighbours and need the
 * samples in logged order.
 */
#include "bench/switch_analysis.h"

#include <algorithm>
#include <unordered_map>

namespace bench {
namespace {

// 25 ticks at 10,000,000 per second and 1e6 units give 2.5 microseconds.
double ticksTo(int64_t ticks, int64_t ticksPerSecond, double unitsPerSecond) {
  return static_cast<double>(ticks) * unitsPerSecond / static_cast<double>(ticksPerSecond);
}

}  // namespace

std::vector<double> signalToCallbackMicroseconds(const std::vector<SwitchSample>& samples,
                                                 int64_t ticksPerSecond) {
  std::vector<double> values;
  values.reserve(samples.size());
  for (const SwitchSample& s : samples) {
    if (s.signalQpc == 0 || s.entryQpc < s.signalQpc) continue;
    values.push_back(ticksTo(s.entryQpc - s.signalQpc, ticksPerSecond, 1e6));
  }
  return values;
}

std::vector<double> waitToCallbackNanoseconds(const std::vector<SwitchSample>& samples,
                                              int64_t ticksPerSecond) {
  std::vector<double> values;
  values.reserve(samples.size());
  for (const SwitchSample& s : samples) {
    // A log taken while wait returns were not stamped gives an empty list.
    if (s.waitReturnQpc == 0 || s.entryQpc < s.waitReturnQpc) continue;
    values.push_back(ticksTo(s.entryQpc - s.waitReturnQpc, ticksPerSecond, 1e9));
  }
  return values;
}

std::vector<double> pairedDifferencesMicroseconds(const std::vector<SwitchSample>& first,
                                                  const std::vector<SwitchSample>& second,
                                                  int64_t ticksPerSecond) {
  std::unordered_map<uint64_t, int64_t> secondDelay;
  for (const SwitchSample& s : second) {
    if (s.signalQpc != 0 && s.entryQpc >= s.signalQpc) {
      // emplace keeps the first delay when a signal number occurs twice.
      secondDelay.emplace(s.signalNumber, s.entryQpc - s.signalQpc);
    }
  }
  std::vector<double> values;
  for (const SwitchSample& s : first) {
    auto match = secondDelay.find(s.signalNumber);
    if (match == secondDelay.end() || s.signalQpc == 0 || s.entryQpc < s.signalQpc) continue;
    // Negative when the first side was quicker: delays of 50 and 80 ticks at 10 MHz give -3
    // microseconds.
    values.push_back(ticksTo((s.entryQpc - s.signalQpc) - match->second, ticksPerSecond, 1e6));
  }
  return values;
}

std::vector<MissedHalves> missedHalves(const std::vector<SwitchSample>& samples) {
  std::vector<MissedHalves> gaps;
  for (size_t i = 1; i < samples.size(); ++i) {
    // The cast makes a step backwards negative: 7 after 9 is -2, not a huge unsigned number. 13
    // after 10 is 3, so two halves were missed.
    int64_t step = static_cast<int64_t>(samples[i].signalNumber - samples[i - 1].signalNumber);
    if (step > 1) gaps.push_back({samples[i].signalQpc, step - 1});
  }
  return gaps;
}

Continuity continuity(const std::vector<SwitchSample>& samples, int64_t periodTicks) {
  Continuity result;
  if (samples.empty()) return result;
  // Each signal's time less its place on the grid; the smallest is the grid's origin.
  auto offGrid = [&](const SwitchSample& s) {
    return s.signalQpc -
           static_cast<int64_t>(s.signalNumber - samples.front().signalNumber) * periodTicks;
  };
  // The first signal may itself be late, hence the search. With a period of 100 and signals at
  // 1050, 1100 and 1200, the offsets are 1050, 1000 and 1000, so the origin is 1000.
  int64_t origin = offGrid(samples.front());
  for (const SwitchSample& s : samples) {
    if (s.signalQpc != 0) origin = std::min(origin, offGrid(s));
  }
  for (size_t i = 0; i < samples.size(); ++i) {
    const SwitchSample& s = samples[i];
    // Two separate clocks: this one runs from the sample's own signal, the next from the signal's
    // slot on the grid.
    if (s.signalQpc != 0 && s.entryQpc - s.signalQpc > periodTicks) ++result.late;
    if (s.signalQpc != 0 && offGrid(s) - origin > periodTicks) ++result.hardwareLate;
    // The first sample can be late but has no predecessor to form a pair with.
    if (i == 0) continue;
    ++result.pairs;
    int64_t step = static_cast<int64_t>(s.signalNumber - samples[i - 1].signalNumber);
    if (step <= 0) {
      ++result.repeated;
    } else {
      result.missed += step - 1;
      // The whole gap is put down to the hardware when the signal that ended it was late.
      if (s.signalQpc != 0 && offGrid(s) - origin > periodTicks) {
        result.missedWhileHardwareLate += step - 1;
      }
    }
  }
  return result;
}

}  // namespace bench
