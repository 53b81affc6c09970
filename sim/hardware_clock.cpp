#include "sim/hardware_clock.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "device/control_codes.h"
#include "sim/shared_memory_areas.h"
#include "sim/simulated_kernel_driver.h"
#include "streaming/buffer_layout.h"
#include "streaming/stream_control.h"

namespace sim {

namespace {

// Not in every SDK's headers: a waitable timer with the high-resolution clock (Windows 10 1803).
constexpr DWORD kCreateWaitableTimerHighResolution = 0x2;

// The timer sleeps until this long before each deadline and spins with Sleep(0) from there;
// under Wine a waitable timer alone fires about 0.6 ms late.
constexpr LONGLONG kSpinMicroseconds = 1000;

// The clock's own thread never blocks for long, so a join that takes this long is a fault.
constexpr DWORD kJoinTimeoutMs = 10000;

// Stands in at START when the stream's buffer size is below 1 or above kMaxBufferFrames.
constexpr long kDefaultFrames = 256;
constexpr uint32_t kDefaultRate = 48000;

HardwareClock* attachedClock = nullptr;

LONGLONG performanceFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

LONGLONG performanceCounter() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

// A reply shorter than four bytes reads as 0, which startHardware takes as "no rate given" and
// replaces with kDefaultRate.
uint32_t replyWord(const SimulatedKernelDriver& kernel, DWORD code) {
  ControlReply reply = kernel.reply(code);
  uint32_t value = 0;
  if (reply.bytes.size() >= sizeof(value)) memcpy(&value, reply.bytes.data(), sizeof(value));
  return value;
}

}  // namespace

// Integer division drops part frames: a rate of 44100, if under the cap, gives 88 and 132 frames.
// Above kHighestDelayRate the delay stays at the cap's frame count.
ConverterDelay converterDelayAt(uint32_t rate) {
  const uint32_t limited = std::min(rate, kHighestDelayRate);
  return ConverterDelay{2 * limited / 1000, 3 * limited / 1000};
}

// Output written into a half after its signal is picked up at that half's next signal, two periods
// later, hence two buffers: 512 frames for a buffer of 256, before the converters' share.
uint32_t loopbackRoundTripFrames(uint32_t rate, uint32_t bufferFrames) {
  return 2 * bufferFrames + converterDelayAt(rate).total();
}

// One START's timer thread and what it waits on; the thread reads nothing else of the clock's
// state without the clock's lock.
struct HardwareClock::TimerRun {
  HardwareClock* clock = nullptr;
  UniqueEvent wake;  // set when the clock is silenced
  UniqueHandle<KernelObjectTraits> timer;
  LONGLONG start = 0;
  // Length of one half in performance counter ticks, rounded down: 256 frames at 48000 with a 10
  // MHz counter give 53333.
  LONGLONG periodTicks = 0;
  UniqueThread thread;

  // Sleeps until the performance counter reaches deadline; false when woken to stop.
  bool waitUntil(LONGLONG deadline) const {
    const LONGLONG frequency = performanceFrequency();
    const LONGLONG spinTicks = frequency * kSpinMicroseconds / 1000000;
    for (;;) {
      // Looked at before every half, also one already overdue: with a period shorter than one
      // signal takes (a buffer of a frame or two), the clock never catches up with its schedule.
      if (WaitForSingleObject(wake.get(), 0) != WAIT_TIMEOUT) return false;
      LONGLONG remaining = deadline - performanceCounter();
      if (remaining <= 0) return true;
      // With a 10 MHz counter and 53333 ticks left, the timer is set for 43333 units of 100 ns and
      // the last 10000 ticks are spun.
      if (remaining > spinTicks) {
        LARGE_INTEGER due;
        due.QuadPart = -((remaining - spinTicks) * 10000000 / frequency);  // relative, 100 ns
        // Setting the timer also clears its signalled state, so the manual-reset fallback timer
        // works here as well as the high-resolution one.
        SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE);
        HANDLE handles[2] = {wake.get(), timer.get()};
        // When both handles are signalled the lower index is reported, so a stop wins over the
        // timer. A failed wait also ends the run.
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return false;
      } else {
        Sleep(0);
      }
    }
  }
};

