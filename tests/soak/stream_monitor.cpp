#include "soak/stream_monitor.h"

#include <cstdarg>
#include <cstdio>

#include "sim/hardware_clock.h"

namespace {

thread_local bool isHostThread = false;
thread_local bool inCreateBuffers = false;
thread_local bool timeInfoAnswer = false;
thread_local bool timeInfoAsked = false;
thread_local bool inSetSampleRate = false;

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

void StreamMonitor::markHostThread() {
  isHostThread = true;
}

StreamMonitor::ThreadKey StreamMonitor::currentThreadKey() {
  FILETIME created = {}, exited, kernelTime, userTime;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernelTime, &userTime);
  return {GetCurrentThreadId(),
          (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime};
}

void StreamMonitor::beginEpisode(IASIO* driver, ViolationLog* log) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_ = log;
  driver_ = driver;
  active_ = true;
  startsInFlight_ = stopsInFlight_ = createsInFlight_ = 0;
  startEntries_ = createEntries_ = 0;
  windowOpen_ = false;
  initSucceeded_ = false;
  ++epoch_;
  haveSequence_ = false;
  freshStartEpoch_ = UINT64_MAX;
  bufferSizes_ = {256};  // bufferFrames before the first createBuffers
  timeInfoKnown_ = true;
  timeInfoExpected_ = false;
  audioThreads_.clear();
  endedAudioThreads_.clear();
  panelConnections_ = 0;
  for (int i = 0; i < 3; ++i)
    signalsAtBegin_[i] = sim::HardwareClock::instance().signalsSent(i);
  delivered_[0] = delivered_[1] = 0;
  undeliverable_[0] = undeliverable_[1] = 0;
  resetsThisEpisode_ = hardwareResetsThisEpisode_ = 0;
  pendingResets_ = 0;
}

void StreamMonitor::endEpisode() {
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = false;
  driver_ = nullptr;
}

void StreamMonitor::fault(const char* format, ...) {
  char text[400];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (log_)
    log_->add(text);
}

StreamMonitor::CallToken StreamMonitor::startEntered() {
  std::lock_guard<std::mutex> lock(mutex_);
  bool nothingRuns =
      !windowOpen_ && startsInFlight_ == 0 && stopsInFlight_ == 0 && createsInFlight_ == 0;
  CallToken token{startEntries_, createEntries_, startsInFlight_, createsInFlight_, false};
  ++startsInFlight_;
  ++startEntries_;
  bumpEpoch();
  freshStartEpoch_ = nothingRuns ? epoch_ : UINT64_MAX;
  if (nothingRuns) {
    // Halves the clock signalled on earlier events that were never delivered stay so.
    for (int i = 0; i < 2; ++i) {
      undeliverable_[i] = signalsSince(i) - static_cast<long>(delivered_[i]);
    }
  }
  return token;
}

void StreamMonitor::startReturned(const CallToken&, long result) {
  std::lock_guard<std::mutex> lock(mutex_);
  --startsInFlight_;
  // Half-started counts: the audio thread may run and the events may be registered.
  if (result != ASE_NotPresent)
    windowOpen_ = true;
}

StreamMonitor::CallToken StreamMonitor::stopEntered() {
  std::lock_guard<std::mutex> lock(mutex_);
  CallToken token{startEntries_, createEntries_, startsInFlight_, createsInFlight_, true};
  ++stopsInFlight_;
  bumpEpoch();
  return token;
}

void StreamMonitor::stopReturned(const CallToken& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  --stopsInFlight_;
  bumpEpoch();
  // A start that overlapped this stop may have begun its stream after the stop ended the old
  // one, so only a stop that no start overlapped closes the window.
  bool overlapped = token.startsInFlight > 0 || token.startEntries != startEntries_;
  if (!overlapped)
    windowOpen_ = false;
}

StreamMonitor::CallToken StreamMonitor::initEntered() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (initSucceeded_) {
    return CallToken{startEntries_, createEntries_, startsInFlight_, createsInFlight_, false};
  }
  lock.unlock();
  return stopEntered();
}

void StreamMonitor::initReturned(const CallToken& token, ASIOBool result) {
  if (token.stopsStream)
    stopReturned(token);
  std::lock_guard<std::mutex> lock(mutex_);
  if (result == ASIOTrue)
    initSucceeded_ = true;
}

StreamMonitor::CallToken StreamMonitor::createBuffersEntered(bool answerTimeInfo) {
  inCreateBuffers = true;
  timeInfoAnswer = answerTimeInfo;
  timeInfoAsked = false;
  std::lock_guard<std::mutex> lock(mutex_);
  CallToken token{startEntries_, createEntries_, startsInFlight_, createsInFlight_, false};
  ++createsInFlight_;
  ++createEntries_;
  bumpEpoch();
  return token;
}

bool StreamMonitor::createBuffersReturned(const CallToken& token, long bufferSize, long result) {
  inCreateBuffers = false;
  std::lock_guard<std::mutex> lock(mutex_);
  --createsInFlight_;
  bumpEpoch();
  bool alone = token.createsInFlight == 0 && createEntries_ == token.createEntries + 1;
  if (result == ASE_OK && !timeInfoAsked) {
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
  inSetSampleRate = true;
}
void StreamMonitor::setSampleRateReturned() {
  inSetSampleRate = false;
}

long StreamMonitor::signalsSince(int index) const {
  return sim::HardwareClock::instance().signalsSent(index) - signalsAtBegin_[index];
}

void StreamMonitor::panelConnectionMade() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++panelConnections_;
}

bool StreamMonitor::takeResetRequest() {
  uint64_t pending = pendingResets_.load();
  while (pending > 0 && !pendingResets_.compare_exchange_weak(pending, pending - 1)) {
  }
  return pending > 0;
}

