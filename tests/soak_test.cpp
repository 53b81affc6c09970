// The driver under abuse: randomized hosts on two threads over a failing device and a
// misbehaving panel, and long create-stream-release and hardware-stop cycles; afterwards the
// process holds exactly the handles and threads it held before, the simulated kernel driver no
// device handle, and the DLL may unload.
//
// In CI the suite runs a fixed list of seeds with small counts. scripts/soak.sh runs the same
// tests for a chosen time through the environment:
//   QUORVEX_SOAK_SECONDS  how long the randomized runs go on, seed after seed (default: CI list)
//   QUORVEX_SOAK_SEED     the first seed (default: the CI list, or the clock in a timed run)
//   QUORVEX_SOAK_CYCLES   cycles of each cycle test (default 1000)
//   QUORVEX_SOAK_THREADS  host threads of the randomized runs (default 2; 1 repeats exactly)
//   QUORVEX_SOAK_FAULTS   0 turns the fault injector off (default 1)
// A fault prints its seed; QUORVEX_SOAK_SEED=<seed> with QUORVEX_SOAK_SECONDS=1 repeats that run.
// While the suite runs, a line of progress (time, operations, faults injected) comes every 10 s
// on a console and every minute into a pipe or a file.
//
// What two host threads may meet. The driver takes no locks, and a host may call it from two
// threads at once, so some combinations have no single right answer: start on one thread and
// stop on the other (is the stream running afterwards?), two createBuffers with different sizes
// (which size wins?), createBuffers while streaming (the position then grows by the new size),
// a second start without stop. For those the suite asks only what must hold in every
// interleaving: no crash, no result outside the operation's set, no switch outside every
// start..stop span, no switch of a half the hardware never signalled, no callback after the
// release, and nothing leaked. The exact sequence rules (halves alternate, the position grows
// by exactly the buffer size, the callback kind follows the host's time-info answer, the first
// switch reports one buffer size) are checked wherever no such call overlapped the switches,
// which is most of the time, and always in the single-threaded cycle tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/handles.h"
#include "device/device_link.h"
#include "device/device_requests.h"
#include "device/kernel_seam.h"
#include "sim/hardware_clock.h"
#include "sim/simulated_kernel_driver.h"
#include "soak/cycle_host.h"
#include "soak/progress.h"
#include "soak/resource_counts.h"
#include "soak/run_guard.h"
#include "soak/soak_run.h"
#include "soak/stream_monitor.h"
#include "support/driver_fixture.h"

namespace {

constexpr DWORD kHangLimitMs = 20000;
constexpr DWORD kSettleMs = 3000;
const uint32_t kCiSeeds[] = {1, 2, 3};
constexpr uint32_t kDefaultCycles = 1000;
// Small buffers keep a cycle short: 64 frames at 48 kHz are 1.3 ms a half.
const long kCycleFrames[] = {64, 32, 128};

uint32_t environmentNumber(const char* name, uint32_t fallback) {
  const char* text = getenv(name);
  return text && *text ? static_cast<uint32_t>(strtoul(text, nullptr, 10)) : fallback;
}

// The device driver's discovery prints two lines to the standard output stream for every
// device operation; a soak run makes hundreds of thousands. They go to NUL while it runs.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    saved_ = _dup(1);
    int nul = _open("NUL", _O_WRONLY);
    _dup2(nul, 1);
    _close(nul);
  }
  ~QuietStdout() {
    fflush(stdout);
    _dup2(saved_, 1);
    _close(saved_);
  }

 private:
  int saved_;
};

// Everything a run leaves behind: what the process holds against what it held before. The
// simulated kernel driver keeps duplicates of the events it was given and objects of its own
// clock; a real kernel driver's references are no handles of the host process. So the check
// first asks that the driver took its events back from the kernel driver, then lets the
// simulated one drop what it holds, and then counts.
class LeakCheck {
 public:
  LeakCheck() : before_(quiesceAndCount()) {}
  void expectNothingLeft(uint32_t seed) const {
    EXPECT_FALSE(sim::HardwareClock::instance().holdsEvents())
        << "seed " << seed << ": the kernel driver still holds the driver's events";
    ResourceCounts after = quiesceAndCount();
    if (!after.sameCounts(before_)) after = countResourcesSettled(before_, kSettleMs);
    EXPECT_TRUE(after.sameCounts(before_))
        << "seed " << seed << ": " << describeDifference(before_, after);
    EXPECT_EQ(DllCanUnloadNow(), S_OK) << "seed " << seed;
  }

