// The baseline of the buffer-switch figures: the least a driver can do to turn the hardware's
// signals into host callbacks. It opens the device, hands it three events of the same kind as
// the driver's (unnamed, auto-reset), starts it, and runs a thread with the audio thread's
// priorities that waits on the events with WaitForMultipleObjects and calls the host's callback
// directly; a hardware stop it passes on as the host's reset request. No bookkeeping, no time
// stamp, no sample position, no pause.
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

  // Calls bufferSwitchTimeInfo when timeInfo is set, bufferSwitch otherwise. False when the
  // device could not be opened or refused a step.
  bool start(const ASIOCallbacks* callbacks, bool timeInfo);
  void stop();

 private:
  static DWORD WINAPI threadMain(void* self);
  void run();

  const ASIOCallbacks* callbacks_ = nullptr;
  bool timeInfo_ = false;
  ASIOTime time_ = {};
  HANDLE device_ = INVALID_HANDLE_VALUE;
  UniqueEvent events_[3];
  UniqueThread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace bench
