// asioprobe's command line: COMMAND [DRIVER] [options]. Parsing is a pure function; CLI11
// takes the words apart, the probe's own rules judge the values and word the errors.
#pragma once

#include <string>
#include <vector>

enum class Command { Help, List, Info, Stream };

struct ProbeArguments {
  Command command = Command::Help;
  bool help = false;      // --help: the command's own help
  std::string driver;     // a registered name or its number in "list"; empty: the first one
  bool trace = false;     // echo the driver's trace lines
  bool allViews = false;  // list only: the other registry view's drivers too

  // stream only
  double seconds = 5.0;
  long bufferFrames = 0;       // 0: the driver's preferred size
  double sampleRate = 0.0;     // 0: the rate the driver runs at
  std::vector<long> channels;  // ASIO channel numbers, sorted, unique; empty: every channel
  bool expectLoopback = false;
  bool timeInfo = true;    // answer kAsioSupportsTimeInfo with 1
  bool recover = false;    // restart the stream on a reset request, as a host does
  std::string reportPath;  // where the HTML report goes; empty: none
};

struct ParsedArguments {
  bool ok = false;
  ProbeArguments arguments;
  std::string error;  // why not ok, for the usage message
};

// arguments excludes the program name.
ParsedArguments parseArguments(const std::vector<std::string>& arguments);

// A channel list "0-3,8": numbers and inclusive ranges from 0 to 1023. False when malformed.
bool parseChannelList(const std::string& text, std::vector<long>* channels);