 private:
  static ResourceCounts quiesceAndCount() {
    sim::SimulatedKernelDriver::instance().reset();
    return countResources();
  }

  ResourceCounts before_;
};

class SoakTest : public ::testing::Test {
 protected:
  // Loads what the first use of each path loads once per process (the trace's exception path,
  // winmm, avrt, the pipe machinery, the simulated device's areas and clock), so that the
  // counts taken afterwards see only what the driver holds.
  static void SetUpTestSuite() {
    progress_ = new ProgressReporter(_dup(1), ProgressReporter::intervalFor(1));
    ViolationLog log(0);
    RunGuard guard(0, kHangLimitMs);
    QuietStdout quiet;
    SoakSettings settings;
    settings.episodes = 1;
    settings.stepsPerThread = 150;
    settings.episodeTimeMs = 1000;
    runSoak(settings, log, guard);
    EXPECT_EQ(log.count(), 0) << "warming up: " << log.report();
  }
  static void TearDownTestSuite() {
    delete progress_;
    progress_ = nullptr;
  }

  // A line of progress while the suite runs: a long soak would otherwise say nothing for
  // minutes between its seeds and during its cycles.
  static ProgressReporter* progress_;
};

ProgressReporter* SoakTest::progress_ = nullptr;

void report(const char* what, uint32_t seed, const SoakFigures& figures) {
  printf("[ soak ] %s, seed %u: %s\n", what, static_cast<unsigned>(seed),
         figures.summary().c_str());
  fflush(stdout);
}

TEST_F(SoakTest, RandomHostsOverAFailingDeviceBreakNothingAndLeakNothing) {
  const uint32_t seconds = environmentNumber("QUORVEX_SOAK_SECONDS", 0);
  std::vector<uint32_t> seeds(std::begin(kCiSeeds), std::end(kCiSeeds));
  uint32_t firstSeed = environmentNumber("QUORVEX_SOAK_SEED", seconds ? GetTickCount() : 0);
  if (firstSeed != 0) seeds = {firstSeed};

  SoakSettings settings;
  settings.episodes = 2;
  settings.stepsPerThread = 300;
  settings.episodeTimeMs = 2500;
  settings.hostThreads = static_cast<int>(environmentNumber("QUORVEX_SOAK_THREADS", 2));
  settings.injectFaults = environmentNumber("QUORVEX_SOAK_FAULTS", 1) != 0;
  if (seconds) {
    settings.episodes = 10;
    settings.stepsPerThread = 3000;
    settings.episodeTimeMs = 20000;
  }

  soak_progress::setPhase("random hosts");
  SoakFigures total;
  const ULONGLONG deadline = GetTickCount64() + seconds * 1000ull;
  for (size_t i = 0;; ++i) {
    const uint32_t seed = i < seeds.size() ? seeds[i] : seeds.back() + static_cast<uint32_t>(i);
    if (i >= seeds.size() && GetTickCount64() >= deadline) break;
    printf("[ soak ] seed %u\n", static_cast<unsigned>(seed));
    fflush(stdout);
    ViolationLog log(seed);
    settings.seed = seed;
    SoakFigures figures;
    {
      RunGuard guard(seed, kHangLimitMs);
      LeakCheck leaks;
      {
        QuietStdout quiet;
        figures = runSoak(settings, log, guard);
      }
      leaks.expectNothingLeft(seed);
    }
    EXPECT_EQ(log.count(), 0) << log.report();
    report("random hosts", seed, figures);
    total.add(figures);
    if (HasFailure()) break;
  }
  report("random hosts, all seeds", seeds.front(), total);
}

// Holds a driver object for a cycle: created through the class factory, released with the
// stream monitor told that the release stops the stream, and the DLL asked whether it may go.
class CycleObject {
 public:
  explicit CycleObject(ViolationLog& log) : log_(log), driver_(createDriverObject()) {
    if (driver_) StreamMonitor::instance().beginEpisode(driver_, &log_);
  }
  ~CycleObject() {
    if (!driver_) return;
    StreamMonitor& monitor = StreamMonitor::instance();
    StreamMonitor::CallToken token = monitor.stopEntered();
    ULONG remaining = driver_->Release();
    monitor.stopReturned(token);
    monitor.endEpisode();
    if (remaining != 0) log_.addf("the final Release left %lu references", remaining);
    if (DllCanUnloadNow() != S_OK) log_.add("DllCanUnloadNow is not S_OK after the final Release");
  }
  IASIO* get() const { return driver_; }

