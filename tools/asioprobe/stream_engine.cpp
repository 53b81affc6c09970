#include "stream_engine.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "asio_names.h"
#include "console.h"
#include "interruption.h"

namespace {

// What the callbacks touch. Written in full by prepare before createBuffers; afterwards the
// audio thread writes only the atomics, its own slot of records and the captures, and the main
// thread reads them once stop has returned.
struct CallbackState {
  IASIO* driver = nullptr;
  long frames = 0;
  ASIOBufferInfo* bufferInfos = nullptr;
  size_t inputCount = 0;
  size_t outputCount = 0;
  SwitchRecord* records = nullptr;
  size_t recordCapacity = 0;
  int32_t* const* captures = nullptr;
  size_t captureFrames = 0;
  const ChannelTone* tones = nullptr;
  uint64_t leadInFrames = 0;
  bool callOutputReady = false;
  bool answerTimeInfo = true;
  HANDLE resetEvent = nullptr;     // wakes the main loop when the driver asks for a reset
  ResetRequest* resets = nullptr;  // the log of reset requests, resetCapacity long
  size_t resetCapacity = 0;

  std::atomic<bool> stopped{false};  // stop has returned: a callback now is late and ignored
  std::atomic<size_t> switches{0};
  std::atomic<int64_t> lastSwitchTicks{0};
  std::atomic<long> plainSwitches{0};
  std::atomic<long> timeInfoSwitches{0};
  std::atomic<long> lateSwitches{0};
  std::atomic<long> resetRequests{0};
  std::atomic<size_t> resetsLogged{0};  // entries of resets written in full
  std::atomic<long> resyncRequests{0};
  std::atomic<long> latencyChanges{0};
  std::atomic<long> bufferSizeChanges{0};
  std::atomic<long> sampleRateChanges{0};
  std::atomic<unsigned> segment{0};  // the start the switches belong to
};

CallbackState callbackState;

int64_t ticksNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

int64_t ticksPerSecond() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

int64_t samplesValue(const ASIOSamples& samples) {
  return static_cast<int64_t>((static_cast<uint64_t>(samples.hi) << 32) | samples.lo);
}

// One half: record it, keep what the inputs brought, and give the outputs their tone.
void processHalf(long half, int64_t position, bool positionValid) {
  CallbackState& s = callbackState;
  int64_t now = ticksNow();
  if (s.stopped.load(std::memory_order_acquire)) {
    s.lateSwitches.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  size_t index = s.switches.load(std::memory_order_relaxed);
  if (index < s.recordCapacity) {
    SwitchRecord& record = s.records[index];
    record.ticks = now;
    record.samplePosition = position;
    record.positionValid = positionValid;
    record.half = half;
    record.segment = s.segment.load(std::memory_order_relaxed);
  }
  // A half index other than 0 or 1 names no buffer: recorded, nothing touched.
  if (half == 0 || half == 1) {
    const size_t frames = static_cast<size_t>(s.frames);
    const uint64_t first = static_cast<uint64_t>(index) * frames;
    if (first < s.captureFrames) {
      size_t count = std::min(frames, static_cast<size_t>(s.captureFrames - first));
      for (size_t i = 0; i < s.inputCount; ++i) {
        memcpy(s.captures[i] + first, s.bufferInfos[i].buffers[half], count * sizeof(int32_t));
      }
    }
    for (size_t j = 0; j < s.outputCount; ++j) {
      int32_t* samples = static_cast<int32_t*>(s.bufferInfos[s.inputCount + j].buffers[half]);
      fillTone(s.tones[j], s.leadInFrames, first, samples, frames);
    }
    if (s.callOutputReady) s.driver->outputReady();
  }
  s.lastSwitchTicks.store(now, std::memory_order_relaxed);
  s.switches.store(index + 1, std::memory_order_release);
}

void onBufferSwitch(long half, ASIOBool) {
  callbackState.plainSwitches.fetch_add(1, std::memory_order_relaxed);
  ASIOSamples position = {};
  ASIOTimeStamp stamp = {};
  bool valid = callbackState.driver->getSamplePosition(&position, &stamp) == ASE_OK;
  processHalf(half, valid ? samplesValue(position) : 0, valid);
}

ASIOTime* onBufferSwitchTimeInfo(ASIOTime* params, long half, ASIOBool) {
  callbackState.timeInfoSwitches.fetch_add(1, std::memory_order_relaxed);
  bool valid = params && (params->timeInfo.flags & kSamplePositionValid);
  processHalf(half, valid ? samplesValue(params->timeInfo.samplePosition) : 0, valid);
  return params;
}

void onSampleRateDidChange(ASIOSampleRate) {
  callbackState.sampleRateChanges.fetch_add(1, std::memory_order_relaxed);
}

// May come on any thread. A reset request ends the stream: the main loop, not this callback,
// then stops the driver.
long onAsioMessage(long selector, long value, void*, double*) {
  CallbackState& s = callbackState;
  switch (selector) {
    case kAsioSelectorSupported:
      return value == kAsioResetRequest || value == kAsioEngineVersion ||
                     value == kAsioResyncRequest || value == kAsioLatenciesChanged ||
                     value == kAsioBufferSizeChange || value == kAsioSupportsTimeInfo ||
                     value == kAsioSupportsTimeCode
                 ? 1
                 : 0;
    case kAsioEngineVersion:
      return 2;
    case kAsioResetRequest: {
      // Only noted here: the main loop prints it and, with --recover, restarts the stream.
      long request = s.resetRequests.fetch_add(1, std::memory_order_relaxed);
      if (static_cast<size_t>(request) < s.resetCapacity) {
        s.resets[request].ticks = ticksNow();
        s.resets[request].lastHalfTicks = s.lastSwitchTicks.load(std::memory_order_relaxed);
        s.resetsLogged.fetch_add(1, std::memory_order_release);
      }
      SetEvent(s.resetEvent);
      return 1;
    }
    case kAsioResyncRequest:
      s.resyncRequests.fetch_add(1, std::memory_order_relaxed);
      return 1;
    case kAsioLatenciesChanged:
      s.latencyChanges.fetch_add(1, std::memory_order_relaxed);
      return 1;
    case kAsioBufferSizeChange:
      // Not taken on the fly: answering 0 asks the driver for a reset instead.
      s.bufferSizeChanges.fetch_add(1, std::memory_order_relaxed);
      return 0;
    case kAsioSupportsTimeInfo:
      return s.answerTimeInfo ? 1 : 0;
    case kAsioSupportsTimeCode:
      return 0;
    default:
      return 0;
  }
}

ASIOCallbacks probeCallbacks = {onBufferSwitch, onSampleRateDidChange, onAsioMessage,
                                onBufferSwitchTimeInfo};

void pumpMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

uint64_t roundUp(uint64_t value, uint64_t step) { return (value + step - 1) / step * step; }

// A failed recovery is tried again after 0.1 s, then after twice as long each time, at most 1 s.
constexpr double kFirstRetryDelaySeconds = 0.1;
constexpr double kLongestRetryDelaySeconds = 1.0;

// Reset requests kept with their times; more are counted only.
constexpr size_t kResetLogCapacity = 4096;

double ticksToMs(int64_t ticks, int64_t perSecond) {
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(perSecond);
}

}  // namespace

StreamEngine::~StreamEngine() {
  if (started_ || buffersCreated_) finish();
}

bool StreamEngine::prepare(const StreamPlan& plan, std::string* error) {
  plan_ = plan;
  const uint64_t frames = static_cast<uint64_t>(plan.bufferFrames);
  const uint32_t rate = static_cast<uint32_t>(std::lround(plan.sampleRate));

  // The tone begins after 50 ms (at least two buffers), so that its onset marks the offset at
  // which it comes back. The inputs are kept for up to a quarter of a second of round trip and
  // a tenth of a second of tone after it.
  leadInFrames_ = roundUp(std::max<uint64_t>(rate / 20, 2 * frames), frames);
  uint64_t streamFrames = static_cast<uint64_t>(plan.seconds * plan.sampleRate) + frames;
  captureFrames_ = static_cast<size_t>(std::min(
      roundUp(leadInFrames_ + rate / 4 + rate / 10, frames), roundUp(streamFrames, frames)));

  // Room for half as many switches again as the nominal rate gives, within 2 million (48 MB).
  double nominalSwitches = plan.seconds * plan.sampleRate / static_cast<double>(frames);
  size_t recordCapacity = static_cast<size_t>(std::min(nominalSwitches * 1.5 + 1024.0, 2.0e6));

  try {
    tones_.clear();
    for (size_t j = 0; j < plan.outputChannels.size(); ++j) {
      tones_.push_back(makeChannelTone(toneFrequency(j, rate), rate, kToneAmplitude));
    }
    records_.assign(recordCapacity, SwitchRecord{});
    resets_.assign(kResetLogCapacity, ResetRequest{});
    captures_.assign(plan.inputChannels.size(), std::vector<int32_t>(captureFrames_, 0));
    captureStarts_.clear();
    for (std::vector<int32_t>& capture : captures_) captureStarts_.push_back(capture.data());
    bufferInfos_.clear();
    for (bool isInput : {true, false}) {
      for (long channel : isInput ? plan.inputChannels : plan.outputChannels) {
        ASIOBufferInfo info = {};
        info.isInput = isInput ? ASIOTrue : ASIOFalse;
        info.channelNum = channel;
        bufferInfos_.push_back(info);
      }
    }
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for the stream's records and captures";
    return false;
  }

  // The driver may ask for a reset from any of its threads until it is released, later than
  // any stream: the event lives as long as the process.
  static HANDLE resetEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!resetEvent) {
    *error = "CreateEvent failed with error " + std::to_string(GetLastError());
    return false;
  }
  ResetEvent(resetEvent);

