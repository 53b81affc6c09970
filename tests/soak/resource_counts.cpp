/*
 * Takes snapshots of the process's handles, threads and simulated device handles, and turns two of
 * them into readable text. countResources takes one snapshot and countResourcesSettled repeats it
 * against a baseline, where only the sizes decide; describeDifference then compares the members
 * themselves and asks the kernel for the type of a new handle. Other threads may run meanwhile, so
 * a handle seen in a snapshot can be closed by the time its type is asked.
 */
#include "soak/resource_counts.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>
#include <vector>

#include "sim/simulated_kernel_driver.h"

std::set<DWORD> openHandleValues() {
  std::set<DWORD> values;
  for (DWORD value = 4; value <= 65532; value += 4) {
    DWORD flags = 0;
    // The call fails for a value that is no open handle, so its success is the whole test; the
    // flags go unused.
    if (GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(value)), &flags)) {
      values.insert(value);
    }
  }
  return values;
}

std::set<DWORD> processThreadIds() {
  std::set<DWORD> ids;
  // The snapshot is itself a handle; it is closed before the handles are counted.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  DWORD process = GetCurrentProcessId();
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // The snapshot lists the threads of the whole system, whatever process id it was given, so the
    // owner has to be compared.
    if (entry.th32OwnerProcessID == process) ids.insert(entry.th32ThreadID);
    // The Toolhelp calls may overwrite dwSize with the size they filled in, and the next one needs
    // the full size again.
    entry.dwSize = sizeof(entry);
  }
  CloseHandle(snapshot);
  return ids;
}

ResourceCounts countResources() {
  ResourceCounts counts;
  counts.threadIds = processThreadIds();
  counts.deviceHandles = sim::SimulatedKernelDriver::instance().openHandleCount();
  counts.handleValues = openHandleValues();
  return counts;
}

namespace {

// NtQueryEvent's EventBasicInformation.
struct EventBasicInformation {
  ULONG type;  // 0: manual reset (notification), 1: auto reset (synchronization)
  LONG state;
};
using NtQueryEventFunction = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

// "manual, set" or "auto, clear" for an event handle, "" for anything else.
std::string eventDetails(HANDLE handle) {
  // Looked up once, on the first call; without the function an event is described as plain
  // "Event".
  static const auto query = reinterpret_cast<NtQueryEventFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryEvent")));
  EventBasicInformation information = {};
  if (!query || query(handle, 0, &information, sizeof(information), nullptr) != 0) return "";
  return std::string(information.type == 0 ? ", manual reset" : ", auto reset") +
         (information.state ? ", set" : ", clear");
}

}  // namespace

std::string handleTypeName(DWORD handleValue) {
  // PUBLIC_OBJECT_TYPE_INFORMATION: a UNICODE_STRING followed by reserved words and the text.
  alignas(8) unsigned char buffer[512] = {};
  ULONG length = 0;
  NTSTATUS status =
      NtQueryObject(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(handleValue)),
                    ObjectTypeInformation, buffer, sizeof(buffer) - sizeof(wchar_t), &length);
  if (status != 0) return "?";
  const UNICODE_STRING* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
  std::string text;
  // Length is in bytes and the text need not end in a zero: "Event" has Length 10, which gives
  // five characters.
  for (USHORT i = 0; name->Buffer && i < name->Length / sizeof(wchar_t); ++i) {
    text += static_cast<char>(name->Buffer[i]);
  }
  if (text == "Event") {
    text += eventDetails(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(handleValue)));
  }
  return text;
}

ResourceCounts countResourcesSettled(const ResourceCounts& baseline, DWORD settleMs) {
  DWORD begin = GetTickCount();
  ResourceCounts counts = countResources();
  // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ms. A recount once begun is finished, so the wait can outlast settleMs.
  while (!counts.sameCounts(baseline) && GetTickCount() - begin < settleMs) {
    Sleep(50);
    counts = countResources();
  }
  return counts;
}

namespace {

// With baseline {4, 8} and now {4, 12}, the handles may give "handles 2 -> 2: +0xc(File)
// -0x8(closed)": equal sizes still yield a line when the members differ.
template <typename Describe>
std::string listDifference(const char* what,
                           const std::set<DWORD>& baseline,
                           const std::set<DWORD>& now,
                           Describe describe) {
  std::string text;
  for (DWORD value : now) {
    if (!baseline.count(value)) text += " +" + describe(value);
  }
  for (DWORD value : baseline) {
    if (!now.count(value)) text += " -" + describe(value);
  }
  if (text.empty()) return text;
  char counts[96];
  snprintf(counts, sizeof(counts), "%s %u -> %u:", what, static_cast<unsigned>(baseline.size()),
           static_cast<unsigned>(now.size()));
  return counts + text + "\n";
}

}  // namespace

std::string describeDifference(const ResourceCounts& baseline, const ResourceCounts& now) {
  std::string text;
  text += listDifference("handles", baseline.handleValues, now.handleValues, [&](DWORD value) {
    char item[64];
    snprintf(item, sizeof(item), "0x%lx(%s)", static_cast<unsigned long>(value),
             now.handleValues.count(value) ? handleTypeName(value).c_str() : "closed");
    return std::string(item);
  });
  text += listDifference("threads", baseline.threadIds, now.threadIds, [](DWORD id) {
    char item[24];
    snprintf(item, sizeof(item), "%lu", static_cast<unsigned long>(id));
    return std::string(item);
  });
  if (baseline.deviceHandles != now.deviceHandles) {
    char item[96];
    snprintf(item, sizeof(item), "simulated device handles %d -> %d\n", baseline.deviceHandles,
             now.deviceHandles);
    text += item;
  }
  return text;
}
