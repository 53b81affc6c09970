// start and stop against the simulated hardware: what they send to the kernel driver, the
// events and the audio thread they leave behind, their trace lines and their results.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cstring>

#include "device/control_codes.h"
#include "streaming/stream_control.h"
#include "support/import_patch.h"
#include "support/process_census.h"
#include "support/streaming_fixture.h"
#include "support/trace_capture.h"
#include "support/trace_hook.h"

namespace {

using StartTest = StreamingTest;
using StopTest = StreamingTest;

std::string createdLine(DWORD threadId) {
  return "ASIOThreadHandle Created ID is " + std::to_string(threadId) + "!\n";
}

// The lines of start and stop themselves, without those of the panel link that start restarts.
const std::vector<std::string> kStreamingLines = {
    "asio start.\n", "asio stop.\n", "ASIOThreadHandle", "Timer On Func!\n",
    "Timer Off",     "Start In",     "failed to",        "Quorvex Handle is NULL\n"};

TEST_F(StartTest, RegistersTheEventsThenStartsTheThreadAndTheHardware) {
  ASSERT_EQ(host->createBuffers(2, 2, kFrames), ASE_OK);
  kernel.clearExchanges();
  TraceCapture trace;
  ASSERT_EQ(driver->start(), ASE_OK);

  const DWORD audioThread = recordedAudioThreadId();
  ASSERT_NE(audioThread, 0u);
  EXPECT_EQ(linesStartingWith(trace.linesOfThread(GetCurrentThreadId()), kStreamingLines),
            (std::vector<std::string>{"asio start.\n", createdLine(audioThread), "Timer On Func!\n",
                                      "Start In..............!!!\n"}));

  std::vector<sim::Exchange> exchanges = kernel.exchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(exchanges[0].code, IOCTL_ASIO_SET_EVENTS);
  EXPECT_EQ(exchanges[0].outputSize, 1u);
  ASSERT_EQ(exchanges[0].input.size(), sizeof(NotifyEventHandles));
  NotifyEventHandles sent;
  memcpy(&sent, exchanges[0].input.data(), sizeof(sent));
  for (int i = 0; i < 3; ++i) {
    // The low 32 bits of a handle of this process, which the kernel driver sign-extends back.
    HANDLE event = sim::handleFromWire(sent.events[i]);
    EXPECT_GE(handleCountOf(event), 1) << i << ": no handle " << event;
    for (int j = 0; j < i; ++j) EXPECT_NE(sent.events[j], sent.events[i]) << j << " " << i;
  }
  EXPECT_EQ(exchanges[1].code, IOCTL_ASIO_START);
  EXPECT_TRUE(clock.ticking());

  ASSERT_TRUE(host->waitForSwitches(4));
  EXPECT_EQ(host->switchAt(0).threadId, audioThread);
  // The clock signals events 0 and 1 in turn, so the halves come in turn: each value named the
  // event it stands for.
  for (long i = 0; i < 4; ++i) EXPECT_EQ(host->switchAt(i).index, i % 2) << "switch " << i;
  std::vector<std::string> threadLines = trace.linesOfThread(audioThread);
  ASSERT_FALSE(threadLines.empty());
  EXPECT_EQ(threadLines.front(), "Start ASIO Audio Thread!\n");
}

// Each way that start can fail before streaming runs. Hosts do not call stop after a failed
// start, so start itself undoes what it began.
struct StartFailure {
  const char* name;
  std::function<void(sim::SimulatedKernelDriver&)> arrange;
  std::vector<std::string> lines;  // start's own lines after "asio start.\n"
  bool threadStarted;
};

void PrintTo(const StartFailure& failure, std::ostream* out) { *out << failure.name; }

class StartFailureTest : public StreamingTest,
                         public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, ReportsAMalfunctionAndLeavesNothingRunning) {
  const StartFailure& failure = GetParam();
  ASSERT_EQ(host->createBuffers(2, 2, kFrames), ASE_OK);
  // A stream before, so that the panel link's thread, which start restarts, is counted already.
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_EQ(driver->stop(), ASE_OK);
  const int threads = countThreads();
  const long switches = host->switchCount();
  failure.arrange(kernel);
  kernel.clearExchanges();
  TraceCapture trace;

  EXPECT_EQ(driver->start(), ASE_HWMalfunction);
  std::vector<std::string> expected = {"asio start.\n"};
  if (failure.threadStarted) {
    const std::vector<std::string> created =
        linesStartingWith(trace.lines(), {"ASIOThreadHandle Created ID is "});
    ASSERT_EQ(created.size(), 1u);
    expected.push_back(created[0]);
    expected.push_back("Timer On Func!\n");
  }
  expected.insert(expected.end(), failure.lines.begin(), failure.lines.end());
  if (failure.threadStarted) {
    expected.insert(expected.end(), {"Timer Off ASIOThreadHandle is not NULL!\n",
                                     "Timer Off ASIOThreadHandle is not NULL need Close Handle!\n",
                                     "Timer Off ASIOThreadHandle Close Handle Success!\n"});
  }
  EXPECT_EQ(linesStartingWith(trace.linesOfThread(GetCurrentThreadId()), kStreamingLines),
            expected);
  EXPECT_FALSE(clock.holdsEvents()) << "the kernel driver still signals the events";
  EXPECT_FALSE(clock.ticking());
  EXPECT_EQ(recordedAudioThreadId(), 0u);
  EXPECT_EQ(countThreads(), threads) << "the audio thread runs on";
  Sleep(20);
  EXPECT_EQ(host->switchCount(), switches);
  EXPECT_EQ(kernel.unknownHandleCloses(), 0);

  kernel.reset();
  ASSERT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(kernel.openHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EachFailure,
    StartFailureTest,
    ::testing::Values(StartFailure{"DeviceAbsent",
                                   [](sim::SimulatedKernelDriver& kernel) {
                                     kernel.setInterfacePaths({});
                                   },
                                   {},
                                   false},
                      StartFailure{"SetEventsFails",
                                   [](sim::SimulatedKernelDriver& kernel) {
                                     kernel.failCode(IOCTL_ASIO_SET_EVENTS, ERROR_GEN_FAILURE);
                                   },
                                   {"failed to set event: 0x1f\n"},
                                   false},
                      StartFailure{"StartFails",
                                   [](sim::SimulatedKernelDriver& kernel) {
                                     kernel.failCode(IOCTL_ASIO_START, ERROR_NOT_READY);
                                   },
                                   {"failed to Start input buffers: 0x15\n"},
                                   true}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return info.param.name; });

TEST_F(StartTest, TwiceKeepsTheOneThreadAndClosesTheEventsItReplaces) {
  clock.setStall(true);  // halves on request only, so the test knows which one comes when
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  for (int half : {0, 1}) ASSERT_TRUE(clock.signalEvent(half));
  ASSERT_TRUE(host->waitForSwitches(2));
  const DWORD audioThread = recordedAudioThreadId();
  const EventReferences previous(kernel);
  ASSERT_TRUE(previous.complete());

  kernel.clearExchanges();
  TraceCapture trace;
  ASSERT_EQ(driver->start(), ASE_OK);
  EXPECT_EQ(linesStartingWith(trace.linesOfThread(GetCurrentThreadId()), kStreamingLines),
            (std::vector<std::string>{"asio start.\n", "ASIOThreadHandle is not NULL!\n",
                                      "Timer On Func!\n", "Start In..............!!!\n"}));
  EXPECT_EQ(recordedAudioThreadId(), audioThread);

  std::vector<sim::Exchange> exchanges = kernel.exchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  NotifyEventHandles sent;
  ASSERT_EQ(exchanges[0].input.size(), sizeof(sent));
  memcpy(&sent, exchanges[0].input.data(), sizeof(sent));
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(handleCountOf(sim::handleFromWire(sent.events[i])), 1) << i;
  }
  EXPECT_TRUE(previous.onlyOursLeft()) << "the driver and the kernel driver let go of them";

  // The same thread serves the new events, from the new start's position.
  ASSERT_TRUE(clock.signalEvent(1));
  ASSERT_TRUE(host->waitForSwitches(3));
  const StreamingHost::Switch& next = host->switchAt(2);
  EXPECT_EQ(next.threadId, audioThread);
  EXPECT_EQ(next.index, 1);
  EXPECT_EQ(next.position.lo, static_cast<unsigned long>(kFrames));
}

