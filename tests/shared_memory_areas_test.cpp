// The simulated kernel driver's shared-memory areas and its reply to
// IOCTL_ASIO_GET_SHARED_MEMORY.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "device/control_codes.h"
#include "sim/shared_memory_areas.h"
#include "sim/simulated_kernel_driver.h"
#include "streaming/buffer_layout.h"

namespace {

using sim::AreaAddress;

const char* directionName(bool isInput) { return isInput ? "input" : "output"; }

// Each test begins with a reset kernel driver and one open handle. The driver and the areas are
// process-wide singletons, so without the reset an address form or failing code set by one test
// would leak into the next.
class SharedMemoryAreasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel.reset();
    device =
        kernel.createFile(sim::SimulatedKernelDriver::defaultPath().c_str(),
                          GENERIC_READ | GENERIC_WRITE, 3, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
  }
  void TearDown() override { kernel.closeDevice(device); }

  BOOL askForAreas(void* output, DWORD outputSize, DWORD* returned) {
    return kernel.deviceIoControl(device, IOCTL_ASIO_GET_SHARED_MEMORY, nullptr, 0, output,
                                  outputSize, returned, nullptr);
  }
  // Reads the address from the area object rather than from a reply, which gives the tests a value
  // to hold the reply against. In a 32-bit build the widening leaves the upper half zero.
  static uint64_t mappedAddress(bool isInput) {
    return reinterpret_cast<uintptr_t>(areas.area(isInput));
  }

