// The fixture of the query tests: a driver object made through the class factory, with its
// fields reachable (the buffers and streaming code that writes some of them is not under test
// here), and the trace captured from the start.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/asio_quorvex.h"
#include "support/driver_fixture.h"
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

class QueryTest : public DriverTest {
 protected:
  // The object behind the host's IASIO pointer: IASIO is its first base.
  AsioQuorvex& object() { return *static_cast<AsioQuorvex*>(driver); }

  TraceCapture trace;
};
