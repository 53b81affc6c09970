#include "soak/stream_monitor.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "sim/hardware_clock.h"
#include "streaming/stream_control.h"

namespace {

// A little less than the driver's stall limit (one second): a reset request from the audio thread
// after this much silence of the hardware is the driver's report of a stall.
constexpr long kStallSilenceMs = 900;

// What the monitor knows of each host thread, found by thread id: the driver's own threads
// must not touch thread_local storage, whose first use on a thread that winpthreads did not
// create allocates handles for good.
struct HostThread {
  std::atomic<DWORD> id{0};
  bool inCreateBuffers = false;  // the fields are the owning thread's alone
  bool timeInfoAnswer = false;
  bool timeInfoAsked = false;
  // When createBuffers entered: the withdrawals of the callbacks so far, and the disposeBuffers
  // calls in flight.
  uint64_t withdrawalsAtCreate = 0;
  int disposesInFlightAtCreate = 0;
  bool inSetSampleRate = false;
  // The driver held no callbacks when setSampleRate entered, and the createBuffers entries then.
  bool callbacksAbsentAtRate = false;
  uint64_t createEntriesAtRate = 0;
};

HostThread hostThreads[8];

HostThread* currentHostThread() {
  const DWORD self = GetCurrentThreadId();
  for (HostThread& thread : hostThreads) {
    if (thread.id.load() == self) return &thread;
  }
  return nullptr;
}

HostThread& hostThread() {
  HostThread* thread = currentHostThread();
  if (!thread) abort();  // a host call bracket on a thread not marked as the host's
  return *thread;
}

double samplesValue(const ASIOSamples& samples) {
  return static_cast<double>(samples.hi) * 4294967296.0 + static_cast<double>(samples.lo);
}

uint64_t stampValue(const ASIOTimeStamp& stamp) {
  return (static_cast<uint64_t>(stamp.hi) << 32) | stamp.lo;
}

ASIOCallbacks hostCallbacks;

}  // namespace

StreamMonitor& StreamMonitor::instance() {
  static StreamMonitor* monitor = new StreamMonitor();  // outlives every driver thread
  return *monitor;
}

ASIOCallbacks* StreamMonitor::callbacks() {
  hostCallbacks.bufferSwitch = onBufferSwitch;
  hostCallbacks.sampleRateDidChange = onSampleRateDidChange;
  hostCallbacks.asioMessage = onAsioMessage;
  hostCallbacks.bufferSwitchTimeInfo = onBufferSwitchTimeInfo;
  return &hostCallbacks;
}

StreamMonitor::HostThreadScope::HostThreadScope() {
  if (currentHostThread()) return;
  for (HostThread& thread : hostThreads) {
    DWORD free = 0;
    if (thread.id.compare_exchange_strong(free, GetCurrentThreadId())) {
      thread.inCreateBuffers = thread.inSetSampleRate = false;
      registered_ = true;
      return;
    }
  }
  abort();  // more host threads than slots
}

StreamMonitor::HostThreadScope::~HostThreadScope() {
  if (registered_) currentHostThread()->id = 0;
}

StreamMonitor::ThreadKey StreamMonitor::currentThreadKey() {
  FILETIME created = {}, exited, kernelTime, userTime;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernelTime, &userTime);
  return {GetCurrentThreadId(),
          (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime};
}

