#include "support/streaming_host.h"

#include "support/import_call_counter.h"

namespace {

StreamingHost* currentHost = nullptr;

}  // namespace

StreamingHost::StreamingHost(IASIO* driverObject) : driver(driverObject) {
  callbacks.bufferSwitch = &StreamingHost::bufferSwitch;
  callbacks.sampleRateDidChange = [](ASIOSampleRate) {};
  callbacks.asioMessage = &StreamingHost::asioMessage;
  callbacks.bufferSwitchTimeInfo = &StreamingHost::bufferSwitchTimeInfo;
  currentHost = this;
}

StreamingHost::~StreamingHost() { currentHost = nullptr; }

ASIOError StreamingHost::createBuffers(int inputs, int outputs, long frames, bool timeInfo) {
  answerTimeInfo_ = timeInfo;
  bufferCount = 0;
  for (int direction = 0; direction < 2; ++direction) {
    const int count = direction == 0 ? inputs : outputs;
    for (int channel = 0; channel < count; ++channel) {
      ASIOBufferInfo& info = bufferInfos[bufferCount++];
      info.isInput = direction == 0 ? ASIOTrue : ASIOFalse;
      info.channelNum = channel;
      info.buffers[0] = info.buffers[1] = nullptr;
    }
  }
  return driver->createBuffers(bufferInfos, bufferCount, frames, &callbacks);
}

ASIOError StreamingHost::createBuffersOn(const std::vector<long>& channels, long frames) {
  answerTimeInfo_ = false;
  bufferCount = 0;
  for (ASIOBool isInput : {ASIOTrue, ASIOFalse}) {
    for (long channel : channels) bufferInfos[bufferCount++] = {isInput, channel, {}};
  }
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
  const long number = switchCount_.load();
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
    driver->getSamplePosition(&entry.position, &entry.stamp);
  }
  if (onSwitch) onSwitch(number, index);
  // Counted once the host is done with the half, as a host returns from the call.
  switchCount_ = number + 1;
}

void StreamingHost::bufferSwitch(long index, ASIOBool directProcess) {
  if (currentHost) currentHost->record(index, directProcess, nullptr);
}

ASIOTime* StreamingHost::bufferSwitchTimeInfo(ASIOTime* params,
                                              long index,
                                              ASIOBool directProcess) {
  if (currentHost) currentHost->record(index, directProcess, params);
  return params;
}

long StreamingHost::asioMessage(long selector, long, void*, double*) {
  StreamingHost* host = currentHost;
  if (!host) return 0;
  if (selector >= 0 && selector < 16) ++host->messages_[selector];
  if (selector == kAsioSupportsTimeInfo) return host->answerTimeInfo_ ? 1 : 0;
  if (selector == kAsioResetRequest && host->onResetRequest) host->onResetRequest();
  return 0;
}
