/*
 * Gathers a description of the processor, the system and the running build from CPUID, the Windows
 * API and ntdll's exports into one Machine. A missing brand string or version export leads to
 * fixed text or zeros, not to an error.
 */
#include "bench/machine.h"

#include <windows.h>
#include <cpuid.h>

#include <cstdio>
#include <cstring>

#include "bench/qpc.h"

namespace bench {
namespace {

std::string processorBrand() {
  unsigned int registers[12] = {};
  unsigned int highest = __get_cpuid_max(0x80000000, nullptr);
  // The brand string takes three leaves of 16 bytes each, 0x80000002 to 0x80000004; a processor
  // that stops short of the last has no full string to read.
  if (highest < 0x80000004) return "unknown processor";
  for (unsigned int leaf = 0; leaf < 3; ++leaf) {
    __get_cpuid(0x80000002 + leaf, &registers[4 * leaf], &registers[4 * leaf + 1],
                &registers[4 * leaf + 2], &registers[4 * leaf + 3]);
  }
  // 48 bytes of text and one for the terminator.
  char brand[49] = {};
  memcpy(brand, registers, 48);
  std::string text = brand;
  // The brand may be padded with spaces; an all-blank one yields npos and the fallback.
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? "unknown processor" : text.substr(first, last - first + 1);
}

// "Wine 8.0" under Wine (ntdll exports its version), the Windows version otherwise.
std::string systemName() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  using WineVersion = const char*(CDECL*)();
  if (auto wineVersion = reinterpret_cast<WineVersion>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))) {
    return std::string("Wine ") + wineVersion();
  }
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW version = {};
  // The size must be set before the call. Without RtlGetVersion the zeros stay and the text reads
  // Windows 0.0.0.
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
#if defined(_WIN64)
  // The build's architecture, not the processor's: a 32-bit build on 64-bit Windows records x86.
  machine.architecture = "x64";
#else
  machine.architecture = "x86";
#endif
  return machine;
}

}  // namespace bench
