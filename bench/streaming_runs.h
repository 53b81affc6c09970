// Blocks of buffer switches: streamed through the driver (or, for the noise floor, through a
// bare loop on the device) with the bare loop listening on the hardware's tap at the same time,
// so that both sides are served from the same signals, in the same moments of the machine.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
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

struct SideBySide {
  std::vector<SwitchSample> registered;  // the driver's (or the device-side bare loop's)
  std::vector<SwitchSample> tap;         // the bare loop's on the tap
  bool complete = false;  // every wanted switch arrived on both sides in the time allowed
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

// The registered side starts and stops through the two functions; the bare loop on the tap is
// started before and stopped after it. With activity given, allocations and traces are counted
// over the kept switches, the registered side's serving thread watched.
SideBySide streamSideBySide(const std::function<bool()>& startRegistered,
                            const std::function<void()>& stopRegistered,
                            CallbackKind kind,
                            const StreamPlan& plan,
                            ActivityTally* activity);

// For a driver object: its start and stop.
SideBySide streamDriverBesideBareLoop(IASIO* driver,
                                      CallbackKind kind,
                                      const StreamPlan& plan,
                                      ActivityTally* activity);
// The noise floor: a bare loop on the device in the driver's place; with stampsTime, one that
// reads timeGetTime before each callback.
SideBySide streamBareLoopBesideBareLoop(CallbackKind kind, const StreamPlan& plan, bool stampsTime);

}  // namespace bench