void StreamMonitor::beginEpisode(IASIO* driver, ViolationLog* log) {
  std::lock_guard<SrwLock> lock(mutex_);
  log_ = log;
  driver_ = driver;
  active_ = true;
  startsInFlight_ = stopsInFlight_ = createsInFlight_ = disposesInFlight_ = 0;
  startEntries_ = createEntries_ = 0;
  windowOpen_ = false;
  restartedWhileRunning_ = false;
  initSucceeded_ = false;
  ++epoch_;
  haveSequence_ = false;
  freshStartEpoch_ = UINT64_MAX;
  bufferSizes_ = {256};  // bufferFrames before the first createBuffers
  timeInfoKnown_ = true;
  timeInfoExpected_ = false;
  callbacksAbsent_ = true;
  hardwareStopsAtCreateReturn_ = 0;
  lastSwitchMs_ = 0;
  audioThreads_.clear();
  endedAudioThreads_.clear();
  panelConnections_ = 0;
  for (int i = 0; i < 3; ++i) signalsAtBegin_[i] = sim::HardwareClock::instance().signalsSent(i);
  delivered_[0] = delivered_[1] = 0;
  undeliverable_[0] = undeliverable_[1] = 0;
  resetsThisEpisode_ = hardwareResetsThisEpisode_ = 0;
  pendingResets_ = 0;
}

void StreamMonitor::endEpisode() {
  std::lock_guard<SrwLock> lock(mutex_);
  active_ = false;
  driver_ = nullptr;
}

void StreamMonitor::fault(const char* format, ...) {
  char text[1500];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (log_) log_->add(text);
}

StreamMonitor::CallToken StreamMonitor::startEntered() {
  std::lock_guard<SrwLock> lock(mutex_);
  bool nothingRuns =
      !windowOpen_ && startsInFlight_ == 0 && stopsInFlight_ == 0 && createsInFlight_ == 0;
  CallToken token{startEntries_,    createEntries_, startsInFlight_,
                  createsInFlight_, false,          callbacksAbsent_};
  ++startsInFlight_;
  ++startEntries_;
  bumpEpoch();
  freshStartEpoch_ = nothingRuns ? epoch_ : UINT64_MAX;
  // A start while a stream may run replaces the events under the audio thread, which may still
  // be inside a wait on the old ones: what it drains from there is no sequence to check. So does
  // a start while the hardware still runs (a stop could not reach a vanished device): the clock
  // goes on in its old phase, and when a late first wait finds both halves signalled, nothing
  // tells which came first.
  if (!nothingRuns || sim::HardwareClock::instance().ticking()) restartedWhileRunning_ = true;
  if (nothingRuns) {
    // Halves the clock signalled on earlier events that were never delivered stay so.
    for (int i = 0; i < 2; ++i) {
      undeliverable_[i] = signalsSince(i) - static_cast<long>(delivered_[i]);
    }
  }
  return token;
}

void StreamMonitor::startReturned(const CallToken& token, long result) {
  std::lock_guard<SrwLock> lock(mutex_);
  --startsInFlight_;
  const bool noCreateMeanwhile =
      token.createsInFlight == 0 && createEntries_ == token.createEntries;
  if (token.callbacksAbsent && noCreateMeanwhile && result != ASE_NotPresent) {
    fault(
        "start answered %ld although the driver held no callbacks (none given since "
        "disposeBuffers or a hardware stop took them): ASE_NotPresent expected",
        result);
  }
  // Half-started counts: the audio thread may run and the events may be registered.
  if (result != ASE_NotPresent) windowOpen_ = true;
}

StreamMonitor::CallToken StreamMonitor::stopEntered() {
  std::lock_guard<SrwLock> lock(mutex_);
  CallToken token{startEntries_,    createEntries_, startsInFlight_,
                  createsInFlight_, true,           callbacksAbsent_};
  ++stopsInFlight_;
  bumpEpoch();
  return token;
}

void StreamMonitor::stopReturned(const CallToken& token) {
  std::lock_guard<SrwLock> lock(mutex_);
  stopReturnedLocked(token);
}

StreamMonitor::CallToken StreamMonitor::disposeBuffersEntered() {
  {
    std::lock_guard<SrwLock> lock(mutex_);
    ++withdrawals_;
    ++disposesInFlight_;
  }
  return stopEntered();
}

void StreamMonitor::disposeBuffersReturned(const CallToken& token) {
  std::lock_guard<SrwLock> lock(mutex_);
  --disposesInFlight_;
  stopReturnedLocked(token);
  // A createBuffers beside it may have given the driver callbacks again.
  if (token.createsInFlight == 0 && createsInFlight_ == 0 && createEntries_ == token.createEntries)
    callbacksAbsent_ = true;
}

