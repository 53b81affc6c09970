#include "streaming/audio_thread.h"

#include "common/trace.h"

std::atomic<AsioQuorvex*> audioThreadDriver{nullptr};
SharedThread ASIOThreadHandle;
std::atomic<bool> audioThreadStop{false};
std::atomic<HANDLE> mmcssHandle{nullptr};
std::atomic<DWORD> mmcssTaskIndex{0};

void timerOff() {
  audioThreadStop = true;
  if (!ASIOThreadHandle.holds()) {
    audioTraceMessage("Timer Off ASIOThreadHandle is NULL!\n");
    return;
  }
  audioTraceMessage("Timer Off ASIOThreadHandle is not NULL!\n");
  WaitForSingleObject(ASIOThreadHandle.get(), 1000);
  UniqueThread thread = ASIOThreadHandle.take();
  if (thread) {
    audioTraceMessage("Timer Off ASIOThreadHandle is not NULL need Close Handle!\n");
    if (thread.reset()) {
      audioTraceMessage("Timer Off ASIOThreadHandle Close Handle Success!\n");
    } else {
      audioTraceMessage("Timer Off ASIOThreadHandle Close Handle Failed!\n");
    }
  }
}
