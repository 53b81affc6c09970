// Finding and opening the kernel driver's device through the configuration manager's list.
#include <gtest/gtest.h>

#include <string>

#include "device/device_discovery.h"
#include "sim/simulated_kernel_driver.h"
#include "support/stdout_capture.h"

namespace {

// Each test sets up the interface list or a failure on the simulated driver, calls the discovery
// code, then checks the printed text and the opens the driver recorded. The driver is one instance
// shared by all tests, so SetUp resets it first. TearDown expects no open handles, so a test that
// obtains a handle must close it before it ends.
class DeviceDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { kernel.reset(); }
  void TearDown() override { EXPECT_EQ(kernel.openHandleCount(), 0); }

  // Takes INVALID_HANDLE_VALUE too, so a test can pass on an open's result without checking it
  // first.
  void closeDevice(HANDLE device) {
    if (device != INVALID_HANDLE_VALUE) kernel.closeDevice(device);
  }

  sim::SimulatedKernelDriver& kernel = sim::SimulatedKernelDriver::instance();
};

// The prefix is 15 characters, so a length of 255 gives it 240 'p's; a length below 15 would cut
// the prefix short.
std::string pathOfLength(size_t length) {
  std::string path = "\\\\?\\ROOT#MEDIA#";
  path.resize(length, 'p');
  return path;
}

TEST_F(DeviceDiscoveryTest, OpensTheOnlyInterface) {
  StdoutCapture out;
  HANDLE device = openKernelDevice(1);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  EXPECT_EQ(out.text(), "DeviceName = (" + sim::SimulatedKernelDriver::defaultPath() +
                            ")\nOpened the device successfully.\n");
  EXPECT_EQ(kernel.openedPaths(),
            std::vector<std::string>{sim::SimulatedKernelDriver::defaultPath()});
  closeDevice(device);
}

TEST_F(DeviceDiscoveryTest, OpensForReadAndWriteSharedSynchronousOrOverlapped) {
  // The order matters: the requests are compared by index with expectedFlags, so synchronous (1)
  // must come first and overlapped (0) second.
  for (int synchronous : {1, 0}) {
    closeDevice(openKernelDevice(synchronous));
  }
  std::vector<sim::OpenRequest> requests = kernel.openRequests();
  // Must stop the test on a mismatch, since a third request would index past the two expected
  // flags.
  ASSERT_EQ(requests.size(), 2u);
  const DWORD expectedFlags[] = {FILE_ATTRIBUTE_NORMAL,
                                 FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].access, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(requests[i].shareMode, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_EQ(requests[i].disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(requests[i].flagsAndAttributes, expectedFlags[i]) << "open " << i;
  }
}

TEST_F(DeviceDiscoveryTest, NoInterfaceMeansNoOpen) {
  kernel.setInterfacePaths({});
  StdoutCapture out;
  EXPECT_EQ(openKernelDevice(1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(out.text(), "Error: No active device interfaces found.\n Is the sample driver loaded?");
  EXPECT_EQ(kernel.createFileCalls(), 0);
}

TEST_F(DeviceDiscoveryTest, TwoInterfacesWarnOnceAndOpenTheFirst) {
  kernel.setInterfacePaths({"\\\\?\\first", "\\\\?\\second"});
  StdoutCapture out;
  HANDLE device = openKernelDevice(1);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  EXPECT_EQ(out.text(),
            "Warning: More than one device interface instance found. \n"
            "Selecting first matching device.\n\n"
            "DeviceName = (\\\\?\\first)\nOpened the device successfully.\n");
  EXPECT_EQ(kernel.openedPaths(), std::vector<std::string>{"\\\\?\\first"});
  closeDevice(device);
}

// 255 characters and the terminating null take 256 chars; one more character no longer fits and
// the copy fails with 0x8007007a, the HRESULT form of ERROR_INSUFFICIENT_BUFFER (122).
TEST_F(DeviceDiscoveryTest, PathOf255CharactersFitsAnd256DoesNot) {
  kernel.setInterfacePaths({pathOfLength(255)});
  HANDLE device = openKernelDevice(1);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  EXPECT_EQ(kernel.openedPaths(), std::vector<std::string>{pathOfLength(255)});
  closeDevice(device);

  for (size_t length : {256u, 300u}) {
    kernel.setInterfacePaths({pathOfLength(length)});
    StdoutCapture out;
    EXPECT_EQ(openKernelDevice(1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(out.text(), "Error: StringCchCopy failed with HRESULT 0x8007007a") << length;
  }
  // The one call is the 255-character open; the two refused paths never got as far as opening.
  EXPECT_EQ(kernel.createFileCalls(), 1);
}

TEST_F(DeviceDiscoveryTest, CopyIntoAZeroCapacityBufferIsRefused) {
  // Filled with 'x' and no terminator, so that even writing an empty string would change path[0]
  // and show up below.
  char path[4] = {'x', 'x', 'x', 'x'};
  StdoutCapture out;
  EXPECT_EQ(findDeviceInterfacePath(&DeviceInterfaceGuid, path, 0), 0);
  EXPECT_EQ(out.text(), "Error: StringCchCopy failed with HRESULT 0x80070057");
  EXPECT_EQ(path[0], 'x');
}

TEST_F(DeviceDiscoveryTest, OpenFailureReportsTheWin32Error) {
  kernel.failOpen(ERROR_ACCESS_DENIED);
  StdoutCapture out;
  EXPECT_EQ(openKernelDevice(1), INVALID_HANDLE_VALUE);
  // The path is printed before the open is tried, so it appears on failure too;
  // ERROR_ACCESS_DENIED is printed in decimal, as 5.
  EXPECT_EQ(out.text(), "DeviceName = (" + sim::SimulatedKernelDriver::defaultPath() +
                            ")\nFailed to open the device, error - 5");
}

TEST_F(DeviceDiscoveryTest, ConfigurationManagerErrors) {
  kernel.failListSize(CR_INVALID_DATA);
  StdoutCapture out;
  EXPECT_EQ(openKernelDevice(1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(out.text(), "Error 0x1f retrieving device interface list size.\n");

  // The size is queried before the list, so its failure must be cleared for the second call to
  // reach the list's own error.
  kernel.reset();
  kernel.failList(CR_NO_SUCH_VALUE);
  out.clear();
  EXPECT_EQ(openKernelDevice(1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(out.text(), "Error 0x25 retrieving device interface list.\n");
  EXPECT_EQ(kernel.createFileCalls(), 0);
}

TEST_F(DeviceDiscoveryTest, EveryOpenSearchesTheListAgain) {
  HANDLE first = openKernelDevice(1);
  // The list changes while the first handle is still open; a path remembered from the first search
  // would open the default device twice.
  kernel.setInterfacePaths({"\\\\?\\replugged"});
  HANDLE second = openKernelDevice(1);
  EXPECT_EQ(kernel.listSizeQueries(), 2);
  EXPECT_EQ(
      kernel.openedPaths(),
      (std::vector<std::string>{sim::SimulatedKernelDriver::defaultPath(), "\\\\?\\replugged"}));
  closeDevice(first);
  closeDevice(second);
}

}  // namespace
