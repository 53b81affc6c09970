#include "streaming/buffer_set.h"

#include <cstring>
#include <initializer_list>

#include "common/trace.h"
#include "streaming/buffer_layout.h"

namespace {

// The trace texts of each direction; the code around them is the same for both.
struct DirectionTexts {
  const char* areaMissing;
  // Used as the format itself, with the entry's index as its one argument, so it must keep exactly
  // one %d.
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

}  // namespace

ASIOError BufferSet::create(const SharedMemoryInfo& areas,
                            ASIOBufferInfo* infos,
                            long count,
                            long frames) {
  SrwLockGuard guard(lock_);
  sharedMemoryInfo = areas;
  uint8_t* const inputArea = areaStart(areas.dataInShareMemPointer);
  uint8_t* const outputArea = areaStart(areas.dataOutShareMemPointer);

  input.activeCount = 0;
  output.activeCount = 0;
  bufferFrames = frames;
  const uint32_t halfFrames = static_cast<uint32_t>(frames);

  bool areaMissing = false;
  for (long i = 0; i < count; ++i) {
    ASIOBufferInfo& info = infos[i];
    const bool isInput = info.isInput != 0;
    DirectionBuffers& direction = of(isInput);
    // Taken unsigned, so a negative channel number is refused with the too-large ones.
    const uint32_t channel = static_cast<uint32_t>(info.channelNum);
    const int32_t index = direction.activeCount;
    // The index needs its own check: a channel may be listed repeatedly and takes an entry each
    // time, so valid channels alone could overrun the tables.
    if (channel >= kSharedAreaChannels || index >= kMaxChannels) {
      forgetLocked();
      return ASE_HWMalfunction;
    }
    direction.channelMap[index] = info.channelNum;

    uint8_t* const area = isInput ? inputArea : outputArea;
    if (!area) {
      info.buffers[0] = info.buffers[1] = nullptr;
      // The loop goes on, so the remaining infos are still filled in, and this entry is counted
      // too.
      areaMissing = true;
      traceMessage("%s", textsOf(isInput).areaMissing);
    } else {
      for (uint32_t half = 0; half < 2; ++half) {
        // With 256 frames, channel 3 gets half 0 at byte 6144 and half 1 at 7168.
        info.buffers[half] = area + bufferHalfOffset(channel, halfFrames, half);
        direction.buffers[index][half] = info.buffers[half];
      }
      // One call clears both halves, because half 1 directly follows half 0.
      memset(info.buffers[0], 0, channelBytes(halfFrames));
    }
    direction.activeCount = index + 1;
  }
  if (areaMissing) {
    forgetLocked();
    return ASE_NoMemory;
  }
  return ASE_OK;
}

void BufferSet::forget() {
  SrwLockGuard guard(lock_);
  forgetLocked();
}

// create() calls this with the lock held; forget() there would deadlock, as SRW locks are not
// recursive.
void BufferSet::forgetLocked() {
  traceMessage("disposeBuffers.\n");
  for (bool isInput : {true, false}) {
    DirectionBuffers& direction = of(isInput);
    for (int32_t i = 0; i < direction.activeCount; ++i) {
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

// After forget() this answers false although channelMap keeps its old numbers, since the counts
// are zero.
bool BufferSet::hasBufferFor(bool isInput, long channel) const {
  SrwLockGuard guard(lock_);
  const DirectionBuffers& direction = isInput ? input : output;
  for (int32_t i = 0; i < direction.activeCount; ++i) {
    if (direction.channelMap[i] == channel) return true;
  }
  return false;
}
