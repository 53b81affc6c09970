// The calls that reach the companion kernel driver, and nothing else. The shipped driver binds
// them to the Win32 functions of the same names; the simulated-device build and the tests bind
// them to the simulated kernel driver instead. Each has the contract of its Win32 namesake.
#pragma once

#include <windows.h>
#include <cfgmgr32.h>

namespace kernel {

CONFIGRET getInterfaceListSize(PULONG length,
                               LPGUID interfaceClass,
                               DEVINSTID_A deviceId,
                               ULONG flags);
CONFIGRET getInterfaceList(LPGUID interfaceClass,
                           DEVINSTID_A deviceId,
                           PZZSTR buffer,
                           ULONG length,
                           ULONG flags);
HANDLE createFile(LPCSTR path,
                  DWORD access,
                  DWORD shareMode,
                  LPSECURITY_ATTRIBUTES security,
                  DWORD disposition,
                  DWORD flagsAndAttributes,
                  HANDLE templateFile);
BOOL deviceIoControl(HANDLE device,
                     DWORD code,
                     LPVOID input,
                     DWORD inputSize,
                     LPVOID output,
                     DWORD outputSize,
                     LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped);
BOOL closeDevice(HANDLE device);

}  // namespace kernel
