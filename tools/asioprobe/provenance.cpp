/*
 * Collects the facts that identify one run of the probe: start time, machine, Windows version, the
 * probe's own path and version, its command line and the simulation setting. One function reads
 * them all into a plain record, with a small helper for each fact that takes some work. A helper
 * that gets no answer from Windows returns a placeholder text, so a missing fact does not stop the
 * run.
 */
#include "provenance.h"

#include <cstdio>
#include <cstdlib>

#include "file_version.h"

namespace {

// Pads with zeros to a fixed width, as in "2024-03-05 07:08:09", and drops the milliseconds.
std::string formatDate(const SYSTEMTIME& time) {
  char text[64];
  snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay,
           time.wHour, time.wMinute, time.wSecond);
  return text;
}

// RtlGetVersion tells the version as it is (GetVersionEx answers as the manifest allows);
// wine_get_version exists only under Wine.
std::string windowsVersion() {
  // Takes no reference on the module, so there is nothing to free; ntdll stays loaded in every
  // Windows process.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (!ntdll) return "(unknown)";
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  using GetWineVersion = const char*(CDECL*)();
  // Looked up at run time, so the probe starts even where an export does not exist. The step
  // through void* avoids compiler warnings about casts between unlike function types.
  auto getVersion =
      reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  auto getWineVersion = reinterpret_cast<GetWineVersion>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  std::string text = "(unknown)";
  OSVERSIONINFOW version = {};
  // The size must be filled in before the call, since it tells the function which structure it was
  // given.
  version.dwOSVersionInfoSize = sizeof(version);
  if (getVersion && getVersion(&version) == 0) {
    char numbers[64];
    snprintf(numbers, sizeof(numbers), "Windows %lu.%lu build %lu", version.dwMajorVersion,
             version.dwMinorVersion, version.dwBuildNumber);
    text = numbers;
  }
  if (getWineVersion) {
    const char* wine = getWineVersion();
    text += std::string("; Wine ") + (wine ? wine : "(no version)");
  }
  return text;
}

std::string computerName() {
  char name[MAX_COMPUTERNAME_LENGTH + 256] = {};
  DWORD size = sizeof(name);
  if (GetComputerNameExA(ComputerNameDnsHostname, name, &size) && name[0]) return name;
  // The first call may have overwritten size, which is both input and output, so it is set again
  // for the fallback.
  size = sizeof(name);
  if (GetComputerNameA(name, &size)) return name;
  return "(unknown)";
}

std::string ownPath() {
  char path[MAX_PATH * 4] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
  // A path that does not fit is cut and the returned length equals the buffer size, so only a
  // smaller length means a complete path.
  return length > 0 && length < sizeof(path) ? std::string(path, length) : "(unknown)";
}

}  // namespace

std::string formatUtc(const SYSTEMTIME& utc) { return formatDate(utc) + " UTC"; }

std::string formatLocal(const SYSTEMTIME& local, long offsetMinutes) {
  char offset[32];
  // The sign is printed separately because the division would lose it: -30 / 60 is 0. An offset of
  // -210 minutes gives 210 / 60 = 3 and 210 % 60 = 30, hence "UTC-03:30".
  const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  snprintf(offset, sizeof(offset), "UTC%c%02ld:%02ld", offsetMinutes < 0 ? '-' : '+',
           magnitude / 60, magnitude % 60);
  return formatDate(local) + " local (" + offset + ")";
}

RunProvenance readRunProvenance() {
  RunProvenance provenance;
  SYSTEMTIME utc, local;
  GetSystemTime(&utc);
  // The local time of the same moment, and its offset as the difference of the two.
  FILETIME utcFile, localFile;
  SystemTimeToFileTime(&utc, &utcFile);
  // If the conversion fails, UTC stands in for local time and the offset comes out as +00:00.
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  SystemTimeToFileTime(&local, &localFile);
  ULARGE_INTEGER a, b;
  a.LowPart = utcFile.dwLowDateTime;
  a.HighPart = utcFile.dwHighDateTime;
  b.LowPart = localFile.dwLowDateTime;
  b.HighPart = localFile.dwHighDateTime;
  // Subtracted as signed numbers, so that a zone behind UTC gives a negative difference.
  const long long differenceTicks =
      static_cast<long long>(b.QuadPart) - static_cast<long long>(a.QuadPart);
  // FILETIME counts units of 100 ns, which makes 600000000 a minute. Two hours ahead is
  // 72000000000 units, so 120 minutes and "UTC+02:00".
  const long offsetMinutes = static_cast<long>(differenceTicks / 600000000LL);
  provenance.startedUtc = formatUtc(utc);
  provenance.startedLocal = formatLocal(local, offsetMinutes);
  provenance.machine = computerName();
  provenance.windows = windowsVersion();
  provenance.probePath = ownPath();
  // Needs probePath, so it must follow the line above.
  provenance.probeVersion = fileVersionText(provenance.probePath);
  provenance.commandLine = GetCommandLineA();
  // getenv returns null for an unset variable; the two fields are then left as they were
  // constructed.
  if (const char* simulation = getenv("QUORVEX_SIM")) {
    provenance.simulation = simulation;
    provenance.simulationSet = true;
  }
  return provenance;
}