 private:
  ViolationLog& log_;
  IASIO* driver_;
};

void expectResult(ViolationLog& log, const char* call, uint32_t cycle, long result, long expected) {
  soak_progress::countOperation();
  if (result != expected)
    log.addf("cycle %u: %s gave %ld, expected %ld", cycle, call, result, expected);
}

TEST_F(SoakTest, CreateInitStreamStopDisposeReleaseCyclesLeakNothing) {
  const uint32_t cycles = environmentNumber("QUORVEX_SOAK_CYCLES", kDefaultCycles);
  soak_progress::setPhase("create-stream-release cycles");
  ViolationLog log(0);
  const StreamFigures before = StreamMonitor::instance().figures();
  const DWORD begin = GetTickCount();
  {
    RunGuard guard(0, kHangLimitMs);
    LeakCheck leaks;
    {
      QuietStdout quiet;
      for (uint32_t cycle = 0; cycle < cycles && log.count() == 0; ++cycle) {
        guard.enter(0, "a create-stream-release cycle");
        CycleObject object(log);
        ASSERT_NE(object.get(), nullptr);
        CycleHost host(object.get(), log);
        expectResult(log, "init", cycle, object.get()->init(nullptr), ASIOTrue);
        if (!host.createBuffers(kCycleFrames[cycle % 3], cycle % 2 == 1)) break;
        expectResult(log, "start", cycle, host.start(), ASE_OK);
        if (!host.waitForSwitches(2, 2000)) {
          log.addf("cycle %u: %llu buffer switches within 2 s of start", cycle,
                   static_cast<unsigned long long>(host.switchesSinceStart()));
        }
        host.scribble();
        expectResult(log, "stop", cycle, host.stop(), ASE_OK);
        expectResult(log, "disposeBuffers", cycle, host.disposeBuffers(), ASE_OK);
        guard.leave(0);
      }
    }
    leaks.expectNothingLeft(0);
  }
  EXPECT_EQ(log.count(), 0) << log.report();
  const StreamFigures after = StreamMonitor::instance().figures();
  printf("[ soak ] %u create-stream-release cycles in %.1f s, %llu buffer switches\n", cycles,
         (GetTickCount() - begin) / 1000.0,
         static_cast<unsigned long long>(after.switches - before.switches));
}

TEST_F(SoakTest, HardwareStopsWithTheHostRestartingOnEachResetRequest) {
  const uint32_t stops = environmentNumber("QUORVEX_SOAK_CYCLES", kDefaultCycles);
  soak_progress::setPhase("hardware-stop cycles");
  sim::HardwareClock& clock = sim::HardwareClock::instance();
  ViolationLog log(0);
  const StreamFigures before = StreamMonitor::instance().figures();
  const DWORD begin = GetTickCount();
  {
    RunGuard guard(0, kHangLimitMs);
    LeakCheck leaks;
    {
      QuietStdout quiet;
      CycleObject object(log);
      ASSERT_NE(object.get(), nullptr);
      CycleHost host(object.get(), log);
      expectResult(log, "init", 0, object.get()->init(nullptr), ASIOTrue);
      host.createBuffers(kCycleFrames[0], false);
      for (uint32_t stop = 0; stop < stops && log.count() == 0; ++stop) {
        guard.enter(0, "a hardware-stop cycle");
        // Every other stop comes after a few halves of its own accord; the others on request,
        // once the stream runs.
        const bool onRequest = stop % 2 == 1;
        clock.setStopAfterHalves(onRequest ? 0 : 2 + stop % 5);
        expectResult(log, "start", stop, host.start(), ASE_OK);
        if (onRequest) {
          if (!host.waitForSwitches(1, 2000)) log.addf("cycle %u: no buffer switch", stop);
          clock.signalEvent(2);
        }
        if (!host.waitForResetRequest(3000)) {
          log.addf("cycle %u: no reset request within 3 s of the hardware stop", stop);
          break;
        }
        // The hardware stop took the callbacks: a start before createBuffers finds none.
        if (stop % 10 == 0)
          expectResult(log, "start after the reset", stop, host.start(), ASE_NotPresent);
        expectResult(log, "stop", stop, host.stop(), ASE_OK);
        expectResult(log, "disposeBuffers", stop, host.disposeBuffers(), ASE_OK);
        host.createBuffers(kCycleFrames[stop % 3], stop % 4 < 2);
        guard.leave(0);
      }
      clock.setStopAfterHalves(0);
      expectResult(log, "the last stop", stops, host.stop(), ASE_OK);
    }
    leaks.expectNothingLeft(0);
  }
  EXPECT_EQ(log.count(), 0) << log.report();
  const StreamFigures after = StreamMonitor::instance().figures();
  EXPECT_EQ(after.hardwareResets - before.hardwareResets, stops);
  printf("[ soak ] %u hardware stops in %.1f s, %llu buffer switches\n", stops,
         (GetTickCount() - begin) / 1000.0,
         static_cast<unsigned long long>(after.switches - before.switches));
}