TEST_F(StopTest, EndsTheThreadWithdrawsTheEventsAndStopsTheHardware) {
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(4));
  const DWORD audioThread = recordedAudioThreadId();
  HANDLE thread = openThread(audioThread);
  const EventReferences events(kernel);
  ASSERT_TRUE(events.complete());
  kernel.clearExchanges();
  TraceCapture trace;

  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "ended before stop returned";
  CloseHandle(thread);
  EXPECT_EQ(trace.linesOfThread(GetCurrentThreadId()),
            (std::vector<std::string>{"asio stop.\n", "Timer Off ASIOThreadHandle is not NULL!\n",
                                      "Timer Off ASIOThreadHandle is not NULL need Close Handle!\n",
                                      "Timer Off ASIOThreadHandle Close Handle Success!\n"}));
  EXPECT_EQ(trace.linesOfThread(audioThread),
            std::vector<std::string>{"End ASIO Audio Thread " +
                                     std::to_string(reinterpret_cast<intptr_t>(
                                         StreamControl::instance().audioThread().mmcssHandle())) +
                                     "!\n"});

  std::vector<sim::Exchange> exchanges = kernel.exchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(exchanges[0].code, IOCTL_ASIO_SET_EVENTS);
  EXPECT_TRUE(exchanges[0].input.empty());
  EXPECT_EQ(exchanges[0].outputSize, 1u);
  EXPECT_EQ(exchanges[1].code, IOCTL_ASIO_STOP);

  EXPECT_TRUE(events.onlyOursLeft());
  EXPECT_EQ(recordedAudioThreadId(), 0u);
  EXPECT_FALSE(clock.ticking());
  EXPECT_FALSE(clock.holdsEvents());
  EXPECT_EQ(kernel.openHandleCount(), 0);
  const long switches = host->switchCount();
  Sleep(20);
  EXPECT_EQ(host->switchCount(), switches);
}

