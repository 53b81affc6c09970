#include "streaming/host_stream.h"

#include <new>

namespace {

constexpr unsigned long kChangeFlags = kSampleRateChanged | kClockSourceChanged;

// The record as the first switch after createBuffers finds it. The reserved and future bytes
// are the host's business and stay as they are.
void prepareTimeRecord(ASIOTime& record) {
  record.timeInfo.speed = 1.0;
  record.timeInfo.systemTime = {0, 0};
  record.timeInfo.samplePosition = {0, 0};
  record.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
  record.timeCode.speed = 1.0;
  record.timeCode.timeCodeSamples = {0, 0};
  record.timeCode.flags = kTcValid | kTcRunning;
}

}  // namespace

HostStream* HostStream::create(HostCallbacks& callbacks) {
  return new (std::nothrow) HostStream(callbacks);
}

HostStream::HostStream(HostCallbacks& callbacks) : callbacks_(callbacks) { callbacks_.addRef(); }

HostStream::~HostStream() { callbacks_.release(); }

void HostStream::release() {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

ASIOError HostStream::layOutBuffers(const SharedMemoryInfo& areas,
                                    ASIOBufferInfo* infos,
                                    long count,
                                    long frames,
                                    ASIOCallbacks* callbacks) {
  SrwLockGuard guard(buffersChange_);
  ++buffersGeneration_;
  if (ASIOError made = buffers_.create(areas, infos, count, frames); made != ASE_OK) return made;
  // The driver object is going: its buffers are made, but nothing calls its host any more.
  if (!callbacks_.set(callbacks)) return ASE_NotPresent;
  return ASE_OK;
}

void HostStream::askHostAboutTimeInfo(double sampleRate) {
  // Asked through the record just given, as any call to the host: a disposeBuffers on another
  // thread meanwhile waits for the question to have reached it.
  long answer = 0;
  {
    HostCallbacks::Call call(callbacks_);
    answer = call.asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr);
  }
  if (answer == 0) {
    timeInfoEnabled = false;
    return;
  }
  recordRate_ = sampleRate;
  timeCodeRate_ = sampleRate;
  pendingChanges_ = 0;
  prepareRecord_ = true;
  timeInfoEnabled = true;
}

void HostStream::disposeBuffers(HostCallbacks::Awaiting awaiting) {
  callbacks_.handBack(kCallbackReturnWaitMs, awaiting);
  SrwLockGuard guard(buffersChange_);
  ++buffersGeneration_;
  buffers_.forget();
}

HostCallbacks::Returned HostStream::disposeAfterHardwareStop(uint32_t seen) {
  SrwLockGuard guard(buffersChange_);
  if (buffersGeneration_ != seen) return {};
  const HostCallbacks::Returned returned = callbacks_.handBackForLastCall();
  ++buffersGeneration_;
  buffers_.forget();
  return returned;
}

void HostStream::announceRate(double rate) {
  // The rate goes in before the flag, so a switch that reports the change carries it.
  recordRate_ = rate;
  timeCodeRate_ = rate;
  pendingChanges_.fetch_or(kSampleRateChanged);
}

void HostStream::announceClockSourceChange() { pendingChanges_.fetch_or(kClockSourceChanged); }

bool HostStream::prepareStart() {
  clock_.restart();
  return events_.createForStart();
}

void HostStream::serveHalf(long half, uint32_t lostHalves, DWORD thread) {
  if (!isRunning.load(std::memory_order_relaxed)) return;
  HostCallbacks::Call call(callbacks_, thread);
  if (!call.callbacks()) return;
  clock_.advance(half, buffers_.frames(), lostHalves);
  if (timeInfoEnabled.load(std::memory_order_relaxed)) {
    serveWithTimeInfo(call, half);
  } else {
    call.bufferSwitch(half);
  }
}

void HostStream::askHostForReset(DWORD thread) {
  if (!isRunning.load()) return;
  HostCallbacks::Call call(callbacks_, thread);
  call.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
}

void HostStream::serveWithTimeInfo(HostCallbacks::Call& call, long half) {
  ASIOTime& record = asioTimeRecord;
  if (prepareRecord_.load(std::memory_order_relaxed) && prepareRecord_.exchange(false)) {
    prepareTimeRecord(record);
  }
  clock_.read(&record.timeInfo.samplePosition, &record.timeInfo.systemTime);
  record.timeInfo.sampleRate = recordRate_.load(std::memory_order_relaxed);
  if (timeCodeReadEnabled.load(std::memory_order_relaxed)) {
    record.timeCode.timeCodeSamples = timeCodeSamplesOf(
        timeCodeRate_.load(std::memory_order_relaxed), record.timeInfo.samplePosition);
  }
  // The changes flagged before the call are cleared after it. One flagged while the host is
  // inside the call may come too late for the host to see, so it stays for the next.
  const unsigned long shownChanges = pendingChanges_.load() & kChangeFlags;
  record.timeInfo.flags = (record.timeInfo.flags & ~kChangeFlags) | shownChanges;
  call.bufferSwitchTimeInfo(&record, half);
  if (shownChanges) pendingChanges_.fetch_and(~shownChanges);
}
