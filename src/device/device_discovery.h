// Finding and opening the kernel driver's device by its device-interface class.
#pragma once

#include <windows.h>

extern const GUID DeviceInterfaceGuid;

// Copies the path of the first present interface of the class into path (capacity characters).
// Returns 1 on success, 0 on every failure, after printing why on standard output.
int findDeviceInterfacePath(const GUID* interfaceClass, char* path, unsigned capacity);

// Opens the first present device of DeviceInterfaceGuid, for synchronous access when synchronous
// is non-zero. Returns the handle, or INVALID_HANDLE_VALUE after printing why.
HANDLE openKernelDevice(int synchronous);
