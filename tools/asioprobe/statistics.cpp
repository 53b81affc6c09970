#include "statistics.h"

std::vector<double> callbackPeriodsMs(const SwitchRecord* records,
                                      size_t count,
                                      int64_t ticksPerSecond) {
  std::vector<double> periods;
  if (count < 2 || ticksPerSecond <= 0) return periods;
  periods.reserve(count - 1);
  for (size_t i = 1; i < count; ++i) {
    double ticks = static_cast<double>(records[i].ticks - records[i - 1].ticks);
    periods.push_back(ticks * 1000.0 / static_cast<double>(ticksPerSecond));
  }
  return periods;
}

namespace {

bool isHalf(long half) { return half == 0 || half == 1; }

}  // namespace

HalfSequence checkHalfSequence(const SwitchRecord* records, size_t count, long bufferFrames) {
  HalfSequence sequence;
  sequence.switches = count;
  for (size_t i = 0; i < count; ++i) {
    const SwitchRecord& current = records[i];
    if (!current.positionValid) ++sequence.withoutPosition;
    if (!isHalf(current.half)) {
      ++sequence.outOfOrder;
      continue;
    }
    if (i == 0) {
      ++sequence.inOrder;
      continue;
    }
    const SwitchRecord& previous = records[i - 1];
    if (!isHalf(previous.half)) {
      // Nothing to compare with: judge this one on its own.
      ++sequence.inOrder;
      continue;
    }
    if (!current.positionValid || !previous.positionValid || bufferFrames <= 0) {
      if (current.half != previous.half) {
        ++sequence.inOrder;
      } else {
        ++sequence.outOfOrder;
      }
      continue;
    }
    int64_t step = current.samplePosition - previous.samplePosition;
    if (step == 0) {
      ++sequence.repeatedHalves;
    } else if (step < 0 || step % bufferFrames != 0) {
      ++sequence.irregularPositions;
    } else {
      int64_t halves = step / bufferFrames;
      long expectedHalf = halves % 2 ? 1 - previous.half : previous.half;
      if (current.half != expectedHalf) {
        ++sequence.outOfOrder;
      } else if (halves == 1) {
        ++sequence.inOrder;
      } else {
        sequence.missedHalves += static_cast<size_t>(halves - 1);
      }
    }
  }
  return sequence;
}
