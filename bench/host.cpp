/*
 * Plays the host: its callbacks log each buffer switch and answer the driver's messages. Two logs
 * exist, one for the registered events and one for the tap, and the calling thread's id decides
 * which is used. With stampWaitReturns() on, a wrapper around WaitForMultipleObjects notes when a
 * listening thread woke, and the next record() on that log takes the note. Measuring code arms a
 * log, starts a stream, waits for the count and then reads the samples.
 */
#include "bench/host.h"

#include <algorithm>

#include "bench/hardware.h"
#include "bench/import_patch.h"
#include "bench/qpc.h"

namespace bench {
namespace {

// Per set: the latest stamped wait return of its listening thread.
std::atomic<int64_t> waitReturnQpc[2] = {};
// Zero means no tap listener, as no running thread has that id.
std::atomic<DWORD> tapListener{0};

size_t slot(SignalSet set) { return set == SignalSet::tap ? 1 : 0; }

using WaitForMultipleObjectsFn = DWORD(WINAPI*)(DWORD, const HANDLE*, BOOL, DWORD);
WaitForMultipleObjectsFn realWaitForMultipleObjects = nullptr;

DWORD WINAPI stampedWaitForMultipleObjects(DWORD count,
                                           const HANDLE* handles,
                                           BOOL waitAll,
                                           DWORD timeoutMs) {
  DWORD result = realWaitForMultipleObjects(count, handles, waitAll, timeoutMs);
  DWORD self = GetCurrentThreadId();
  if (self == tapListener.load(std::memory_order_relaxed)) {
    waitReturnQpc[1].store(qpcNow(), std::memory_order_relaxed);
  } else if (self == switchLog(SignalSet::registered).callbackThread()) {
    waitReturnQpc[0].store(qpcNow(), std::memory_order_relaxed);
  }
  return result;
}

std::atomic<int> resetCount{0};
std::atomic<int64_t> latestResetQpc{0};

// An auto-reset event that merely wakes the waiter; resetCount holds the truth.
HANDLE resetArrived() {
  static HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return event;
}

long answerMessage(long selector, long value, long timeInfoAnswer) {
  switch (selector) {
    case kAsioSelectorSupported:
      return value == kAsioResetRequest || value == kAsioSupportsTimeInfo ||
             value == kAsioEngineVersion;
    case kAsioEngineVersion:
      return 2;
    case kAsioSupportsTimeInfo:
      return timeInfoAnswer;
    case kAsioResetRequest:
      // Time, count, event, in this order: a waiter that sees the new count also finds its time
      // stored.
      latestResetQpc.store(qpcNow());
      ++resetCount;
      SetEvent(resetArrived());
      return 1;
    default:
      return 0;
  }
}

SwitchLog& logOfThisThread() {
  return switchLog(GetCurrentThreadId() == tapListener.load(std::memory_order_relaxed)
                       ? SignalSet::tap
                       : SignalSet::registered);
}

void onBufferSwitch(long half, ASIOBool) { logOfThisThread().record(half); }

ASIOTime* onBufferSwitchTimeInfo(ASIOTime*, long half, ASIOBool) {
  logOfThisThread().record(half);
  return nullptr;
}

void onSampleRateDidChange(ASIOSampleRate) {}

long onMessageWithoutTimeInfo(long selector, long value, void*, double*) {
  return answerMessage(selector, value, 0);
}
long onMessageWithTimeInfo(long selector, long value, void*, double*) {
  return answerMessage(selector, value, 1);
}

// The two tables differ only in the message handler, whose answer on time info support tells the
// driver which switch callback to use.
ASIOCallbacks plainCallbacks = {onBufferSwitch, onSampleRateDidChange, onMessageWithoutTimeInfo,
                                onBufferSwitchTimeInfo};
ASIOCallbacks timeInfoCallbacks = {onBufferSwitch, onSampleRateDidChange, onMessageWithTimeInfo,
                                   onBufferSwitchTimeInfo};

}  // namespace

// The event is manual-reset, so waitForWanted() also succeeds when the wanted switch came before
// the wait, until the next arm().
SwitchLog::SwitchLog(SignalSet set)
    : set_(set), wantedReached_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

void SwitchLog::arm(size_t capacity, size_t wanted) {
  // The samples get their full size here, so that record() need not allocate on the audio thread.
  samples_.assign(capacity, SwitchSample{});
  count_ = 0;
  wanted_ = wanted;
  waitReturnQpc[slot(set_)] = 0;
  ResetEvent(wantedReached_.get());
}

void SwitchLog::record(long half) {
  // Read before anything else, so that the logging below does not delay the entry time.
  int64_t entry = qpcNow();
  const int event = half == 1 ? 1 : 0;
  SignalStamp signal = set_ == SignalSet::tap ? latestTapSignal(event) : latestSignal(event);
  // Taking the stamp leaves 0 behind, so a callback without a fresh wait return shows 0 and not an
  // old time.
  int64_t waitReturn = waitReturnQpc[slot(set_)].exchange(0, std::memory_order_relaxed);
  callbackThread_.store(GetCurrentThreadId(), std::memory_order_relaxed);
  size_t index = count_.fetch_add(1);
  // Switches beyond the capacity are counted but not stored: with 1024 slots, the 1025th gets
  // index 1024 and is dropped.
  if (index < samples_.size()) {
    samples_[index] = SwitchSample{signal.qpc, entry, waitReturn, signal.number, half};
  }
  // Equality sets the event at one switch only, the fourth for a wanted count of 4; a wanted count
  // of 0 never sets it.
  if (index + 1 == wanted_) SetEvent(wantedReached_.get());
}

bool SwitchLog::waitForWanted(DWORD timeoutMs) {
  DWORD result = WaitForSingleObject(wantedReached_.get(), timeoutMs);
  return result == WAIT_OBJECT_0;
}

// Polls the counter about every millisecond, so any count can be awaited, independent of the one
// given to arm().
bool SwitchLog::waitForCount(size_t n, DWORD timeoutMs) const {
  DWORD started = GetTickCount();
  while (count_.load() < n) {
    if (GetTickCount() - started > timeoutMs) return false;
    Sleep(1);
  }
  return true;
}

std::vector<SwitchSample> SwitchLog::samples() const {
  // The count can exceed the stored samples, hence the smaller of the two.
  size_t n = std::min(count_.load(), samples_.size());
  return std::vector<SwitchSample>(samples_.begin(), samples_.begin() + n);
}

SwitchLog& switchLog(SignalSet set) {
  // The logs are not deleted, so a callback arriving late during shutdown still finds its log.
  static SwitchLog* logs[2] = {new SwitchLog(SignalSet::registered), new SwitchLog(SignalSet::tap)};
  return *logs[slot(set)];
}

void setTapListenerThread(DWORD threadId) { tapListener = threadId; }

ASIOCallbacks* hostCallbacks(CallbackKind kind) {
  return kind == CallbackKind::bufferSwitchTimeInfo ? &timeInfoCallbacks : &plainCallbacks;
}

ResetRequests resetRequests() { return ResetRequests{resetCount.load(), latestResetQpc.load()}; }

void clearResetRequests() {
  resetCount = 0;
  latestResetQpc = 0;
  ResetEvent(resetArrived());
}

bool waitForResetRequests(int count, DWORD timeoutMs) {
  DWORD started = GetTickCount();
  while (resetCount.load() < count) {
    // Each wait gets only the time left: of 3000 ms with 1200 gone, 1800. Several requests can
    // merge into one event signal, so the loop trusts the count and not the number of wake-ups.
    DWORD elapsed = GetTickCount() - started;
    if (elapsed >= timeoutMs) return false;
    DWORD result = WaitForSingleObject(resetArrived(), timeoutMs - elapsed);
    if (result == WAIT_FAILED) return false;
  }
  return true;
}

bool stampWaitReturns(bool enabled) {
  // The real function stays known once found: a thread may still enter the stamping wrapper
  // through an address it read just before the import was put back.
  static bool patched = false;
  if (enabled == patched) return true;
  void* replacement = enabled ? reinterpret_cast<void*>(stampedWaitForMultipleObjects)
                              : reinterpret_cast<void*>(realWaitForMultipleObjects);
  void* previous = patchImport("KERNEL32.dll", "WaitForMultipleObjects", replacement);
  // The state is unchanged on failure, so a later call tries again.
  if (!previous) return false;
  if (enabled) realWaitForMultipleObjects = reinterpret_cast<WaitForMultipleObjectsFn>(previous);
  patched = enabled;
  return true;
}

}  // namespace bench
