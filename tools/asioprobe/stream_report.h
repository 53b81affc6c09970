// asioprobe stream --report FILE.html: what the stream measured as one self-contained page:
// the driver and the stream's settings, the rows the text output printed, the timeline of the
// callback periods with the stream's events marked, the histogram of the periods, and per
// input whether its tone came back beside the latencies the driver reports. Built after the
// stream, on the main thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "figures.h"

// One input's round trip, as the text output prints it.
struct ToneRow {
  long input = 0;
  std::string inputName;
  bool found = false;
  long output = 0;
  std::string outputName;
  long long offsetFrames = 0;
  std::string quality;  // "bit-exact" or the correlation and the samples that differ
};

struct StreamReport {
  std::string driverName;
  std::vector<std::pair<std::string, std::string>> identity;  // driver, versions, DLL, probe
  std::vector<std::pair<std::string, std::string>> rows;      // as the text output printed them
  figures::PeriodSeries periods;
  std::vector<figures::Event> events;
  std::vector<ToneRow> tones;
  double sampleRate = 0.0;
  bool latenciesKnown = false;
  long inputLatency = 0;
  long outputLatency = 0;
  std::string result;  // the last row: what the exit code says
  int exitCode = 0;
};

// The page's text.
std::string streamReportPage(const StreamReport& report);

// Writes text to the file as it is; false, with the reason, when that failed.
bool writeTextFile(const std::string& path, const std::string& text, std::string* error);
