// Finding and opening the kernel driver's device through the configuration manager's list. Its
// lines go to the trace; a standard output that is a file (as here) or a pipe gets none of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <string>

#include "common/trace.h"
#include "device/device_discovery.h"
#include "sim/simulated_kernel_driver.h"
#include "support/stdout_capture.h"
#include "support/trace_capture.h"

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

// What discovery said: its trace lines, joined. The standard output, a file for the capture's
// life, must have received none of it.
class DiscoveryLines {
 public:
  std::string text() {
    std::string said;
    for (const std::string& line : trace_.consoleLines()) said += line;
    EXPECT_EQ(stdout_.text(), "") << "discovery wrote into a standard output that is a file";
    return said;
  }
  void clear() {
    trace_.clear();
    stdout_.clear();
  }

 private:
  StdoutCapture stdout_;
  TraceCapture trace_;
};

// The prefix is 15 characters, so a length of 255 gives it 240 'p's; a length below 15 would cut
// the prefix short.
std::string pathOfLength(size_t length) {
  std::string path = "\\\\?\\ROOT#MEDIA#";
  path.resize(length, 'p');
  return path;
}

TEST_F(DeviceDiscoveryTest, OpensTheOnlyInterface) {
  DiscoveryLines out;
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
  DiscoveryLines out;
  EXPECT_EQ(openKernelDevice(1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(out.text(), "Error: No active device interfaces found.\n Is the sample driver loaded?");
  EXPECT_EQ(kernel.createFileCalls(), 0);
}

TEST_F(DeviceDiscoveryTest, TwoInterfacesWarnOnceAndOpenTheFirst) {
  kernel.setInterfacePaths({"\\\\?\\first", "\\\\?\\second"});
  DiscoveryLines out;
  HANDLE device = openKernelDevice(1);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  EXPECT_EQ(out.text(),
            "Warning: More than one device interface instance found. \n"
            "Selecting first matching device.\n\n"
            "DeviceName = (\\\\?\\first)\nOpened the device successfully.\n");
  EXPECT_EQ(kernel.openedPaths(), std::vector<std::string>{"\\\\?\\first"});
  closeDevice(device);
}

TEST_F(DeviceDiscoveryTest, PathOf255CharactersFitsAnd256DoesNot) {
  kernel.setInterfacePaths({pathOfLength(255)});
  HANDLE device = openKernelDevice(1);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  EXPECT_EQ(kernel.openedPaths(), std::vector<std::string>{pathOfLength(255)});
  closeDevice(device);

  for (size_t length : {256u, 300u}) {
    kernel.setInterfacePaths({pathOfLength(length)});
    DiscoveryLines out;
    EXPECT_EQ(openKernelDevice(1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(out.text(), "Error: StringCchCopy failed with HRESULT 0x8007007a") << length;
  }
  EXPECT_EQ(kernel.createFileCalls(), 1);
}

TEST_F(DeviceDiscoveryTest, CopyIntoAZeroCapacityBufferIsRefused) {
  char path[4] = {'x', 'x', 'x', 'x'};
  DiscoveryLines out;
  EXPECT_EQ(findDeviceInterfacePath(&DeviceInterfaceGuid, path, 0), 0);
  EXPECT_EQ(out.text(), "Error: StringCchCopy failed with HRESULT 0x80070057");
  EXPECT_EQ(path[0], 'x');
}

TEST_F(DeviceDiscoveryTest, OpenFailureReportsTheWin32Error) {
  kernel.failOpen(ERROR_ACCESS_DENIED);
  DiscoveryLines out;
  EXPECT_EQ(openKernelDevice(1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(out.text(), "DeviceName = (" + sim::SimulatedKernelDriver::defaultPath() +
                            ")\nFailed to open the device, error - 5");
}

TEST_F(DeviceDiscoveryTest, ConfigurationManagerErrors) {
  kernel.failListSize(CR_INVALID_DATA);
  DiscoveryLines out;
  EXPECT_EQ(openKernelDevice(1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(out.text(), "Error 0x1f retrieving device interface list size.\n");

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

TEST_F(DeviceDiscoveryTest, FailuresLeaveTheirReasonAsTheLastError) {
  struct Case {
    const char* what;
    void (*arrange)(sim::SimulatedKernelDriver&);
    DWORD expected;
  };
  const Case cases[] = {
      {"no interface", [](sim::SimulatedKernelDriver& k) { k.setInterfacePaths({}); },
       ERROR_DEVICE_NOT_CONNECTED},
      {"list size", [](sim::SimulatedKernelDriver& k) { k.failListSize(CR_INVALID_DATA); },
       ERROR_GEN_FAILURE},
      {"list", [](sim::SimulatedKernelDriver& k) { k.failList(CR_NO_SUCH_VALUE); },
       ERROR_GEN_FAILURE},
      {"long path", [](sim::SimulatedKernelDriver& k) { k.setInterfacePaths({pathOfLength(256)}); },
       ERROR_FILENAME_EXCED_RANGE},
      {"open", [](sim::SimulatedKernelDriver& k) { k.failOpen(ERROR_ACCESS_DENIED); },
       ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    kernel.reset();
    c.arrange(kernel);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(openKernelDevice(1), INVALID_HANDLE_VALUE) << c.what;
    EXPECT_EQ(GetLastError(), c.expected) << c.what;
  }
}

// The standard output handle and the C runtime's descriptor 1 both given to the write end of a
// pipe, as a host whose output is piped into another program has them.
class PipedStandardOutput {
 public:
  PipedStandardOutput() {
    fflush(stdout);
    CreatePipe(&read_, &write_, nullptr, 1 << 16);
    savedHandle_ = GetStdHandle(STD_OUTPUT_HANDLE);
    savedDescriptor_ = _dup(1);
    HANDLE forDescriptor = nullptr;
    DuplicateHandle(GetCurrentProcess(), write_, GetCurrentProcess(), &forDescriptor, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(forDescriptor), _O_WRONLY);
    _dup2(descriptor, 1);
    _close(descriptor);
    SetStdHandle(STD_OUTPUT_HANDLE, write_);
  }
  ~PipedStandardOutput() {
    restore();
    CloseHandle(read_);
  }
  // Gives the standard output back; then the bytes that reached the pipe.
  DWORD bytesWritten() {
    restore();
    DWORD available = 0;
    PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr);
    return available;
  }
  DWORD fileType() const { return GetFileType(write_); }

 private:
  void restore() {
    if (!write_) return;
    fflush(stdout);
    SetStdHandle(STD_OUTPUT_HANDLE, savedHandle_);
    _dup2(savedDescriptor_, 1);
    _close(savedDescriptor_);
    CloseHandle(write_);
    write_ = nullptr;
  }

  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
  HANDLE savedHandle_ = nullptr;
  int savedDescriptor_ = -1;
};

TEST_F(DeviceDiscoveryTest, APipedStandardOutputGetsNoneOfItsLines) {
  TraceCapture trace;
  PipedStandardOutput piped;
  ASSERT_EQ(piped.fileType(), static_cast<DWORD>(FILE_TYPE_PIPE));
  EXPECT_FALSE(standardOutputIsConsole());
  closeDevice(openKernelDevice(1));
  kernel.setInterfacePaths({});
  openKernelDevice(1);
  EXPECT_EQ(piped.bytesWritten(), 0u);
  EXPECT_EQ(trace.consoleLines(),
            (std::vector<std::string>{
                "DeviceName = (" + sim::SimulatedKernelDriver::defaultPath() + ")\n",
                "Opened the device successfully.\n",
                "Error: No active device interfaces found.\n Is the sample driver loaded?"}));
}

}  // namespace
