// The simulated hardware clock, driven through the kernel seam as the driver drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/handles.h"
#include "device/control_codes.h"
#include "device/device_requests.h"
#include "device/kernel_seam.h"
#include "sim/hardware_clock.h"
#include "sim/shared_memory_areas.h"
#include "sim/sim_configuration.h"
#include "sim/simulated_kernel_driver.h"
#include "streaming/stream_control.h"
#include "support/process_census.h"

namespace {

class HardwareClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel.reset();
    StreamControl::instance().setBufferFrames(256);  // 5.33 ms at the simulated 48000 Hz
    for (UniqueEvent& event : events) event.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    device = kernel.createFile(sim::SimulatedKernelDriver::defaultPath().c_str(), 0, 0, 0, 0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    kernel.reset();
    kernel.closeDevice(device);
    StreamControl::instance().setBufferFrames(0);
  }

  bool registerEvents() {
    const HANDLE handles[3] = {events[0].get(), events[1].get(), events[2].get()};
    return requestRegisterEvents(device, handles);
  }

  // Waits for each of the events in turn. A late waiter may find several events set, and a
  // wait-any would report the lowest first; each wait here returns only at or after its signal.
  bool signalledInTurn(const std::vector<int>& indices, DWORD timeoutMs = 1000) {
    for (int index : indices) {
      if (WaitForSingleObject(events[index].get(), timeoutMs) != WAIT_OBJECT_0) return false;
    }
    return true;
  }

  // The indices of the next signalled events, lowest first where several are set; -1 for a
  // wait that timed out.
  std::vector<int> nextSignals(int count, DWORD timeoutMs = 1000) {
    const HANDLE handles[3] = {events[0].get(), events[1].get(), events[2].get()};
    std::vector<int> seen;
    for (int i = 0; i < count; ++i) {
      DWORD result = WaitForMultipleObjects(3, handles, FALSE, timeoutMs);
      seen.push_back(result < WAIT_OBJECT_0 + 3 ? static_cast<int>(result - WAIT_OBJECT_0) : -1);
    }
    return seen;
  }

  // Polls until condition holds; false after timeoutMs.
  static bool waitFor(const std::function<bool()>& condition, DWORD timeoutMs = 5000) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!condition()) {
      if (GetTickCount64() > deadline) return false;
      Sleep(1);
    }
    return true;
  }

  long halvesSent() const { return clock.signalsSent(0) + clock.signalsSent(1); }

  sim::SimulatedKernelDriver& kernel = sim::SimulatedKernelDriver::instance();
  sim::HardwareClock& clock = sim::HardwareClock::instance();
  UniqueEvent events[3];
  HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_F(HardwareClockTest, SignalsEventZeroThenOneOncePerPeriodAfterStart) {
  ASSERT_TRUE(registerEvents());
  EXPECT_EQ(nextSignals(1, 30), std::vector<int>{-1}) << "silent before START";

  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  ASSERT_TRUE(requestStart(device));
  std::vector<int> alternating;
  for (int half = 0; half < 20; ++half) alternating.push_back(half % 2);
  ASSERT_TRUE(signalledInTurn(alternating));
  QueryPerformanceCounter(&end);

  EXPECT_DOUBLE_EQ(clock.periodMs(), 1000.0 * 256 / 48000);
  // The 20th half is due 20 periods after START, not before.
  const double elapsedMs = 1000.0 * (end.QuadPart - begin.QuadPart) / frequency.QuadPart;
  EXPECT_GE(elapsedMs, 20 * clock.periodMs()) << elapsedMs;
  ASSERT_TRUE(requestStop(device));
  const long zeros = clock.signalsSent(0);
  const long ones = clock.signalsSent(1);
  EXPECT_GE(zeros + ones, 20);
  EXPECT_TRUE(zeros == ones || zeros == ones + 1) << zeros << " and " << ones << ": alternating";
  EXPECT_EQ(clock.signalsSent(2), 0);
}

TEST_F(HardwareClockTest, PeriodFollowsBufferSizeAndReportedSampleRate) {
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, 44100);
  StreamControl::instance().setBufferFrames(441);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  EXPECT_DOUBLE_EQ(clock.periodMs(), 10.0);
  EXPECT_TRUE(signalledInTurn({0, 1}));
}

