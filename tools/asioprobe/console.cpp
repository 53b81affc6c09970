#include "console.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/srw_lock.h"

namespace {

// Room in the pipe for what a driver prints between two of the probe's reads.
constexpr DWORD kDriverOutputPipeBytes = 1 << 20;

FILE* probeOutput = stdout;
HANDLE driverOutput = nullptr;  // the pipe's reading end, with --trace
// Serialises the reads of the pipe and the writes to the probe's output: trace lines come
// from the driver's threads.
SrwLock outputLock;

// Whatever the pipe holds, as "[stdout] " lines; a piece without a line end ends the line.
// Never blocks: it reads only what is there.
void drainDriverOutputLocked() {
  if (!driverOutput) return;
  DWORD available = 0;
  while (PeekNamedPipe(driverOutput, nullptr, 0, nullptr, &available, nullptr) && available) {
    char text[4096];
    DWORD read = 0;
    DWORD wanted = available < sizeof(text) ? available : sizeof(text);
    if (!ReadFile(driverOutput, text, wanted, &read, nullptr) || read == 0) return;
    const char* line = text;
    const char* end = text + read;
    while (line < end) {
      const char* newline = static_cast<const char*>(memchr(line, '\n', end - line));
      int length = static_cast<int>((newline ? newline : end) - line);
      if (length > 0 && line[length - 1] == '\r') --length;  // written in text mode
      fprintf(probeOutput, "[stdout] %.*s\n", length, line);
      line = newline ? newline + 1 : end;
    }
  }
  fflush(probeOutput);
}

}  // namespace

bool separateDriverOutput(bool showDriverOutput) {
  fflush(stdout);
  int probeDescriptor = _dup(1);
  FILE* ownOutput = probeDescriptor >= 0 ? _fdopen(probeDescriptor, "w") : nullptr;
  if (!ownOutput) return false;

  HANDLE target = INVALID_HANDLE_VALUE;
  HANDLE readEnd = nullptr;
  if (showDriverOutput) {
    if (!CreatePipe(&readEnd, &target, nullptr, kDriverOutputPipeBytes)) return false;
  } else {
    target = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    if (target == INVALID_HANDLE_VALUE) return false;
  }
  int targetDescriptor = _open_osfhandle(reinterpret_cast<intptr_t>(target), _O_WRONLY);
  if (targetDescriptor < 0 || _dup2(targetDescriptor, 1) != 0) return false;
  _close(targetDescriptor);
  // Descriptor 1 now holds its own duplicate; the standard handle is that one, too, for a
  // driver whose own C runtime looks there.
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));

  probeOutput = ownOutput;
  driverOutput = readEnd;
  return true;
}

void showDriverOutput() {
  std::lock_guard<SrwLock> lock(outputLock);
  drainDriverOutputLocked();
}

void say(const char* format, ...) {
  std::lock_guard<SrwLock> lock(outputLock);
  drainDriverOutputLocked();
  va_list args;
  va_start(args, format);
  vfprintf(probeOutput, format, args);
  va_end(args);
  fflush(probeOutput);
}

void complain(const char* format, ...) {
  {
    std::lock_guard<SrwLock> lock(outputLock);
    drainDriverOutputLocked();
  }
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fflush(stderr);
}

bool outputIsConsole() {
  DWORD mode = 0;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(probeOutput)));
  return GetConsoleMode(handle, &mode) != 0;
}

void sayText(const char* text, unsigned length) {
  std::lock_guard<SrwLock> lock(outputLock);
  drainDriverOutputLocked();
  fwrite(text, 1, length, probeOutput);
  fflush(probeOutput);
}

std::string formatTextList(const char* format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof(text), format, args);
  return text;
}

void sayRow(const char* label, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string value = formatTextList(format, args);
  va_end(args);
  say("%-17s %s\n", label, value.c_str());
}

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatTextList(format, args);
  va_end(args);
  return text;
}
