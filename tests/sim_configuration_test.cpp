// QUORVEX_SIM: the parser of the simulated-device build's settings, and what applying them does
// to the simulated kernel driver. The text is handed in; nothing here reads the environment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/control_codes.h"
#include "sim/sim_configuration.h"

namespace {

using sim::ParsedSimConfiguration;
using sim::parseSimConfiguration;
using sim::SimConfiguration;

// Configurations are compared through this text, so a mismatch prints both in full. A field left
// out here would not be compared at all: a new setting has to be added to this line as well.
std::string describe(const SimConfiguration& c) {
  std::string codes;
  // Codes appear in their stored order, each with a trailing comma, so two lists with the same
  // codes in another order count as different. An empty list leaves "fail=" bare.
  for (DWORD code : c.failingCodes) codes += std::to_string(code) + ",";
  return "interfaces=" + std::to_string(c.interfaces) + " inputs=" + std::to_string(c.inputs) +
         " outputs=" + std::to_string(c.outputs) + " pid=" + std::to_string(c.pid) +
         " rate=" + std::to_string(c.rate) + " buffer=" + std::to_string(c.bufferFrames) +
         " fail=" + codes + " stopafter=" + std::to_string(c.stopAfterHalves) +
         " stall=" + std::to_string(c.stall) + " loopback=" + std::to_string(c.loopback) +
         " burstevery=" + std::to_string(c.burstEveryHalves) +
         " burstsize=" + std::to_string(c.burstHalves) +
         " stallafter=" + std::to_string(c.stallAfterHalves) +
         " vanishafter=" + std::to_string(c.vanishAfterHalves) +
         " returnafter=" + std::to_string(c.returnAfterMs);
}

// Starts from the defaults, so a table row states only what its text changes. The parameter is a
// plain function pointer, which a lambda converts to only while it captures nothing.
SimConfiguration with(void (*change)(SimConfiguration&)) {
  SimConfiguration c;
  change(c);
  return c;
}

struct ParseCase {
  const char* text;  // null: the variable is not set
  SimConfiguration expected;
  std::vector<std::string> problems;
};

// Pins the defaults to literal values. The parse table below uses SimConfiguration{} as its
// expected result and would follow a changed default without failing.
TEST(SimConfiguration, DefaultsAreOneInterfaceTwelveInFourteenOutModelTwoAt48kHz) {
  SimConfiguration c;
  EXPECT_EQ(describe(c),
            "interfaces=1 inputs=12 outputs=14 pid=2 rate=48000 buffer=256 fail= stopafter=0 "
            "stall=0 loopback=1 burstevery=0 burstsize=3 stallafter=0 vanishafter=0 "
            "returnafter=0");
}

// Each row checks the resulting settings and the exact messages. A malformed value keeps what the
// key held at that point, not necessarily the default: "burstevery=10;burstevery=-3" stays at 10,
// and the message names 10.
TEST(SimConfiguration, ParsesEachKeyAndKeepsTheDefaultOfAMalformedValue) {
  // Null, empty text and bare semicolons all give the defaults without a message. An entry with
  // text but no equals sign, such as "loopback", is reported instead.
  const ParseCase cases[] = {
      {nullptr, SimConfiguration{}, {}},
      {"", SimConfiguration{}, {}},
      {";; ;", SimConfiguration{}, {}},
      {"interfaces=0", with([](SimConfiguration& c) { c.interfaces = 0; }), {}},
      {"interfaces=2", with([](SimConfiguration& c) { c.interfaces = 2; }), {}},
      {"inputs=2;outputs=128",
       with([](SimConfiguration& c) {
         // 128 is accepted here, while the malformed rows refuse 129 for inputs and -1 for
         // outputs.
         c.inputs = 2;
         c.outputs = 128;
       }),
       {}},
      {"pid=7", with([](SimConfiguration& c) { c.pid = 7; }), {}},
      {"rate=44100", with([](SimConfiguration& c) { c.rate = 44100; }), {}},
      {"buffer=32", with([](SimConfiguration& c) { c.bufferFrames = 32; }), {}},
      {"buffer=0", with([](SimConfiguration& c) { c.bufferFrames = 0; }), {}},
      {"stopafter=10", with([](SimConfiguration& c) { c.stopAfterHalves = 10; }), {}},
      {"stall=1", with([](SimConfiguration& c) { c.stall = true; }), {}},
      {"loopback=0", with([](SimConfiguration& c) { c.loopback = false; }), {}},
      {"burstevery=100;burstsize=5",
       with([](SimConfiguration& c) {
         // The two burst keys are independent entries: further rows set either one alone and leave
         // the other at its default.
         c.burstEveryHalves = 100;
         c.burstHalves = 5;
       }),
       {}},
      {"burstevery=2;burstsize=2",
       with([](SimConfiguration& c) {
         // The smallest pair accepted. For burstevery 0 passes as well but 1 is refused; burstsize
         // takes 2 and 64 and refuses 1 and 65.
         c.burstEveryHalves = 2;
         c.burstHalves = 2;
       }),
       {}},
      {"burstsize=64", with([](SimConfiguration& c) { c.burstHalves = 64; }), {}},
      {"burstevery=0", SimConfiguration{}, {}},
      {"stallafter=500", with([](SimConfiguration& c) { c.stallAfterHalves = 500; }), {}},
      {"vanishafter=1", with([](SimConfiguration& c) { c.vanishAfterHalves = 1; }), {}},
      {"stallafter=20;vanishafter=2147483647;returnafter=1500",
       with([](SimConfiguration& c) {
         c.stallAfterHalves = 20;
         // The largest signed 32-bit value still passes for vanishafter; a later row refuses one
         // more, 2147483648, for stallafter.
         c.vanishAfterHalves = 2147483647;
         c.returnAfterMs = 1500;
       }),
       {}},
      {"fail=GET_PID,START",
       with([](SimConfiguration& c) {
         // The expected order is that of the text, since describe keeps the order of the list.
         c.failingCodes = {IOCTL_ASIO_GET_PID, IOCTL_ASIO_START};
       }),
       {}},
      {"fail= ioctl_asio_get_shared_memory , Stop",
       with([](SimConfiguration& c) {
         // Spaces around a list item are dropped, its case does not matter and the IOCTL_ASIO_
         // prefix is optional. Keys are stricter: "Rate" and "StallAfter" are reported as unknown.
         c.failingCodes = {IOCTL_ASIO_GET_SHARED_MEMORY, IOCTL_ASIO_STOP};
       }),
       {}},
      {"fail=", SimConfiguration{}, {}},
      {" rate = 96000 ; pid=1 ;",
       with([](SimConfiguration& c) {
         // Spaces around the key, the equals sign and the value are ignored, and a closing
         // semicolon adds no empty entry to complain about.
         c.rate = 96000;
         c.pid = 1;
       }),
       {}},
      {"rate=44100;rate=88200", with([](SimConfiguration& c) { c.rate = 88200; }), {}},
      // Malformed values: the default stays, the other entries still apply.
      {"rate=abc;pid=1",
       with([](SimConfiguration& c) { c.pid = 1; }),
       {"QUORVEX_SIM: malformed value 'abc' for rate, keeping 48000"}},
      {"interfaces=3",
       SimConfiguration{},
       {"QUORVEX_SIM: malformed value '3' for interfaces, keeping 1"}},
      {"inputs=129",
       SimConfiguration{},
       {"QUORVEX_SIM: malformed value '129' for inputs, keeping 12"}},
      {"outputs=-1",
       SimConfiguration{},
       {"QUORVEX_SIM: malformed value '-1' for outputs, keeping 14"}},
      {"rate=0", SimConfiguration{}, {"QUORVEX_SIM: malformed value '0' for rate, keeping 48000"}},
      {"rate=4294967296",
       SimConfiguration{},
       {"QUORVEX_SIM: malformed value '4294967296' for rate, keeping 48000"}},
      {"buffer=256x",
       SimConfiguration{},
       {"QUORVEX_SIM: malformed value '256x' for buffer, keeping 256"}},
      {"buffer=", SimConfiguration{}, {"QUORVEX_SIM: malformed value '' for buffer, keeping 256"}},
      {"stall=yes",
       SimConfiguration{},
       {"QUORVEX_SIM: malformed value 'yes' for stall, keeping 0"}},
      {"loopback=2",
       SimConfiguration{},
       {"QUORVEX_SIM: malformed value '2' for loopback, keeping 1"}},
      {"burstevery=1",
       SimConfiguration{},
       {"QUORVEX_SIM: malformed value '1' for burstevery, keeping 0"}},
      {"burstevery=10;burstevery=-3",
       with([](SimConfiguration& c) { c.burstEveryHalves = 10; }),
       {"QUORVEX_SIM: malformed value '-3' for burstevery, keeping 10"}},
      {"burstsize=1",
       SimConfiguration{},
       {"QUORVEX_SIM: malformed value '1' for burstsize, keeping 3"}},
      {"burstsize=65",
       SimConfiguration{},
       {"QUORVEX_SIM: malformed value '65' for burstsize, keeping 3"}},
      {"stallafter=2147483648",
       SimConfiguration{},
       {"QUORVEX_SIM: malformed value '2147483648' for stallafter, keeping 0"}},
      {"vanishafter=x;stallafter=4",
       with([](SimConfiguration& c) { c.stallAfterHalves = 4; }),
       {"QUORVEX_SIM: malformed value 'x' for vanishafter, keeping 0"}},
      {"returnafter=1.5",
       SimConfiguration{},
       {"QUORVEX_SIM: malformed value '1.5' for returnafter, keeping 0"}},
      {"returnafter=",
       SimConfiguration{},
       {"QUORVEX_SIM: malformed value '' for returnafter, keeping 0"}},
      {"StallAfter=3", SimConfiguration{}, {"QUORVEX_SIM: unknown key 'StallAfter' ignored"}},
      {"fail=START,NOPE",
       SimConfiguration{},
       {"QUORVEX_SIM: malformed value 'START,NOPE' for fail, keeping none"}},
      {"fail=START;fail=START,",
       with([](SimConfiguration& c) { c.failingCodes = {IOCTL_ASIO_START}; }),
       {"QUORVEX_SIM: malformed value 'START,' for fail, keeping START"}},
      {"Rate=44100", SimConfiguration{}, {"QUORVEX_SIM: unknown key 'Rate' ignored"}},
      {"loopback", SimConfiguration{}, {"QUORVEX_SIM: entry 'loopback' is not key=value, ignored"}},
      {"rate=1;;x=;pid=q",
       with([](SimConfiguration& c) { c.rate = 1; }),
       {"QUORVEX_SIM: unknown key 'x' ignored",
        "QUORVEX_SIM: malformed value 'q' for pid, keeping 2"}},
  };
  for (const ParseCase& test : cases) {
    // Names the null row apart from the empty text, which would otherwise be hard to tell from it
    // in a failure.
    SCOPED_TRACE(test.text ? test.text : "(not set)");
    ParsedSimConfiguration parsed = parseSimConfiguration(test.text);
    EXPECT_EQ(describe(parsed.configuration), describe(test.expected));
    // Compares number, wording and order. In the last row the unknown key x must be reported
    // before the malformed pid, as they stand in the text, while rate=1 still applies.
    EXPECT_EQ(parsed.problems, test.problems);
  }
}

// A name matches with or without the prefix and in either case, but only as a whole: "PID" is no
// short form of GET_PID, and the prefix alone names nothing. 0 is the answer for no match, so
// callers can tell it from a code.
TEST(SimConfiguration, NamesEveryControlCode) {
  const struct {
    const char* name;
    DWORD code;
  } cases[] = {
      {"START", IOCTL_ASIO_START},
      {"STOP", IOCTL_ASIO_STOP},
      {"SET_EVENTS", IOCTL_ASIO_SET_EVENTS},
      {"GET_BUFFER_SIZE", IOCTL_ASIO_GET_BUFFER_SIZE},
      {"GET_CHANNELS", IOCTL_ASIO_GET_CHANNELS},
      {"GET_SAMPLE_RATE", IOCTL_ASIO_GET_SAMPLE_RATE},
      {"GET_SHARED_MEMORY", IOCTL_ASIO_GET_SHARED_MEMORY},
      {"GET_PID", IOCTL_ASIO_GET_PID},
      {"IOCTL_ASIO_GET_PID", IOCTL_ASIO_GET_PID},
      {"get_pid", IOCTL_ASIO_GET_PID},
      {"PID", 0},
      {"", 0},
      {"IOCTL_ASIO_", 0},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(sim::controlCodeNamed(test.name), test.code) << test.name;
  }
}

// Applying a configuration, seen through the simulated kernel driver's own entry points.
class SimConfigurationApplied : public ::testing::Test {
 protected:
  void SetUp() override { kernel.reset(); }
  // Reset again afterwards because the driver object outlives the test: failing codes or a missing
  // interface would otherwise meet whichever test runs next in this process.
  void TearDown() override { kernel.reset(); }