// The monitor's rules can fail: each case feeds it, from a thread of its own as a driver's
// thread would, one thing a correct driver never does, and finds the fault named.
struct MonitorCase {
  const char* name;
  std::function<void(StreamMonitor&, ASIOCallbacks*)> host;    // on the test's thread
  std::function<void(StreamMonitor&, ASIOCallbacks*)> driver;  // on a thread of the driver's
  const char* expectedFault;  // none: the case is one a correct driver may do
};

ASIOTime timeRecordAt(unsigned long position) {
  ASIOTime record = {};
  record.timeInfo.samplePosition.lo = position;
  record.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
  return record;
}

void startStreamWithTimeInfo(StreamMonitor& monitor, ASIOCallbacks* callbacks) {
  StreamMonitor::CallToken create = monitor.createBuffersEntered(true);
  callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr);
  monitor.createBuffersReturned(create, 256, ASE_OK);
  StreamMonitor::CallToken start = monitor.startEntered();
  monitor.startReturned(start, ASE_OK);
}

void switchesAt(ASIOCallbacks* callbacks,
                std::initializer_list<std::pair<long, unsigned long>> switches) {
  for (auto [half, position] : switches) {
    ASIOTime record = timeRecordAt(position);
    callbacks->bufferSwitchTimeInfo(&record, half, ASIOTrue);
  }
}

void disposeOfTheBuffers(StreamMonitor& monitor, ASIOCallbacks* callbacks) {
  startStreamWithTimeInfo(monitor, callbacks);
  monitor.disposeBuffersReturned(monitor.disposeBuffersEntered());
}