TEST_F(HardwareClockTest, StopAndTheClearingSetEventsSilenceIt) {
  for (bool clearInstead : {false, true}) {
    SCOPED_TRACE(clearInstead ? "clearing SET_EVENTS" : "STOP");
    ASSERT_TRUE(registerEvents());
    ASSERT_TRUE(requestStart(device));
    ASSERT_TRUE(signalledInTurn({0, 1}));
    ASSERT_TRUE(clearInstead ? requestClearEvents(device) : requestStop(device));
    EXPECT_FALSE(clock.ticking());
    EXPECT_EQ(clock.holdsEvents(), !clearInstead);
    for (UniqueEvent& event : events) ResetEvent(event.get());
    const long sent = clock.signalsSent(0) + clock.signalsSent(1);
    EXPECT_EQ(nextSignals(1, 30), std::vector<int>{-1});
    EXPECT_EQ(clock.signalsSent(0) + clock.signalsSent(1), sent);
  }
}

TEST_F(HardwareClockTest, StallAcceptsStartAndSignalsOnlyOnRequest) {
  clock.setStall(true);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  EXPECT_FALSE(clock.ticking());
  EXPECT_EQ(nextSignals(1, 30), std::vector<int>{-1});
  ASSERT_TRUE(clock.signalEvent(1));
  EXPECT_TRUE(signalledInTurn({1}));
  EXPECT_EQ(clock.signalsSent(1), 1);
}

TEST_F(HardwareClockTest, StopsTheHardwareAfterTheChosenNumberOfHalves) {
  clock.setStopAfterHalves(5);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(signalledInTurn({2}));
  // The timer thread ends right after it signalled the stop.
  for (int ms = 0; ms < 1000 && clock.ticking(); ++ms) Sleep(1);
  EXPECT_FALSE(clock.ticking());
  EXPECT_EQ(clock.signalsSent(0), 3);
  EXPECT_EQ(clock.signalsSent(1), 2);
  EXPECT_EQ(clock.signalsSent(2), 1);
  for (UniqueEvent& event : events) ResetEvent(event.get());
  EXPECT_EQ(nextSignals(1, 30), std::vector<int>{-1});
}

TEST_F(HardwareClockTest, SignalsEventTwoOnRequestAndFallsSilent) {
  EXPECT_FALSE(clock.signalEvent(2)) << "no events held";
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(clock.signalEvent(2));
  EXPECT_FALSE(clock.ticking());
  // Halves signalled before the request may still be pending; after them, silence.
  std::vector<int> seen = nextSignals(4, 30);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 2), 1);
  EXPECT_EQ(seen.back(), -1);
}

TEST_F(HardwareClockTest, KeepsSignallingItsOwnReferencesWhenTheDriverClosesItsHandles) {
  const int handlesBefore = countOpenHandles();
  ASSERT_TRUE(registerEvents());
  HANDLE duplicate = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), events[0].get(), GetCurrentProcess(), &duplicate,
                              0, FALSE, DUPLICATE_SAME_ACCESS));
  UniqueEvent observed(duplicate);
  for (UniqueEvent& event : events) event.reset();
  ASSERT_TRUE(requestStart(device));
  EXPECT_EQ(WaitForSingleObject(observed.get(), 1000), WAIT_OBJECT_0);
  observed.reset();

  ASSERT_TRUE(requestClearEvents(device));
  EXPECT_EQ(countOpenHandles(), handlesBefore - 3) << "the clock's references went with CLEAR";
}

TEST_F(HardwareClockTest, NewEventsTakeOverWhileTicking) {
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(signalledInTurn({0, 1}));

  UniqueEvent replaced[3];
  for (int i = 0; i < 3; ++i) {
    replaced[i] = std::move(events[i]);
    events[i].reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  }
  ASSERT_TRUE(registerEvents());
  for (UniqueEvent& event : replaced) ResetEvent(event.get());
  std::vector<int> seen = nextSignals(4);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), -1), 0);
  for (UniqueEvent& event : replaced) {
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
}