HardwareClock& attachHardwareClock(SimulatedKernelDriver& kernel) {
  // Further calls return this same clock, still bound to the first kernel driver passed. As it is
  // not deleted, the handlers that captured its address stay valid.
  static HardwareClock* clock = new HardwareClock(kernel);  // lives as long as the kernel driver
  attachedClock = clock;
  return *clock;
}

HardwareClock& HardwareClock::instance() {
  SimulatedKernelDriver::instance();  // attaches the clock when it creates the kernel driver
  return *attachedClock;
}

HardwareClock::HardwareClock(SimulatedKernelDriver& kernel) : kernel_(kernel) {
  kernel_.setControlHandler(
      IOCTL_ASIO_SET_EVENTS, [this](const Exchange& request, LPVOID, DWORD, LPDWORD returned) {
        if (returned) *returned = 0;
        return request.input.empty()
                   ? clearEvents()
                   : registerEvents(request.input.data(), static_cast<DWORD>(request.input.size()));
      });
  kernel_.setControlHandler(IOCTL_ASIO_START,
                            [this](const Exchange&, LPVOID, DWORD, LPDWORD returned) {
                              if (returned) *returned = 0;
                              return startHardware();
                            });
  kernel_.setControlHandler(IOCTL_ASIO_STOP,
                            [this](const Exchange&, LPVOID, DWORD, LPDWORD returned) {
                              if (returned) *returned = 0;
                              return stopHardware();
                            });
}

void HardwareClock::reset() {
  silence();
  std::lock_guard<SrwLock> lock(lock_);
  for (UniqueEvent& event : events_) event.reset();
  for (UniqueEvent& event : tapEvents_) event.reset();
  for (long& count : signalsSent_) count = 0;
  stall_ = false;
  loopback_ = false;
  loopbackFrames_ = 0;
  loopbackChannels_ = 0;
  delayFrames_ = 0;
  delayLine_.clear();
  delayPosition_ = 0;
  stopAfterHalves_ = 0;
  burstEvery_ = 0;
  burstHalves_ = 0;
  stallAfterHalves_ = 0;
  vanishAfterHalves_ = 0;
  returnAfterMs_ = 0;
  bursts_ = 0;
  hung_ = false;
  hungUntilQpc_ = 0;
  halvesDue_ = 0;
  halvesByClock_.store(0, std::memory_order_release);
  clockRunning_.store(false, std::memory_order_release);
  halvesFinished_ = 0;
  nextHalf_ = 0;
  periodMs_ = 0.0;
}

// Looked at by START, which then succeeds without ticking; a clock already running goes on.
void HardwareClock::setStall(bool stall) {
  std::lock_guard<SrwLock> lock(lock_);
  stall_ = stall;
}

void HardwareClock::setLoopback(bool loopback) {
  std::lock_guard<SrwLock> lock(lock_);
  // Switched on, the cable carries nothing played before.
  if (loopback && !loopback_) std::fill(delayLine_.begin(), delayLine_.end(), 0);
  loopback_ = loopback;
}

// Counted from the last START, 0 for off. With 4, halves 0, 1, 0, 1 are signalled, then event 2,
// and the timer thread ends.
void HardwareClock::setStopAfterHalves(long halves) {
  std::lock_guard<SrwLock> lock(lock_);
  stopAfterHalves_ = halves;
}

void HardwareClock::setBurst(long everyHalves, long halves) {
  std::lock_guard<SrwLock> lock(lock_);
  burstEvery_ = everyHalves;
  burstHalves_ = halves;
}

void HardwareClock::setStallAfterHalves(long halves) {
  std::lock_guard<SrwLock> lock(lock_);
  stallAfterHalves_ = halves;
}

