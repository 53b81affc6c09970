#include "common/trace.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

#include "common/srw_lock.h"

namespace {

constexpr int kTraceBufferSize = 1024;

// Serialises the writers of one trace buffer, so two threads never mix their texts in it. Its lock
// comes last in the lock order: the driver traces with its other locks held (pipeThreadLock,
// streamControl, the priority-class lock), and a trace takes no other lock.
class TraceChannel {
 public:
  void write(char* buffer, const char* format, va_list args) {
    SrwLockGuard serialised(lock_);
    int written = vsnprintf(buffer, kTraceBufferSize, format, args);
    if (written < 0 || written >= kTraceBufferSize - 1) {
      buffer[kTraceBufferSize - 1] = '\0';
    }
    OutputDebugStringA(buffer);
  }

 private:
  SrwLock lock_;  // held while the buffer is written and sent
};

TraceChannel traceChannel;
TraceChannel audioTraceChannel;

}  // namespace

char traceBuffer[kTraceBufferSize];
char audioTraceBuffer[kTraceBufferSize];

void traceMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  traceChannel.write(traceBuffer, format, args);
  va_end(args);
}

void audioTraceMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  audioTraceChannel.write(audioTraceBuffer, format, args);
  va_end(args);
}

bool standardOutputIsConsole() {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return false;
  return GetFileType(output) == FILE_TYPE_CHAR;
}

// Formats on the stack rather than in the trace buffer: the console write comes after the trace,
// outside its lock. The caller's last error is kept, since its callers read it after the line.
void consoleMessage(const char* format, ...) {
  const DWORD lastError = GetLastError();
  char text[kTraceBufferSize];
  va_list args;
  va_start(args, format);
  int written = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (written < 0 || written >= kTraceBufferSize - 1) text[kTraceBufferSize - 1] = '\0';
  traceMessage("%s", text);
  if (standardOutputIsConsole()) {
    fputs(text, stdout);
    fflush(stdout);
  }
  SetLastError(lastError);
}