  CallbackState& s = callbackState;
  s.driver = plan.driver;
  s.frames = plan.bufferFrames;
  s.bufferInfos = bufferInfos_.data();
  s.inputCount = plan.inputChannels.size();
  s.outputCount = plan.outputChannels.size();
  s.records = records_.data();
  s.recordCapacity = records_.size();
  s.captures = captureStarts_.data();
  s.captureFrames = captureFrames_;
  s.tones = tones_.data();
  s.leadInFrames = leadInFrames_;
  s.answerTimeInfo = plan.answerTimeInfo;
  s.resetEvent = resetEvent;
  s.resets = resets_.data();
  s.resetCapacity = resets_.size();
  s.segment = 0;
  s.resetsLogged = 0;
  resetsReported_ = 0;
  recoveries_.clear();
  restartTicks_ = 0;
  // outputReady tells a driver that the outputs are written; ASE_OK means it uses the hint.
  s.callOutputReady = plan.driver->outputReady() == ASE_OK;
  s.stopped = false;
  s.switches = 0;
  s.lastSwitchTicks = 0;
  for (std::atomic<long>* counter :
       {&s.plainSwitches, &s.timeInfoSwitches, &s.lateSwitches, &s.resetRequests, &s.resyncRequests,
        &s.latencyChanges, &s.bufferSizeChanges, &s.sampleRateChanges}) {
    *counter = 0;
  }
  return true;
}

