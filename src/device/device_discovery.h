// Finding and opening the kernel driver's device by its device-interface class.
#pragma once

#include <windows.h>

extern const GUID DeviceInterfaceGuid;

// Copies the path of the first present interface of the class into path (capacity characters).
// Returns 1 on success, 0 on every failure, after saying why (consoleMessage: the trace, and a
// console). A failure leaves the thread's last error: ERROR_DEVICE_NOT_CONNECTED when no
// interface is present, ERROR_GEN_FAILURE when the configuration manager failed,
// ERROR_NOT_ENOUGH_MEMORY, or ERROR_FILENAME_EXCED_RANGE when the path does not fit.
int findDeviceInterfacePath(const GUID* interfaceClass, char* path, unsigned capacity);

// Opens the first present device of DeviceInterfaceGuid, for synchronous access when synchronous
// is non-zero. Returns the handle, or INVALID_HANDLE_VALUE after saying why, with the last error
// of the search or of CreateFileA.
HANDLE openKernelDevice(int synchronous);
