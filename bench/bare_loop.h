// The baseline of the buffer-switch figures: the least a driver can do to turn the hardware's
// signals into host callbacks. A thread with the audio thread's priorities waits on three events
// of the same kind as the driver's (unnamed, auto-reset) with WaitForMultipleObjects and calls
// the host's callback directly; a hardware stop it passes on as the host's reset request. No
// bookkeeping, no sample position, no pause, and no time stamp unless asked for one: with
// stampsTime it reads timeGetTime before each callback, the one platform call a driver must make
// per switch, so that the platform's cost of that call can be told from the driver's own.
//
// It listens in one of two places: on the device, where it registers its events and starts the
// hardware as a driver would (for the control latencies, and as the second side of the noise
// floor), or on the hardware's tap, beside a driver that streams at the same time.
#pragma once

#include <windows.h>

#include <atomic>

#include "common/asio.h"
#include "common/handles.h"

namespace bench {

class BareLoop {
 public:
  BareLoop() = default;
  BareLoop(const BareLoop&) = delete;
  BareLoop& operator=(const BareLoop&) = delete;
  ~BareLoop() { stop(); }

  // Calls bufferSwitchTimeInfo when timeInfo is set, bufferSwitch otherwise. False when a step
  // failed (the device could not be opened or refused a request, a thread could not start).
  bool startOnDevice(const ASIOCallbacks* callbacks, bool timeInfo, bool stampsTime = false);
  bool startOnTap(const ASIOCallbacks* callbacks, bool timeInfo);
  void stop();

 private:
  bool createEventsAndThread(const ASIOCallbacks* callbacks, bool timeInfo, bool stampsTime);
  static DWORD WINAPI threadMain(void* self);
  void run();

  const ASIOCallbacks* callbacks_ = nullptr;
  bool timeInfo_ = false;
  bool stampsTime_ = false;
  bool onTap_ = false;
  ASIOTime time_ = {};
  HANDLE device_ = INVALID_HANDLE_VALUE;
  UniqueEvent events_[3];
  UniqueThread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace bench