  // Asks for the size, then for the list, as a client of the configuration manager does. The list
  // is a run of null-terminated strings closed by an empty one, so "A\0B\0\0" gives A and B.
  std::vector<std::string> interfacePaths() {
    GUID anyClass = {};
    ULONG length = 0;
    EXPECT_EQ(kernel.getInterfaceListSize(&length, &anyClass, 0), CR_SUCCESS);
    // The length includes the closing null, so even an empty list gives one readable byte for the
    // loop's first test.
    std::vector<char> list(length);
    EXPECT_EQ(kernel.getInterfaceList(&anyClass, list.data(), length, 0), CR_SUCCESS);
    std::vector<std::string> paths;
    // Stepping by the string's length plus one passes its null; the loop ends where the next
    // string is empty.
    for (const char* path = list.data(); *path; path += strlen(path) + 1) paths.push_back(path);
    return paths;
  }

  // The reply of one code over a freshly opened device; false when the code fails.
  bool reply(DWORD code, std::vector<uint8_t>* bytes, DWORD* error) {
    // The device is opened and closed within each call, so one query leaves no handle state to the
    // next.
    HANDLE device = kernel.createFile(sim::SimulatedKernelDriver::defaultPath().c_str(),
                                      GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    EXPECT_NE(device, INVALID_HANDLE_VALUE);
    // Eight bytes hold the largest reply read here, the two channel counts. The vector must keep
    // this size until the call returns, because 8 is passed as the buffer's length.
    bytes->assign(8, 0xEE);
    DWORD returned = 0;
    // The error is read directly after this call, before closeDevice can overwrite it.
    BOOL ok =
        kernel.deviceIoControl(device, code, nullptr, 0, bytes->data(), 8, &returned, nullptr);
    *error = ok ? 0 : GetLastError();
    // Cut to what the driver says it wrote, so callers can check the reply's length; after a
    // failure nothing is left.
    bytes->resize(ok ? returned : 0);
    kernel.closeDevice(device);
    return ok;
  }

  uint32_t word(DWORD code) {
    std::vector<uint8_t> bytes;
    DWORD error = 0;
    EXPECT_TRUE(reply(code, &bytes, &error)) << "error " << error;
    // Stays in place if the reply is shorter than four bytes. The caller's comparison then fails
    // on a striking value, and nothing is read past the vector's end.
    uint32_t value = 0xdeadbeef;
    if (bytes.size() >= 4) memcpy(&value, bytes.data(), 4);
    return value;
  }

  sim::SimulatedKernelDriver& kernel = sim::SimulatedKernelDriver::instance();
};

TEST_F(SimConfigurationApplied, DefaultsPresentOneDeviceOfModelTwo) {
  // Every setting checked below is first moved away from its default. Without this the test would
  // also pass if applying did nothing and the values came from the reset in SetUp.
  kernel.setInterfacePaths({});
  kernel.setChannels(1, 1);
  kernel.setWordReply(IOCTL_ASIO_GET_PID, 9);
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, 8000);
  kernel.setWordReply(IOCTL_ASIO_GET_BUFFER_SIZE, 1);
  sim::applySimConfiguration(SimConfiguration{}, kernel);
  EXPECT_EQ(interfacePaths(), std::vector<std::string>{sim::SimulatedKernelDriver::defaultPath()});
  std::vector<uint8_t> bytes;
  DWORD error = 0;
  ASSERT_TRUE(reply(IOCTL_ASIO_GET_CHANNELS, &bytes, &error));
  // Checked before the copy, which would read past the vector if the reply were shorter.
  ASSERT_EQ(bytes.size(), sizeof(ChannelCounts));
  ChannelCounts counts;
  memcpy(&counts, bytes.data(), sizeof(counts));
  EXPECT_EQ(counts.inputs, 12);
  EXPECT_EQ(counts.outputs, 14);
  EXPECT_EQ(word(IOCTL_ASIO_GET_PID), 2u);
  EXPECT_EQ(word(IOCTL_ASIO_GET_SAMPLE_RATE), 48000u);
  EXPECT_EQ(word(IOCTL_ASIO_GET_BUFFER_SIZE), 256u);
}

TEST_F(SimConfigurationApplied, SetsInterfacesRepliesAndFailures) {
  // Runs the text through the parser and then applies it, so the test covers the whole way from
  // setting to driver reply.
  SimConfiguration c = parseSimConfiguration(
                           "interfaces=2;inputs=4;outputs=6;pid=1;rate=96000;buffer=64;"
                           "fail=GET_PID,START")
                           .configuration;
  sim::applySimConfiguration(c, kernel);

  std::vector<std::string> paths = interfacePaths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], sim::SimulatedKernelDriver::defaultPath());
  EXPECT_EQ(paths[1], sim::secondInterfacePath());
  // Guards the two checks above: they would also hold if both functions returned the same path.
  EXPECT_NE(paths[0], paths[1]);

  std::vector<uint8_t> bytes;
  DWORD error = 0;
  ASSERT_TRUE(reply(IOCTL_ASIO_GET_CHANNELS, &bytes, &error));
  ChannelCounts counts;
  memcpy(&counts, bytes.data(), sizeof(counts));
  EXPECT_EQ(counts.inputs, 4);
  EXPECT_EQ(counts.outputs, 6);
  EXPECT_EQ(word(IOCTL_ASIO_GET_SAMPLE_RATE), 96000u);
  EXPECT_EQ(word(IOCTL_ASIO_GET_BUFFER_SIZE), 64u);

  // GET_PID also had a value set through pid=1, and the failure must win over it. These codes go
  // through reply, since word expects success.
  for (DWORD failing : {IOCTL_ASIO_GET_PID, IOCTL_ASIO_START}) {
    EXPECT_FALSE(reply(failing, &bytes, &error)) << failing;
    EXPECT_EQ(error, sim::kInjectedControlError) << failing;
  }
  // STOP was not in the list and must still succeed, so a failure stays with the codes named.
  EXPECT_TRUE(reply(IOCTL_ASIO_STOP, &bytes, &error)) << "error " << error;
}

TEST_F(SimConfigurationApplied, NoInterfaceLeavesNothingToOpen) {
  sim::applySimConfiguration(parseSimConfiguration("interfaces=0").configuration, kernel);
  GUID anyClass = {};
  // Preset to a value no list would have, so that a size left unwritten shows.
  ULONG length = 0xdeadbeef;
  EXPECT_EQ(kernel.getInterfaceListSize(&length, &anyClass, 0), CR_SUCCESS);
  EXPECT_EQ(length, 1u);  // only the list's terminating null
  // The path is well known to the caller, yet with no interface present the open must fail too,
  // not only the listing.
  EXPECT_EQ(kernel.createFile(sim::SimulatedKernelDriver::defaultPath().c_str(), GENERIC_READ, 0,
                              OPEN_EXISTING, 0),
            INVALID_HANDLE_VALUE);
}

}  // namespace
