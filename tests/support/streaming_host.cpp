/*
 * Acts as an ASIO host whose callbacks record what the driver sends. ASIO callbacks carry no user
 * pointer, so each host claims one of a fixed number of slots, and each slot has its own set of
 * static functions that look up the host there. createBuffers hands these functions to the driver;
 * buffer switches then arrive in record() and messages in message(). The test thread follows along
 * by polling the atomic counters.
 */
#include "support/streaming_host.h"

#include <gtest/gtest.h>

#include "support/import_call_counter.h"

namespace {

// Null marks a free slot. Atomic, because callbacks may read an entry on a driver thread while a
// test thread claims or clears it.
std::atomic<StreamingHost*> hostOfSlot[StreamingHost::kSlots] = {};

}  // namespace

// The slot number is a template argument, which gives each slot functions with addresses of their
// own.
template <int Slot>
struct StreamingHost::SlotCallbacks {
  static void bufferSwitch(long index, ASIOBool directProcess) {
    if (StreamingHost* host = hostOfSlot[Slot]) host->record(index, directProcess, nullptr);
  }
  static void sampleRateDidChange(ASIOSampleRate) {
    if (StreamingHost* host = hostOfSlot[Slot]) ++host->sampleRateChanges_;
  }
  static long asioMessage(long selector, long, void*, double*) {
    StreamingHost* host = hostOfSlot[Slot];
    // Once the slot is cleared, messages are answered with 0, and the other callbacks likewise
    // record nothing.
    return host ? host->message(selector) : 0;
  }
  static ASIOTime* bufferSwitchTimeInfo(ASIOTime* params, long index, ASIOBool directProcess) {
    if (StreamingHost* host = hostOfSlot[Slot]) host->record(index, directProcess, params);
    return params;
  }
  static constexpr ASIOCallbacks kCallbacks = {bufferSwitch, sampleRateDidChange, asioMessage,
                                               bufferSwitchTimeInfo};
};

namespace {

const ASIOCallbacks kSlotCallbacks[StreamingHost::kSlots] = {
    StreamingHost::SlotCallbacks<0>::kCallbacks, StreamingHost::SlotCallbacks<1>::kCallbacks,
    StreamingHost::SlotCallbacks<2>::kCallbacks, StreamingHost::SlotCallbacks<3>::kCallbacks};

}  // namespace

StreamingHost::StreamingHost(IASIO* driverObject) : driver(driverObject), callbacks() {
  for (int slot = 0; slot < kSlots; ++slot) {
    // Declared inside the loop because a failed exchange overwrites it with the slot's current
    // owner; the next round must compare with null again.
    StreamingHost* free = nullptr;
    if (hostOfSlot[slot].compare_exchange_strong(free, this)) {
      slot_ = slot;
      callbacks = kSlotCallbacks[slot];
      return;
    }
  }
  // The callbacks stay null in this case, and slot_ keeps the value it was declared with.
  ADD_FAILURE() << "more than " << kSlots << " streaming hosts at once";
}

StreamingHost::~StreamingHost() {
  if (slot_ >= 0) hostOfSlot[slot_] = nullptr;
}

ASIOError StreamingHost::createBuffers(int inputs, int outputs, long frames, bool timeInfo) {
  // Set before the driver is called, since it may ask for time info support while it creates the
  // buffers.
  answerTimeInfo_ = timeInfo;
  bufferCount = 0;
  for (int direction = 0; direction < 2; ++direction) {
    const int count = direction == 0 ? inputs : outputs;
    for (int channel = 0; channel < count; ++channel) {
      // Inputs come first. For 2 inputs and 2 outputs, entries 0 and 1 are input channels 0 and 1,
      // and entries 2 and 3 are output channels 0 and 1.
      ASIOBufferInfo& info = bufferInfos[bufferCount++];
      info.isInput = direction == 0 ? ASIOTrue : ASIOFalse;
      info.channelNum = channel;
      info.buffers[0] = info.buffers[1] = nullptr;
    }
  }
  // The driver gets the address of the member, so this host must outlive the driver's use of the
  // buffers.
  return driver->createBuffers(bufferInfos, bufferCount, frames, &callbacks);
}

bool StreamingHost::waitForSwitches(long count, DWORD timeoutMs) const {
  const DWORD start = GetTickCount();
  while (switchCount_.load() < count) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(1);
  }
  return true;
}

long StreamingHost::messageCount(long selector) const {
  // Selectors outside 0 to 15 are not counted, so waiting for one of them ends in a time-out.
  return selector >= 0 && selector < 16 ? messages_[selector].load() : 0;
}

bool StreamingHost::waitForMessage(long selector, long count, DWORD timeoutMs) const {
  const DWORD start = GetTickCount();
  while (messageCount(selector) < count) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(1);
  }
  return true;
}

void StreamingHost::record(long index, ASIOBool directProcess, ASIOTime* params) {
  // Read here and stored as number + 1 at the end, not incremented atomically: switches of one
  // host must not overlap.
  const long number = switchCount_.load();
  // Later switches are no longer stored, but they still run onSwitch and are counted.
  if (number < kCapacity) {
    Switch& entry = switches_[number];
    entry.index = index;
    entry.directProcess = directProcess;
    entry.withTimeInfo = params != nullptr;
    entry.record = params;
    if (params) {
      // Field by field: a whole-record copy could become a memcpy call.
      entry.flags = params->timeInfo.flags;
      entry.recordPosition = params->timeInfo.samplePosition;
      entry.recordSystemTime = params->timeInfo.systemTime;
      entry.timeCode = params->timeCode.timeCodeSamples;
    }
    entry.threadId = currentThreadIdWithoutImport();
    // Asked from inside the callback, so the position belongs to the switch being recorded.
    driver->getSamplePosition(&entry.position, &entry.stamp);
  }
  if (onSwitch) onSwitch(number, index);
  // Counted once the host is done with the half, as a host returns from the call.
  switchCount_ = number + 1;
}

long StreamingHost::message(long selector) {
  // Counted before the reaction runs, so onResetRequest already sees its own request in
  // messageCount.
  if (selector >= 0 && selector < 16) ++messages_[selector];
  if (selector == kAsioSupportsTimeInfo) return answerTimeInfo_ ? 1 : 0;
  // The reaction runs on the thread that sent the message, and the driver gets its answer, 0,
  // after it returns.
  if (selector == kAsioResetRequest && onResetRequest) onResetRequest();
  return 0;
}
