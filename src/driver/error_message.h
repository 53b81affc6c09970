// ErrorMessage: what getErrorMessage tells the host about the driver object's latest failure, one
// short line that the user of a host can act on ("No Quorvex device found: ..."). Hosts only show
// the text, so setting it changes nothing else; a later success leaves it, since a host asks
// after the call that failed.
//
// Life: one per driver object. Threads: set by whichever host thread saw the failure, read by
// any; its lock is held only to copy the text (innermost: taken under no other, takes none).
#pragma once

#include <windows.h>

#include "common/srw_lock.h"
#include "common/thread_annotations.h"

// The longest text the ASIO interface lets getErrorMessage write, without its terminating zero.
constexpr size_t kErrorMessageLength = 124;

// The failures a host hears of, each with the wording of describeFailure.
enum class DriverFailure {
  deviceUnavailable,  // the reopen step failed: no device, or the open's own error
  anotherStreams,     // another driver object owns the device's stream
  deviceStopped,      // the stream's buffers went with a hardware stop, or the device was removed
  startRefused,       // the device refused to start
  buffersRefused,     // the device gave no shared areas for the buffers
  queryRefused,       // the device did not answer a query (channels, buffer size, rate, model)
};

// The line for a failure: `systemError` is the thread's last error where the failure has one
// (the open's or the request's), and decides between no device and one that could not be opened.
// Writes at most kErrorMessageLength characters and a terminating zero into `text`.
void describeFailure(DriverFailure failure,
                     DWORD systemError,
                     char (&text)[kErrorMessageLength + 1]);

class ErrorMessage {
 public:
  // Records the failure; GetLastError is read by the caller, before anything else can change it,
  // and is left as it was.
  void set(DriverFailure failure, DWORD systemError) EXCLUDES(lock_);
  // getErrorMessage: the text with its terminating zero (an empty one before any failure).
  void copyTo(char* destination) EXCLUDES(lock_);

 private:
  SrwLock lock_;                                               // held while the text is copied
  char text_[kErrorMessageLength + 1] GUARDED_BY(lock_) = {};  // the latest failure's line
};
