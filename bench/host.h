// The benchmark's host: the callbacks it hands the driver, and the logs of buffer switches they
// keep. Each callback reads the performance counter first thing, then notes which signal of the
// simulated hardware it serves; nothing on this path allocates, locks or makes a system call
// besides the counter read (and one SetEvent when the wanted number of switches is reached).
//
// The simulated hardware signals two sets of events at once: the registered set (the driver's,
// through IOCTL_ASIO_SET_EVENTS) and the tap, which the bare loop waits on beside the driver.
// One log per set; a callback tells the set by the thread it runs on.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "bench/switch_analysis.h"
#include "common/asio.h"
#include "common/handles.h"

namespace bench {

enum class SignalSet { registered, tap };

class SwitchLog {
 public:
  explicit SwitchLog(SignalSet set);

  // Makes room for `capacity` samples and clears the log; `wanted` is the count that wakes
  // waitForCount's target. Not while a stream runs.
  void arm(size_t capacity, size_t wanted);
  // The body of every buffer-switch callback.
  void record(long half);

  size_t count() const { return count_.load(); }
  // Waits until the wanted count is reached; false after timeoutMs.
  bool waitForWanted(DWORD timeoutMs);
  // Polls until at least n switches are logged; false after timeoutMs.
  bool waitForCount(size_t n, DWORD timeoutMs) const;
  // The samples logged so far (at most the capacity), in order.
  std::vector<SwitchSample> samples() const;
  // The thread that entered the latest callback.
  DWORD callbackThread() const { return callbackThread_.load(); }

 private:
  const SignalSet set_;
  std::vector<SwitchSample> samples_;
  std::atomic<size_t> count_{0};
  size_t wanted_ = 0;
  std::atomic<DWORD> callbackThread_{0};
  UniqueEvent wantedReached_;
};

// The log of each set's callbacks (ASIO callbacks carry no context).
SwitchLog& switchLog(SignalSet set = SignalSet::registered);

// The thread that waits on the tap: its callbacks go to the tap's log. 0 when none does.
void setTapListenerThread(DWORD threadId);

// The host's answer to kAsioSupportsTimeInfo, hence which callback the driver calls.
enum class CallbackKind { bufferSwitch, bufferSwitchTimeInfo };

// The callbacks record; asioMessage answers the time-info question by `kind` and notes each
// reset request.
ASIOCallbacks* hostCallbacks(CallbackKind kind);

// Reset requests (kAsioResetRequest) received: their count, and the counter at the latest.
struct ResetRequests {
  int count;
  int64_t latestQpc;
};
ResetRequests resetRequests();
void clearResetRequests();
// Waits until `count` reset requests have arrived; false after timeoutMs.
bool waitForResetRequests(int count, DWORD timeoutMs);

// Stamps the return of each WaitForMultipleObjects that a listening thread makes (the thread of
// the registered log's latest callback, and the tap's listener), by redirecting the
// executable's import of that function (the driver's audio thread calls it through the same
// table). The callback then logs the stamp with its sample. False when the import could not be
// redirected.
bool stampWaitReturns(bool enabled);

}  // namespace bench