ASIOError StreamEngine::createBuffers() {
  ASIOError result =
      plan_.driver->createBuffers(bufferInfos_.data(), static_cast<long>(bufferInfos_.size()),
                                  plan_.bufferFrames, &probeCallbacks);
  if (result != ASE_OK) return result;
  buffersCreated_ = true;
  for (const ASIOBufferInfo& info : bufferInfos_) {
    if (!info.buffers[0] || !info.buffers[1]) {
      plan_.driver->disposeBuffers();
      buffersCreated_ = false;
      return ASE_NoMemory;
    }
  }
  // Both halves start silent, whatever the driver left in them.
  size_t bytes = static_cast<size_t>(plan_.bufferFrames) * sizeof(int32_t);
  for (size_t j = 0; j < plan_.outputChannels.size(); ++j) {
    ASIOBufferInfo& info = bufferInfos_[plan_.inputChannels.size() + j];
    memset(info.buffers[0], 0, bytes);
    memset(info.buffers[1], 0, bytes);
  }
  return ASE_OK;
}

ASIOError StreamEngine::start() {
  ASIOError result = plan_.driver->start();
  // A failed start may have started something all the same: finish stops it in any case.
  started_ = true;
  return result;
}

void StreamEngine::run() {
  CallbackState& s = callbackState;
  const int64_t perSecond = ticksPerSecond();
  const int64_t began = ticksNow();
  startTicks_ = began;
  const double period = plan_.bufferFrames / plan_.sampleRate;
  // A stream that has not switched for 2 s, or for 20 periods if that is longer, has stalled.
  const double stallAfter = std::max(2.0, 20.0 * period);
  progressOnConsole_ = outputIsConsole();
  nextProgress_ = 0.0;

  end_ = StreamEnd::Completed;
  while (true) {
    // The interruption first: with both set, the user's word ends the stream.
    const HANDLE waited[2] = {interruptionEvent(), s.resetEvent};
    const DWORD count = waited[0] ? 2 : 1;
    DWORD wait =
        MsgWaitForMultipleObjects(count, waited[0] ? waited : waited + 1, FALSE, 100, QS_ALLINPUT);
    if (wait == WAIT_FAILED) {
      end_ = StreamEnd::WaitFailed;
      waitError_ = GetLastError();
      break;
    }
    if (count == 2) {
      if (wait == WAIT_OBJECT_0) {
        end_ = StreamEnd::Interrupted;
        break;
      }
      // The rest as with the reset event alone.
      if (wait != WAIT_TIMEOUT) --wait;
    }
    if (wait == WAIT_OBJECT_0) {
      size_t request = resetsReported_;
      reportResetRequests();
      if (!plan_.recover) {
        end_ = StreamEnd::ResetRequested;
        break;
      }
      // A request while a retry is pending is the same device's trouble: the retry goes on.
      if (!retrying_ && !recover(request, 1)) {
        retrying_ = true;
        retryRequest_ = request;
        retryAttempts_ = 1;
        nextRetry_ = elapsed_ + kFirstRetryDelaySeconds;
      }
    }
    if (wait == WAIT_OBJECT_0 + 1) pumpMessages();
    showDriverOutput();

    int64_t now = ticksNow();
    elapsed_ = static_cast<double>(now - began) / static_cast<double>(perSecond);
    if (elapsed_ >= plan_.seconds) break;
    if (retrying_ && elapsed_ >= nextRetry_) {
      if (recover(retryRequest_, ++retryAttempts_)) {
        retrying_ = false;
      } else {
        const double delay =
            std::min(kLongestRetryDelaySeconds,
                     kFirstRetryDelaySeconds * (1u << std::min(retryAttempts_, 4u)));
        nextRetry_ = elapsed_ + delay;
      }
    }
    int64_t last = s.lastSwitchTicks.load(std::memory_order_relaxed);
    int64_t since = std::max({last, began, restartTicks_});
    silence_ = static_cast<double>(now - since) / static_cast<double>(perSecond);
    if (silence_ >= stallAfter) {
      end_ = last ? StreamEnd::Stalled : StreamEnd::NoSwitch;
      break;
    }
    reportProgress(elapsed_, false);
  }
  // Time ran out before the device came back: the reset request ended the stream.
  if (retrying_ && end_ == StreamEnd::Completed) end_ = StreamEnd::ResetRequested;
  retrying_ = false;
  elapsed_ = static_cast<double>(ticksNow() - began) / static_cast<double>(perSecond);
  reportProgress(elapsed_, true);
  reportResetRequests();  // any that came in the last moment
}

