// Many start and stop cycles, and many hardware stops, leave no handle and no thread behind.
#include <gtest/gtest.h>

#include "support/process_census.h"
#include "support/streaming_fixture.h"

namespace {

using StreamingResourcesTest = StreamingTest;

TEST_F(StreamingResourcesTest, CyclesAndHardwareStopsLeaveNothingBehind) {
  // Wine opens its debug-output objects at the first trace of the process, for good.
  OutputDebugStringA("");
  const int handlesWithoutStreaming = countOpenHandles();
  const int threadsWithoutStreaming = countThreads();

  // The first cycle leaves what outlives streaming: the panel link's thread.
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_EQ(driver->stop(), ASE_OK);
  ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
  Sleep(50);
  const int handles = countOpenHandles();
  const int threads = countThreads();

  for (int cycle = 0; cycle < 30; ++cycle) {
    ASSERT_EQ(createBuffersAndStart(), ASE_OK) << cycle;
    ASSERT_TRUE(host->waitForSwitches(host->switchCount() + 3)) << cycle;
    ASSERT_EQ(driver->stop(), ASE_OK) << cycle;
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK) << cycle;
  }
  for (long stop = 1; stop <= 10; ++stop) {
    clock.setStopAfterHalves(3);
    ASSERT_EQ(createBuffersAndStart(), ASE_OK) << stop;
    ASSERT_TRUE(host->waitForMessage(kAsioResetRequest, stop)) << stop;
    // As a host answers the request: stop, forget the buffers, create them again later.
    ASSERT_EQ(driver->stop(), ASE_OK) << stop;
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK) << stop;
  }
  Sleep(50);
  EXPECT_EQ(countOpenHandles(), handles);
  EXPECT_EQ(countThreads(), threads);
  EXPECT_EQ(kernel.openHandleCount(), 0);
  EXPECT_EQ(kernel.unknownHandleCloses(), 0);

  releaseDriver();
  Sleep(50);
  EXPECT_EQ(countOpenHandles(), handlesWithoutStreaming);
  EXPECT_EQ(countThreads(), threadsWithoutStreaming);
}

}  // namespace
