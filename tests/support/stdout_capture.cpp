/*
 * Redirects descriptor 1 to a temporary file and reads the text back through a second descriptor
 * of that file. Both share one file position, so reading has to restore it.
 */
#include "support/stdout_capture.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>

StdoutCapture::StdoutCapture() {
  // Text buffered earlier must still reach the original output.
  fflush(stdout);
  char path[L_tmpnam + 64];
  snprintf(path, sizeof(path), "%s\\quorvex-stdout-%lu.txt", getenv("TEMP") ? getenv("TEMP") : ".",
           static_cast<unsigned long>(GetCurrentProcessId()));
  // _O_TEMPORARY deletes the file once its last descriptor is closed.
  fileDescriptor_ =
      _open(path, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
  savedDescriptor_ = _dup(1);
  _dup2(fileDescriptor_, 1);
}

StdoutCapture::~StdoutCapture() {
  fflush(stdout);
  _dup2(savedDescriptor_, 1);
  _close(savedDescriptor_);
  _close(fileDescriptor_);
}

std::string StdoutCapture::text() {
  fflush(stdout);
  long end = _lseek(fileDescriptor_, 0, SEEK_END);
  // With 10 bytes consumed and the end at 25, 15 bytes are read.
  std::string captured(end - consumed_, '\0');
  _lseek(fileDescriptor_, consumed_, SEEK_SET);
  int got = _read(fileDescriptor_, captured.data(), static_cast<unsigned>(captured.size()));
  captured.resize(got > 0 ? got : 0);
  // Later output would otherwise be written at the position where the read stopped.
  _lseek(fileDescriptor_, 0, SEEK_END);
  return captured;
}

void StdoutCapture::clear() {
  fflush(stdout);
  consumed_ = _lseek(fileDescriptor_, 0, SEEK_END);
}