void StreamMonitor::stopReturnedLocked(const CallToken& token) {
  --stopsInFlight_;
  bumpEpoch();
  // A start that overlapped this stop may have begun its stream after the stop ended the old
  // one, so only a stop that no start overlapped closes the window.
  bool overlapped = token.startsInFlight > 0 || token.startEntries != startEntries_;
  if (!overlapped) closeWindow();
  // Or the stop came after the start's stream began and ended it, although the start returns
  // ASE_OK after this: a stream that runs on shows it with a switch after this stop, and until
  // one comes no silence is charged to a later call.
  lastSwitchMs_ = 0;
}

StreamMonitor::CallToken StreamMonitor::initEntered() {
  std::unique_lock<SrwLock> lock(mutex_);
  if (initSucceeded_) {
    return CallToken{startEntries_,    createEntries_, startsInFlight_,
                     createsInFlight_, false,          callbacksAbsent_};
  }
  lock.unlock();
  return stopEntered();
}

void StreamMonitor::initReturned(const CallToken& token, ASIOBool result) {
  if (token.stopsStream) stopReturned(token);
  std::lock_guard<SrwLock> lock(mutex_);
  if (result == ASIOTrue) initSucceeded_ = true;
}

StreamMonitor::CallToken StreamMonitor::createBuffersEntered(bool answerTimeInfo) {
  HostThread& host = hostThread();
  host.inCreateBuffers = true;
  host.timeInfoAnswer = answerTimeInfo;
  host.timeInfoAsked = false;
  std::lock_guard<SrwLock> lock(mutex_);
  host.withdrawalsAtCreate = withdrawals_;
  host.disposesInFlightAtCreate = disposesInFlight_;
  CallToken token{startEntries_,    createEntries_, startsInFlight_,
                  createsInFlight_, false,          callbacksAbsent_};
  ++createsInFlight_;
  ++createEntries_;
  callbacksAbsent_ = false;
  bumpEpoch();
  return token;
}

bool StreamMonitor::createBuffersReturned(const CallToken& token, long bufferSize, long result) {
  HostThread& host = hostThread();
  host.inCreateBuffers = false;
  const bool timeInfoAsked = host.timeInfoAsked;
  const bool timeInfoAnswer = host.timeInfoAnswer;
  std::lock_guard<SrwLock> lock(mutex_);
  --createsInFlight_;
  bumpEpoch();
  hardwareStopsAtCreateReturn_ = signalsSince(2);
  bool alone = token.createsInFlight == 0 && createEntries_ == token.createEntries + 1;
  // A disposeBuffers on the other thread, or a hardware stop's, may take the callbacks between
  // the layout and the question: the call still succeeded, and was undone at once.
  const bool mayBeWithdrawn =
      host.disposesInFlightAtCreate > 0 || withdrawals_ != host.withdrawalsAtCreate;
  if (result == ASE_OK && !timeInfoAsked && !mayBeWithdrawn) {
    fault("createBuffers answered ASE_OK without asking the host about kAsioSupportsTimeInfo");
  }
  if (result != ASE_OK && timeInfoAsked) {
    fault("createBuffers asked about kAsioSupportsTimeInfo and then failed with %ld", result);
  }
  bool sizeUsable = bufferSize > 0 && bufferSize <= 2048;
  if (result == ASE_OK && alone) {
    bufferSizes_ = {bufferSize};
    timeInfoKnown_ = true;
    timeInfoExpected_ = timeInfoAnswer;
  } else if (result == ASE_OK) {
    bufferSizes_.insert(bufferSize);
    timeInfoKnown_ = false;
  } else if (result != ASE_InvalidParameter && sizeUsable) {
    // A failure after the size was taken (a bad channel, a missing area) leaves the new size.
    bufferSizes_.insert(bufferSize);
  }
  return alone;
}

