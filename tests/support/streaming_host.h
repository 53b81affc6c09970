// A host for streaming tests. It creates buffers through the driver with callbacks of its own
// and records every callback in fixed storage: recording allocates nothing, traces nothing and
// calls no system function, so a test can count what the driver's audio path does by itself.
//
// ASIO callbacks carry no context, so each host takes one of a few slots, each with callbacks of
// its own: two driver objects can stream in one process, each to its own host.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>

#include "common/asio.h"

class StreamingHost {
 public:
  static constexpr long kCapacity = 8192;
  static constexpr int kSlots = 4;

  // One bufferSwitch or bufferSwitchTimeInfo call as the host saw it.
  struct Switch {
    long index;
    ASIOBool directProcess;
    bool withTimeInfo;
    ASIOSamples position;  // getSamplePosition inside the call
    ASIOTimeStamp stamp;
    // The time-info call's record, and what it held as it came.
    ASIOTime* record;
    unsigned long flags;
    ASIOSamples recordPosition;
    ASIOTimeStamp recordSystemTime;
    ASIOSamples timeCode;
    DWORD threadId;
  };

  explicit StreamingHost(IASIO* driver);
  ~StreamingHost();
  StreamingHost(const StreamingHost&) = delete;
  StreamingHost& operator=(const StreamingHost&) = delete;

  // Input channels 0..inputs-1 and output channels 0..outputs-1; answers kAsioSupportsTimeInfo
  // with timeInfo.
  ASIOError createBuffers(int inputs, int outputs, long frames, bool timeInfo = false);

  // Calls that have returned, or are inside onSwitch no more.
  long switchCount() const { return switchCount_.load(); }
  const Switch& switchAt(long i) const { return switches_[i]; }
  // Polls until count callbacks have arrived; false after timeoutMs.
  bool waitForSwitches(long count, DWORD timeoutMs = 5000) const;

  long messageCount(long selector) const;
  bool waitForMessage(long selector, long count = 1, DWORD timeoutMs = 5000) const;

  // sampleRateDidChange calls so far.
  long sampleRateChangeCount() const { return sampleRateChanges_.load(); }

  // Run inside the callbacks, on the audio thread, after the call is recorded.
  std::function<void(long switchNumber, long index)> onSwitch;
  std::function<void()> onResetRequest;

  IASIO* driver;
  ASIOCallbacks callbacks;
  ASIOBufferInfo bufferInfos[64];
  int bufferCount = 0;

  // The callbacks of one slot, which pass each call on to the host holding the slot.
  template <int Slot>
  struct SlotCallbacks;

 private:
  long message(long selector);
  void record(long index, ASIOBool directProcess, ASIOTime* params);

  int slot_ = -1;

  bool answerTimeInfo_ = false;
  std::unique_ptr<Switch[]> switches_{new Switch[kCapacity]};
  std::atomic<long> switchCount_{0};
  std::atomic<long> messages_[16] = {};
  std::atomic<long> sampleRateChanges_{0};
};
