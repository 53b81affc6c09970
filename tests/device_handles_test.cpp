// Device queries on several host threads of one driver object at once (a host's UI thread and
// its engine's): each request goes over a handle of its own, which no other thread's query
// closes under it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "device/control_codes.h"
#include "support/bounded_call.h"
#include "support/driver_fixture.h"

namespace {

using DeviceHandlesTest = DriverTest;

struct Query {
  const char* what;
  DWORD code;  // the request the query makes
  std::function<ASIOError(IASIO*)> call;
};

ASIOError bufferSize(IASIO* driver) {
  long sizes[4];
  return driver->getBufferSize(&sizes[0], &sizes[1], &sizes[2], &sizes[3]);
}
ASIOError sampleRate(IASIO* driver) {
  ASIOSampleRate rate = 0;
  return driver->getSampleRate(&rate);
}
ASIOError channelInfo(IASIO* driver) {
  ASIOChannelInfo info = {};
  info.channel = 0;
  info.isInput = ASIOTrue;
  return driver->getChannelInfo(&info);
}
ASIOError channels(IASIO* driver) {
  long inputs = 0, outputs = 0;
  return driver->getChannels(&inputs, &outputs);
}

// Each query is held at its request while another thread makes a whole query of its own, which
// finds the device held by another program and fails; then the held one goes on, on the handle it
// opened. (The failed open is what shows a close of that handle: a handle closed and opened
// again at once would get the same value back.)
TEST_F(DeviceHandlesTest, AQueryOnAnotherThreadClosesNoHandleARequestIsMadeOn) {
  const Query queries[] = {
      {"getBufferSize", IOCTL_ASIO_GET_BUFFER_SIZE, bufferSize},
      {"getSampleRate", IOCTL_ASIO_GET_SAMPLE_RATE, sampleRate},
      {"getChannelInfo", IOCTL_ASIO_GET_PID, channelInfo},
      {"getChannels", IOCTL_ASIO_GET_CHANNELS, channels},
  };
  for (const Query& held : queries) {
    for (const Query& beside : queries) {
      SCOPED_TRACE(std::string(held.what) + " held while " + beside.what + " runs");
      IASIO* object = createDriverObject();
      ASSERT_NE(object, nullptr);
      const DWORD holder = GetCurrentThreadId();
      std::atomic<bool> once{false};
      std::atomic<ASIOError> besideResult{-1};
      kernel.setArrivalHook([&](DWORD code) {
        if (code != held.code || GetCurrentThreadId() != holder || once.exchange(true)) return;
        kernel.failOpen(ERROR_SHARING_VIOLATION);
        BoundedCall other([&] { besideResult = beside.call(object); });
        other.awaitOrEndProcess(2500, beside.what);
        kernel.failOpen(0);
      });
      EXPECT_EQ(held.call(object), ASE_OK);
      kernel.setArrivalHook(nullptr);
      EXPECT_TRUE(once) << "no request was held";
      EXPECT_EQ(besideResult, ASE_HWMalfunction);
      object->Release();
      EXPECT_EQ(kernel.unknownHandleCloses(), 0);
      EXPECT_EQ(kernel.openHandleCount(), 0);
    }
  }
}

}  // namespace