void StreamMonitor::setSampleRateEntered() {
  HostThread& host = hostThread();
  host.inSetSampleRate = true;
  std::lock_guard<SrwLock> lock(mutex_);
  host.callbacksAbsentAtRate = callbacksAbsent_ && createsInFlight_ == 0;
  host.createEntriesAtRate = createEntries_;
}
void StreamMonitor::setSampleRateReturned() { hostThread().inSetSampleRate = false; }

long StreamMonitor::hardwareSilentMs() const {
  const sim::HardwareClock& clock = sim::HardwareClock::instance();
  const int64_t latest = std::max(clock.latestSignal(0).qpc, clock.latestSignal(1).qpc);
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<long>((now.QuadPart - latest) * 1000 / frequency.QuadPart);
}

long StreamMonitor::signalsSince(int index) const {
  return sim::HardwareClock::instance().signalsSent(index) - signalsAtBegin_[index];
}

void StreamMonitor::panelConnectionMade() {
  std::lock_guard<SrwLock> lock(mutex_);
  ++panelConnections_;
}

bool StreamMonitor::takeResetRequest() {
  uint64_t pending = pendingResets_.load();
  while (pending > 0 && !pendingResets_.compare_exchange_weak(pending, pending - 1)) {}
  return pending > 0;
}

StreamFigures StreamMonitor::figures() const {
  std::lock_guard<SrwLock> lock(mutex_);
  return figures_;
}

uint64_t StreamMonitor::switchCount() const {
  std::lock_guard<SrwLock> lock(mutex_);
  return figures_.switches;
}

void StreamMonitor::setResetResponder(ResetResponder responder) {
  std::lock_guard<SrwLock> lock(mutex_);
  responder_ = std::move(responder);
}

StreamMonitor::Progress StreamMonitor::progress() const {
  // The longest period the hosts ask for is 2048 frames, 46 ms at 44100 Hz.
  constexpr ULONGLONG kRecentMs = 200;
  std::lock_guard<SrwLock> lock(mutex_);
  const bool quiet = startsInFlight_ == 0 && stopsInFlight_ == 0 && createsInFlight_ == 0;
  const bool recent = lastSwitchMs_ != 0 && GetTickCount64() - lastSwitchMs_ < kRecentMs;
  return {active_ && windowOpen_ && quiet && recent, epoch_, figures_.switches, resetsThisEpisode_,
          signalsSince(2)};
}

bool StreamMonitor::disturbedSince(const Progress& before) const {
  return !active_ || epoch_ != before.epoch || resetsThisEpisode_ != before.resets ||
         signalsSince(2) != before.hardwareStops;
}

void StreamMonitor::expectStreamGoesOn(const Progress& before,
                                       const Progress& after,
                                       const char* call) {
  // Far beyond any period; a stream that stays silent this long has been ended.
  constexpr ULONGLONG kSilenceMs = 2000;
  if (!before.streaming) return;
  const ULONGLONG deadline = GetTickCount64() + kSilenceMs;
  for (;;) {
    {
      std::lock_guard<SrwLock> lock(mutex_);
      if (disturbedSince(before) || figures_.switches > after.switches) return;
      if (GetTickCount64() >= deadline) {
        fault(
            "%s: the stream went silent: no buffer switch within %llu ms after it, although "
            "it ran before and no host call, reset request or hardware stop changed it since",
            call, static_cast<unsigned long long>(kSilenceMs));
        return;
      }
    }
    Sleep(1);
  }
}

void StreamMonitor::closeWindow() {
  windowOpen_ = false;
  restartedWhileRunning_ = false;
}

void StreamMonitor::closeWindowUnlessStarting() {
  if (startsInFlight_ == 0) closeWindow();
}

void StreamMonitor::onBufferSwitch(long half, ASIOBool directProcess) {
  instance().checkSwitch(half, directProcess, false, nullptr);
}

ASIOTime* StreamMonitor::onBufferSwitchTimeInfo(ASIOTime* params,
                                                long half,
                                                ASIOBool directProcess) {
  instance().checkSwitch(half, directProcess, true, params);
  return params;
}

