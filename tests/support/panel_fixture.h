// A driver object for the panel-link tests: its trace captured, host callbacks that record every
// asioMessage call, and the panel record's buffer size restored after each test.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "common/asio.h"
#include "streaming/stream_control.h"
#include "support/driver_fixture.h"
#include "support/panel_peers.h"
#include "support/trace_capture.h"

struct HostMessage {
  long selector;
  long value;
  void* message;
  double* opt;
  DWORD threadId;  // the thread the driver called from
};

// The host's callback record, of which only asioMessage is set; it records each call.
class HostMessages {
 public:
  static ASIOCallbacks callbacks;

  static std::vector<HostMessage> received();
  // Runs inside each asioMessage call, after it was recorded (a host that blocks or re-enters).
  static void setReaction(std::function<void()> reaction);
  static void reset();
};

class PanelTest : public DriverTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The identifier of the recorded pipe thread; 0 when none is recorded.
  DWORD pipeThreadId() const;
  // Trace lines written on the calling (host) thread.
  std::vector<std::string> hostLines() const { return trace.linesOfThread(GetCurrentThreadId()); }
  bool waitForTrace(const std::string& text, int count = 1, DWORD timeoutMs = 3000) const;
  // Waits until the pipe thread has issued its connect request: it does so right after tracing
  // that its pipe exists, so a panel connecting afterwards connects during the thread's wait.
  bool waitForPendingConnect(int pipesCreated = 1) const;

  TraceCapture trace;

 private:
  long savedBufferFrames_ = 0;
};

// The five trace lines of pipeReadTheadClose that finds a thread recorded, and the two when none.
extern const std::vector<std::string> kCloseWithThread;
extern const std::vector<std::string> kCloseWithoutThread;
extern const char kPipeCreatedLine[];

// The 20 bytes of a status record with these five words, little-endian.
PipeBytes statusRecordBytes(int32_t bufferSize,
                            int32_t fixedSize,
                            int32_t fixedRate,
                            int32_t driverActive,
                            int32_t showPanel);

// The concatenation of line lists.
std::vector<std::string> joinLines(std::initializer_list<std::vector<std::string>> parts);

// Position of the first line equal to text at or after from; -1 when there is none.
int indexOfLine(const std::vector<std::string>& lines, const std::string& text, int from = 0);
