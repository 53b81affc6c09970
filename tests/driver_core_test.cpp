// The driver object's own operations: init, the identity operations, future, the device reopen
// step and destruction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/gbk_texts.h"
#include "device/control_codes.h"
#include "device/device_link.h"
#include "driver/com_object.h"
#include "queries_fixture.h"
#include "streaming/sample_clock.h"
#include "support/stdout_capture.h"

namespace {

const Lines kStopLines = {"asio stop.\n", "Timer Off ASIOThreadHandle is NULL!\n"};

Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

using DriverCoreTest = QueryTest;

TEST_F(DriverCoreTest, InitStopsOpensTheDeviceAndKeepsItOpen) {
  StdoutCapture out;
  EXPECT_EQ(driver->init(nullptr), ASIOTrue);
  EXPECT_EQ(out.text(), "") << "a standard output that is a file gets no discovery line";

  // stop reopens the device, withdraws the events, stops it and closes it; init opens it again.
  EXPECT_EQ(trace.lines(), concat({{"asio init.\n"}, kStopLines, {"Init Ok!\n"}}));
  const std::string opened = "DeviceName = (" + sim::SimulatedKernelDriver::defaultPath() + ")\n";
  EXPECT_EQ(trace.consoleLines(), (Lines{opened, "Opened the device successfully.\n", opened,
                                         "Opened the device successfully.\n"}));
  EXPECT_EQ(kernel.exchangedCodes(), (std::vector<DWORD>{IOCTL_ASIO_SET_EVENTS, IOCTL_ASIO_STOP}));
  EXPECT_EQ(kernel.openCount(), 2);
  EXPECT_EQ(kernel.closeCount(), 1);
  EXPECT_EQ(kernel.openHandleCount(), 1);
}

TEST_F(DriverCoreTest, SecondInitAnswersAtOnce) {
  ASSERT_EQ(driver->init(nullptr), ASIOTrue);
  trace.clear();
  kernel.clearExchanges();
  int opens = kernel.openCount();

  EXPECT_EQ(driver->init(nullptr), ASIOTrue);
  EXPECT_EQ(trace.lines(), Lines{"asio init.\n"});
  EXPECT_EQ(kernel.openCount(), opens);
  EXPECT_TRUE(kernel.exchanges().empty());
}

TEST_F(DriverCoreTest, InitWithoutDeviceFailsAndLaterSucceeds) {
  kernel.setInterfacePaths({});
  StdoutCapture out;
  EXPECT_EQ(driver->init(nullptr), ASIOFalse);
  EXPECT_EQ(trace.lines(),
            (Lines{"asio init.\n", "asio stop.\n", "Timer Off ASIOThreadHandle is NULL!\n",
                   "Quorvex Handle is NULL\n", TRACE_TEXT_CANNOT_OPEN_DEVICE}));
  const std::string noDevice =
      "Error: No active device interfaces found.\n Is the sample driver loaded?";
  EXPECT_EQ(trace.consoleLines(), (Lines{noDevice, noDevice}));
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(kernel.createFileCalls(), 0);
  EXPECT_EQ(kernel.openHandleCount(), 0);

  // The failed init did not count: the next one does the whole work, and the one after that
  // answers at once.
  kernel.setInterfacePaths({sim::SimulatedKernelDriver::defaultPath()});
  trace.clear();
  EXPECT_EQ(driver->init(nullptr), ASIOTrue);
  EXPECT_EQ(trace.lines(), concat({{"asio init.\n"}, kStopLines, {"Init Ok!\n"}}));
  trace.clear();
  EXPECT_EQ(driver->init(nullptr), ASIOTrue);
  EXPECT_EQ(trace.lines(), Lines{"asio init.\n"});
}

TEST_F(DriverCoreTest, GbkTraceTextIsTheDriversChineseMessage) {
  // 无法打开QUORVEX 声卡设备 in code page 936.
  const unsigned char expected[] = {0xce, 0xde, 0xb7, 0xa8, 0xb4, 0xf2, 0xbf, 0xaa, 'Q',
                                    'U',  'O',  'R',  'V',  'E',  'X',  ' ',  0xc9, 0xf9,
                                    0xbf, 0xa8, 0xc9, 0xe8, 0xb1, 0xb8, '\n', 0};
  EXPECT_STREQ(TRACE_TEXT_CANNOT_OPEN_DEVICE, reinterpret_cast<const char*>(expected));
  const unsigned char handle[] = {0xbe, 0xe4, 0xb1, 0xfa, 0xce, 0xde, 0xd0, 0xa7, 0xa3,
                                  0xa1, 0xa3, 0xa1, 0xa3, 0xa1, 0xa3, 0xa1, 0};
  EXPECT_STREQ(TRACE_TEXT_INVALID_HANDLE, reinterpret_cast<const char*>(handle));
}

TEST_F(DriverCoreTest, EachRequestHasAHandleOfItsOwnAndTheLatestIsKept) {
  DeviceLink link;
  const DeviceRequestTexts texts = {"cannot open\n", "failed: %d\n"};
  HANDLE first = nullptr;
  ASSERT_TRUE(link.request(texts, [&](HANDLE device) { return (first = device) != nullptr; }));
  HANDLE second = nullptr;
  ASSERT_TRUE(link.request(texts, [&](HANDLE device) {
    second = device;
    return kernel.openHandleCount() == 2;  // the kept one stays open beside it
  }));
  EXPECT_NE(first, second);
  EXPECT_TRUE(link.holds());
  EXPECT_EQ(kernel.openCount(), 2);
  EXPECT_EQ(kernel.closeCount(), 1);
  EXPECT_EQ(kernel.openHandleCount(), 1);

  // A failed open keeps no handle and makes no request.
  kernel.failOpen(ERROR_ACCESS_DENIED);
  bool requested = false;
  EXPECT_FALSE(link.request(texts, [&](HANDLE) { return requested = true; }));
  EXPECT_FALSE(requested);
  EXPECT_FALSE(link.holds());
  EXPECT_EQ(kernel.closeCount(), 2);
  EXPECT_EQ(kernel.openHandleCount(), 0);
  EXPECT_EQ(trace.lines().back(), "cannot open\n");
  EXPECT_EQ(kernel.unknownHandleCloses(), 0);
}

TEST_F(DriverCoreTest, IdentityOperations) {
  char name[32];
  memset(name, 'x', sizeof(name));
  driver->getDriverName(name);
  EXPECT_STREQ(name, "Quorvex ASIO");
  EXPECT_EQ(name[13], 'x');  // exactly 13 bytes written

  char message[128];
  memset(message, 'x', sizeof(message));
  driver->getErrorMessage(message);
  EXPECT_STREQ(message, "");
  EXPECT_EQ(message[1], 'x');

  EXPECT_EQ(driver->getDriverVersion(), 1);
  EXPECT_EQ(driver->outputReady(), ASE_OK);
  EXPECT_TRUE(trace.lines().empty());
  EXPECT_EQ(kernel.openCount(), 0);
}

// The time-code flag is seen in the time code a time-info switch carries: 600 seconds of samples
// at the driver's rate ahead of the position while it is set, 0 otherwise.
TEST_F(DriverCoreTest, FutureSelectors) {
  struct Case {
    long selector;
    ASIOError expected;
  } cases[] = {
      {kAsioSetInputMonitor, ASE_NotPresent},
      {kAsioTransport, ASE_InvalidParameter},
      {kAsioSetInputGain, ASE_InvalidParameter},
      {kAsioGetInputMeter, ASE_InvalidParameter},
      {kAsioSetOutputGain, ASE_InvalidParameter},
      {kAsioGetOutputMeter, ASE_InvalidParameter},
      {kAsioCanInputMonitor, ASE_NotPresent},
      {kAsioCanTimeInfo, ASE_NotPresent},
      {kAsioCanTimeCode, ASE_NotPresent},
      {0, ASE_InvalidParameter},
      {-1, ASE_InvalidParameter},
      {12, ASE_InvalidParameter},
      {0x23111961, ASE_InvalidParameter},
  };
  ASSERT_EQ(createTimeInfoBuffers(), ASE_OK);
  trace.clear();
  for (const Case& c : cases) {
    EXPECT_EQ(driver->future(c.selector, reinterpret_cast<void*>(0xdeadbeef)), c.expected)
        << "selector " << c.selector;
  }
  EXPECT_TRUE(trace.lines().empty());
  auto timeCodeRead = [this] {
    const SeenRecord seen = firstSwitchRecord();
    const bool read = seen.timeCode.lo != 0 || seen.timeCode.hi != 0;
    if (read) {
      EXPECT_EQ(seen.timeCode.lo, timeCodeSamplesOf(44100.0, seen.position).lo);
      EXPECT_EQ(seen.timeCode.hi, 0u);
    }
    return read;
  };
  EXPECT_FALSE(timeCodeRead()) << "a selector enabled the time code";

  // The time-code selectors change the flag and still answer ASE_NotPresent.
  EXPECT_EQ(driver->future(kAsioEnableTimeCodeRead, nullptr), ASE_NotPresent);
  EXPECT_TRUE(timeCodeRead());
  EXPECT_EQ(driver->future(kAsioTransport, nullptr), ASE_InvalidParameter);
  EXPECT_TRUE(timeCodeRead());
  EXPECT_EQ(driver->future(kAsioDisableTimeCodeRead, nullptr), ASE_NotPresent);
  ASSERT_EQ(createTimeInfoBuffers(), ASE_OK);  // a fresh record, its time code 0
  EXPECT_FALSE(timeCodeRead());
}

// What the driver starts from, seen through the calls it feeds.
TEST_F(DriverCoreTest, ConstructionOpensNothingAndStartsFromTheDefaults) {
  EXPECT_EQ(kernel.openCount(), 0);
  EXPECT_TRUE(trace.lines().empty());

  const unsigned long marker = 0xdeadbeef;
  ASIOSamples position = {marker, marker};
  ASIOTimeStamp stamp = {marker, marker};
  ASSERT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
  EXPECT_EQ(position.hi, 0u);
  EXPECT_EQ(position.lo, 0u);
  EXPECT_EQ(stamp.hi, 0u);
  EXPECT_EQ(stamp.lo, 0u);
  EXPECT_EQ(latencies(), kFirstLatencies);
  EXPECT_EQ(driver->start(), ASE_NotPresent) << "the host's callbacks were held";
  EXPECT_EQ(kernel.openCount(), 0);
  // The channel counts are asked for at the first getChannels.
  long inputs = kMarker, outputs = kMarker;
  ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
  EXPECT_EQ(kernel.exchangedCodes(), std::vector<DWORD>{IOCTL_ASIO_GET_CHANNELS});
}

TEST_F(DriverCoreTest, DestructionStopsForgetsAndTellsThePanel) {
  ASSERT_EQ(driver->init(nullptr), ASIOTrue);
  trace.clear();
  releaseDriver();

  // No panel runs here, so the status record finds no pipe and nothing is traced for it.
  EXPECT_EQ(trace.lines(),
            concat({{"asio destructor called.\n"}, kStopLines, {"disposeBuffers.\n"}}));
  EXPECT_EQ(kernel.openHandleCount(), 0);
  EXPECT_EQ(kernel.unknownHandleCloses(), 0);
  EXPECT_EQ(activeObjectCount, 0);
}

}  // namespace
