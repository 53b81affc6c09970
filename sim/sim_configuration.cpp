/*
 * Turns a settings text into a SimConfiguration and puts that into effect on the simulated driver
 * and its clock. parseSimConfiguration starts from the defaults, cuts the text at semicolons and
 * hands each key and value to an EntryParser, which either writes a field or records a problem and
 * leaves the field alone. The driver is not touched until applySimConfiguration, which has an
 * order to keep: replies first, then failures.
 */
#include "sim/sim_configuration.h"

#include <cctype>
#include <cstring>
#include <optional>

#include "device/control_codes.h"
#include "sim/hardware_clock.h"

namespace sim {

namespace {

struct NamedCode {
  const char* name;
  DWORD code;
};

constexpr NamedCode kControlCodeNames[] = {
    {"START", IOCTL_ASIO_START},
    {"STOP", IOCTL_ASIO_STOP},
    {"SET_EVENTS", IOCTL_ASIO_SET_EVENTS},
    {"GET_BUFFER_SIZE", IOCTL_ASIO_GET_BUFFER_SIZE},
    {"GET_CHANNELS", IOCTL_ASIO_GET_CHANNELS},
    {"GET_SAMPLE_RATE", IOCTL_ASIO_GET_SAMPLE_RATE},
    {"GET_SHARED_MEMORY", IOCTL_ASIO_GET_SHARED_MEMORY},
    {"GET_PID", IOCTL_ASIO_GET_PID},
};

// The simulated shared areas hold this many channels per direction.
constexpr uint32_t kMaxChannelsPerDirection = 128;

// A burst signals at most this many halves at once.
constexpr uint32_t kMaxBurstHalves = 64;

// Text that is all white space comes back empty, since first runs up to last. The casts matter
// because isspace is undefined for negative char values.
std::string trimmed(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// Decimal digits only, no sign, within 32 bits.
bool parseUnsigned(const std::string& text, uint32_t* value) {
  // Ten characters hold any 32-bit value, and ten digits can't overflow the 64-bit sum, so one
  // range check at the end is enough: 4294967296 gets that far and is refused there. Leading zeros
  // count towards the ten.
  if (text.empty() || text.size() > 10) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (number > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

// A comma list of control-code names; an empty list fails nothing.
bool parseCodeList(const std::string& text, std::vector<DWORD>* codes) {
  std::vector<DWORD> parsed;
  if (text.empty()) {
    codes->clear();
    return true;
  }
  size_t begin = 0;
  // With "START," begin ends up equal to the size, 6, and the <= gives one more round with an
  // empty name, which no code has, so a trailing comma makes the list malformed. codes is written
  // after the loop, so a bad name leaves the earlier list whole.
  while (begin <= text.size()) {
    size_t comma = text.find(',', begin);
    if (comma == std::string::npos) comma = text.size();
    std::string name = trimmed(text.substr(begin, comma - begin));
    DWORD code = controlCodeNamed(name);
    if (code == 0) return false;
    parsed.push_back(code);
    begin = comma + 1;
  }
  *codes = parsed;
  return true;
}

std::string describeCodes(const std::vector<DWORD>& codes) {
  if (codes.empty()) return "none";
  std::string text;
  for (DWORD code : codes) {
    for (const NamedCode& named : kControlCodeNames) {
      if (named.code != code) continue;
      if (!text.empty()) text += ',';
      text += named.name;
    }
  }
  return text;
}

// Writes into the result it was given, which must outlive it. Fields carry over between entries,
// so a repeated key overrides the earlier one, and a malformed repeat keeps that earlier value
// instead of the default: "rate=44100;rate=x" leaves 44100. Keys must be in lower case.
class EntryParser {
 public:
  explicit EntryParser(ParsedSimConfiguration* parsed) : parsed_(parsed) {}

  void parse(const std::string& key, const std::string& value) {
    SimConfiguration& c = parsed_->configuration;
    if (key == "interfaces") {
      number(key, value, 0, 2, &c.interfaces);
    } else if (key == "inputs") {
      number(key, value, 0, kMaxChannelsPerDirection, &c.inputs);
    } else if (key == "outputs") {
      number(key, value, 0, kMaxChannelsPerDirection, &c.outputs);
    } else if (key == "pid") {
      number(key, value, 0, UINT32_MAX, &c.pid);
    } else if (key == "rate") {
      number(key, value, 1, UINT32_MAX, &c.rate);
    } else if (key == "buffer") {
      number(key, value, 0, UINT32_MAX, &c.bufferFrames);
    } else if (key == "stopafter") {
      // The bound is INT32_MAX because applySimConfiguration casts the clock's counts to long,
      // which has 32 bits on Windows; a larger value would not fit.
      number(key, value, 0, INT32_MAX, &c.stopAfterHalves);
    } else if (key == "stall") {
      flag(key, value, &c.stall);
    } else if (key == "burstevery") {
      // Every half a burst is no burst at all.
      number(key, value, 0, INT32_MAX, &c.burstEveryHalves, 1);
    } else if (key == "burstsize") {
      number(key, value, 2, kMaxBurstHalves, &c.burstHalves);
    } else if (key == "stallafter") {
      number(key, value, 0, INT32_MAX, &c.stallAfterHalves);
    } else if (key == "vanishafter") {
      number(key, value, 0, INT32_MAX, &c.vanishAfterHalves);
    } else if (key == "returnafter") {
      number(key, value, 0, INT32_MAX, &c.returnAfterMs);
    } else if (key == "loopback") {
      flag(key, value, &c.loopback);
    } else if (key == "fail") {
      if (!parseCodeList(value, &c.failingCodes)) {
        malformed(key, value, describeCodes(c.failingCodes));
      }
    } else {
      problem("QUORVEX_SIM: unknown key '" + key + "' ignored");
    }
  }

  void problem(const std::string& line) { parsed_->problems.push_back(line); }

 private:
  // A value from least to most, other than excluded (when given).
  void number(const std::string& key,
              const std::string& value,
              uint32_t least,
              uint32_t most,
              uint32_t* field,
              std::optional<uint32_t> excluded = std::nullopt) {
    uint32_t parsed = 0;
    // Without an excluded value the last comparison is true, because an empty optional differs
    // from any number.
    if (parseUnsigned(value, &parsed) && parsed >= least && parsed <= most && parsed != excluded) {
      *field = parsed;
    } else {
      malformed(key, value, std::to_string(*field));
    }
  }

  void flag(const std::string& key, const std::string& value, bool* field) {
    if (value == "0" || value == "1") {
      *field = value == "1";
    } else {
      malformed(key, value, *field ? "1" : "0");
    }
  }

  void malformed(const std::string& key, const std::string& value, const std::string& kept) {
    problem("QUORVEX_SIM: malformed value '" + value + "' for " + key + ", keeping " + kept);
  }

  ParsedSimConfiguration* parsed_;
};

}  // namespace

// Upper-casing comes before the prefix test, so "ioctl_asio_start" is cut to START and matches.
// White space is not removed here; parseCodeList trims each name first.
DWORD controlCodeNamed(const std::string& name) {
  std::string wanted = upper(name);
  const std::string prefix = "IOCTL_ASIO_";
  if (wanted.compare(0, prefix.size(), prefix) == 0) wanted.erase(0, prefix.size());
  for (const NamedCode& named : kControlCodeNames) {
    if (wanted == named.name) return named.code;
  }
  return 0;
}

ParsedSimConfiguration parseSimConfiguration(const char* text) {
  ParsedSimConfiguration parsed;
  if (!text) return parsed;
  EntryParser parser(&parsed);
  std::string list = text;
  size_t begin = 0;
  while (begin < list.size()) {
    size_t end = list.find(';', begin);
    if (end == std::string::npos) end = list.size();
    std::string entry = trimmed(list.substr(begin, end - begin));
    begin = end + 1;
    if (entry.empty()) continue;
    size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      parser.problem("QUORVEX_SIM: entry '" + entry + "' is not key=value, ignored");
      continue;
    }
    // The cut is at the first equals sign. An entry such as "fail=" passes an empty value, which
    // is an empty list for fail but malformed for a number or a flag.
    parser.parse(trimmed(entry.substr(0, equals)), trimmed(entry.substr(equals + 1)));
  }
  return parsed;
}

std::string secondInterfacePath() {
  std::string path = SimulatedKernelDriver::defaultPath();
  // The part replaced and its replacement have the same length. defaultPath must contain "#0000#",
  // or replace would throw on the npos that find returns.
  size_t instance = path.find("#0000#");
  return path.replace(instance, 6, "#0001#");
}

// Expects a driver that is new or reset: a failure set earlier for a code that gets no reply
// below, such as START, would otherwise stay. With interfaces at 0 the path list is empty and no
// open succeeds.
void applySimConfiguration(const SimConfiguration& configuration, SimulatedKernelDriver& kernel) {
  std::vector<std::string> paths;
  if (configuration.interfaces >= 1) paths.push_back(SimulatedKernelDriver::defaultPath());
  if (configuration.interfaces >= 2) paths.push_back(secondInterfacePath());
  kernel.setInterfacePaths(paths);
  kernel.setChannels(configuration.inputs, configuration.outputs);
  kernel.setWordReply(IOCTL_ASIO_GET_PID, configuration.pid);
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, configuration.rate);
  kernel.setWordReply(IOCTL_ASIO_GET_BUFFER_SIZE, configuration.bufferFrames);
  // Failures last: setting a reply lifts the failure of its code.
  for (DWORD code : configuration.failingCodes) kernel.failCode(code, kInjectedControlError);
  HardwareClock& clock = HardwareClock::instance();
  clock.setStopAfterHalves(static_cast<long>(configuration.stopAfterHalves));
  clock.setStall(configuration.stall);
  clock.setLoopback(configuration.loopback);
  clock.setBurst(static_cast<long>(configuration.burstEveryHalves),
                 static_cast<long>(configuration.burstHalves));
  clock.setStallAfterHalves(static_cast<long>(configuration.stallAfterHalves));
  clock.setVanishAfterHalves(static_cast<long>(configuration.vanishAfterHalves));
  clock.setReturnAfterMs(static_cast<long>(configuration.returnAfterMs));
}

}  // namespace sim