void StreamEngine::reportResetRequests() {
  const CallbackState& s = callbackState;
  const int64_t perSecond = ticksPerSecond();
  size_t requests = static_cast<size_t>(s.resetRequests.load(std::memory_order_relaxed));
  size_t logged = s.resetsLogged.load(std::memory_order_acquire);
  // A progress line that redraws itself in place would overwrite it.
  if (requests > resetsReported_ && progressOnConsole_) say("\n");
  for (; resetsReported_ < requests; ++resetsReported_) {
    if (resetsReported_ >= resets_.size()) {
      sayRow("Reset request", "(no time kept past the first %zu)", resets_.size());
      resetsReported_ = requests;
      break;
    }
    if (resetsReported_ >= logged) break;  // still being written: the next call prints it
    const ResetRequest& reset = resets_[resetsReported_];
    const double at = static_cast<double>(reset.ticks - startTicks_) / perSecond;
    if (reset.lastHalfTicks) {
      sayRow("Reset request", "at %.3f s, %.3f ms after the last half", at,
             ticksToMs(reset.ticks - reset.lastHalfTicks, perSecond));
    } else {
      sayRow("Reset request", "at %.3f s, before any half", at);
    }
  }
}

bool StreamEngine::recover(size_t request, unsigned attempt) {
  CallbackState& s = callbackState;
  Recovery recovery;
  recovery.request = request;
  recovery.attempts = attempt;
  const int64_t requested =
      request < resets_.size() && resets_[request].ticks ? resets_[request].ticks : ticksNow();
  ASIOError result = plan_.driver->stop();
  s.stopped.store(true, std::memory_order_release);
  started_ = false;
  if (result != ASE_OK) recovery.failure = "stop";
  if (recovery.failure.empty()) {
    result = plan_.driver->disposeBuffers();
    buffersCreated_ = false;
    if (result != ASE_OK) recovery.failure = "disposeBuffers";
  }
  if (recovery.failure.empty()) {
    result = createBuffers();
    if (result != ASE_OK) recovery.failure = "createBuffers";
  }
  if (recovery.failure.empty()) {
    // The restarted stream's switches count again, as a segment of their own: its positions
    // start anew.
    recovery.segment = s.segment.fetch_add(1, std::memory_order_relaxed) + 1;
    s.stopped.store(false, std::memory_order_release);
    result = start();
    if (result != ASE_OK) recovery.failure = "start";
  }
  restartTicks_ = ticksNow();
  recovery.restartMs = ticksToMs(restartTicks_ - requested, ticksPerSecond());
  recovery.succeeded = recovery.failure.empty();
  if (recovery.succeeded && attempt == 1) {
    sayRow("Recovered", "stop, disposeBuffers, createBuffers, start: %.3f ms after the request",
           recovery.restartMs);
  } else if (recovery.succeeded) {
    sayRow("Recovered",
           "stop, disposeBuffers, createBuffers, start: %.3f ms after the request, at try %u",
           recovery.restartMs, attempt);
  } else {
    recovery.failure += " answered " + describeAsioError(result);
    // The first failure is printed; the retries only when one succeeds.
    if (attempt == 1) {
      sayRow("Recovery", "failed: %s, %.3f ms after the request%s", recovery.failure.c_str(),
             recovery.restartMs, plan_.seconds > 0 ? "; retrying while the run lasts" : "");
    }
  }
  if (attempt > 1 && !recoveries_.empty() && recoveries_.back().request == request) {
    recoveries_.back() = recovery;
  } else {
    recoveries_.push_back(recovery);
  }
  return recovery.succeeded;
}

