#include "support/streaming_fixture.h"

#include <cstring>

#include "device/control_codes.h"
#include "streaming/audio_thread.h"
#include "support/process_census.h"

void StreamingTest::SetUp() {
  DriverTest::SetUp();
  host = std::make_unique<StreamingHost>(driver);
}

void StreamingTest::TearDown() {
  // The driver was given the address of the host's callbacks, so the host is destroyed after the
  // base class has torn down.
  DriverTest::TearDown();
  host.reset();
}

ASIOError StreamingTest::createBuffersAndStart(bool timeInfo, long frames) {
  ASIOError created = host->createBuffers(2, 2, frames, timeInfo);
  if (created != ASE_OK) return created;
  return driver->start();
}

DWORD StreamingTest::recordedAudioThreadId() {
  return StreamControl::instance().audioThread().recordedThreadId();
}

HANDLE StreamingTest::openThread(DWORD threadId) {
  return threadId ? OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, threadId) : nullptr;
}

bool StreamingTest::waitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    // The unsigned difference stays right when the tick count wraps to 0.
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(1);
  }
  return true;
}

AudioThreadAffinity audioThreadAffinity() {
  DWORD_PTR process = 0, machine = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &process, &machine);
  return {audioThreadAffinityMask(process), process};
}

std::vector<std::string> audioThreadStartLines() { return {"Start ASIO Audio Thread!\n"}; }

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& prefixes) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    for (const std::string& prefix : prefixes) {
      if (line.compare(0, prefix.size(), prefix) == 0) {
        kept.push_back(line);
        // A line that matches several prefixes is kept once.
        break;
      }
    }
  }
  return kept;
}

EventReferences::EventReferences(const sim::SimulatedKernelDriver& kernel) {
  const std::vector<sim::Exchange> exchanges = kernel.exchanges();
  // Searched from the newest exchange back, so the first match is the latest set of events.
  for (auto exchange = exchanges.rbegin(); exchange != exchanges.rend(); ++exchange) {
    if (exchange->code != IOCTL_ASIO_SET_EVENTS ||
        exchange->input.size() != sizeof(NotifyEventHandles))
      continue;
    NotifyEventHandles sent;
    // Copied out because the input is a plain byte buffer, which need not be aligned for the
    // structure.
    memcpy(&sent, exchange->input.data(), sizeof(sent));
    for (int i = 0; i < 3; ++i)
      events[i].reset(duplicateHandle(sim::handleFromWire(sent.events[i])));
    return;
  }
}

bool EventReferences::complete() const {
  for (const UniqueEvent& event : events) {
    if (!event) return false;
  }
  return true;
}

bool EventReferences::onlyOursLeft() const {
  for (const UniqueEvent& event : events) {
    // A count of 1 is the test's own handle. The -1 of a failed query also gives false.
    if (handleCountOf(event.get()) != 1) return false;
  }
  return true;
}