const MonitorCase kMonitorCases[] = {
    {"a switch before any start", [](StreamMonitor&, ASIOCallbacks*) {},
     [](StreamMonitor&, ASIOCallbacks* callbacks) {
       switchesAt(callbacks, {{0, 256}});
     },
     "outside any start..stop"},
    {"a position that grows by another amount", startStreamWithTimeInfo,
     [](StreamMonitor&, ASIOCallbacks* callbacks) {
       switchesAt(callbacks, {{0, 256}, {1, 600}});
     },
     "grew from 256 to 600"},
    {"a half twice", startStreamWithTimeInfo,
     [](StreamMonitor&, ASIOCallbacks* callbacks) {
       switchesAt(callbacks, {{0, 256}, {0, 512}});
     },
     "the halves do not alternate"},
    {"a half the hardware never signalled", startStreamWithTimeInfo,
     [](StreamMonitor&, ASIOCallbacks* callbacks) {
       switchesAt(callbacks, {{1, 256}});
     },
     "but the hardware signalled it 0 times"},
    {"a switch after the release",
     [](StreamMonitor& monitor, ASIOCallbacks* callbacks) {
       startStreamWithTimeInfo(monitor, callbacks);
       monitor.endEpisode();
     },
     [](StreamMonitor&, ASIOCallbacks* callbacks) {
       switchesAt(callbacks, {{0, 256}});
     },
     "after the driver object was released"},
    {"a reset request that nothing caused", [](StreamMonitor&, ASIOCallbacks*) {},
     [](StreamMonitor&, ASIOCallbacks* callbacks) {
       callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
     },
     "but only 0 hardware stops and 0 panel connections"},
    {"the time-info question outside createBuffers", [](StreamMonitor&, ASIOCallbacks*) {},
     [](StreamMonitor&, ASIOCallbacks* callbacks) {
       callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr);
     },
     "outside the host's createBuffers"},
    {"sampleRateDidChange outside setSampleRate", [](StreamMonitor&, ASIOCallbacks*) {},
     [](StreamMonitor&, ASIOCallbacks* callbacks) { callbacks->sampleRateDidChange(48000.0); },
     "outside the host's own setSampleRate"},
    {"a panel's reset request to disposed callbacks",
     [](StreamMonitor& monitor, ASIOCallbacks* callbacks) {
       disposeOfTheBuffers(monitor, callbacks);
       monitor.panelConnectionMade();
     },
     [](StreamMonitor&, ASIOCallbacks* callbacks) {
       callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
     },
     "from the pipe thread although the driver held no callbacks"},
    {"a start with the buffers disposed",
     [](StreamMonitor& monitor, ASIOCallbacks* callbacks) {
       disposeOfTheBuffers(monitor, callbacks);
       monitor.startReturned(monitor.startEntered(), ASE_OK);
     },
     [](StreamMonitor&, ASIOCallbacks*) {}, "ASE_NotPresent expected"},
    {"sampleRateDidChange to disposed callbacks",
     [](StreamMonitor& monitor, ASIOCallbacks* callbacks) {
       disposeOfTheBuffers(monitor, callbacks);
       monitor.setSampleRateEntered();
       callbacks->sampleRateDidChange(48000.0);
       monitor.setSampleRateReturned();
     },
     [](StreamMonitor&, ASIOCallbacks*) {}, "had taken the callbacks before setSampleRate"},
    {"a stream silenced by a call that must leave it alone", startStreamWithTimeInfo,
     [](StreamMonitor& monitor, ASIOCallbacks* callbacks) {
       switchesAt(callbacks, {{0, 256}});
       const StreamMonitor::Progress before = monitor.progress();
       monitor.expectStreamGoesOn(before, monitor.progress(), "a second object's probe");
     },
     "a second object's probe: the stream went silent"},
};

// The faults the monitor names in one case, one per line.
std::string faultsOf(const MonitorCase& entry) {
  StreamMonitor& monitor = StreamMonitor::instance();
  ViolationLog log(0, false);
  monitor.beginEpisode(nullptr, &log);
  std::thread hostThread([&] {
    StreamMonitor::HostThreadScope hostThread;
    entry.host(monitor, monitor.callbacks());
  });
  hostThread.join();
  std::thread driverThread([&] { entry.driver(monitor, monitor.callbacks()); });
  driverThread.join();
  monitor.endEpisode();
  std::string all;
  for (const std::string& message : log.messages()) all += message + "\n";
  return all;
}

TEST(StreamMonitorTest, NamesEachThingACorrectDriverNeverDoes) {
  for (const MonitorCase& entry : kMonitorCases) {
    const std::string faults = faultsOf(entry);
    EXPECT_NE(faults.find(entry.expectedFault), std::string::npos)
        << entry.name << ": expected a fault with \"" << entry.expectedFault << "\", got:\n"
        << faults;
  }
}

// The simulated hardware holding events of the test's own, so that it signals halves and stops
// the monitor counts, with no stream behind them.
class SignallingHardware {
 public:
  SignallingHardware()
      : device_(kernel::createFile(sim::SimulatedKernelDriver::defaultPath().c_str(),
                                   GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr,
                                   OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL,
                                   nullptr)) {
    for (UniqueEvent& event : events_) event.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    const HANDLE handles[3] = {events_[0].get(), events_[1].get(), events_[2].get()};
    registered_ = device_.valid() && requestRegisterEvents(device_.get(), handles);
  }
  ~SignallingHardware() {
    if (registered_) requestClearEvents(device_.get());
  }
  SignallingHardware(const SignallingHardware&) = delete;
  SignallingHardware& operator=(const SignallingHardware&) = delete;

  bool signal(int index) {
    return registered_ && sim::HardwareClock::instance().signalEvent(index);
  }

 private:
  UniqueHandle<KernelDeviceTraits> device_;
  UniqueEvent events_[3];
  bool registered_ = false;
};