// A handle and the 32-bit value that IOCTL_ASIO_SET_EVENTS carries for it.
struct WireHandle {
  const char* name;
  HANDLE handle;
  uint32_t value;
};

TEST(EventHandleOnWireTest, TruncatedByTheDriverAndSignExtendedByTheKernelDriver) {
  const WireHandle cases[] = {
      {"first handle", reinterpret_cast<HANDLE>(4), 4u},
      {"largest positive", reinterpret_cast<HANDLE>(0x7FFFFFFC), 0x7FFFFFFCu},
      {"current process", GetCurrentProcess(), 0xFFFFFFFFu},
      {"current thread", GetCurrentThread(), 0xFFFFFFFEu},
      // Bit 31 set: a 64-bit process holds it as 0xFFFFFFFF80000004.
      {"negative", reinterpret_cast<HANDLE>(static_cast<intptr_t>(INT32_MIN + 4)), 0x80000004u},
  };
  for (const WireHandle& c : cases) {
    EXPECT_EQ(handleOnWire(c.handle), c.value) << c.name;
    EXPECT_EQ(sim::handleFromWire(c.value), c.handle) << c.name;
  }
}

// 0xFFFFFFFF names this process only when it is sign-extended; zero-extended it is no handle in
// a 64-bit process, and the clock could not take its reference.
TEST_F(HardwareClockTest, TakesEachValueBackBySignExtension) {
  const NotifyEventHandles pseudoHandles = {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
  uint8_t output = 1;
  DWORD returned = 0;
  EXPECT_TRUE(kernel::deviceIoControl(
      device, IOCTL_ASIO_SET_EVENTS, const_cast<NotifyEventHandles*>(&pseudoHandles),
      sizeof(pseudoHandles), &output, sizeof(output), &returned, nullptr))
      << GetLastError();
  EXPECT_TRUE(clock.holdsEvents());
  ASSERT_TRUE(requestClearEvents(device));
  EXPECT_FALSE(clock.holdsEvents());
}

TEST(ConverterDelayTest, TwoAndThreeMillisecondsInWholeSamplesAtEachRate) {
  const struct {
    uint32_t rate;
    uint32_t input;
    uint32_t output;
  } cases[] = {
      {0, 0, 0},
      {499, 0, 1},  // 0.998 and 1.497 samples
      {8000, 16, 24},
      {44100, 88, 132},
      {48000, 96, 144},
      {88200, 176, 264},   // 176.4 and 264.6: truncated, as the reported latencies are
      {176400, 352, 529},  // 352.8 and 529.2
      {192000, 384, 576},
      {768000, 1536, 2304},
      {768001, 1536, 2304},  // the longest delay line
      {4294967295u, 1536, 2304},
  };
  for (const auto& c : cases) {
    const sim::ConverterDelay delay = sim::converterDelayAt(c.rate);
    EXPECT_EQ(delay.input, c.input) << c.rate;
    EXPECT_EQ(delay.output, c.output) << c.rate;
    EXPECT_EQ(delay.total(), c.input + c.output) << c.rate;
  }
}

TEST(ConverterDelayTest, RoundTripIsTwoBuffersAndTheConverters) {
  const struct {
    uint32_t rate;
    uint32_t frames;
    uint32_t roundTrip;
  } cases[] = {
      {48000, 32, 64 + 240},      {48000, 256, 512 + 240},
      {44100, 2048, 4096 + 220},  {88200, 128, 256 + 440},
      {192000, 2048, 4096 + 960}, {100, 1, 2},  // no whole sample of delay at 100 Hz
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sim::loopbackRoundTripFrames(c.rate, c.frames), c.roundTrip)
        << c.rate << " Hz, " << c.frames << " frames";
  }
}

// The samples that the hardware plays on one channel over its periods, and what it records.
struct DelayLineCase {
  uint32_t rate;
  uint32_t frames;
};

