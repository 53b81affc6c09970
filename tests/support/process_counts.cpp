/*
 * Counts the process's open handles and threads, so that a test can compare the numbers before and
 * after an action.
 */
#include "support/process_counts.h"

#include <windows.h>

#include <tlhelp32.h>

#include "common/handles.h"

int countProcessHandles() {
  int count = 0;
  for (ULONG_PTR value = 4; value <= 65532; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

int countProcessThreads() {
  UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return -1;
  // Thread32First fails unless dwSize is set beforehand.
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  int count = 0;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more;
       more = Thread32Next(snapshot.get(), &entry)) {
    // The snapshot covers the whole system, so threads of other processes are skipped.
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  return count;
}
