// The driver object as a host built by another compiler sees it: raw vtable slots called from
// assembly (on x86 IUnknown's three with __stdcall and the 21 ASIO operations with thiscall; on
// x64 and ARM64 all 24 with the one convention), records in the interface's packing. Nothing here
// goes through our own class declarations. Each slot's results show that its arguments arrived
// where the host put them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "support/abi_call.h"
#include "support/driver_fixture.h"
#include "support/expected_identity.h"

namespace {

constexpr uint32_t kMarker = 0xdeadbeef;

AbiArgument word(const void* pointer) { return abiPointer(pointer); }
AbiArgument word(long value) { return abiWord(static_cast<uint32_t>(value)); }

const GUID kUnknownInterface = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

std::atomic<long> lastHostSelector{0};
long hostAsioMessage(long selector, long, void*, double*) {
  lastHostSelector = selector;
  return 0;
}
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

// The calls themselves, against objects of this compiler: arguments land where its own member
// convention looks for them, and a callee that breaks the convention is caught.
struct ArgumentRecorder {
  virtual long record(long first, double second, long third, long fourth) {
    self = this;
    arguments = {first, second, third, fourth};
    return 0x600d;
  }
  struct Arguments {
    long first;
    double second;
    long third;
    long fourth;
  };
  ArgumentRecorder* self = nullptr;
  Arguments arguments = {};
};

TEST(AbiCallTest, ArgumentsArriveWhereTheCompilersOwnConventionLooks) {
  ArgumentRecorder recorder;
  AbiCallResult result =
      callMemberSlot(&recorder, 0, {abiWord(7), abiDouble(2.5), abiWord(-9), abiWord(11)});
  EXPECT_EQ(result.violation, "");
  EXPECT_EQ(result.returned, 0x600du);
  EXPECT_EQ(recorder.self, &recorder);
  EXPECT_EQ(recorder.arguments.first, 7);
  EXPECT_EQ(recorder.arguments.second, 2.5);
  EXPECT_EQ(recorder.arguments.third, -9);
  EXPECT_EQ(recorder.arguments.fourth, 11);  // on x64 the first argument on the stack
}

TEST(AbiCallTest, ACalleeThatBreaksTheConventionIsCaught) {
  const ConventionBreaker breaker = conventionBreaker();
  void* slots[1] = {breaker.function};
  void* object[1] = {slots};
  EXPECT_EQ(callMemberSlot(object, 0, {abiWord(1)}).violation, breaker.violation);
}

class BinaryInterfaceTest : public DriverTest {
 protected:
  AbiCallResult member(int slot, std::vector<AbiArgument> args = {}) {
    AbiCallResult result = callMemberSlot(driver, slot, args);
    EXPECT_EQ(result.violation, "") << "slot " << slot;
    return result;
  }
  long memberResult(int slot, std::vector<AbiArgument> args = {}) {
    return static_cast<long>(member(slot, std::move(args)).returned);
  }
  AbiCallResult unknown(int slot, std::vector<AbiArgument> args = {}) {
    AbiCallResult result = callUnknownSlot(driver, slot, args);
    EXPECT_EQ(result.violation, "") << "slot " << slot;
    return result;
  }
};

TEST_F(BinaryInterfaceTest, IUnknownSlots) {
  void* object = nullptr;
  EXPECT_EQ(unknown(0, {word(&kExpectedDriverClass), word(&object)}).returned,
            static_cast<uint32_t>(S_OK));
  EXPECT_EQ(object, driver);

  EXPECT_EQ(unknown(1).returned, 3u);  // created, queried, added

  void* identity = nullptr;
  EXPECT_EQ(unknown(0, {word(&kUnknownInterface), word(&identity)}).returned,
            static_cast<uint32_t>(S_OK));
  EXPECT_NE(identity, nullptr);
  AbiCallResult innerRelease = callUnknownSlot(identity, 2, {});
  EXPECT_EQ(innerRelease.violation, "");
  EXPECT_EQ(innerRelease.returned, 3u);  // the inner unknown's Release

  for (uint32_t expected : {2u, 1u}) EXPECT_EQ(unknown(2).returned, expected);
}

TEST_F(BinaryInterfaceTest, IdentitySlots) {
  EXPECT_EQ(memberResult(3, {word(nullptr)}), ASIOTrue);  // init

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

  EXPECT_EQ(memberResult(22, {word(kAsioTransport), word(nullptr)}),
            ASE_InvalidParameter);  // future
  EXPECT_EQ(memberResult(22, {word(kAsioCanTimeInfo), word(nullptr)}), ASE_NotPresent);
  EXPECT_EQ(memberResult(23), ASE_OK);  // outputReady
}

TEST_F(BinaryInterfaceTest, QuerySlots) {
  long counts[2] = {static_cast<long>(kMarker), static_cast<long>(kMarker)};
  EXPECT_EQ(memberResult(9, {word(&counts[0]), word(&counts[1])}), ASE_OK);  // getChannels
  EXPECT_EQ(counts[0], 12);
  EXPECT_EQ(counts[1], 14);

  long latencies[2] = {0, 0};
  EXPECT_EQ(memberResult(10, {word(&latencies[0]), word(&latencies[1])}), ASE_OK);
  // One buffer (256 frames before createBuffers) plus 2 and 3 ms at the initial 44100 Hz.
  EXPECT_EQ(latencies[0], 344);
  EXPECT_EQ(latencies[1], 388);

  long sizes[4] = {};
  EXPECT_EQ(memberResult(11, {word(&sizes[0]), word(&sizes[1]), word(&sizes[2]), word(&sizes[3])}),
            ASE_OK);
  EXPECT_EQ(sizes[0], 32);
  EXPECT_EQ(sizes[1], 2048);
  EXPECT_EQ(sizes[2], 256);
  EXPECT_EQ(sizes[3], 16);

  // A double travels as two stack words on x86 and in XMM1 on x64: a misread one would not be the
  // device's 48000.
  EXPECT_EQ(memberResult(12, {abiDouble(48000.0)}), ASE_OK);  // canSampleRate
  EXPECT_EQ(memberResult(12, {abiDouble(96000.0)}), ASE_NoClock);

  double current = 0;
  EXPECT_EQ(memberResult(13, {word(&current)}), ASE_OK);  // getSampleRate
  EXPECT_EQ(current, 48000.0);

  // setSampleRate: the device runs at 48000
  EXPECT_EQ(memberResult(14, {abiDouble(44100.0)}), ASE_NoClock);
  EXPECT_EQ(memberResult(14, {abiDouble(48000.0)}), ASE_OK);
  EXPECT_EQ(memberResult(10, {word(&latencies[0]), word(&latencies[1])}), ASE_OK);
  EXPECT_EQ(latencies[0], 352);

  ASIOClockSource clocks[2];
  memset(clocks, 0x55, sizeof(clocks));
  long sources = 5;
  EXPECT_EQ(memberResult(15, {word(clocks), word(&sources)}), ASE_OK);  // getClockSources
  EXPECT_EQ(sources, 1);
  EXPECT_STREQ(clocks[0].name, "Internal");
  EXPECT_EQ(memberResult(16, {word(1L)}), ASE_NotPresent);  // setClockSource
  EXPECT_EQ(memberResult(16, {word(0L)}), ASE_OK);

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
  // createBuffers has four arguments besides the object: on x64 the callbacks come on the stack.
  lastHostSelector = 0;
  EXPECT_EQ(memberResult(19, {word(buffers), word(2L), word(256L), word(&hostCallbacks)}), ASE_OK);
  EXPECT_NE(buffers[0].buffers[0], nullptr);
  EXPECT_NE(buffers[1].buffers[1], nullptr);
  // A channel's two halves lie one buffer of 256 samples apart.
  EXPECT_EQ(static_cast<char*>(buffers[1].buffers[1]) - static_cast<char*>(buffers[1].buffers[0]),
            256 * 4);
  EXPECT_EQ(lastHostSelector, kAsioSupportsTimeInfo) << "the host's own asioMessage was asked";
  EXPECT_EQ(memberResult(20), ASE_OK);                // disposeBuffers
  EXPECT_EQ(memberResult(21), ASE_InvalidParameter);  // controlPanel: no panel runs here
}

}  // namespace
