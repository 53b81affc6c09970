// DeviceLink: a driver object's way to the kernel device. Every operation that talks to the
// kernel driver opens the device afresh, for itself alone (request): the device behind the
// interface may have changed since the last one, a handle that went stale is never reused, and
// no other thread can close the handle a request is made on.
//
// Life: one per driver object. After its request, an operation's handle is kept open as the
// latest (as the device has always seen a host's driver hold it) until the next operation's
// replaces it, a failed open empties the slot, or start and stop close it; nothing makes a
// request on a kept handle. Stream control's start and stop open handles of their own
// (openDevice) the same way.
// Threads: operations run on host threads, several at once; each uses only its own handle, and
// the kept one is swapped and closed by atomic exchange. No lock, and no wait beyond the device
// request itself.
#pragma once

#include <windows.h>

#include "common/handles.h"
#include "common/trace.h"
#include "device/kernel_seam.h"

// Both NULL and INVALID_HANDLE_VALUE mean "no device"; the handle is closed through the kernel
// seam, like every other call that reaches it.
struct KernelDeviceTraits {
  static HANDLE none() { return nullptr; }
  static bool isHandle(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
  }
  static BOOL close(HANDLE handle) {
    DWORD lastError = GetLastError();
    BOOL closed = kernel::closeDevice(handle);
    if (closed) SetLastError(lastError);
    return closed;
  }
};

using UniqueDevice = UniqueHandle<KernelDeviceTraits>;

// Opens the device for one call's own use; no handle when it cannot be opened (discovery has
// printed why).
UniqueDevice openDevice();

// True for the error of a request on a handle whose device went away (surprise removal): the
// kernel driver has let go of everything the handle had given it.
inline bool isRemovedDeviceError(DWORD error) {
  return error == ERROR_DEVICE_REMOVED || error == ERROR_DEVICE_NOT_CONNECTED;
}

// What an operation traces when it cannot reach the device.
struct DeviceRequestTexts {
  const char* cannotOpen;     // as it stands, when the device cannot be opened
  const char* requestFailed;  // a format of the request's Win32 error; null: no line
};

// What one operation came to: true when the request was made; `opened` tells a device that could
// not be opened from one that refused the request.
struct DeviceRequestResult {
  bool opened;  // the device could be opened
  bool made;    // and the request over it succeeded
  explicit operator bool() const { return made; }
};

class DeviceLink {
 public:
  // One operation: opens the device, makes `request` (bool(HANDLE)) over that handle and keeps
  // the handle as the latest. False, traced with `texts`, when the device cannot be opened (no
  // handle is kept then; GetLastError holds the open's error) or the request fails (its handle
  // is kept; GetLastError holds the request's error).
  template <typename Request>
  DeviceRequestResult request(const DeviceRequestTexts& texts, Request&& request);
  // True while an operation's handle is kept.
  bool holds() const { return latest_.holds(); }
  void close() { latest_.close(); }

 private:
  SharedHandle<KernelDeviceTraits> latest_;  // the latest operation's handle, kept open
};

template <typename Request>
DeviceRequestResult DeviceLink::request(const DeviceRequestTexts& texts, Request&& request) {
  UniqueDevice device = openDevice();
  if (!device) {
    const DWORD openError = GetLastError();
    latest_.close();
    traceMessage("%s", texts.cannotOpen);
    SetLastError(openError);
    return {false, false};
  }
  const bool made = request(device.get());
  const DWORD error = made ? ERROR_SUCCESS : GetLastError();
  latest_.reset(device.release());
  if (!made && texts.requestFailed) traceMessage(texts.requestFailed, static_cast<unsigned>(error));
  SetLastError(error);
  return {true, made};
}
