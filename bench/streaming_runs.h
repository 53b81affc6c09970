// One block of buffer switches, streamed through the driver or through the bare loop: the
// switches after the warm-up ones, and (for the driver) what the audio path did meanwhile.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "bench/activity_counter.h"
#include "bench/host.h"
#include "common/asio.h"

namespace bench {

struct StreamPlan {
  size_t warmup;    // switches discarded after the start
  size_t samples;   // switches kept
  double periodMs;  // the hardware's buffer period, for the time allowed
};

struct StreamBlock {
  std::vector<SwitchSample> samples;
  bool complete = false;  // every wanted switch arrived in the time allowed
};

// What the audio path did over the kept switches of all driver blocks.
struct ActivityTally {
  int64_t switches = 0;
  int64_t allocationsOnAudioThread = 0;
  int64_t allocationsElsewhere = 0;
  int64_t traces = 0;
  std::string firstTrace;

  void add(const ActivityCounts& counts, size_t switchCount);
};

double bufferPeriodMs(long frames, uint32_t sampleRate);

// start, the planned switches, stop. Counts allocations and traces over the kept switches into
// activity when given.
StreamBlock streamThroughDriver(IASIO* driver, const StreamPlan& plan, ActivityTally* activity);
StreamBlock streamThroughBareLoop(CallbackKind kind, const StreamPlan& plan);

}  // namespace bench
