// createBuffers and disposeBuffers: the host's double buffers in the kernel driver's shared
// memory.
#include "streaming/buffers.h"

#include <cstring>

#include "common/gbk_texts.h"
#include "common/trace.h"
#include "device/device_requests.h"
#include "driver/asio_quorvex.h"
#include "panel/pipe_server.h"
#include "streaming/buffer_layout.h"

std::atomic<long> currentBufferFrames{0};

namespace {

// The trace texts of each direction; the code around them is the same for both.
struct DirectionTexts {
  const char* areaMissing;
  const char* entryMissing;
};

const DirectionTexts& textsOf(bool isInput) {
  static constexpr DirectionTexts kInput{"Driver In User Buffer is NULL\n",
                                         "inputBuffers[%d] is NULL\n"};
  static constexpr DirectionTexts kOutput{"Driver Out User Buffer is NULL\n",
                                          "outputBuffers[%d] is NULL\n"};
  return isInput ? kInput : kOutput;
}

// Where an area starts in this process: the address the kernel driver reported, all 64 bits of
// it in a 64-bit process, its low half in a 32-bit one.
uint8_t* areaStart(uint64_t address) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

// What a host could pass that has no layout or would crash it: refused before anything changes.
// Sizes above the largest one offered reach past the areas the kernel driver maps.
bool acceptsRequest(const ASIOBufferInfo* bufferInfos,
                    long numChannels,
                    long bufferSize,
                    const ASIOCallbacks* callbacks) {
  if (bufferSize <= 0 || bufferSize > static_cast<long>(kMaxBufferFrames)) return false;
  if (!callbacks || !callbacks->asioMessage) return false;
  return bufferInfos || numChannels <= 0;
}

// The record handed to bufferSwitchTimeInfo, as the first switch after start finds it. The
// reserved and future bytes are the host's business and stay as they are.
void prepareTimeRecord(ASIOTime& record, double sampleRate) {
  record.timeInfo.speed = 1.0;
  record.timeInfo.systemTime = {0, 0};
  record.timeInfo.samplePosition = {0, 0};
  record.timeInfo.sampleRate = sampleRate;
  record.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
  record.timeCode.speed = 1.0;
  record.timeCode.timeCodeSamples = {0, 0};
  record.timeCode.flags = kTcValid | kTcRunning;
}

// Forgets the created buffers: the host's disposeBuffers, and a createBuffers that failed after
// it began to make them.
void forgetBuffers(AsioQuorvex& driver) {
  traceMessage("disposeBuffers.\n");
  for (bool isInput : {true, false}) {
    DirectionBuffers& direction = driver.buffersOf(isInput);
    const int32_t count = direction.activeCount;
    for (int32_t i = 0; i < count; ++i) {
      void** halves = direction.buffers[i];
      if (halves[0] && halves[1]) {
        halves[0] = halves[1] = nullptr;
      } else {
        traceMessage(textsOf(isInput).entryMissing, static_cast<int>(i));
      }
    }
    direction.activeCount = 0;
  }
}

}  // namespace

ASIOError AsioQuorvex::createBuffers(ASIOBufferInfo* bufferInfos,
                                     long numChannels,
                                     long bufferSize,
                                     ASIOCallbacks* callbacks) {
  if (!acceptsRequest(bufferInfos, numChannels, bufferSize, callbacks)) {
    return ASE_InvalidParameter;
  }

  if (!reopenDevice()) {
    traceMessage(TRACE_TEXT_INVALID_HANDLE);
    return ASE_HWMalfunction;
  }
  if (!requestSharedMemory(deviceHandle.get(), &sharedMemoryInfo)) {
    traceMessage("failed to set input buffers: 0x%x\n", static_cast<unsigned>(GetLastError()));
    return ASE_HWMalfunction;
  }
  // Present means any of the 64 bits set; a present address with a zero low half is caught
  // per buffer below.
  if (sharedMemoryInfo.dataInShareMemPointer == 0 || sharedMemoryInfo.dataOutShareMemPointer == 0) {
    traceMessage("dataInShareMemPointer in NULL!!!\n");
    return ASE_HWMalfunction;
  }
  uint8_t* const inputArea = areaStart(sharedMemoryInfo.dataInShareMemPointer);
  uint8_t* const outputArea = areaStart(sharedMemoryInfo.dataOutShareMemPointer);

  input.activeCount = 0;
  output.activeCount = 0;
  bufferFrames = bufferSize;
  currentBufferFrames = bufferSize;
  const uint32_t frames = static_cast<uint32_t>(bufferSize);

  bool areaMissing = false;
  for (long i = 0; i < numChannels; ++i) {
    ASIOBufferInfo& info = bufferInfos[i];
    const bool isInput = info.isInput != 0;
    DirectionBuffers& direction = buffersOf(isInput);
    // Taken unsigned, so a negative channel number is refused with the too-large ones.
    const uint32_t channel = static_cast<uint32_t>(info.channelNum);
    const int32_t index = direction.activeCount;
    if (channel >= kSharedAreaChannels || index >= kMaxChannels) {
      forgetBuffers(*this);
      return ASE_HWMalfunction;
    }
    direction.channelMap[index] = info.channelNum;

    uint8_t* const area = isInput ? inputArea : outputArea;
    if (!area) {
      info.buffers[0] = info.buffers[1] = nullptr;
      areaMissing = true;
      traceMessage("%s", textsOf(isInput).areaMissing);
    } else {
      for (uint32_t half = 0; half < 2; ++half) {
        info.buffers[half] = area + bufferHalfOffset(channel, frames, half);
        direction.buffers[index][half] = info.buffers[half];
      }
      memset(info.buffers[0], 0, channelBytes(frames));
    }
    direction.activeCount = index + 1;
  }
  if (areaMissing) {
    forgetBuffers(*this);
    return ASE_NoMemory;
  }

  hostCallbacks = callbacks;
  if (callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 0) {
    timeInfoEnabled = false;
    return ASE_OK;
  }
  timeInfoEnabled = true;
  prepareTimeRecord(asioTimeRecord, sampleRate);
  return ASE_OK;
}

ASIOError AsioQuorvex::disposeBuffers() {
  // No switch may hand the host a buffer it gave back.
  if (isRunning) stop();
  // The host may free its callbacks now: nothing calls them any more (start answers
  // ASE_NotPresent until the next createBuffers).
  hostCallbacks = nullptr;
  forgetBuffers(*this);
  waitForResetRequestReturn(this);
  return ASE_OK;
}