void StreamMonitor::checkSwitch(long half,
                                ASIOBool directProcess,
                                bool timeInfo,
                                const ASIOTime* params) {
  std::lock_guard<SrwLock> lock(mutex_);
  const char* kind = timeInfo ? "bufferSwitchTimeInfo" : "bufferSwitch";
  if (!active_) {
    fault("%s(%ld) after the driver object was released", kind, half);
    return;
  }
  ++figures_.switches;
  lastSwitchMs_ = GetTickCount64();
  if (timeInfo) ++figures_.timeInfoSwitches;
  if (currentHostThread()) fault("%s on a host thread, inside a host call", kind);
  if (half != 0 && half != 1) fault("%s with half %ld", kind, half);
  if (directProcess != ASIOTrue) fault("%s with directProcess %ld", kind, directProcess);

  if (half == 0 || half == 1) {
    // Signals sent before the latest start that found no stream running went to events that
    // no longer reach the host, so they do not count.
    const long deliverable = signalsSince(half) - undeliverable_[half];
    if (static_cast<long>(++delivered_[half]) > deliverable) {
      fault(
          "%s delivered half %ld %llu times, but the hardware signalled it %ld times on events "
          "that can reach the host",
          kind, half, static_cast<unsigned long long>(delivered_[half]), deliverable);
    }
  }

  ThreadKey thread = currentThreadKey();
  if (endedAudioThreads_.count(thread)) {
    fault("%s from audio thread %lu after it sent the hardware-stop reset request", kind,
          thread.first);
  }
  audioThreads_.insert(thread);
  if (!windowOpen_ && startsInFlight_ == 0 && stopsInFlight_ == 0) {
    fault("%s(%ld) outside any start..stop: no start since the last stop or hardware stop", kind,
          half);
  }

  ASIOSamples position = {};
  ASIOTimeStamp stamp = {};
  if (timeInfo) {
    if (!params) {
      fault("bufferSwitchTimeInfo with a null time record");
      return;
    }
    position = params->timeInfo.samplePosition;
    stamp = params->timeInfo.systemTime;
  } else {
    long result = driver_->getSamplePosition(&position, &stamp);
    if (result != ASE_OK) fault("getSamplePosition inside bufferSwitch gave %ld", result);
  }
  double value = samplesValue(position);
  {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    history_[historyCount_++ % kHistory] = {
        half,
        value,
        {signalsSince(0), signalsSince(1)},
        static_cast<uint64_t>(now.QuadPart * 1000000.0 / frequency.QuadPart)};
  }

  // A switch is a base for the next one only when no call that changes the stream was running
  // around it; the next one is checked against it when nothing entered or returned since.
  bool nothingInFlight = startsInFlight_ == 0 && stopsInFlight_ == 0 && createsInFlight_ == 0;
  bool onlyFreshStart = epoch_ == freshStartEpoch_ && stopsInFlight_ == 0 && createsInFlight_ == 0;
  bool base = (nothingInFlight || onlyFreshStart) && !restartedWhileRunning_;
  if (haveSequence_ && base && epoch_ == sequenceEpoch_) {
    ++figures_.checkedSequences;
    if (thread != lastThread_) {
      fault(
          "%s from audio thread %lu while thread %lu delivered the previous switch: two audio "
          "threads serve at once",
          kind, thread.first, lastThread_.first);
    }
    // The position counts every half the hardware finished, those a late audio thread did not
    // see included: it grows by a whole number of buffers, odd when the half changed and even
    // (at least two) when the same half came again, the halves between it counted as lost.
    const double grown = value - lastPosition_;
    // With more than one size possible (a createBuffers around the switch), the one that keeps
    // the alternation is the stream's.
    long frames = 0;
    bool inStep = false;
    for (long size : bufferSizes_) {
      if (size <= 0 || grown <= 0 || grown != static_cast<long>(grown) ||
          static_cast<long>(grown) % size != 0) {
        continue;
      }
      const long halves = static_cast<long>(grown) / size;
      if (frames == 0 || (halves % 2 == 0) == (half == lastHalf_)) {
        frames = size;
        inStep = (halves % 2 == 0) == (half == lastHalf_);
      }
      if (inStep) break;
    }
    if (frames == 0) {
      fault("%s: sample position grew from %.0f to %.0f, by %.0f, not by whole buffers of %ld",
            kind, lastPosition_, value, grown, *bufferSizes_.begin());
    } else {
      const long halves = static_cast<long>(grown) / frames;
      if (!inStep) {
        fault(
            "%s: half %ld after half %ld, with the position grown by %ld halves (%.0f to %.0f): "
            "the halves do not alternate with the hardware's; latest switches: %s",
            kind, half, lastHalf_, halves, lastPosition_, value, historyText().c_str());
      }
      figures_.lostHalves += halves - 1;
      if (bufferSizes_.size() > 1) bufferSizes_ = {frames};  // now known
    }
    if (stampValue(stamp) < stampValue(lastStamp_)) {
      fault("%s: time stamp went back from %llu to %llu ns", kind,
            static_cast<unsigned long long>(stampValue(lastStamp_)),
            static_cast<unsigned long long>(stampValue(stamp)));
    }
    if (timeInfoKnown_ && timeInfo != timeInfoExpected_) {
      fault("%s although the host answered kAsioSupportsTimeInfo with %d", kind,
            timeInfoExpected_ ? 1 : 0);
    }
    if (timeInfo && (params->timeInfo.flags & 7) != 7) {
      fault("bufferSwitchTimeInfo with time flags 0x%lx, the valid bits missing",
            params->timeInfo.flags);
    }
  } else if (onlyFreshStart && sequenceEpoch_ != epoch_) {
    ++figures_.checkedSequences;
    if (!bufferSizes_.count(static_cast<long>(value))) {
      fault("first %s after start reports sample position %.0f, not the buffer size %ld", kind,
            value, *bufferSizes_.begin());
    }
  }
  haveSequence_ = base;
  sequenceEpoch_ = epoch_;
  lastHalf_ = half;
  lastPosition_ = value;
  lastStamp_ = stamp;
  lastThread_ = thread;
}