TEST_F(StopTest, WakesTheThreadAtOnceWhenTheHardwareIsSilent) {
  clock.setStall(true);
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  Sleep(20);  // the thread is inside its wait of up to 500 ms
  HANDLE thread = openThread(recordedAudioThreadId());
  const DWORD begin = GetTickCount();
  EXPECT_EQ(driver->stop(), ASE_OK);
  const DWORD elapsed = GetTickCount() - begin;
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  CloseHandle(thread);
  // Without the wake-up the thread would sit out its wait.
  EXPECT_LT(elapsed, 250u);
}

// Two host threads may call start and stop at once. However they meet, the wake-up with which
// stop ends the audio thread never reaches the host as a buffer half the hardware did not finish.
TEST_F(StopTest, ItsWakeUpIsNoBufferHalfWhenAStartBesideItRunsTheStreamAgain) {
  clock.setStall(true);
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  Sleep(20);  // the thread is inside its wait
  std::thread startBeside;
  {
    // Right after stop has woken the thread, a start on the other host thread runs the stream
    // again; the woken thread looks at the stream meanwhile.
    TraceHook wokenThread("Timer Off ASIOThreadHandle is not NULL!\n", [&] {
      startBeside = std::thread([&] { EXPECT_EQ(driver->start(), ASE_OK); });
      Sleep(50);
    });
    EXPECT_EQ(driver->stop(), ASE_OK);
  }
  startBeside.join();
  EXPECT_EQ(clock.signalsSent(0) + clock.signalsSent(1), 0);
  EXPECT_EQ(host->switchCount(), 0) << "the wake-up reached the host as a buffer half";
  EXPECT_EQ(driver->stop(), ASE_OK);
}

// The audio thread's next wait is held between its read of the events and the wait itself, as a
// thread held off the processor there would be, until release() or the end of the hold.
using WaitFunction = DWORD(WINAPI*)(DWORD, const HANDLE*, BOOL, DWORD);
// Kernel32's own, found before any patch can stand in its place.
const WaitFunction realWaitForMultipleObjects =
    reinterpret_cast<WaitFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "WaitForMultipleObjects")));
std::atomic<bool> holdNextAudioWait{false};
HANDLE audioWaitHeld = nullptr;      // set once the wait is held
HANDLE audioWaitReleased = nullptr;  // set to let it go on

DWORD WINAPI waitHeldOnTheAudioThread(DWORD count, const HANDLE* handles, BOOL all, DWORD ms) {
  if (StreamControl::instance().onAudioThread() && holdNextAudioWait.exchange(false)) {
    SetEvent(audioWaitHeld);
    WaitForSingleObject(audioWaitReleased, 10000);
  }
  return realWaitForMultipleObjects(count, handles, all, ms);
}

class AudioWaitHold {
 public:
  AudioWaitHold()
      : held_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        released_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        patch_(GetModuleHandleW(nullptr),
               "KERNEL32.dll",
               "WaitForMultipleObjects",
               reinterpret_cast<void*>(waitHeldOnTheAudioThread)) {
    audioWaitHeld = held_.get();
    audioWaitReleased = released_.get();
  }
  ~AudioWaitHold() { release(); }
  // True once the thread's next wait is held.
  bool hold() {
    if (!patch_.applied()) return false;
    holdNextAudioWait = true;
    return WaitForSingleObject(held_.get(), 5000) == WAIT_OBJECT_0;
  }
  void release() { SetEvent(released_.get()); }