// Each half the clock signals moves that half's output into its input through the converters:
// the input holds the output stream delayed by converterDelayAt(rate), silence before it. The
// halves are handed out one after the other, each output half filled just before.
TEST_F(HardwareClockTest, LoopbackRecordsTheOutputStreamDelayedByTheConverters) {
  const DelayLineCase cases[] = {
      {48000, 256},               // 240 samples: less than a half
      {48000, 64},                // 3.75 halves
      {44100, 2048}, {8000, 40},  // exactly one half
      {100, 32},                  // no delay
  };
  const sim::SharedMemoryAreas& areas = sim::SharedMemoryAreas::instance();
  for (const DelayLineCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames");
    kernel.reset();
    kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, c.rate);
    kernel.setChannels(12, 12);
    StreamControl::instance().setBufferFrames(static_cast<long>(c.frames));
    clock.setStall(true);
    clock.setLoopback(true);
    ASSERT_TRUE(registerEvents());
    ASSERT_TRUE(requestStart(device));
    const uint32_t delay = sim::converterDelayAt(c.rate).total();
    const uint32_t channels[] = {0, 11, 12};
    for (uint32_t channel : channels) {
      for (uint32_t half : {0u, 1u}) {
        memset(areas.area(true) + bufferHalfOffset(channel, c.frames, half), 0x5A,
               halfBytes(c.frames));
      }
    }
    // The output sample of stream position t on a channel, never 0.
    auto played = [](uint32_t channel, uint64_t t) {
      return static_cast<int32_t>((channel << 24) | (t + 1));
    };
    long wrong = 0;
    const uint64_t periods = 2 + (delay + c.frames - 1) / c.frames * 2;
    for (uint64_t period = 0; period < periods; ++period) {
      const uint32_t half = static_cast<uint32_t>(period % 2);
      for (uint32_t channel : channels) {
        auto* out = reinterpret_cast<int32_t*>(areas.area(false) +
                                               bufferHalfOffset(channel, c.frames, half));
        for (uint32_t f = 0; f < c.frames; ++f) out[f] = played(channel, period * c.frames + f);
      }
      ASSERT_TRUE(clock.signalEvent(static_cast<int>(half)));
      for (uint32_t channel : channels) {
        const auto* in = reinterpret_cast<const int32_t*>(
            areas.area(true) + bufferHalfOffset(channel, c.frames, half));
        for (uint32_t f = 0; f < c.frames; ++f) {
          const uint64_t t = period * c.frames + f;
          int32_t expected = 0;
          if (channel == 12) {
            expected = 0x5A5A5A5A;  // the device has 12 inputs: channel 12 is left alone
          } else if (t >= delay) {
            expected = played(channel, t - delay);
          }
          if (in[f] != expected && wrong++ < 3) {
            ADD_FAILURE() << "channel " << channel << ", position " << t << ": " << in[f]
                          << ", expected " << expected;
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    ASSERT_TRUE(requestStop(device));
  }
}

TEST_F(HardwareClockTest, LoopbackSwitchedOnCarriesNothingPlayedBefore) {
  kernel.setChannels(1, 1);
  clock.setStall(true);
  clock.setLoopback(true);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  const sim::SharedMemoryAreas& areas = sim::SharedMemoryAreas::instance();
  auto* out = reinterpret_cast<int32_t*>(areas.area(false) + bufferHalfOffset(0, 256, 0));
  const auto* in = reinterpret_cast<const int32_t*>(areas.area(true) + bufferHalfOffset(0, 256, 0));
  std::fill(out, out + 256, 7);
  ASSERT_TRUE(clock.signalEvent(0));
  ASSERT_EQ(in[255], 7) << "the last 16 samples of 256 have passed the 240 of the converters";
  clock.setLoopback(false);
  clock.setLoopback(true);
  ASSERT_TRUE(clock.signalEvent(0));
  EXPECT_EQ(std::count(in, in + 240, 0), 240) << "the line was emptied";
  EXPECT_EQ(in[240], 7);
}

TEST_F(HardwareClockTest, TakesItsSettingsFromQuorvexSim) {
  sim::applySimConfiguration(sim::parseSimConfiguration("stall=1").configuration, kernel);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  EXPECT_FALSE(clock.ticking());
  ASSERT_TRUE(requestStop(device));

  sim::applySimConfiguration(sim::parseSimConfiguration("stopafter=3").configuration, kernel);
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(signalledInTurn({2}));
  EXPECT_EQ(clock.signalsSent(0) + clock.signalsSent(1), 3);
  ASSERT_TRUE(requestStop(device));

  sim::applySimConfiguration(sim::parseSimConfiguration("burstevery=4;burstsize=2").configuration,
                             kernel);
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(waitFor([&] { return clock.burstsSignalled() >= 1; }));
  ASSERT_TRUE(requestStop(device));

  sim::applySimConfiguration(
      sim::parseSimConfiguration("stallafter=2;returnafter=20").configuration, kernel);
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(waitFor([&] { return clock.hung(); }));
  ASSERT_TRUE(waitFor([&] { return !clock.hung(); }));
  ASSERT_TRUE(requestStop(device));

  sim::applySimConfiguration(sim::parseSimConfiguration("vanishafter=2").configuration, kernel);
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(waitFor([&] { return kernel.vanished(); }));
  EXPECT_FALSE(clock.hung());
}

TEST_F(HardwareClockTest, QuorvexSimDefaultsLiftEveryFault) {
  clock.setStall(true);
  clock.setStopAfterHalves(1);
  clock.setBurst(2, 2);
  clock.setStallAfterHalves(1);
  clock.setVanishAfterHalves(1);
  sim::applySimConfiguration(sim::SimConfiguration{}, kernel);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(signalledInTurn({0, 1, 0, 1}));
  EXPECT_EQ(clock.burstsSignalled(), 0);
  EXPECT_EQ(clock.signalsSent(2), 0);
  EXPECT_FALSE(clock.hung());
  EXPECT_FALSE(kernel.vanished());
}

TEST_F(HardwareClockTest, ResetEndsTheTimerThreadAndForgetsEverything) {
  clock.setStopAfterHalves(3);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(signalledInTurn({0}));
  clock.stallNow(0);
  clock.setBurst(2, 2);
  kernel.reset();
  EXPECT_FALSE(clock.ticking());
  EXPECT_FALSE(clock.holdsEvents());
  EXPECT_FALSE(clock.hung());
  EXPECT_EQ(clock.signalsSent(0), 0);
  EXPECT_EQ(clock.burstsSignalled(), 0);
  EXPECT_DOUBLE_EQ(clock.periodMs(), 0.0);
}

// A buffer of one frame is due every 21 us, less than one signal takes: the clock falls behind
// its schedule for good, and STOP must silence it all the same.
TEST_F(HardwareClockTest, StopSilencesAClockThatHasFallenBehindItsSchedule) {
  StreamControl::instance().setBufferFrames(1);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  Sleep(50);
  ASSERT_TRUE(clock.ticking());
  const ULONGLONG began = GetTickCount64();
  EXPECT_TRUE(requestStop(device));
  EXPECT_LT(GetTickCount64() - began, 1000u) << "STOP waited for the timer thread";
  EXPECT_FALSE(clock.ticking());
}

// --- The hardware's faults ---

int64_t counterNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double counterMs(int64_t ticks) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

struct BurstCase {
  long every;
  long halves;
  long burstLength;  // what the clock makes of them
};

// The clock's counts are read under its lock, which a burst holds from its first half to its
// last: a reader sees the total before a burst or after it, never inside. So however late this
// test's thread wakes, no count of a held half ever shows, and a burst that ends at the count n
// (a multiple of `every`) comes n periods after START or later, never before.
TEST_F(HardwareClockTest, BurstSignalsTheHeldHalvesWithEveryNthAndKeepsTheSchedule) {
  const BurstCase cases[] = {
      {6, 3, 3}, {5, 2, 2}, {4, 9, 4},  // at most every halves long: all halves come in bursts
  };
  StreamControl::instance().setBufferFrames(480);  // 10 ms
  for (const BurstCase& c : cases) {
    SCOPED_TRACE("every " + std::to_string(c.every) + ", " + std::to_string(c.halves) + " halves");
    kernel.reset();
    clock.setBurst(c.every, c.halves);
    ASSERT_TRUE(registerEvents());
    const int64_t started = counterNow();
    ASSERT_TRUE(requestStart(device));
    const double periodMs = clock.periodMs();
    const long total = 5 * c.every;
    long seen = 0;
    long burstsTimed = 0;
    long burstsSeenWhole = 0;  // read from the count before the burst to the count after it
    std::vector<long> shownAlone;
    while (seen < total) {
      const HANDLE halves[2] = {events[0].get(), events[1].get()};
      ASSERT_LT(WaitForMultipleObjects(2, halves, FALSE, 1000), WAIT_OBJECT_0 + 2);
      const long now = halvesSent();
      if (now == seen) continue;  // an event of a burst whose count was read already
      const long remainder = now % c.every;
      if (remainder != 0 && c.every - remainder < c.burstLength) shownAlone.push_back(now);
      if (remainder == 0 && seen == now - c.burstLength) ++burstsSeenWhole;
      // The latest half of each index, taken when no later half came meanwhile: a burst's two
      // last halves, numbered in turn, signalled together at the time of the later one.
      const sim::SignalStamp last = clock.latestSignal((now - 1) % 2);
      const sim::SignalStamp before = clock.latestSignal(now % 2);
      if (remainder == 0 && last.number == before.number + 1 && halvesSent() == now) {
        ++burstsTimed;
        EXPECT_LT(counterMs(last.qpc - before.qpc), periodMs / 2) << "burst ending at " << now;
        EXPECT_GE(counterMs(last.qpc - started), now * periodMs - 0.1) << "burst ending at " << now;
      }
      seen = now;
    }
    ASSERT_TRUE(requestStop(device));
    EXPECT_EQ(shownAlone, std::vector<long>{}) << "counts that a held half alone would show";
    EXPECT_GE(clock.burstsSignalled(), total / c.every);
    EXPECT_LE(clock.burstsSignalled(), halvesSent() / c.every);
    EXPECT_GT(burstsTimed, 0) << "no burst was read before the half after it";
    EXPECT_GT(burstsSeenWhole, 0) << "no burst of exactly " << c.burstLength << " halves seen";
    const long zeros = clock.signalsSent(0);
    const long ones = clock.signalsSent(1);
    EXPECT_TRUE(zeros == ones || zeros == ones + 1) << zeros << " and " << ones;
  }
}

DWORD WINAPI spinWhileSet(void* flag) {
  while (static_cast<std::atomic<bool>*>(flag)->load()) {}
  return 0;
}

// A clock whose thread shares one processor with two busy threads, as on a loaded machine: the
// thread runs late, for a few milliseconds at a time, yet the hardware finishes every half at
// its time, as a crystal does. Each signal is a call into the system, which here costs the
// thread its processor; a clock that signalled one half per turn would fall ever further behind.
TEST_F(HardwareClockTest, CountsEveryHalfByItsClockWhileItsThreadIsHeldOffTheProcessor) {
  DWORD_PTR process = 0, machine = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &machine));
  const DWORD_PTR one = process & (~process + 1);
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), one));
  std::atomic<bool> busy{true};
  UniqueThread hogs[2];
  for (UniqueThread& hog : hogs) {
    hog.reset(CreateThread(nullptr, 0, spinWhileSet, &busy, 0, nullptr));
    ASSERT_TRUE(hog);
  }
  StreamControl::instance().setBufferFrames(64);  // 1.33 ms
  ASSERT_TRUE(registerEvents());
  const int64_t started = counterNow();
  ASSERT_TRUE(requestStart(device));
  Sleep(1500);
  const long finished = clock.halvesFinished();
  const double due = counterMs(counterNow() - started) / clock.periodMs();
  const long signalled = halvesSent();
  busy = false;
  for (UniqueThread& hog : hogs) WaitForSingleObject(hog.get(), 5000);
  ASSERT_TRUE(requestStop(device));
  SetProcessAffinityMask(GetCurrentProcess(), process);
  // Behind by no more than the thread's turns away from the processor (a few milliseconds).
  EXPECT_GE(finished, due - 30) << "of " << due << " halves due";
  EXPECT_LE(finished, due + 1);
  // Read one after the other while the clock runs.
  EXPECT_NEAR(signalled, finished, 2) << "each half finished is counted as signalled or merged";
}

