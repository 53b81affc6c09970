// One randomized soak run: driver objects one after another (episodes), each driven by two
// random host threads at once while the fault injector works on the device and the panel, and
// released at the end of its episode: by the host's main thread, or inside a reset request on
// the driver's own thread (the pipe thread's, after a panel's connection, or the audio thread's,
// after a hardware stop). Bounded by steps and by time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "soak/fault_injector.h"
#include "soak/run_guard.h"
#include "soak/stream_monitor.h"
#include "soak/violation_log.h"

struct SoakSettings {
  uint32_t seed = 1;
  int episodes = 2;
  int stepsPerThread = 300;    // per episode
  DWORD episodeTimeMs = 4000;  // a host thread stops stepping after this
  int hostThreads = 2;         // 1 makes the host's own calls repeat exactly with the seed
  bool injectFaults = true;
};

struct SoakFigures {
  uint64_t operations = 0;
  uint64_t episodes = 0;
  FaultFigures faults;
  StreamFigures stream;  // of this run alone
  DWORD elapsedMs = 0;

  void add(const SoakFigures& other);
  std::string summary() const;
};

// Host thread slots in the run guard: the two random hosts, the final release, and the hosts
// that restart inside a hardware stop's and a panel's reset request.
constexpr int kReleaseSlot = 2;
constexpr int kHardwareResetSlot = 3;
constexpr int kPanelResetSlot = 4;

SoakFigures runSoak(const SoakSettings& settings, ViolationLog& log, RunGuard& guard);
