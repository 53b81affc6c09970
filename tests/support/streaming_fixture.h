// A driver object over the simulated hardware with a recording host: the base of the streaming
// tests. The hardware clock is at its defaults (ticking, 48000 Hz) after every SetUp.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "streaming/stream_control.h"
#include "common/handles.h"
#include "sim/hardware_clock.h"
#include "sim/simulated_kernel_driver.h"
#include "support/driver_fixture.h"
#include "support/streaming_host.h"

class StreamingTest : public DriverTest {
 protected:
  static constexpr long kFrames = 128;  // 2.67 ms at the simulated 48000 Hz

  void SetUp() override;
  void TearDown() override;

  // Buffers for two inputs and two outputs, then start; the results of both.
  ASIOError createBuffersAndStart(bool timeInfo = false, long frames = kFrames);

  // The recorded audio thread's identifier; 0 when none is recorded.
  static DWORD recordedAudioThreadId();
  // A handle of the thread's own to wait on; null for 0.
  static HANDLE openThread(DWORD threadId);

  // Polls until condition holds; false after timeoutMs.
  static bool waitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 5000);

  sim::HardwareClock& clock = sim::HardwareClock::instance();
  std::unique_ptr<StreamingHost> host;
};

// A handle of the test's own to each of the three events that the driver last handed the kernel
// driver (the latest IOCTL_ASIO_SET_EVENTS with input), to count who else holds them.
struct EventReferences {
  explicit EventReferences(const sim::SimulatedKernelDriver& kernel);
  // True when all three were found.
  bool complete() const;
  // True when nobody but the test holds any of them.
  bool onlyOursLeft() const;
  UniqueEvent events[3];
};

// The processors the audio thread asks for (audioThreadAffinityMask of the process's affinity)
// and the process's affinity.
struct AudioThreadAffinity {
  DWORD_PTR asked;
  DWORD_PTR process;
};
AudioThreadAffinity audioThreadAffinity();

// What the audio thread traces as it starts: its first line alone, under any affinity.
std::vector<std::string> audioThreadStartLines();

// The lines that start with one of the prefixes, in their order.
std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& prefixes);