TEST_F(HardwareClockTest, StallsAfterTheChosenHalvesAndAcceptsStartsSilently) {
  clock.setStallAfterHalves(4);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(signalledInTurn({0, 1, 0, 1}));
  EXPECT_TRUE(clock.hung());
  ASSERT_TRUE(waitFor([&] { return !clock.ticking(); }));
  EXPECT_EQ(nextSignals(1, 50), std::vector<int>{-1});
  EXPECT_EQ(halvesSent(), 4);
  EXPECT_EQ(clock.signalsSent(2), 0) << "a stall is no hardware stop";
  // A hung device takes STOP and START as it took them before.
  ASSERT_TRUE(requestStop(device));
  ASSERT_TRUE(requestStart(device));
  EXPECT_FALSE(clock.ticking());
  EXPECT_EQ(nextSignals(1, 50), std::vector<int>{-1});
  EXPECT_TRUE(clock.hung()) << "no return was asked for";
  EXPECT_TRUE(clock.holdsEvents());
}

TEST_F(HardwareClockTest, StallNowSilencesARunningClock) {
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(signalledInTurn({0, 1}));
  clock.stallNow(0);
  EXPECT_FALSE(clock.ticking());
  EXPECT_TRUE(clock.hung());
  for (UniqueEvent& event : events) ResetEvent(event.get());
  EXPECT_EQ(nextSignals(1, 50), std::vector<int>{-1});
  ASSERT_TRUE(requestStart(device));
  EXPECT_FALSE(clock.ticking());
}