std::string StreamMonitor::historyText() const {
  std::string text;
  const uint64_t first = historyCount_ > kHistory ? historyCount_ - kHistory : 0;
  const uint64_t start = history_[first % kHistory].microseconds;
  for (uint64_t i = first; i < historyCount_; ++i) {
    const SwitchRecord& record = history_[i % kHistory];
    char item[96];
    snprintf(item, sizeof(item), "%s[half %ld, %.0f, signals %ld/%ld, +%llu us]",
             text.empty() ? "" : " ", record.half, record.position, record.signals[0],
             record.signals[1], static_cast<unsigned long long>(record.microseconds - start));
    text += item;
  }
  return text;
}

void StreamMonitor::onSampleRateDidChange(ASIOSampleRate) {
  StreamMonitor& monitor = instance();
  std::lock_guard<SrwLock> lock(monitor.mutex_);
  if (!monitor.active_) {
    monitor.fault("sampleRateDidChange after the driver object was released");
    return;
  }
  ++monitor.figures_.sampleRateChanges;
  HostThread* host = currentHostThread();
  if (!host || !host->inSetSampleRate) {
    monitor.fault("sampleRateDidChange outside the host's own setSampleRate call");
  } else if (host->callbacksAbsentAtRate && monitor.createEntries_ == host->createEntriesAtRate) {
    monitor.fault(
        "sampleRateDidChange although disposeBuffers or a hardware stop had taken the "
        "callbacks before setSampleRate was called");
  }
}

