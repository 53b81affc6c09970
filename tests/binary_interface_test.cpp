// The driver object as a host built by another compiler sees it: raw vtable slots, IUnknown's
// three with __stdcall, the 21 ASIO operations with the member convention (thiscall), records
// in the interface's packing. Nothing here goes through our own class declarations.
#include <gtest/gtest.h>

#include <cstring>

#include "support/abi_call.h"
#include "support/driver_fixture.h"

namespace {

constexpr uint32_t kMarker = 0xdeadbeef;

uint32_t word(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// CLSID_AsioQuorvex as a host would spell it, without our headers.
const GUID kDriverClass = {0x4C4C95D3, 0xDAED, 0x4054,
                           {0xAF, 0xAE, 0x0E, 0xE8, 0xA8, 0x16, 0x6D, 0x91}};
const GUID kUnknownInterface = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

long hostAsioMessage(long, long, void*, double*) { return 0; }
void hostBufferSwitch(long, long) {}
void hostSampleRateDidChange(double) {}
void* hostBufferSwitchTimeInfo(void* params, long, long) { return params; }

// The host's callback record, laid out as four plain C function pointers.
struct HostCallbacks {
  void (*bufferSwitch)(long, long);
  void (*sampleRateDidChange)(double);
  long (*asioMessage)(long, long, void*, double*);
  void* (*bufferSwitchTimeInfo)(void*, long, long);
} hostCallbacks = {hostBufferSwitch, hostSampleRateDidChange, hostAsioMessage,
                   hostBufferSwitchTimeInfo};

class BinaryInterfaceTest : public DriverTest {
 protected:
  AbiCallResult member(int slot, std::vector<uint32_t> args = {}) {
    AbiCallResult result = callThiscall(driver, slot, args);
    EXPECT_EQ(result.stackImbalance, 0) << "slot " << slot;
    return result;
  }
  long memberResult(int slot, std::vector<uint32_t> args = {}) {
    return static_cast<long>(member(slot, std::move(args)).eax);
  }
};

TEST_F(BinaryInterfaceTest, IUnknownSlotsAreStdcall) {
  void* object = nullptr;
  AbiCallResult query =
      callStdcall(driver, 0, {word(&kDriverClass), word(&object)});
  EXPECT_EQ(query.stackImbalance, 0);
  EXPECT_EQ(query.eax, static_cast<uint32_t>(S_OK));
  EXPECT_EQ(object, driver);

  AbiCallResult addRef = callStdcall(driver, 1, {});
  EXPECT_EQ(addRef.stackImbalance, 0);
  EXPECT_EQ(addRef.eax, 3u);  // created, queried, added

  void* identity = nullptr;
  query = callStdcall(driver, 0, {word(&kUnknownInterface), word(&identity)});
  EXPECT_EQ(query.eax, static_cast<uint32_t>(S_OK));
  EXPECT_NE(identity, nullptr);
  EXPECT_EQ(callStdcall(identity, 2, {}).eax, 3u);  // the inner unknown's Release

  for (uint32_t expected : {2u, 1u}) {
    AbiCallResult release = callStdcall(driver, 2, {});
    EXPECT_EQ(release.stackImbalance, 0);
    EXPECT_EQ(release.eax, expected);
  }
}

TEST_F(BinaryInterfaceTest, IdentitySlots) {
  EXPECT_EQ(memberResult(3, {0}), ASIOTrue);  // init

  char name[32];
  memset(name, 'x', sizeof(name));
  member(4, {word(name)});  // getDriverName
  EXPECT_STREQ(name, "Quorvex ASIO");
  EXPECT_EQ(name[13], 'x');

  EXPECT_EQ(memberResult(5), 1);  // getDriverVersion

  char message[128];
  memset(message, 'x', sizeof(message));
  member(6, {word(message)});  // getErrorMessage
  EXPECT_EQ(message[0], '\0');
  EXPECT_EQ(message[1], 'x');

  EXPECT_EQ(memberResult(22, {kAsioTransport, 0}), ASE_InvalidParameter);  // future
  EXPECT_EQ(memberResult(22, {kAsioCanTimeInfo, 0}), ASE_NotPresent);
  EXPECT_EQ(memberResult(23), ASE_OK);  // outputReady
}

TEST_F(BinaryInterfaceTest, QuerySlots) {
  long counts[2] = {static_cast<long>(kMarker), static_cast<long>(kMarker)};
  EXPECT_EQ(memberResult(9, {word(&counts[0]), word(&counts[1])}), ASE_OK);  // getChannels
  EXPECT_EQ(counts[0], 12);
  EXPECT_EQ(counts[1], 14);

  long latencies[2] = {0, 0};
  EXPECT_EQ(memberResult(10, {word(&latencies[0]), word(&latencies[1])}), ASE_OK);
  EXPECT_EQ(latencies[0], 216);
  EXPECT_EQ(latencies[1], 260);

  long sizes[4] = {};
  EXPECT_EQ(memberResult(11, {word(&sizes[0]), word(&sizes[1]), word(&sizes[2]), word(&sizes[3])}),
            ASE_OK);
  EXPECT_EQ(sizes[0], 32);
  EXPECT_EQ(sizes[1], 2048);
  EXPECT_EQ(sizes[2], 256);
  EXPECT_EQ(sizes[3], 16);

  // A double travels as two stack words: a misread one would not be a multiple of 48000.
  std::vector<uint32_t> rate;
  pushDouble(rate, 96000.0);
  EXPECT_EQ(memberResult(12, rate), ASE_OK);  // canSampleRate
  rate.clear();
  pushDouble(rate, 96000.5 * 3);
  EXPECT_EQ(memberResult(12, rate), ASE_NoClock);

  double current = 0;
  EXPECT_EQ(memberResult(13, {word(&current)}), ASE_OK);  // getSampleRate
  EXPECT_EQ(current, 48000.0);

  rate.clear();
  pushDouble(rate, 44100.0);
  EXPECT_EQ(memberResult(14, rate), ASE_NoClock);  // setSampleRate: the device runs at 48000
  rate.clear();
  pushDouble(rate, 48000.0);
  EXPECT_EQ(memberResult(14, rate), ASE_OK);
  EXPECT_EQ(memberResult(10, {word(&latencies[0]), word(&latencies[1])}), ASE_OK);
  EXPECT_EQ(latencies[0], 224);

  ASIOClockSource clocks[2];
  memset(clocks, 0x55, sizeof(clocks));
  long sources = 5;
  EXPECT_EQ(memberResult(15, {word(clocks), word(&sources)}), ASE_OK);  // getClockSources
  EXPECT_EQ(sources, 1);
  EXPECT_STREQ(clocks[0].name, "Internal");
  EXPECT_EQ(memberResult(16, {1}), ASE_NotPresent);  // setClockSource
  EXPECT_EQ(memberResult(16, {0}), ASE_OK);

  ASIOSamples position = {kMarker, kMarker};
  ASIOTimeStamp stamp = {kMarker, kMarker};
  EXPECT_EQ(memberResult(17, {word(&position), word(&stamp)}), ASE_OK);  // getSamplePosition
  EXPECT_EQ(position.lo, 0u);
  EXPECT_EQ(stamp.lo, 0u);

  ASIOChannelInfo info = {};
  info.channel = 1;
  info.isInput = ASIOTrue;
  EXPECT_EQ(memberResult(18, {word(&info)}), ASE_OK);  // getChannelInfo
  EXPECT_STREQ(info.name, "MIC2");
  EXPECT_EQ(info.type, ASIOSTInt32LSB);
}

TEST_F(BinaryInterfaceTest, StreamingSlots) {
  EXPECT_EQ(memberResult(7), ASE_NotPresent);  // start: no buffers yet
  EXPECT_EQ(memberResult(8), ASE_OK);          // stop

  ASIOBufferInfo buffers[2] = {{ASIOTrue, 0, {}}, {ASIOFalse, 1, {}}};
  EXPECT_EQ(memberResult(19, {word(buffers), 2, 256, word(&hostCallbacks)}), ASE_OK);
  EXPECT_NE(buffers[0].buffers[0], nullptr);
  EXPECT_NE(buffers[1].buffers[1], nullptr);
  EXPECT_EQ(memberResult(20), ASE_OK);  // disposeBuffers
  EXPECT_EQ(memberResult(21), ASE_InvalidParameter);  // controlPanel: no panel runs here
}

}  // namespace