void HardwareClock::setVanishAfterHalves(long halves) {
  std::lock_guard<SrwLock> lock(lock_);
  vanishAfterHalves_ = halves;
}

// Shared by the scheduled vanishing and the scheduled stall; stallNow takes its own time instead.
void HardwareClock::setReturnAfterMs(long ms) {
  std::lock_guard<SrwLock> lock(lock_);
  returnAfterMs_ = ms;
}

bool HardwareClock::signalEvent(int index) {
  {
    std::lock_guard<SrwLock> lock(lock_);
    if (!events_[index]) return false;
    signalLocked(index);
  }
  // Event 2 ends the run, as a scheduled stop does. The join has to wait until the lock above is
  // released, or the timer thread could block on it.
  if (index == 2) silence();
  return true;
}

void HardwareClock::stallNow(long returnAfterMs) {
  silence();
  std::lock_guard<SrwLock> lock(lock_);
  hangLocked(returnAfterMs);
}

void HardwareClock::forgetDevice() {
  silence();
  std::lock_guard<SrwLock> lock(lock_);
  dropEventsLocked();
}

long HardwareClock::signalsSent(int index) const {
  std::lock_guard<SrwLock> lock(lock_);
  return signalsSent_[index];
}

bool HardwareClock::holdsEvents() const {
  std::lock_guard<SrwLock> lock(lock_);
  return events_[0].valid();
}

bool HardwareClock::ticking() const {
  std::lock_guard<SrwLock> lock(lock_);
  // A run that ended by itself stays in run_ until silence collects it, so the thread's own state
  // has to be asked.
  return run_ && WaitForSingleObject(run_->thread.get(), 0) == WAIT_TIMEOUT;
}

bool HardwareClock::hung() const {
  std::lock_guard<SrwLock> lock(lock_);
  return hungLocked();
}

long HardwareClock::burstsSignalled() const {
  std::lock_guard<SrwLock> lock(lock_);
  return bursts_;
}

SignalStamp HardwareClock::latestSignal(int index) const {
  // Loads the time before the number, the reverse of the order signalLocked stores them in, so a
  // reader that sees a new time sees a number at least as new.
  return SignalStamp{signalQpc_[index].load(std::memory_order_acquire),
                     signalNumber_[index].load(std::memory_order_acquire)};
}

// Null removes the tap, because the empty duplicates are swapped in. If one handle cannot be
// duplicated, the earlier tap stays in place.
bool HardwareClock::setTap(const HANDLE* events) {
  UniqueEvent duplicates[3];
  for (int i = 0; events && i < 3; ++i) {
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), events[i], GetCurrentProcess(), &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      return false;
    }
    duplicates[i].reset(duplicate);
  }
  std::lock_guard<SrwLock> lock(lock_);
  for (int i = 0; i < 3; ++i) std::swap(tapEvents_[i], duplicates[i]);
  return true;
}

SignalStamp HardwareClock::latestTapSignal(int index) const {
  return SignalStamp{tapSignalQpc_[index].load(std::memory_order_acquire),
                     tapSignalNumber_[index].load(std::memory_order_acquire)};
}

double HardwareClock::periodMs() const {
  std::lock_guard<SrwLock> lock(lock_);
  return periodMs_;
}

