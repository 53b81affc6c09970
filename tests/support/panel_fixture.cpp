#include "support/panel_fixture.h"

#include <mutex>

#include "panel/pipe_server.h"
#include "streaming/stream_control.h"
#include "support/srw_lock.h"

namespace {

SrwLock hostLock;
std::vector<HostMessage> hostMessages;
std::function<void()> hostReaction;

long recordAsioMessage(long selector, long value, void* message, double* opt) {
  std::function<void()> reaction;
  {
    std::lock_guard<SrwLock> lock(hostLock);
    hostMessages.push_back({selector, value, message, opt, GetCurrentThreadId()});
    reaction = hostReaction;
  }
  // Runs a copy after the lock is released, so a reaction may call received() or setReaction(),
  // which take hostLock themselves.
  if (reaction) reaction();
  return 0;
}

}  // namespace

ASIOCallbacks HostMessages::callbacks = {nullptr, nullptr, recordAsioMessage, nullptr};

std::vector<HostMessage> HostMessages::received() {
  std::lock_guard<SrwLock> lock(hostLock);
  return hostMessages;
}

void HostMessages::setReaction(std::function<void()> reaction) {
  std::lock_guard<SrwLock> lock(hostLock);
  hostReaction = std::move(reaction);
}

void HostMessages::reset() {
  std::lock_guard<SrwLock> lock(hostLock);
  hostMessages.clear();
  hostReaction = nullptr;
}

const std::vector<std::string> kCloseWithThread = {
    "pipeReadTheadClose call!\n", "Cancel IO call!\n", "WaitForSingleObject call!\n",
    "CloseHandle call!\n", "pipeReadTheadClose call!\n"};
const std::vector<std::string> kCloseWithoutThread = {"pipeReadTheadClose call!\n",
                                                      "pipeReadTheadClose call!\n"};
const char kPipeCreatedLine[] = "Pipe Created, Waiting for client connection...\n";

void PanelTest::SetUp() {
  savedBufferFrames_ = StreamControl::instance().bufferFrames();
  HostMessages::reset();
  DriverTest::SetUp();
}

void PanelTest::TearDown() {
  // Released before the log is cleared, so messages sent during the release do not reach the next
  // test.
  DriverTest::TearDown();
  HostMessages::reset();
  StreamControl::instance().setBufferFrames(savedBufferFrames_);
}

DWORD PanelTest::pipeThreadId() const { return PipeServer::instance().recordedThreadId(); }

bool PanelTest::waitForTrace(const std::string& text, int count, DWORD timeoutMs) const {
  return waitUntil([&] { return trace.count(text) >= count; }, timeoutMs);
}

bool PanelTest::waitForPendingConnect(int pipesCreated) const {
  if (!waitForTrace(kPipeCreatedLine, pipesCreated)) return false;
  // The line is traced just before the thread waits for a client; the pause gives it time to get
  // there.
  Sleep(50);
  return true;
}

PipeBytes statusRecordBytes(int32_t bufferSize,
                            int32_t fixedSize,
                            int32_t fixedRate,
                            int32_t driverActive,
                            int32_t showPanel) {
  PipeBytes bytes;
  for (int32_t word : {bufferSize, fixedSize, fixedRate, driverActive, showPanel}) {
    uint32_t value = static_cast<uint32_t>(word);
    // Lowest byte first: 256 becomes 00 01 00 00, and -1 four ff bytes; the five words make 20
    // bytes.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back((value >> shift) & 0xff);
  }
  return bytes;
}

std::vector<std::string> joinLines(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> lines;
  for (const auto& part : parts) lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

// Matches whole lines; passing the last result plus one as from checks that lines come in order.
int indexOfLine(const std::vector<std::string>& lines, const std::string& text, int from) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i] == text) return i;
  }
  return -1;
}
