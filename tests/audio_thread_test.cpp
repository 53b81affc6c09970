// The audio thread: where it runs, at what priority, and that the process has one at a time.
#include <gtest/gtest.h>

#include <atomic>

#include "streaming/audio_thread.h"
#include "support/process_census.h"
#include "support/streaming_fixture.h"
#include "support/trace_capture.h"

namespace {

TEST(AudioThreadAffinityTest, AllProcessorsBelowFourElseTheFirstFour) {
  struct Case {
    DWORD processors;
    DWORD_PTR mask;
  };
  const Case cases[] = {{1, 0x1}, {2, 0x3}, {3, 0x7}, {4, 0xF}, {8, 0xF}, {31, 0xF}, {64, 0xF}};
  for (const Case& c : cases) {
    EXPECT_EQ(audioThreadAffinityMask(c.processors), c.mask) << c.processors << " processors";
  }
}

using AudioThreadTest = StreamingTest;

TEST_F(AudioThreadTest, RunsAtRealTimePriorityInTheProAudioTask) {
  std::atomic<int> priority{0};
  std::atomic<DWORD> priorityClass{0};
  std::atomic<DWORD_PTR> affinity{0};
  host->onSwitch = [&](long number, long) {
    if (number != 0) return;
    priority = GetThreadPriority(GetCurrentThread());
    priorityClass = GetPriorityClass(GetCurrentProcess());
    // Setting the mask again answers the mask the thread had.
    affinity = SetThreadAffinityMask(GetCurrentThread(), 0x1);
  };
  TraceCapture trace;
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(1));
  host->onSwitch = nullptr;

  SYSTEM_INFO system;
  GetSystemInfo(&system);
  EXPECT_EQ(priority, THREAD_PRIORITY_HIGHEST);
  EXPECT_EQ(priorityClass, static_cast<DWORD>(REALTIME_PRIORITY_CLASS));
  EXPECT_EQ(affinity, audioThreadAffinityMask(system.dwNumberOfProcessors));
  EXPECT_NE(mmcssHandle.load(), nullptr);
  std::vector<std::string> lines = trace.linesOfThread(host->switchAt(0).threadId);
  EXPECT_EQ(lines, std::vector<std::string>{"Start ASIO Audio Thread!\n"}) << "nothing failed";
  SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
}

// A host that answers the reset request by restarting at once, on its own thread, while the old
// thread is still inside the request (with or without calling stop first, since the driver
// stopped itself): the new thread starts only once the old one has ended, and the old one's way
// out does not end the new one.
class RestartDuringResetTest : public StreamingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RestartDuringResetTest, StartsTheNewThreadOnlyOnceTheOldHasEnded) {
  const bool callsStop = GetParam();
  clock.setStopAfterHalves(4);
  std::atomic<bool> answered{false};
  host->onResetRequest = [&] {
    Sleep(150);
    answered = true;
  };
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForMessage(kAsioResetRequest));
  const DWORD old = host->switchAt(0).threadId;
  UniqueThread oldThread(openThread(old));

  clock.setStopAfterHalves(0);
  if (callsStop) {
    ASSERT_EQ(driver->stop(), ASE_OK);
  }
  ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  EXPECT_TRUE(answered);
  EXPECT_EQ(WaitForSingleObject(oldThread.get(), 0), WAIT_OBJECT_0) << "ended before the new one";

  const long before = host->switchCount();
  ASSERT_TRUE(host->waitForSwitches(before + 20));
  for (long i = before; i < before + 20; ++i) EXPECT_NE(host->switchAt(i).threadId, old);
  EXPECT_EQ(host->switchAt(before).threadId, recordedAudioThreadId());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutStop,
                         RestartDuringResetTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "AfterStop" : "WithoutStop";
                         });

}  // namespace
