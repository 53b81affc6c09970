// A plain single-threaded host for the cycle tests: it drives one driver object through the
// usual sequence and checks each result exactly, while the stream monitor checks the callbacks.
// Between cycles it scribbles over the buffers it was given, so that the zero-fill of the next
// createBuffers shows.
#pragma once

#include <cstdint>

#include "common/asio.h"
#include "soak/stream_monitor.h"
#include "soak/violation_log.h"

class CycleHost {
 public:
  CycleHost(IASIO* driver, ViolationLog& log);

  // Two input and two output channels of `frames` frames; true on ASE_OK. Checks that every
  // half it was given starts out silent.
  bool createBuffers(long frames, bool timeInfo);
  long start();
  long stop();
  long disposeBuffers();

  // Polls until the monitor has seen `count` more switches than at the latest start; false on
  // time-out.
  bool waitForSwitches(uint64_t count, DWORD timeoutMs);
  // Polls until the driver has asked for a reset; false on time-out.
  bool waitForResetRequest(DWORD timeoutMs);
  // Writes a marker into every half of the latest buffers, as a host filling its output would.
  void scribble();

  uint64_t switchesSinceStart() const;

 private:
  IASIO* const driver_;
  ViolationLog& log_;
  StreamMonitor& monitor_;
  StreamMonitor::HostThreadScope hostThread_;
  ASIOBufferInfo records_[4] = {};
  long frames_ = 0;
  bool haveBuffers_ = false;
  uint64_t switchesAtStart_ = 0;
};