long StreamMonitor::onAsioMessage(long selector, long, void*, double*) {
  StreamMonitor& monitor = instance();
  HostThread* host = currentHostThread();
  std::unique_lock<SrwLock> lock(monitor.mutex_);
  if (!monitor.active_) {
    monitor.fault("asioMessage(%ld) after the driver object was released", selector);
    return 0;
  }
  switch (selector) {
    case kAsioSupportsTimeInfo:
      ++monitor.figures_.timeInfoQuestions;
      if (!host || !host->inCreateBuffers) {
        monitor.fault("asioMessage(kAsioSupportsTimeInfo) outside the host's createBuffers");
        return 0;
      }
      host->timeInfoAsked = true;
      return host->timeInfoAnswer ? 1 : 0;
    case kAsioResetRequest: {
      if (host) monitor.fault("asioMessage(kAsioResetRequest) on a host thread");
      ThreadKey thread = currentThreadKey();
      ++monitor.resetsThisEpisode_;
      // The driver knows its audio thread also before that thread has delivered a switch (a
      // hardware stop right after start).
      const bool fromAudioThread =
          StreamControl::instance().onAudioThread() || monitor.audioThreads_.count(thread) != 0;
      // A stall: the hardware has signalled no half for about the driver's stall limit (one
      // second). The audio thread asks for a reset and serves on.
      const bool stall = fromAudioThread && monitor.hardwareSilentMs() >= kStallSilenceMs;
      if (stall) {
        ++monitor.figures_.stallResets;
        --monitor.resetsThisEpisode_;
      } else if (fromAudioThread) {
        // The handler takes the callbacks once the host has answered.
        ++monitor.withdrawals_;
        ++monitor.figures_.hardwareResets;
        ++monitor.hardwareResetsThisEpisode_;
        monitor.endedAudioThreads_.insert(thread);
        monitor.bumpEpoch();
        monitor.closeWindowUnlessStarting();
      } else {
        ++monitor.figures_.otherResets;
        if (monitor.callbacksAbsent_ && monitor.createsInFlight_ == 0) {
          monitor.fault(
              "asioMessage(kAsioResetRequest) from the pipe thread although the driver held no "
              "callbacks: disposeBuffers or a hardware stop had taken them");
        }
      }
      const uint64_t hardwareStops = static_cast<uint64_t>(monitor.signalsSince(2));
      if (!stall && monitor.hardwareResetsThisEpisode_ > hardwareStops) {
        monitor.fault(
            "hardware-stop reset request number %llu, but the hardware stopped %llu "
            "times",
            static_cast<unsigned long long>(monitor.hardwareResetsThisEpisode_),
            static_cast<unsigned long long>(hardwareStops));
      }
      if (!stall && monitor.resetsThisEpisode_ > hardwareStops + monitor.panelConnections_) {
        monitor.fault(
            "reset request number %llu, but only %llu hardware stops and %llu panel "
            "connections were made",
            static_cast<unsigned long long>(monitor.resetsThisEpisode_),
            static_cast<unsigned long long>(hardwareStops),
            static_cast<unsigned long long>(monitor.panelConnections_));
      }
      // The hardware stop's handler took the callbacks before it asked, after the hardware
      // stopped: a createBuffers that returned since may have given the driver new ones.
      if (fromAudioThread && !stall && monitor.createsInFlight_ == 0 &&
          monitor.hardwareStopsAtCreateReturn_ < static_cast<long>(hardwareStops)) {
        monitor.callbacksAbsent_ = true;
      }
      // The responder calls the driver, whose threads call back here meanwhile.
      ResetResponder responder = monitor.responder_;
      lock.unlock();
      const ResetSource source = fromAudioThread ? ResetSource::hardwareStop : ResetSource::panel;
      if (stall) return 1;  // the driver streams on: the host need not answer
      if (responder && responder(source)) {
        lock.lock();
        // A thread restarted inside its own reset request may serve the new stream.
        if (fromAudioThread) monitor.endedAudioThreads_.erase(thread);
        return 1;
      }
      ++monitor.pendingResets_;
      return 1;
    }
    default:
      monitor.fault("asioMessage with selector %ld, which this driver never sends", selector);
      return 0;
  }
}