void StreamEngine::reportProgress(double elapsed, bool final) {
  const CallbackState& s = callbackState;
  if (!final && elapsed < nextProgress_) return;
  nextProgress_ = elapsed + (progressOnConsole_ ? 0.1 : 1.0);
  size_t switches = s.switches.load(std::memory_order_relaxed);
  long resets = s.resetRequests.load(std::memory_order_relaxed);
  if (progressOnConsole_) {
    say("\r  streaming %6.1f s of %.1f s   %8zu switches   %ld reset requests%s", elapsed,
        plan_.seconds, switches, resets, final ? "\n" : "");
  } else if (!final) {
    say("  streaming %6.1f s of %.1f s   %8zu switches   %ld reset requests\n", elapsed,
        plan_.seconds, switches, resets);
  }
}

StreamOutcome StreamEngine::finish() {
  CallbackState& s = callbackState;
  StreamOutcome outcome;
  if (started_) outcome.stopResult = plan_.driver->stop();
  s.stopped.store(true, std::memory_order_release);
  if (buffersCreated_) outcome.disposeResult = plan_.driver->disposeBuffers();
  started_ = buffersCreated_ = false;

  outcome.end = end_;
  outcome.elapsedSeconds = elapsed_;
  outcome.longestSilenceSeconds = silence_;
  outcome.waitError = waitError_;
  outcome.switches = s.switches.load(std::memory_order_acquire);
  size_t recorded = std::min(outcome.switches, records_.size());
  outcome.records.assign(records_.begin(), records_.begin() + recorded);
  outcome.ticksPerSecond = ticksPerSecond();
  outcome.plainSwitches = s.plainSwitches;
  outcome.timeInfoSwitches = s.timeInfoSwitches;
  outcome.lateSwitches = s.lateSwitches;
  outcome.resetRequests = s.resetRequests;
  outcome.resets.assign(resets_.begin(), resets_.begin() + s.resetsLogged.load());
  outcome.recoveries = recoveries_;
  outcome.startTicks = startTicks_;
  outcome.resyncRequests = s.resyncRequests;
  outcome.latencyChanges = s.latencyChanges;
  outcome.bufferSizeChanges = s.bufferSizeChanges;
  outcome.sampleRateChanges = s.sampleRateChanges;
  outcome.capturedFrames =
      std::min(captureFrames_, outcome.switches * static_cast<size_t>(plan_.bufferFrames));
  outcome.captures = std::move(captures_);
  return outcome;
}
