// DeviceLink: a driver object's handle to the kernel device. Every operation that talks to the
// kernel driver opens the device afresh (the reopen step): the device behind the interface may
// have changed since the last request, and a handle that went stale is never reused.
//
// Life: one per driver object. The handle of the latest operation is held until the next one
// closes it; start and stop, which can run at the same time on a host thread and on the audio
// thread, use handles of their own (openDevice) so that neither closes one the other is using.
// Threads: queries run on host threads; the held handle is taken out and closed by atomic
// exchange, so a close on one thread never closes it under another's request.
#pragma once

#include <windows.h>

#include "common/handles.h"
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

class DeviceLink {
 public:
  // The reopen step: closes the held handle and opens the device afresh; true when it is open.
  bool reopen();
  // The held handle, for the requests of the operation that reopened it.
  HANDLE get() const { return held_.get(); }
  bool holds() const { return held_.holds(); }
  void close() { held_.close(); }

 private:
  SharedHandle<KernelDeviceTraits> held_;  // the latest operation's handle
};
