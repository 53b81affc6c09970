// A host's view of one driver object over the simulated hardware: created through the class
// factory, initialised, with a recording host (StreamingHost) for its callbacks. It uses only
// IASIO, COM's Release and the simulated device's interface, so it holds whatever the driver
// object's inside looks like. The hardware clock is ticking at its defaults (48000 Hz) after
// SetUp; every call runs on the test's thread unless a test moves it.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "common/handles.h"
#include "sim/hardware_clock.h"
#include "support/driver_fixture.h"
#include "support/streaming_host.h"

class HostTest : public DriverTest {
 protected:
  static constexpr long kFrames = 128;  // 2.67 ms at 48000 Hz
  static constexpr double kRate = 48000.0;
  static constexpr double kPeriodMs = 1000.0 * kFrames / kRate;

  void SetUp() override;
  void TearDown() override;

  // Buffers for two inputs and two outputs, then start; the first failing result, or ASE_OK.
  ASIOError createBuffersAndStart(long frames = kFrames);
  // Takes the fixture's reference away: the test releases the object itself.
  IASIO* takeDriver();

  // The host's switches over the next windowMs.
  long switchesOver(DWORD windowMs) const;
  // At least half the switches that windowMs holds at kFrames: a stream that runs, however
  // loaded the machine.
  static long runningStreamMinimum(DWORD windowMs) {
    return static_cast<long>(windowMs / kPeriodMs / 2);
  }

  sim::HardwareClock& clock = sim::HardwareClock::instance();
  std::unique_ptr<StreamingHost> host;
};

// A manual-reset event, not set: a test's threads line up on it.
UniqueEvent manualEvent();

// The driver's pipe thread traces this line as its pipe exists, right before it waits for a
// panel; a panel that connects after it (and a moment's pause) makes the reset request.
extern const char kPipeWaitingLine[];
