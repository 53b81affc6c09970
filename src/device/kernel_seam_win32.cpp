// The shipped binding of the kernel seam: straight to Win32, nothing configurable.
#include "device/kernel_seam.h"

namespace kernel {

// The length comes back in characters, including the zero that closes the list, and is the size to
// allocate for getInterfaceList.
CONFIGRET getInterfaceListSize(PULONG length,
                               LPGUID interfaceClass,
                               DEVINSTID_A deviceId,
                               ULONG flags) {
  return CM_Get_Device_Interface_List_SizeA(length, interfaceClass, deviceId, flags);
}

CONFIGRET getInterfaceList(LPGUID interfaceClass,
                           DEVINSTID_A deviceId,
                           PZZSTR buffer,
                           ULONG length,
                           ULONG flags) {
  return CM_Get_Device_Interface_ListA(interfaceClass, deviceId, buffer, length, flags);
}

// Failure is INVALID_HANDLE_VALUE, not null, so a plain null test would take a failed open for a
// device.
HANDLE createFile(LPCSTR path,
                  DWORD access,
                  DWORD shareMode,
                  LPSECURITY_ATTRIBUTES security,
                  DWORD disposition,
                  DWORD flagsAndAttributes,
                  HANDLE templateFile) {
  return CreateFileA(path, access, shareMode, security, disposition, flagsAndAttributes,
                     templateFile);
}

// With a null overlapped, bytesReturned must not be null, and on a synchronous handle the call
// returns only once the request has completed.
BOOL deviceIoControl(HANDLE device,
                     DWORD code,
                     LPVOID input,
                     DWORD inputSize,
                     LPVOID output,
                     DWORD outputSize,
                     LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped) {
  return DeviceIoControl(device, code, input, inputSize, output, outputSize, bytesReturned,
                         overlapped);
}

// Close a handle only once: Windows may give its value to a later handle, which a second close
// would then hit.
BOOL closeDevice(HANDLE device) { return CloseHandle(device); }

}  // namespace kernel