// A stall that comes back: hung until returnafter has passed since the stall, which follows the
// stamp of its last half; then a new START streams and stalls again after as many halves.
TEST_F(HardwareClockTest, StalledClockComesBackAfterTheChosenTimeForANewStart) {
  constexpr long kReturnMs = 150;
  clock.setStallAfterHalves(3);
  clock.setReturnAfterMs(kReturnMs);
  ASSERT_TRUE(registerEvents());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const long before = halvesSent();
    ASSERT_TRUE(requestStart(device));
    ASSERT_TRUE(signalledInTurn({0, 1, 0}));
    const int64_t lastHalf = clock.latestSignal(0).qpc;
    ASSERT_TRUE(waitFor([&] { return !clock.ticking(); }));
    EXPECT_EQ(halvesSent() - before, 3);
    ASSERT_TRUE(requestStop(device));
    ASSERT_TRUE(requestStart(device));  // too soon: still hung
    if (counterMs(counterNow() - lastHalf) < kReturnMs) {
      EXPECT_FALSE(clock.ticking());
    }
    ASSERT_TRUE(requestStop(device));
    ASSERT_TRUE(waitFor([&] { return !clock.hung(); }));
    EXPECT_GE(counterMs(counterNow() - lastHalf), kReturnMs);
    for (UniqueEvent& event : events) ResetEvent(event.get());
  }
}

