/*
 * Takes counts of the process's handles and threads and of the handles to one object, by asking
 * the system afresh on each call.
 */
#include "support/process_census.h"

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include "common/handles.h"

int countOpenHandles() {
  int count = 0;
  // Handle values are multiples of 4, so this makes 16383 probes; a failed probe means that no
  // handle is open there.
  for (uintptr_t value = 4; value <= 65532; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

int countThreads() {
  UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return -1;
  THREADENTRY32 entry;
  entry.dwSize = sizeof(entry);
  int count = 0;
  const DWORD process = GetCurrentProcessId();
  for (BOOL more = Thread32First(snapshot.get(), &entry); more;
       more = Thread32Next(snapshot.get(), &entry)) {
    // The snapshot holds the threads of the whole system, whatever process identifier is passed
    // for it.
    if (entry.th32OwnerProcessID == process) ++count;
  }
  return count;
}

long handleCountOf(HANDLE handle) {
  using QueryObject = NTSTATUS(WINAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
  static const auto queryObject = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
  PUBLIC_OBJECT_BASIC_INFORMATION information = {};
  // An NTSTATUS of 0 is success; other values are treated as a failure here.
  if (!queryObject || queryObject(handle, ObjectBasicInformation, &information, sizeof(information),
                                  nullptr) != 0) {
    return -1;
  }
  return static_cast<long>(information.HandleCount);
}
