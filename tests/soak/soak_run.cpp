#include "soak/soak_run.h"

#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "sim/hardware_clock.h"
#include "soak/random_host.h"
#include "support/panel_peers.h"
#include "support/driver_fixture.h"

namespace {

StreamFigures difference(const StreamFigures& after, const StreamFigures& before) {
  StreamFigures figures;
  figures.switches = after.switches - before.switches;
  figures.timeInfoSwitches = after.timeInfoSwitches - before.timeInfoSwitches;
  figures.checkedSequences = after.checkedSequences - before.checkedSequences;
  figures.lostHalves = after.lostHalves - before.lostHalves;
  figures.hardwareResets = after.hardwareResets - before.hardwareResets;
  figures.otherResets = after.otherResets - before.otherResets;
  figures.stallResets = after.stallResets - before.stallResets;
  figures.sampleRateChanges = after.sampleRateChanges - before.sampleRateChanges;
  figures.timeInfoQuestions = after.timeInfoQuestions - before.timeInfoQuestions;
  return figures;
}

// Answers reset requests inside them, on the driver's thread, with a host of their own for each
// source. A request that finds its host still inside the previous one is left to the host
// threads.
class ResetAnswerer {
 public:
  ResetAnswerer(IASIO* driver, SeededRandom& seeds, ViolationLog& log, RunGuard& guard)
      : hosts_{RandomHost(driver, kHardwareResetSlot, seeds.derive(), log, guard),
               RandomHost(driver, kPanelResetSlot, seeds.derive(), log, guard)} {}

  bool answer(StreamMonitor::ResetSource source) {
    const int index = source == StreamMonitor::ResetSource::hardwareStop ? 0 : 1;
    if (busy_[index].exchange(true)) return false;
    // Marked busy before it looks, so that close either sees it busy or it sees the close.
    const bool answered = !closed_ && hosts_[index].answerResetInside();
    busy_[index] = false;
    return answered;
  }

  // Answers no more requests, and returns once none is being answered: a host does not release
  // the driver while one of its threads may still call it.
  void close() {
    closed_ = true;
    while (busy_[0] || busy_[1]) Sleep(1);
  }

  uint64_t operations() const { return hosts_[0].operations() + hosts_[1].operations(); }

 private:
  RandomHost hosts_[2];
  std::atomic<bool> busy_[2] = {};
  std::atomic<bool> closed_{false};
};

// A thread that released the object on its way out has only its last steps to take.
constexpr DWORD kReleasingThreadEndMs = 5000;

// How the host lets go of the driver object at the end of an episode.
enum class Ending { onMainThread, insidePanelReset, insideHardwareReset };

// The host's last reference goes on whichever thread takes it first: the destructor stops
// streaming and waits for the driver's threads.
class FinalRelease {
 public:
  FinalRelease(IASIO* driver, ViolationLog& log, RunGuard& guard)
      : driver_(driver), log_(log), guard_(guard) {}

  // On the driver's own thread (inside a reset request) the thread is remembered, so that the
  // host can wait for its end before it asks whether the DLL may unload.
  bool release(bool onDriverThread = false) {
    IASIO* driver = driver_.exchange(nullptr);
    if (!driver) return false;
    if (onDriverThread) driverThread_.reset(OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId()));
    StreamMonitor& monitor = StreamMonitor::instance();
    StreamMonitor::CallToken token = monitor.stopEntered();
    guard_.enter(kReleaseSlot, "the final Release");
    ULONG remaining = driver->Release();
    guard_.leave(kReleaseSlot);
    monitor.stopReturned(token);
    monitor.endEpisode();
    if (remaining != 0) log_.addf("the final Release left %lu references", remaining);
    SetEvent(released_.get());
    return true;
  }

  // True once the release has happened, waiting up to timeoutMs for it.
  bool waitForRelease(DWORD timeoutMs) const {
    return WaitForSingleObject(released_.get(), timeoutMs) == WAIT_OBJECT_0;
  }

  // Waits up to timeoutMs for the driver's thread that released the object to end; true when it
  // has, or when the release was made on a host thread.
  bool waitForReleasingThread(DWORD timeoutMs) const {
    return !driverThread_ || WaitForSingleObject(driverThread_.get(), timeoutMs) == WAIT_OBJECT_0;
  }

