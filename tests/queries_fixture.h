// The fixture of the query tests: a driver object made through the class factory, the trace
// captured from the start, and a host that takes time information. The driver's own state is
// seen only through what it feeds: getLatencies (the driver's rate and the latest created buffer
// size) and the record of a bufferSwitchTimeInfo call (the rate and the change flags the host is
// shown).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "device/control_codes.h"
#include "driver/latency.h"
#include "support/driver_fixture.h"
#include "support/streaming_host.h"
#include "support/trace_capture.h"

constexpr long kMarker = static_cast<long>(0xdeadbeef);

using Lines = std::vector<std::string>;

// An info record as a host hands it over: channel and side filled, the rest marker values.
inline ASIOChannelInfo markedInfo(long channel, bool isInput) {
  ASIOChannelInfo info;
  info.channel = channel;
  info.isInput = isInput ? ASIOTrue : ASIOFalse;
  info.isActive = kMarker;
  info.channelGroup = kMarker;
  info.type = kMarker;
  memset(info.name, 'x', sizeof(info.name));
  return info;
}

inline bool nameUntouched(const ASIOChannelInfo& info) {
  for (char c : info.name) {
    if (c != 'x') return false;
  }
  return true;
}

inline bool operator==(const ChannelLatencies& a, const ChannelLatencies& b) {
  return a.input == b.input && a.output == b.output;
}

inline std::ostream& operator<<(std::ostream& out, const ChannelLatencies& latencies) {
  return out << "{input " << latencies.input << ", output " << latencies.output << "}";
}

// getLatencies with the driver's rate before the device was asked (44100) and the buffer size
// before any createBuffers (256).
constexpr ChannelLatencies kFirstLatencies = {256 + 88, 256 + 132};

// The valid flags of a fresh time-info record, as its first switch shows them.
constexpr unsigned long kFreshRecordFlags =
    kSystemTimeValid | kSamplePositionValid | kSampleRateValid;

// What the first bufferSwitchTimeInfo of a stream showed the host.
struct SeenRecord {
  double sampleRate;
  unsigned long flags;
  ASIOSamples position;
  ASIOSamples timeCode;
};

class QueryTest : public DriverTest {
 public:
  void SetUp() override {
    DriverTest::SetUp();
    host = std::make_unique<StreamingHost>(driver);
    host->onSwitch = [this](long number, long) {
      if (number == firstSwitch_.load()) {
        seenRate_ = host->switchAt(number).record
                        ? host->switchAt(number).record->timeInfo.sampleRate
                        : std::numeric_limits<double>::quiet_NaN();
      }
    };
  }
  void TearDown() override {
    DriverTest::TearDown();
    host.reset();
  }

  // getLatencies' answer (markers when it fails).
  ChannelLatencies latencies() {
    long input = kMarker, output = kMarker;
    EXPECT_EQ(driver->getLatencies(&input, &output), ASE_OK);
    return {input, output};
  }

  // Buffers on input 0 and output 0 for the fixture's host, which takes time information: the
  // record starts with the driver's rate and no change flagged.
  ASIOError createTimeInfoBuffers(long frames = 256) {
    return host->createBuffers(1, 1, frames, true);
  }

  // Starts the stream, waits for its first switch and stops it again; the hardware clock ticks at
  // 48000 Hz whatever rate the test had the device report.
  SeenRecord firstSwitchRecord() {
    kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, 48000);
    firstSwitch_ = host->switchCount();
    seenRate_ = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(driver->start(), ASE_OK);
    const bool arrived = host->waitForSwitches(firstSwitch_ + 1);
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_TRUE(arrived) << "no buffer switch came";
    if (!arrived) return {std::numeric_limits<double>::quiet_NaN(), 0, {}, {}};
    const StreamingHost::Switch& first = host->switchAt(firstSwitch_);
    EXPECT_TRUE(first.withTimeInfo);
    return {seenRate_.load(), first.flags, first.recordPosition, first.timeCode};
  }

  using DriverTest::driver;
  using DriverTest::kernel;
  std::unique_ptr<StreamingHost> host;
  TraceCapture trace;

 private:
  std::atomic<long> firstSwitch_{-1};  // the number of the switch firstSwitchRecord looks at
  std::atomic<double> seenRate_{0.0};  // that switch's record's rate, read inside the call
};