  sim::SimulatedKernelDriver& kernel = sim::SimulatedKernelDriver::instance();
  // Static because mappedAddress, and through it the static expected of the derived fixture, uses
  // it without an object.
  static inline sim::SharedMemoryAreas& areas = sim::SharedMemoryAreas::instance();
  HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_F(SharedMemoryAreasTest, EachAreaIsWritableAndFollowedByAnInaccessiblePage) {
  for (bool isInput : {true, false}) {
    SCOPED_TRACE(directionName(isInput));
    MEMORY_BASIC_INFORMATION region;
    // VirtualQuery returns the number of bytes it wrote and 0 on failure, so this check also
    // guards the fields read below.
    ASSERT_EQ(VirtualQuery(areas.area(isInput), &region, sizeof(region)), sizeof(region));
    EXPECT_EQ(region.Protect, static_cast<DWORD>(PAGE_READWRITE));
    // RegionSize counts the run of like pages from the queried address, so equality means that the
    // writable run ends exactly at kSharedAreaBytes.
    EXPECT_EQ(region.RegionSize, kSharedAreaBytes);

    // The first byte past the area must lie in a page without access, so that an overrun by one
    // sample faults at once instead of changing other memory unseen.
    ASSERT_EQ(VirtualQuery(areas.area(isInput) + kSharedAreaBytes, &region, sizeof(region)),
              sizeof(region));
    EXPECT_EQ(region.State, static_cast<DWORD>(MEM_COMMIT));
    EXPECT_EQ(region.Protect, static_cast<DWORD>(PAGE_NOACCESS));
  }
  const uint8_t* input = areas.area(true);
  const uint8_t* output = areas.area(false);
  // Two ranges are disjoint when one starts at or past the end of the other. Either order passes,
  // since the test does not fix which area is mapped lower.
  EXPECT_TRUE(output >= input + kSharedAreaBytes || input >= output + kSharedAreaBytes)
      << "the areas overlap";
}

#if defined(_WIN64)
// Above 4 GiB, where a driver that kept only the low half of the address would miss the area and
// hit memory reserved without access instead.
TEST_F(SharedMemoryAreasTest, AreasLieAbove4GiBWithTheirLowHalvesReservedWithoutAccess) {
  for (bool isInput : {true, false}) {
    SCOPED_TRACE(directionName(isInput));
    const uint64_t address = mappedAddress(isInput);
    EXPECT_GE(address, uint64_t{1} << 32) << std::hex << address;
    // For example, 0x123450000 has the low half 0x23450000, the address a 32-bit truncation would
    // leave.
    const uint64_t lowHalf = address & 0xFFFFFFFFu;
    EXPECT_NE(lowHalf, 0u);
    // The first and last bytes are probed, so a reservation that covers only the start of the
    // truncated range fails.
    for (uint64_t offset : {uint64_t{0}, uint64_t{kSharedAreaBytes - 1}}) {
      MEMORY_BASIC_INFORMATION region;
      ASSERT_EQ(VirtualQuery(reinterpret_cast<void*>(lowHalf + offset), &region, sizeof(region)),
                sizeof(region));
      EXPECT_EQ(region.State, static_cast<DWORD>(MEM_RESERVE)) << std::hex << lowHalf + offset;
    }
  }
}
#endif

struct AddressCase {
  const char* name;
  AreaAddress input;
  AreaAddress output;
};

class AreaAddressTest : public SharedMemoryAreasTest,
                        public ::testing::WithParamInterface<AddressCase> {
 protected:
  // LowHalfZero is expected as 0x100000000: not zero as a 64-bit value, but zero once cut to 32
  // bits.
  static uint64_t expected(bool isInput, AreaAddress address) {
    switch (address) {
      case AreaAddress::Mapped:
        return mappedAddress(isInput);
      case AreaAddress::Zero:
        return 0;
      case AreaAddress::LowHalfZero:
        return uint64_t{1} << 32;
    }
    // Not reached for the three enumerators; it gives the function a result on every path.
    return 0;
  }
};

TEST_P(AreaAddressTest, ReplyCarriesTheConfiguredAddresses) {
  const AddressCase& c = GetParam();
  areas.setAddress(true, c.input);
  areas.setAddress(false, c.output);
  SharedMemoryInfo info;
  // The fill makes an unwritten field show as 0xeeeeeeeeeeeeeeee. A zeroed struct would let the
  // Zero cases pass without any reply.
  memset(&info, 0xee, sizeof(info));
  DWORD returned = 0;
  ASSERT_TRUE(askForAreas(&info, sizeof(info), &returned));
  EXPECT_EQ(returned, sizeof(info));
  EXPECT_EQ(info.dataInShareMemPointer, expected(true, c.input));
  EXPECT_EQ(info.dataOutShareMemPointer, expected(false, c.output));
}

// Apart from BothMapped, each case alters one side only, so swapped input and output fields would
// fail. The name becomes part of the test's name and must therefore be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Forms,
    AreaAddressTest,
    ::testing::Values(
        AddressCase{"BothMapped", AreaAddress::Mapped, AreaAddress::Mapped},
        AddressCase{"InputZero", AreaAddress::Zero, AreaAddress::Mapped},
        AddressCase{"OutputZero", AreaAddress::Mapped, AreaAddress::Zero},
        AddressCase{"InputLowHalfZero", AreaAddress::LowHalfZero, AreaAddress::Mapped},
        AddressCase{"OutputLowHalfZero", AreaAddress::Mapped, AreaAddress::LowHalfZero}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

TEST_F(SharedMemoryAreasTest, ResetReportsTheMappedAreasAgain) {
  areas.setAddress(true, AreaAddress::Zero);
  areas.setAddress(false, AreaAddress::LowHalfZero);
  // Both sides were altered in different ways, so a reset that restored only one of them would
  // fail below.
  kernel.reset();
  SharedMemoryInfo info = {};
  DWORD returned = 0;
  ASSERT_TRUE(askForAreas(&info, sizeof(info), &returned));
  EXPECT_EQ(info.dataInShareMemPointer, mappedAddress(true));
  EXPECT_EQ(info.dataOutShareMemPointer, mappedAddress(false));
}

TEST_F(SharedMemoryAreasTest, ShortOutputBufferIsRefused) {
  uint8_t output[31] = {};
  DWORD returned = 0;
  // Cleared first, so that the error read afterwards must come from this call.
  SetLastError(0);
  EXPECT_FALSE(askForAreas(output, sizeof(output), &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(SharedMemoryAreasTest, FailedCodeStillFails) {
  kernel.failCode(IOCTL_ASIO_GET_SHARED_MEMORY, ERROR_GEN_FAILURE);
  SharedMemoryInfo info = {};
  DWORD returned = 0;
  SetLastError(0);
  EXPECT_FALSE(askForAreas(&info, sizeof(info), &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  // The struct started zeroed, so this shows that a failed call leaves no input address in the
  // caller's buffer.
  EXPECT_EQ(info.dataInShareMemPointer, 0u);
}

}  // namespace