 private:
  std::atomic<IASIO*> driver_;
  ViolationLog& log_;
  RunGuard& guard_;
  UniqueEvent released_{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  UniqueThread driverThread_;
};

// Streams once more and lets the reset request of the chosen kind release the driver on the
// driver's own thread; the caller releases it if no such request came.
void releaseInsideResetRequest(Ending ending, RandomHost& host, FinalRelease& release) {
  constexpr DWORD kEndingWaitMs = 5000;
  constexpr DWORD kFirstSwitchWaitMs = 2000;
  StreamMonitor& monitor = StreamMonitor::instance();
  const StreamMonitor::ResetSource wanted = ending == Ending::insidePanelReset
                                                ? StreamMonitor::ResetSource::panel
                                                : StreamMonitor::ResetSource::hardwareStop;
  monitor.setResetResponder([&release, wanted](StreamMonitor::ResetSource source) {
    return source == wanted && release.release(true);
  });
  StreamMonitor::HostThreadScope hostThread;
  if (host.streamForTheEnd()) {
    if (ending == Ending::insidePanelReset) {
      // Counted first: the driver may ask for the reset before connect returns.
      monitor.panelConnectionMade();
      PanelClient panel;
      if (panel.connect(kEndingWaitMs)) release.waitForRelease(kEndingWaitMs);
    } else {
      // The monitor knows the audio thread by a switch it delivered.
      const uint64_t switches = monitor.switchCount();
      const ULONGLONG deadline = GetTickCount64() + kFirstSwitchWaitMs;
      while (monitor.switchCount() == switches && GetTickCount64() < deadline) Sleep(1);
      if (sim::HardwareClock::instance().signalEvent(2)) release.waitForRelease(kEndingWaitMs);
    }
  }
  monitor.setResetResponder(nullptr);
}

void runEpisode(const SoakSettings& settings,
                SeededRandom& seeds,
                ViolationLog& log,
                RunGuard& guard,
                SoakFigures& figures) {
  sim::SimulatedKernelDriver& kernel = sim::SimulatedKernelDriver::instance();
  kernel.reset();  // also empties its logs, which would grow over a long run
  StreamMonitor& monitor = StreamMonitor::instance();

  IASIO* driver = createDriverObject();
  if (!driver) {
    log.add("the class factory created no driver object");
    return;
  }
  monitor.beginEpisode(driver, &log);
  FaultInjector injector(seeds.derive(), monitor);
  RandomHost hosts[2] = {RandomHost(driver, 0, seeds.derive(), log, guard),
                         RandomHost(driver, 1, seeds.derive(), log, guard)};
  ResetAnswerer answerer(driver, seeds, log, guard);
  SeededRandom endings(seeds.derive());
  monitor.setResetResponder(
      [&answerer](StreamMonitor::ResetSource source) { return answerer.answer(source); });
  if (settings.injectFaults) injector.start();

  const ULONGLONG deadline = GetTickCount64() + settings.episodeTimeMs;
  auto drive = [&](RandomHost& host) {
    StreamMonitor::HostThreadScope hostThread;
    for (int i = 0; i < settings.stepsPerThread && GetTickCount64() < deadline; ++i) host.step();
  };
  std::thread second;
  if (settings.hostThreads > 1) second = std::thread(drive, std::ref(hosts[1]));
  drive(hosts[0]);
  if (second.joinable()) second.join();

  injector.stopAndRestore();
  monitor.setResetResponder(nullptr);
  answerer.close();
  FinalRelease release(driver, log, guard);
  const Ending ending = static_cast<Ending>(endings.below(3));
  if (ending != Ending::onMainThread) releaseInsideResetRequest(ending, hosts[0], release);
  release.release();
  if (!release.waitForReleasingThread(kReleasingThreadEndMs))
    log.add("the driver's thread that released the object inside a reset request did not end");
  if (DllCanUnloadNow() != S_OK) log.add("DllCanUnloadNow is not S_OK after the final Release");

  figures.operations += hosts[0].operations() + hosts[1].operations() + answerer.operations() + 1;
  figures.faults = injector.figures();
  ++figures.episodes;
}

}  // namespace

void SoakFigures::add(const SoakFigures& other) {
  operations += other.operations;
  episodes += other.episodes;
  for (int i = 0; i < kFaultKindCount; ++i) faults.injected[i] += other.faults.injected[i];
  stream.switches += other.stream.switches;
  stream.timeInfoSwitches += other.stream.timeInfoSwitches;
  stream.checkedSequences += other.stream.checkedSequences;
  stream.lostHalves += other.stream.lostHalves;
  stream.hardwareResets += other.stream.hardwareResets;
  stream.otherResets += other.stream.otherResets;
  stream.stallResets += other.stream.stallResets;
  stream.sampleRateChanges += other.stream.sampleRateChanges;
  stream.timeInfoQuestions += other.stream.timeInfoQuestions;
  elapsedMs += other.elapsedMs;
}

std::string SoakFigures::summary() const {
  char text[1024];
  int length = snprintf(
      text, sizeof(text), "%llu operations in %llu driver objects, %.1f s; %llu faults injected (",
      static_cast<unsigned long long>(operations), static_cast<unsigned long long>(episodes),
      elapsedMs / 1000.0, static_cast<unsigned long long>(faults.total()));
  for (int i = 0; i < kFaultKindCount && length < static_cast<int>(sizeof(text)); ++i) {
    length += snprintf(text + length, sizeof(text) - length, "%s%s %llu", i ? ", " : "",
                       faultKindName(static_cast<FaultKind>(i)),
                       static_cast<unsigned long long>(faults.injected[i]));
  }
  if (length < static_cast<int>(sizeof(text))) {
    snprintf(text + length, sizeof(text) - length,
             "); %llu buffer switches (%llu with time info, %llu checked in sequence, %llu halves "
             "lost to a late audio thread); reset requests: %llu after hardware stops, %llu "
             "after stalls, %llu others",
             static_cast<unsigned long long>(stream.switches),
             static_cast<unsigned long long>(stream.timeInfoSwitches),
             static_cast<unsigned long long>(stream.checkedSequences),
             static_cast<unsigned long long>(stream.lostHalves),
             static_cast<unsigned long long>(stream.hardwareResets),
             static_cast<unsigned long long>(stream.stallResets),
             static_cast<unsigned long long>(stream.otherResets));
  }
  return text;
}

SoakFigures runSoak(const SoakSettings& settings, ViolationLog& log, RunGuard& guard) {
  SoakFigures figures;
  SeededRandom seeds(settings.seed);
  const StreamFigures before = StreamMonitor::instance().figures();
  const DWORD begin = GetTickCount();
  for (int episode = 0; episode < settings.episodes; ++episode) {
    SoakFigures episodeFigures;
    runEpisode(settings, seeds, log, guard, episodeFigures);
    figures.add(episodeFigures);
  }
  figures.stream = difference(StreamMonitor::instance().figures(), before);
  figures.elapsedMs = GetTickCount() - begin;
  return figures;
}
