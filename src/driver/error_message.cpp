/*
 * Turns a driver failure and a Windows error code into one line of text and keeps the latest for
 * the host. ErrorMessage::set has describeFailure choose the wording, which quotes the system's
 * own text where no fixed sentence fits the code. The line is built in a local buffer and only its
 * copy is made under the lock, so copyTo reads a whole line, the old or the new.
 */
#include "driver/error_message.h"

#include <cstdio>
#include <cstring>

namespace {

// Errors that mean nothing of the device's class is there to open.
bool meansNoDevice(DWORD error) {
  return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_FILE_NOT_FOUND ||
         error == ERROR_PATH_NOT_FOUND;
}

// ERROR_DEVICE_NOT_CONNECTED also counts as no device, so the order of the tests decides:
// startRefused reports it as not found, buffersRefused and queryRefused as stopped.
bool meansRemoved(DWORD error) {
  return error == ERROR_DEVICE_REMOVED || error == ERROR_DEVICE_NOT_CONNECTED;
}

// The system's text for `error` on one line without its closing period: "Access is denied".
// Empty when the system has none.
void systemText(DWORD error, char* text, size_t capacity) {
  text[0] = '\0';
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                                static_cast<DWORD>(capacity), nullptr);
  if (length == 0 || length >= capacity) {
    text[0] = '\0';
    return;
  }
  // System texts usually end in a line break: "Access is denied.\r\n" gets two spaces in its place
  // here, and the loop below strips them and the period.
  for (char* c = text; *c; ++c) {
    if (*c == '\r' || *c == '\n') *c = ' ';
  }
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '.')) text[--length] = '\0';
}

// "error 5, Access is denied", or "error 1234" when the system has no text for it.
void errorWords(DWORD error, char* words, size_t capacity) {
  char text[256];
  systemText(error, text, sizeof(text));
  if (text[0]) {
    snprintf(words, capacity, "error %lu, %s", static_cast<unsigned long>(error), text);
  } else {
    snprintf(words, capacity, "error %lu", static_cast<unsigned long>(error));
  }
}

}  // namespace

void describeFailure(DriverFailure failure,
                     DWORD systemError,
                     char (&text)[kErrorMessageLength + 1]) {
  // Holds the longest result: 6 characters for "error ", 10 digits, 2 for the comma and space, 255
  // of system text and the terminating zero make 274.
  char words[300];
  errorWords(systemError, words, sizeof(words));
  // snprintf cuts what does not fit and always terminates.
  switch (failure) {
    case DriverFailure::deviceUnavailable:
      if (meansNoDevice(systemError)) {
        snprintf(text, sizeof(text),
                 "No Quorvex device found: check that it is connected and switched on, and its "
                 "driver installed.");
      } else {
        // The words come last, so a cut costs only the end of the system's text: up to 82
        // characters of them fit whole here.
        snprintf(text, sizeof(text), "The Quorvex device could not be opened (%s).", words);
      }
      return;
    case DriverFailure::anotherStreams:
      snprintf(
          text, sizeof(text),
          "The Quorvex device is streaming for another driver object: stop that stream first.");
      return;
    case DriverFailure::deviceStopped:
      snprintf(
          text, sizeof(text),
          "The Quorvex device stopped or was removed, and its buffers with it: reconnect it, then "
          "restart the audio.");
      return;
    case DriverFailure::startRefused:
      if (meansNoDevice(systemError)) {
        describeFailure(DriverFailure::deviceUnavailable, systemError, text);
      } else if (meansRemoved(systemError)) {
        describeFailure(DriverFailure::deviceStopped, systemError, text);
      } else {
        snprintf(text, sizeof(text), "The Quorvex device refused to start (%s).", words);
      }
      return;
    case DriverFailure::buffersRefused:
      if (meansRemoved(systemError)) {
        describeFailure(DriverFailure::deviceStopped, systemError, text);
      } else {
        snprintf(text, sizeof(text), "The Quorvex device gave no buffers (%s).", words);
      }
      return;
    case DriverFailure::queryRefused:
      if (meansRemoved(systemError)) {
        describeFailure(DriverFailure::deviceStopped, systemError, text);
      } else {
        snprintf(text, sizeof(text), "The Quorvex device did not answer a query (%s).", words);
      }
      return;
  }
  // Reached only by a value outside the enumerators; the caller still gets a terminated string.
  text[0] = '\0';
}

void ErrorMessage::set(DriverFailure failure, DWORD systemError) {
  // The caller's trace line reads the last error after this; FormatMessage may change it.
  const DWORD lastError = GetLastError();
  char text[kErrorMessageLength + 1];
  describeFailure(failure, systemError, text);
  {
    SrwLockGuard guard(lock_);
    memcpy(text_, text, sizeof(text_));
  }
  SetLastError(lastError);
}

void ErrorMessage::copyTo(char* destination) {
  SrwLockGuard guard(lock_);
  // The destination needs room for 125 bytes, the longest line and its zero; only the bytes up to
  // the zero are written.
  memcpy(destination, text_, strlen(text_) + 1);
}