 private:
  UniqueEvent held_;
  UniqueEvent released_;
  ImportPatch patch_;
};

// The three handles of the latest IOCTL_ASIO_SET_EVENTS with input, as the kernel driver got them.
NotifyEventHandles latestRegistered(const sim::SimulatedKernelDriver& kernel) {
  NotifyEventHandles sent = {};
  for (const sim::Exchange& exchange : kernel.exchanges()) {
    if (exchange.code == IOCTL_ASIO_SET_EVENTS && exchange.input.size() == sizeof(sent))
      memcpy(&sent, exchange.input.data(), sizeof(sent));
  }
  return sent;
}

TEST_F(StopTest, PastItsBoundLeavesTheEventsOpenUntilTheThreadLeftItsWait) {
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(2));
  const EventReferences events(kernel);
  ASSERT_TRUE(events.complete());
  HANDLE thread = openThread(recordedAudioThreadId());
  AudioWaitHold wait;
  ASSERT_TRUE(wait.hold());

  // Its wait for the thread runs out; the kernel driver forgets the events all the same.
  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_FALSE(clock.holdsEvents());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(handleCountOf(events.events[i].get()), 2)
        << "event " << i << ": the driver's and the test's";
  }

  wait.release();
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_TRUE(events.onlyOursLeft()) << "closed as the thread left";
  EXPECT_EQ(kernel.unknownHandleCloses(), 0);
  EXPECT_EQ(kernel.openHandleCount(), 0);
}

TEST_F(StopTest, PastItsBoundLeavesTheEventsToTheNextStartWhichTakesThemUpAgain) {
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(2));
  const EventReferences events(kernel);
  ASSERT_TRUE(events.complete());
  const NotifyEventHandles first = latestRegistered(kernel);
  {
    AudioWaitHold wait;
    ASSERT_TRUE(wait.hold());
    EXPECT_EQ(driver->stop(), ASE_OK);
    // The held wait may still use them: the kernel driver is given the same set again.
    kernel.clearExchanges();
    EXPECT_EQ(driver->start(), ASE_OK);
    const NotifyEventHandles again = latestRegistered(kernel);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(again.events[i], first.events[i]) << "event " << i;
      EXPECT_EQ(handleCountOf(events.events[i].get()), 3)
          << "event " << i << ": the driver's, the kernel driver's and the test's";
    }
  }
  // The thread serves the restarted stream on them.
  const long switches = host->switchCount();
  EXPECT_TRUE(host->waitForSwitches(switches + 3)) << host->switchCount();
  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_TRUE(events.onlyOursLeft());
  EXPECT_EQ(kernel.unknownHandleCloses(), 0);
}

TEST_F(StopTest, TwiceClosesNothingTheFirstClosed) {
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(2));
  ASSERT_EQ(driver->stop(), ASE_OK);
  // New handles take the values the first stop freed; a stop that closed those values again
  // would close these.
  UniqueEvent sentinels[8];
  for (UniqueEvent& sentinel : sentinels)
    sentinel.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  TraceCapture trace;

  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(trace.linesOfThread(GetCurrentThreadId()),
            (std::vector<std::string>{"asio stop.\n", "Timer Off ASIOThreadHandle is NULL!\n"}));
  for (const UniqueEvent& sentinel : sentinels) {
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(sentinel.get(), &flags)) << sentinel.get();
  }
  EXPECT_EQ(kernel.unknownHandleCloses(), 0);
  EXPECT_EQ(kernel.openHandleCount(), 0);
}

// The device cannot be opened at the moment of stop (unplugged from the interface list, held by
// another program): stop says so, and stops the hardware over the handle the stream started with.
TEST_F(StopTest, WithTheDeviceUnopenableStopsItOverTheStartsHandle) {
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(2));
  UniqueThread thread(openThread(recordedAudioThreadId()));
  const EventReferences events(kernel);
  ASSERT_TRUE(events.complete());
  kernel.setInterfacePaths({});
  kernel.clearExchanges();
  TraceCapture trace;

  EXPECT_EQ(driver->stop(), ASE_OK);
  std::vector<std::string> lines = trace.linesOfThread(GetCurrentThreadId());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Quorvex Handle is NULL\n");
  EXPECT_EQ(kernel.exchangedCodes(), (std::vector<DWORD>{IOCTL_ASIO_SET_EVENTS, IOCTL_ASIO_STOP}));
  EXPECT_EQ(kernel.openHandleCount(), 0) << "the start's handle outlived the stop";
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(handleCountOf(thread.get()), 1);
  EXPECT_FALSE(clock.ticking());
  EXPECT_TRUE(events.onlyOursLeft());
}

}  // namespace
