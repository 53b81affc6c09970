// When, where and how a run was made, for its report: what a support engineer who receives the
// file asks first. Read from Windows as the run starts.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

struct RunProvenance {
  std::string startedUtc;    // "2027-01-03 19:25:01 UTC"
  std::string startedLocal;  // "2027-01-03 20:25:01 local (UTC+01:00)"
  std::string machine;       // the computer's name
  std::string windows;       // "Windows 10.0 build 19045", with "; Wine 8.0" under Wine
  std::string probePath;     // asioprobe.exe's own path
  std::string probeVersion;  // its file version
  std::string commandLine;   // as Windows gave it to the process, not rebuilt
  std::string simulation;    // QUORVEX_SIM, when set
  bool simulationSet = false;
};

// Reads all of it now.
RunProvenance readRunProvenance();

// "2027-01-03 19:25:01 UTC" and "2027-01-03 20:25:01 local (UTC+01:00)" for one moment: the
// local time with its offset from UTC in minutes (east positive), as the zone gave it.
std::string formatUtc(const SYSTEMTIME& utc);
std::string formatLocal(const SYSTEMTIME& local, long offsetMinutes);