// What a correct driver may do, fed to the monitor the same way: it names no fault.
TEST(StreamMonitorTest, NamesNoFaultInWhatACorrectDriverMayDo) {
  SignallingHardware hardware;
  ASSERT_TRUE(hardware.signal(0)) << "the simulated hardware took no events of the test's";
  const MonitorCase cases[] = {
      // A stop that entered while a start was in flight may end the stream that start began;
      // the start still answers ASE_OK, and the silence after it is the stop's doing.
      {"a start whose stream a stop beside it ended",
       [&](StreamMonitor& monitor, ASIOCallbacks* callbacks) {
         startStreamWithTimeInfo(monitor, callbacks);
         hardware.signal(0);
       },
       [](StreamMonitor& monitor, ASIOCallbacks* callbacks) {
         switchesAt(callbacks, {{0, 256}});
         const StreamMonitor::CallToken start = monitor.startEntered();
         monitor.stopReturned(monitor.stopEntered());
         monitor.startReturned(start, ASE_OK);
         const StreamMonitor::Progress before = monitor.progress();
         monitor.expectStreamGoesOn(before, monitor.progress(), "a second object's probe");
       },
       nullptr},
      // The hardware stop's handler takes the callbacks after the hardware stopped and asks
      // for the reset after it has stopped the stream; a createBuffers meanwhile gives the
      // driver new callbacks, which a panel's reset request then reaches.
      {"a panel's reset request to callbacks given after a hardware stop",
       [&](StreamMonitor& monitor, ASIOCallbacks* callbacks) {
         startStreamWithTimeInfo(monitor, callbacks);
         hardware.signal(0);
         hardware.signal(2);
         StreamMonitor::CallToken create = monitor.createBuffersEntered(true);
         callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr);
         monitor.createBuffersReturned(create, 256, ASE_OK);
         monitor.panelConnectionMade();
       },
       [](StreamMonitor&, ASIOCallbacks* callbacks) {
         switchesAt(callbacks, {{0, 256}});
         callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
         std::thread pipeThread(
             [&] { callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr); });
         pipeThread.join();
       },
       nullptr},
  };
  for (const MonitorCase& entry : cases) EXPECT_EQ(faultsOf(entry), "") << entry.name;
}

}  // namespace

// The reporter prints what the hosts and the injector counted, at its interval, into the
// descriptor it was given (a pipe here, as when the soak's output is piped), and ends at once.
TEST(SoakProgressTest, PrintsTheCountsAtItsIntervalAndEndsAtOnce) {
  int ends[2];
  ASSERT_EQ(_pipe(ends, 1 << 16, _O_BINARY), 0);
  EXPECT_EQ(ProgressReporter::intervalFor(ends[1]), 60000u) << "a pipe is no console";
  soak_progress::setPhase("the progress test");
  ULONGLONG ended;
  {
    ProgressReporter reporter(ends[1], 50);
    for (int i = 0; i < 3; ++i) soak_progress::countOperation();
    soak_progress::countFault();
    Sleep(500);
    ProgressReporter* waiting = new ProgressReporter(_dup(ends[1]), 60000);
    const ULONGLONG ending = GetTickCount64();
    delete waiting;  // it waits a minute between lines, but ends when told
    ended = GetTickCount64() - ending;
  }
  EXPECT_LT(ended, 1000u);
  char text[1 << 14] = {};
  const int length = _read(ends[0], text, sizeof text - 1);
  _close(ends[0]);
  ASSERT_GT(length, 0);
  const std::string lines(text, static_cast<size_t>(length));
  // At 50 ms, 500 ms give about ten lines (a busy machine may hold the thread off for some); the
  // last names at least the counts above.
  size_t count = 0;
  for (size_t at = lines.find("[ soak ] progress: "); at != std::string::npos;
       at = lines.find("[ soak ] progress: ", at + 1)) {
    ++count;
  }
  EXPECT_GE(count, 2u) << lines;
  unsigned long long operations = 0, faults = 0;
  const size_t last = lines.rfind("[ soak ] progress: ");
  ASSERT_NE(last, std::string::npos) << lines;
  ASSERT_EQ(sscanf(lines.c_str() + last, "[ soak ] progress: %*f s, %llu operations, %llu faults",
                   &operations, &faults),
            2)
      << lines;
  EXPECT_GE(operations, 3u) << lines;
  EXPECT_GE(faults, 1u) << lines;
  EXPECT_NE(lines.find("; the progress test"), std::string::npos) << lines;
}
