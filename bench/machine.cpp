/*
 * Gathers the description of the machine that is recorded with the figures. describeMachine fills
 * one Machine from system queries and adds the caller's host text unchanged.
 */
#include "bench/machine.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "bench/processor_brand.h"
#include "bench/qpc.h"

namespace bench {
namespace {

// "Wine 8.0" under Wine (ntdll exports its version), the Windows version otherwise.
std::string systemName() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  using WineVersion = const char*(CDECL*)();
  // Only Wine's ntdll has this export, so finding it is the test for Wine. The step through void*
  // avoids the compiler's warning about casting between function types.
  if (auto wineVersion = reinterpret_cast<WineVersion>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))) {
    return std::string("Wine ") + wineVersion();
  }
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW version = {};
  // RtlGetVersion expects the size to be set before the call. The zeroed structure leaves "Windows
  // 0.0.0" if the function is not found.
  version.dwOSVersionInfoSize = sizeof version;
  if (auto getVersion = reinterpret_cast<GetVersion>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))) {
    getVersion(&version);
  }
  char text[64];
  snprintf(text, sizeof text, "Windows %lu.%lu.%lu", version.dwMajorVersion, version.dwMinorVersion,
           version.dwBuildNumber);
  return text;
}

std::string localDate() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[32];
  // Zero padding gives a fixed width of 16 characters, so these dates sort correctly as text.
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", now.wYear, now.wMonth, now.wDay,
           now.wHour, now.wMinute);
  return text;
}

}  // namespace

Machine describeMachine(const std::string& host) {
  Machine machine;
  machine.date = localDate();
  machine.cpu = processorBrand();
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  machine.processors = static_cast<int>(info.dwNumberOfProcessors);
  machine.system = systemName();
  machine.host = host;
  machine.qpcFrequency = qpcFrequency();
  machine.architecture = QUORVEX_ARCH;
  return machine;
}

}  // namespace bench