TEST_F(HardwareClockTest, VanishesAfterTheChosenHalves) {
  const HANDLE second =
      kernel.createFile(sim::SimulatedKernelDriver::defaultPath().c_str(), 0, 0, 0, 0);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  clock.setVanishAfterHalves(3);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(signalledInTurn({0, 1, 0}));
  // Gone by the time its last half is signalled: whoever woke by that half finds it so.
  EXPECT_TRUE(kernel.vanished());
  EXPECT_FALSE(clock.holdsEvents()) << "the driver's events released";
  EXPECT_FALSE(clock.hung());
  for (HANDLE open : {device, second}) {
    uint32_t pid = 0xdeadbeef;
    SetLastError(0);
    EXPECT_FALSE(requestPid(open, &pid));
    EXPECT_EQ(GetLastError(), sim::kRemovedDeviceError);
    SetLastError(0);
    EXPECT_FALSE(requestStop(open));
    EXPECT_EQ(GetLastError(), sim::kRemovedDeviceError);
  }
  EXPECT_EQ(nextSignals(1, 50), std::vector<int>{-1});
  EXPECT_EQ(halvesSent(), 3);
  EXPECT_EQ(clock.signalsSent(2), 0) << "a vanished device signals no hardware stop";
  EXPECT_EQ(kernel.exchangedCodes().back(), static_cast<DWORD>(IOCTL_ASIO_STOP))
      << "the requests still reach the kernel driver's record";

  // As with no device: the list is empty and opens fail.
  GUID anyClass = {};
  ULONG length = 0xdeadbeef;
  EXPECT_EQ(kernel.getInterfaceListSize(&length, &anyClass, 0), CR_SUCCESS);
  EXPECT_EQ(length, 1u);
  SetLastError(0);
  EXPECT_EQ(kernel.createFile(sim::SimulatedKernelDriver::defaultPath().c_str(), 0, 0, 0, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(kernel.vanished()) << "no return was asked for";

  // The handles of a vanished device still close, each once.
  EXPECT_TRUE(kernel.closeDevice(second));
  EXPECT_EQ(kernel.unknownHandleCloses(), 0);
}

TEST_F(HardwareClockTest, VanishNowSilencesTheClockAndKillsTheOpenHandles) {
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(signalledInTurn({0, 1}));
  kernel.vanish(0);
  EXPECT_FALSE(clock.ticking());
  EXPECT_FALSE(clock.holdsEvents());
  EXPECT_FALSE(clock.signalEvent(2)) << "no events held";
  EXPECT_FALSE(requestStart(device));
  EXPECT_EQ(GetLastError(), sim::kRemovedDeviceError);
  kernel.reset();
  EXPECT_FALSE(kernel.vanished());
  EXPECT_TRUE(registerEvents()) << "reset brings the device and its handles back";
}

// A test that lines the vanish up with a request (as a vanish during createBuffers) finds that
// very request failing.
TEST_F(HardwareClockTest, VanishFromTheArrivalHookFailsTheArrivingRequest) {
  kernel.setArrivalHook([&](DWORD code) {
    if (code == IOCTL_ASIO_GET_SHARED_MEMORY) kernel.vanish(0);
  });
  uint32_t rate = 0;
  EXPECT_TRUE(requestSampleRate(device, &rate));
  SharedMemoryInfo info = {};
  SetLastError(0);
  EXPECT_FALSE(requestSharedMemory(device, &info));
  EXPECT_EQ(GetLastError(), sim::kRemovedDeviceError);
  kernel.setArrivalHook(nullptr);
  EXPECT_FALSE(requestSampleRate(device, &rate));
  EXPECT_EQ(GetLastError(), sim::kRemovedDeviceError);
}

// Back after returnafter: the list and the opens work again and a new handle streams, while the
// handle of before stays dead.
TEST_F(HardwareClockTest, VanishedDeviceComesBackForNewHandlesOnly) {
  constexpr long kReturnMs = 150;
  clock.setVanishAfterHalves(2);
  clock.setReturnAfterMs(kReturnMs);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(signalledInTurn({0, 1}));
  const int64_t lastHalf = clock.latestSignal(1).qpc;
  EXPECT_TRUE(kernel.vanished());
  ASSERT_TRUE(waitFor([&] { return !kernel.vanished(); }));
  EXPECT_GE(counterMs(counterNow() - lastHalf), kReturnMs);

  GUID anyClass = {};
  ULONG length = 0;
  EXPECT_EQ(kernel.getInterfaceListSize(&length, &anyClass, 0), CR_SUCCESS);
  EXPECT_EQ(length, sim::SimulatedKernelDriver::defaultPath().size() + 2);
  EXPECT_FALSE(requestStart(device)) << "the old handle stays dead";
  EXPECT_EQ(GetLastError(), sim::kRemovedDeviceError);

  const HANDLE reopened =
      kernel.createFile(sim::SimulatedKernelDriver::defaultPath().c_str(), 0, 0, 0, 0);
  ASSERT_NE(reopened, INVALID_HANDLE_VALUE);
  const HANDLE handles[3] = {events[0].get(), events[1].get(), events[2].get()};
  for (UniqueEvent& event : events) ResetEvent(event.get());
  ASSERT_TRUE(requestRegisterEvents(reopened, handles));
  ASSERT_TRUE(requestStart(reopened));
  EXPECT_TRUE(signalledInTurn({0, 1}));
  EXPECT_TRUE(kernel.vanished()) << "and gone again after as many halves";
  EXPECT_TRUE(kernel.closeDevice(reopened));
}

}  // namespace
