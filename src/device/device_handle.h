// The driver object's handle to the kernel device. Both NULL and INVALID_HANDLE_VALUE mean "no
// device"; the handle is closed through the kernel seam, like every other call that reaches it.
#pragma once

#include <windows.h>

#include "common/handles.h"
#include "device/kernel_seam.h"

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

using SharedDeviceHandle = SharedHandle<KernelDeviceTraits>;
