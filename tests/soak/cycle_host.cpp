/*
 * Takes one driver object through its calls and tells the stream monitor when createBuffers, start
 * and stop begin and end, so that callbacks can be set against them. Results of start, stop and
 * disposeBuffers go back to the caller unjudged, while createBuffers logs its own failures. The
 * waits poll the monitor, sleeping a millisecond between looks.
 */
#include "soak/cycle_host.h"

#include <windows.h>

#include <cstring>

namespace {

constexpr int32_t kScribble = static_cast<int32_t>(0xDEADBEEF);

}  // namespace

CycleHost::CycleHost(IASIO* driver, ViolationLog& log)
    : driver_(driver), log_(log), monitor_(StreamMonitor::instance()) {}

bool CycleHost::createBuffers(long frames, bool timeInfo) {
  // Gives input 0, input 1, output 0 and output 1, in that order.
  for (int i = 0; i < 4; ++i) records_[i] = {i < 2, i % 2, {nullptr, nullptr}};
  StreamMonitor::CallToken token = monitor_.createBuffersEntered(timeInfo);
  long result = driver_->createBuffers(records_, 4, frames, monitor_.callbacks());
  monitor_.createBuffersReturned(token, frames, result);
  if (result != ASE_OK) {
    log_.addf("createBuffers(4 channels, %ld frames) gave %ld", frames, result);
    haveBuffers_ = false;
    return false;
  }
  frames_ = frames;
  haveBuffers_ = true;
  for (const ASIOBufferInfo& record : records_) {
    const int32_t* samples = static_cast<const int32_t*>(record.buffers[0]);
    // Reads both halves through the first pointer, relying on the second half lying directly
    // behind it: with 256 frames, samples 256 to 511 belong to buffers[1].
    for (long i = 0; i < 2 * frames; ++i) {
      if (samples[i] != 0) {
        log_.addf("createBuffers left sample %ld of %s channel %ld at 0x%x, not silent", i,
                  record.isInput ? "input" : "output", record.channelNum,
                  static_cast<unsigned>(samples[i]));
        // One report is enough, and the buffers do exist, so the call still counts as successful.
        return true;
      }
    }
  }
  return true;
}

long CycleHost::start() {
  // Taken before the driver starts, so switches that arrive before start returns are counted.
  switchesAtStart_ = monitor_.figures().switches;
  StreamMonitor::CallToken token = monitor_.startEntered();
  long result = driver_->start();
  monitor_.startReturned(token, result);
  return result;
}

long CycleHost::stop() {
  StreamMonitor::CallToken token = monitor_.stopEntered();
  long result = driver_->stop();
  monitor_.stopReturned(token);
  return result;
}

long CycleHost::disposeBuffers() { return driver_->disposeBuffers(); }

uint64_t CycleHost::switchesSinceStart() const {
  return monitor_.figures().switches - switchesAtStart_;
}

bool CycleHost::waitForSwitches(uint64_t count, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (switchesSinceStart() < count) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(1);
  }
  return true;
}

bool CycleHost::waitForResetRequest(DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!monitor_.takeResetRequest()) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(1);
  }
  return true;
}

void CycleHost::scribble() {
  // Without buffers the record pointers may be null.
  if (!haveBuffers_) return;
  for (const ASIOBufferInfo& record : records_) {
    int32_t* samples = static_cast<int32_t*>(record.buffers[0]);
    for (long i = 0; i < 2 * frames_; ++i) samples[i] = kScribble;
  }
}