BOOL HardwareClock::registerEvents(const void* input, DWORD inputSize) {
  NotifyEventHandles handles;
  if (inputSize != sizeof(handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  memcpy(&handles, input, sizeof(handles));
  // Collected here first, so a failure part way closes the new duplicates and leaves the
  // registered events untouched. The three are thus held together or not at all, and checks
  // elsewhere need to look at events_[0] alone.
  UniqueEvent duplicates[3];
  for (int i = 0; i < 3; ++i) {
    HANDLE duplicate = nullptr;
    HANDLE event = handleFromWire(handles.events[i]);
    if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    duplicates[i].reset(duplicate);
  }
  // A running timer goes on with the new events from its next half; the old duplicates close
  // when the swapped-out handles go.
  std::lock_guard<SrwLock> lock(lock_);
  for (int i = 0; i < 3; ++i) std::swap(events_[i], duplicates[i]);
  return TRUE;
}

BOOL HardwareClock::clearEvents() {
  silence();
  std::lock_guard<SrwLock> lock(lock_);
  dropEventsLocked();
  return TRUE;
}

void HardwareClock::dropEventsLocked() {
  for (UniqueEvent& event : events_) event.reset();
}

BOOL HardwareClock::startHardware() {
  long frames = StreamControl::instance().bufferFrames();
  if (frames <= 0 || frames > static_cast<long>(kMaxBufferFrames)) frames = kDefaultFrames;
  uint32_t rate = replyWord(kernel_, IOCTL_ASIO_GET_SAMPLE_RATE);
  if (rate == 0) rate = kDefaultRate;
  ControlReply channels = kernel_.reply(IOCTL_ASIO_GET_CHANNELS);
  ChannelCounts counts = {};
  if (channels.bytes.size() >= sizeof(counts))
    memcpy(&counts, channels.bytes.data(), sizeof(counts));
  const uint32_t loopbackChannels = static_cast<uint32_t>(std::max(
      0, std::min({counts.inputs, counts.outputs, static_cast<int32_t>(kSharedAreaChannels)})));
  {
    std::lock_guard<SrwLock> lock(lock_);
    // A START while the hardware runs changes nothing.
    if (run_ && WaitForSingleObject(run_->thread.get(), 0) == WAIT_TIMEOUT) return TRUE;
    prepareLoopbackLocked(frames, rate, loopbackChannels);
    if (stall_ || hungLocked() || !events_[0]) return TRUE;
    hung_ = false;  // back after a stall
  }
  silence();  // a run that ended on its own (a hardware stop, a stall) is joined first

  auto run = std::make_unique<TimerRun>();
  run->clock = this;
  run->wake.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  run->timer.reset(CreateWaitableTimerExW(nullptr, nullptr, kCreateWaitableTimerHighResolution,
                                          TIMER_ALL_ACCESS));
  if (!run->timer) run->timer.reset(CreateWaitableTimerW(nullptr, TRUE, nullptr));
  if (!run->wake || !run->timer) return FALSE;
  run->periodTicks = performanceFrequency() * frames / rate;
  run->start = performanceCounter();

  std::lock_guard<SrwLock> lock(lock_);
  halvesDue_ = 0;
  halvesByClock_.store(0, std::memory_order_release);
  clockStartQpc_.store(run->start, std::memory_order_relaxed);
  clockPeriodTicks_.store(run->periodTicks, std::memory_order_relaxed);
  clockRunning_.store(true, std::memory_order_release);
  halvesFinished_ = 0;
  nextHalf_ = 0;
  periodMs_ = 1000.0 * frames / rate;
  run->thread.reset(CreateThread(nullptr, 0, timerThread, run.get(), 0, nullptr));
  if (!run->thread) return FALSE;
  run_ = std::move(run);
  return TRUE;
}

BOOL HardwareClock::stopHardware() {
  silence();
  return TRUE;
}

void HardwareClock::silence() {
  std::unique_ptr<TimerRun> run;
  {
    std::lock_guard<SrwLock> lock(lock_);
    run = std::move(run_);
  }
  if (!run) return;
  SetEvent(run->wake.get());
  if (WaitForSingleObject(run->thread.get(), kJoinTimeoutMs) != WAIT_OBJECT_0) {
    fprintf(stderr, "simulated hardware clock: the timer thread did not end\n");
    abort();
  }
  clockRunning_.store(false, std::memory_order_release);
}

long HardwareClock::halvesByItsClock() const {
  const long counted = halvesByClock_.load(std::memory_order_acquire);
  if (!clockRunning_.load(std::memory_order_acquire)) return counted;
  const LONGLONG period = clockPeriodTicks_.load(std::memory_order_relaxed);
  if (period <= 0) return counted;
  const LONGLONG due =
      (performanceCounter() - clockStartQpc_.load(std::memory_order_relaxed)) / period;
  return std::max(counted, static_cast<long>(due));
}

DWORD WINAPI HardwareClock::timerThread(void* parameter) {
  const TimerRun& run = *static_cast<TimerRun*>(parameter);
  for (LONGLONG next = 1;;) {
    if (!run.waitUntil(run.start + next * run.periodTicks)) return 0;
    // A thread held off the processor finds several halves due: the hardware finished each at
    // its time, so all of them are finished now, as a crystal would have them.
    const LONGLONG reached = std::max(next, (performanceCounter() - run.start) / run.periodTicks);
    if (!run.clock->finishScheduledHalves(static_cast<long>(reached))) return 0;
    next = reached + 1;
  }
}

bool HardwareClock::finishScheduledHalves(long reached) {
  std::lock_guard<SrwLock> lock(lock_);
  const bool goesOn = finishScheduledHalvesLocked(reached);
  // Fallen silent: no half is due any more.
  if (!goesOn) clockRunning_.store(false, std::memory_order_release);
  return goesOn;
}

bool HardwareClock::finishScheduledHalvesLocked(long reached) {
  if (!events_[0]) return false;
  while (halvesDue_ < reached) {
    ++halvesDue_;
    halvesByClock_.store(halvesDue_, std::memory_order_release);
    if (heldForBurstLocked()) continue;
    const long pending = halvesDue_ - halvesFinished_;
    if (pending > 1) ++bursts_;
    // Of halves that a late pass finds due, only the latest two are signalled, one on each
    // event: the earlier signals would merge into them, and each signal is a call into the
    // system, which on a busy machine may cost the thread its processor. A burst signals all.
    // So are the two before the clock falls silent, the latest it ever signals.
    const bool signalled =
        pending > 1 || reached - halvesDue_ < 2 || halvesBeforeSilenceLocked() <= 2;
    for (long i = 0; i < pending; ++i) {
      if (!signalScheduledHalfLocked(signalled)) return false;
    }
  }
  return true;
}

// Halves still to finish, this one included, before the clock falls silent on its own (a
// hardware stop, a stall or a vanish after their halves); LONG_MAX when it never does.
long HardwareClock::halvesBeforeSilenceLocked() const {
  long before = LONG_MAX;
  for (long limit : {stopAfterHalves_, stallAfterHalves_, vanishAfterHalves_}) {
    if (limit > 0) before = std::min(before, limit - halvesFinished_);
  }
  return before;
}

// The halves-1 halves before every burstEvery_-th wait for it.
bool HardwareClock::heldForBurstLocked() const {
  if (burstEvery_ <= 0 || burstHalves_ < 2) return false;
  // With burstEvery_ 8 and burstHalves_ 3, halves 6 and 7 are 2 and 1 away and are held; half 8
  // gives 8 and passes, and 8 due less 5 finished makes three signals.
  const long beforeBurst = burstEvery_ - halvesDue_ % burstEvery_;
  return beforeBurst != burstEvery_ && beforeBurst < burstHalves_;
}

bool HardwareClock::signalScheduledHalfLocked(bool signalled) {
  ++halvesFinished_;
  const bool vanishes = vanishAfterHalves_ > 0 && halvesFinished_ >= vanishAfterHalves_;
  // Gone before its last half is signalled, so that whoever sees that half finds it gone.
  if (vanishes) kernel_.markVanished(returnAfterMs_);
  const bool stops = stopAfterHalves_ > 0 && halvesFinished_ >= stopAfterHalves_;
  const bool stalls = stallAfterHalves_ > 0 && halvesFinished_ >= stallAfterHalves_;
  // The last half before the clock falls silent is always signalled.
  signalLocked(nextHalf_, signalled || vanishes || stops || stalls);
  nextHalf_ ^= 1;
  if (vanishes) {
    dropEventsLocked();
    return false;
  }
  if (stops) {
    signalLocked(2);
    return false;
  }
  if (stalls) {
    hangLocked(returnAfterMs_);
    return false;
  }
  return true;
}

bool HardwareClock::hungLocked() const { return hung_ && !counterReached(hungUntilQpc_); }

void HardwareClock::hangLocked(long returnAfterMs) {
  hung_ = true;
  hungUntilQpc_ = counterAfterMs(returnAfterMs);
}

void HardwareClock::signalLocked(int index, bool setEvent) {
  if (index < 2 && loopback_) loopBackLocked(index);
  const uint64_t number = index < 2 ? halvesSignalled_++ : halvesSignalled_;
  if (!setEvent) {
    // Merged into the next signal of its event: counted, numbered, not stamped.
    ++signalsSent_[index];
    return;
  }
  auto stampAndSignal = [&](const UniqueEvent& event, std::atomic<int64_t>& qpc,
                            std::atomic<uint64_t>& stampNumber) {
    stampNumber.store(number, std::memory_order_release);
    qpc.store(performanceCounter(), std::memory_order_release);
    SetEvent(event.get());
  };
  const bool tapped = tapEvents_[index].valid();
  const bool tapFirst = tapped && (number & 1) != 0;
  if (tapFirst) stampAndSignal(tapEvents_[index], tapSignalQpc_[index], tapSignalNumber_[index]);
  stampAndSignal(events_[index], signalQpc_[index], signalNumber_[index]);
  if (tapped && !tapFirst) {
    stampAndSignal(tapEvents_[index], tapSignalQpc_[index], tapSignalNumber_[index]);
  }
  ++signalsSent_[index];
}

void HardwareClock::prepareLoopbackLocked(long frames, uint32_t rate, uint32_t channels) {
  loopbackFrames_ = frames;
  loopbackChannels_ = channels;
  delayFrames_ = converterDelayAt(rate).total();
  // One ring of delayFrames_ samples per channel, laid end to end and filled with silence.
  delayLine_.assign(size_t{channels} * delayFrames_, 0);
  delayPosition_ = 0;
}

// For each channel, the half's input is what left the delay line while the half's output went
// into it: the samples played delayFrames_ earlier, and those of this half for later halves.
void HardwareClock::loopBackLocked(int half) {
  const SharedMemoryAreas& areas = SharedMemoryAreas::instance();
  const uint32_t frames = static_cast<uint32_t>(loopbackFrames_);
  for (uint32_t channel = 0; channel < loopbackChannels_; ++channel) {
    const size_t offset = bufferHalfOffset(channel, frames, static_cast<uint32_t>(half));
    uint8_t* input = areas.area(true) + offset;
    const uint8_t* output = areas.area(false) + offset;
    if (delayFrames_ == 0) {
      memcpy(input, output, halfBytes(frames));
      continue;
    }
    uint8_t* line = reinterpret_cast<uint8_t*>(delayLine_.data() + size_t{channel} * delayFrames_);
    // Each channel starts from the same position; the shared one moves on after the loop, once all
    // channels have passed the same number of frames.
    uint32_t position = delayPosition_;
    for (uint32_t done = 0; done < frames;) {
      // Limited by the ring's end. With 256 frames, a delay of 240 and position 0, the runs are
      // 240 and 16, and the second reads back the first 16 samples of this same half.
      const uint32_t run = std::min(frames - done, delayFrames_ - position);
      // The ring must be read before the next copy overwrites the same stretch, or the delay would
      // be lost.
      memcpy(input + halfBytes(done), line + halfBytes(position), halfBytes(run));
      memcpy(line + halfBytes(position), output + halfBytes(done), halfBytes(run));
      done += run;
      position = (position + run) % delayFrames_;
    }
  }
  if (delayFrames_ > 0) delayPosition_ = (delayPosition_ + frames) % delayFrames_;
}

}  // namespace sim
