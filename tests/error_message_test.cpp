// getErrorMessage: after each failure a host can meet, one line that says what went wrong in
// words a user can act on, within the 124 characters (and zero) that a host's buffer holds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "queries_fixture.h"
#include "sim/sim_configuration.h"

namespace {

class ErrorMessageTest : public QueryTest {
 public:
  // The device set up as QUORVEX_SIM would set up the simulated-device DLL.
  void simulate(const char* settings) {
    sim::ParsedSimConfiguration parsed = sim::parseSimConfiguration(settings);
    ASSERT_TRUE(parsed.problems.empty()) << settings;
    sim::applySimConfiguration(parsed.configuration, kernel);
  }

  // getErrorMessage into a buffer of marker bytes: the text, after checking that it ends within
  // the limit and that nothing past its zero was written.
  std::string message() {
    char text[200];
    memset(text, 'x', sizeof(text));
    driver->getErrorMessage(text);
    const size_t length = strnlen(text, sizeof(text));
    EXPECT_LE(length, 124u) << text;
    if (length + 1 < sizeof(text)) {
      EXPECT_EQ(text[length + 1], 'x') << "written past the zero";
    }
    return std::string(text, length < sizeof(text) ? length : 0);
  }
};

// What a case's calls reach: the driver object, its simulated device and its host.
struct Scene {
  IASIO* driver;
  sim::SimulatedKernelDriver& kernel;
  StreamingHost& host;
};

struct Case {
  const char* what;
  const char* settings;  // QUORVEX_SIM's text
  // The calls up to the one that fails; gives that one's result.
  std::function<long(const Scene&)> failingCall;
  long expectedResult;
  const char* expectedBeginning;
};

TEST_F(ErrorMessageTest, EachFailureSaysWhatWentWrong) {
  const Case cases[] = {
      {"no interface", "interfaces=0", [](const Scene& s) { return long{s.driver->init(nullptr)}; },
       ASIOFalse,
       "No Quorvex device found: check that it is connected and switched on, and its driver "
       "installed."},
      {"open refused", "",
       [](const Scene& s) {
         s.kernel.failOpen(ERROR_ACCESS_DENIED);
         return long{s.driver->init(nullptr)};
       },
       ASIOFalse, "The Quorvex device could not be opened (error 5, "},
      {"channels refused", "fail=GET_CHANNELS",
       [](const Scene& s) {
         long inputs = 0, outputs = 0;
         return long{s.driver->getChannels(&inputs, &outputs)};
       },
       ASE_HWMalfunction, "The Quorvex device did not answer a query (error 31, "},
      {"shared areas refused", "fail=GET_SHARED_MEMORY",
       [](const Scene& s) { return long{s.host.createBuffers(1, 1, 256)}; }, ASE_HWMalfunction,
       "The Quorvex device gave no buffers (error 31, "},
      {"start refused", "fail=START",
       [](const Scene& s) {
         EXPECT_EQ(s.host.createBuffers(1, 1, 256), ASE_OK);
         return long{s.driver->start()};
       },
       ASE_HWMalfunction, "The Quorvex device refused to start (error 31, "},
      {"vanished before start", "",
       [](const Scene& s) {
         EXPECT_EQ(s.host.createBuffers(1, 1, 256), ASE_OK);
         s.kernel.vanish(0);
         return long{s.driver->start()};
       },
       ASE_HWMalfunction, "No Quorvex device found: "},
      {"vanished before createBuffers", "",
       [](const Scene& s) {
         s.kernel.vanish(0);
         return long{s.host.createBuffers(1, 1, 256)};
       },
       ASE_HWMalfunction, "No Quorvex device found: "},
      {"buffers gone", "", [](const Scene& s) { return long{s.driver->start()}; }, ASE_NotPresent,
       "The Quorvex device stopped or was removed, and its buffers with it: reconnect it, then "
       "restart the audio."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kernel.reset();
    simulate(c.settings);
    EXPECT_EQ(message(), "") << "before the failure";
    EXPECT_EQ(c.failingCall(Scene{driver, kernel, *host}), c.expectedResult);
    const std::string said = message();
    EXPECT_EQ(said.substr(0, strlen(c.expectedBeginning)), c.expectedBeginning) << said;
    EXPECT_EQ(said.find_first_of("\r\n"), std::string::npos) << said;
    driver->disposeBuffers();
    host.reset();
    releaseDriver();
    driver = createDriverObject();
    ASSERT_NE(driver, nullptr);
    host = std::make_unique<StreamingHost>(driver);
  }
}

TEST_F(ErrorMessageTest, AnotherObjectsStreamIsNamed) {
  ASSERT_EQ(host->createBuffers(1, 1, 256), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  IASIO* second = createDriverObject();
  ASSERT_NE(second, nullptr);
  {
    StreamingHost secondHost(second);
    EXPECT_EQ(secondHost.createBuffers(1, 1, 256), ASE_HWMalfunction);
    char text[128];
    second->getErrorMessage(text);
    EXPECT_STREQ(text,
                 "The Quorvex device is streaming for another driver object: stop that stream "
                 "first.");
  }
  second->Release();
  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(message(), "") << "the streaming object failed nothing";
}

}  // namespace