StreamFigures StreamMonitor::figures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return figures_;
}

void StreamMonitor::closeWindowUnlessStarting() {
  if (startsInFlight_ == 0)
    windowOpen_ = false;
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
  std::lock_guard<std::mutex> lock(mutex_);
  const char* kind = timeInfo ? "bufferSwitchTimeInfo" : "bufferSwitch";
  if (!active_) {
    fault("%s(%ld) after the driver object was released", kind, half);
    return;
  }
  ++figures_.switches;
  if (timeInfo)
    ++figures_.timeInfoSwitches;
  if (isHostThread)
    fault("%s on a host thread, inside a host call", kind);
  if (half != 0 && half != 1)
    fault("%s with half %ld", kind, half);
  if (directProcess != ASIOTrue)
    fault("%s with directProcess %ld", kind, directProcess);

  if (half == 0 || half == 1) {
    const long signalled = signalsSince(half);
    if (++delivered_[half] > static_cast<uint64_t>(signalled)) {
      fault("%s delivered half %ld %llu times, but the hardware signalled it %ld times", kind, half,
            static_cast<unsigned long long>(delivered_[half]), signalled);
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
    if (result != ASE_OK)
      fault("getSamplePosition inside bufferSwitch gave %ld", result);
  }
  double value = samplesValue(position);

  // A switch is a base for the next one only when no call that changes the stream was running
  // around it; the next one is checked against it when nothing entered or returned since.
  bool nothingInFlight = startsInFlight_ == 0 && stopsInFlight_ == 0 && createsInFlight_ == 0;
  bool onlyFreshStart = epoch_ == freshStartEpoch_ && stopsInFlight_ == 0 && createsInFlight_ == 0;
  bool base = nothingInFlight || onlyFreshStart;
  if (haveSequence_ && base && epoch_ == sequenceEpoch_) {
    ++figures_.checkedSequences;
    if (half == lastHalf_ && (half == 0 || half == 1)) {
      const int other = 1 - half;
      const long waiting =
          signalsSince(other) - static_cast<long>(delivered_[other]) - undeliverable_[other];
      if (waiting > 0) {
        ++figures_.lateRepeats;
      } else {
        fault("%s delivered half %ld twice in a row, with no signal of half %d waiting", kind, half,
              other);
      }
    }
    double grown = value - lastPosition_;
    if (!bufferSizes_.count(static_cast<long>(grown)) || grown != static_cast<long>(grown)) {
      fault("%s: sample position grew from %.0f to %.0f, by %.0f, not by the buffer size %ld", kind,
            lastPosition_, value, grown, *bufferSizes_.begin());
    } else if (bufferSizes_.size() > 1) {
      bufferSizes_ = {static_cast<long>(grown)};  // now known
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
}

void StreamMonitor::onSampleRateDidChange(ASIOSampleRate) {
  StreamMonitor& monitor = instance();
  std::lock_guard<std::mutex> lock(monitor.mutex_);
  if (!monitor.active_) {
    monitor.fault("sampleRateDidChange after the driver object was released");
    return;
  }
  ++monitor.figures_.sampleRateChanges;
  if (!isHostThread || !inSetSampleRate) {
    monitor.fault("sampleRateDidChange outside the host's own setSampleRate call");
  }
}

long StreamMonitor::onAsioMessage(long selector, long, void*, double*) {
  StreamMonitor& monitor = instance();
  std::lock_guard<std::mutex> lock(monitor.mutex_);
  if (!monitor.active_) {
    monitor.fault("asioMessage(%ld) after the driver object was released", selector);
    return 0;
  }
  switch (selector) {
    case kAsioSupportsTimeInfo:
      ++monitor.figures_.timeInfoQuestions;
      if (!isHostThread || !inCreateBuffers) {
        monitor.fault("asioMessage(kAsioSupportsTimeInfo) outside the host's createBuffers");
        return 0;
      }
      timeInfoAsked = true;
      return timeInfoAnswer ? 1 : 0;
    case kAsioResetRequest: {
      if (isHostThread)
        monitor.fault("asioMessage(kAsioResetRequest) on a host thread");
      ThreadKey thread = currentThreadKey();
      ++monitor.resetsThisEpisode_;
      if (monitor.audioThreads_.count(thread)) {
        ++monitor.figures_.hardwareResets;
        ++monitor.hardwareResetsThisEpisode_;
        monitor.endedAudioThreads_.insert(thread);
        monitor.bumpEpoch();
        monitor.closeWindowUnlessStarting();
      } else {
        ++monitor.figures_.otherResets;
      }
      const uint64_t hardwareStops = static_cast<uint64_t>(monitor.signalsSince(2));
      if (monitor.hardwareResetsThisEpisode_ > hardwareStops) {
        monitor.fault(
            "hardware-stop reset request number %llu, but the hardware stopped %llu "
            "times",
            static_cast<unsigned long long>(monitor.hardwareResetsThisEpisode_),
            static_cast<unsigned long long>(hardwareStops));
      }
      if (monitor.resetsThisEpisode_ > hardwareStops + monitor.panelConnections_) {
        monitor.fault(
            "reset request number %llu, but only %llu hardware stops and %llu panel "
            "connections were made",
            static_cast<unsigned long long>(monitor.resetsThisEpisode_),
            static_cast<unsigned long long>(hardwareStops),
            static_cast<unsigned long long>(monitor.panelConnections_));
      }
      ++monitor.pendingResets_;
      return 1;
    }
    default:
      monitor.fault("asioMessage with selector %ld, which this driver never sends", selector);
      return 0;
  }
}
