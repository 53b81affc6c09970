// createBuffers and disposeBuffers: the host's double buffers in the kernel driver's shared
// memory.
#include "streaming/buffers.h"

#include "common/trace.h"
#include "driver/asio_quorvex.h"

std::atomic<long> currentBufferFrames{0};

ASIOError AsioQuorvex::createBuffers(ASIOBufferInfo*, long, long, ASIOCallbacks*) {
  return ASE_NotPresent;
}

ASIOError AsioQuorvex::disposeBuffers() {
  traceMessage("disposeBuffers.\n");
  static const char* const kNullFormats[2] = {"outputBuffers[%d] is NULL\n",
                                              "inputBuffers[%d] is NULL\n"};
  for (bool isInput : {true, false}) {
    DirectionBuffers& direction = buffersOf(isInput);
    int32_t count = direction.activeCount;
    for (int32_t i = 0; i < count; ++i) {
      void** halves = direction.buffers[i];
      if (halves[0] && halves[1]) {
        halves[0] = halves[1] = nullptr;
      } else {
        traceMessage(kNullFormats[isInput], static_cast<int>(i));
      }
    }
    direction.activeCount = 0;
  }
  return ASE_OK;
}
