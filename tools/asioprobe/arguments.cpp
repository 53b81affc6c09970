#include "arguments.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

constexpr long kHighestChannel = 1023;
constexpr double kLongestSeconds = 24 * 3600.0;
constexpr long kLargestBuffer = 1 << 20;
constexpr double kHighestRate = 10000000.0;

bool parseWhole(const std::string& text, long least, long most, long* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  long long parsed = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < least || parsed > most) return false;
  *value = static_cast<long>(parsed);
  return true;
}

// A positive decimal number such as 5, 0.5 or 44100.
bool parsePositive(const std::string& text, double most, double* value) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  double parsed = strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(parsed) || parsed <= 0.0 || parsed > most) return false;
  *value = parsed;
  return true;
}

bool commandNamed(const std::string& name, Command* command) {
  static const struct {
    const char* name;
    Command command;
  } kCommands[] = {{"list", Command::List},
                   {"info", Command::Info},
                   {"stream", Command::Stream},
                   {"help", Command::Help}};
  for (const auto& entry : kCommands) {
    if (name != entry.name) continue;
    *command = entry.command;
    return true;
  }
  return false;
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& words) : words_(words) {}

  ParsedArguments parse() {
    ParsedArguments parsed;
    ProbeArguments& a = parsed.arguments;
    if (words_.empty()) return fail(&parsed, "no command given");
    const std::string& first = words_[0];
    if (first == "--help" || first == "-h" || first == "/?") {
      a.command = Command::Help;
      parsed.ok = true;
      return parsed;
    }
    if (!commandNamed(first, &a.command)) return fail(&parsed, "unknown command '" + first + "'");

    for (next_ = 1; next_ < words_.size(); ++next_) {
      std::string word = words_[next_];
      std::string value;
      bool hasValue = false;
      if (word.rfind("--", 0) == 0) {
        size_t equals = word.find('=');
        if (equals != std::string::npos) {
          value = word.substr(equals + 1);
          word = word.substr(0, equals);
          hasValue = true;
        }
      }
      if (word == "--help" || word == "-h") {
        a.help = true;
      } else if (a.command == Command::Help) {
        // "help COMMAND": that command's help.
        if (!commandNamed(word, &a.command)) return fail(&parsed, "unknown command '" + word + "'");
        a.help = true;
      } else if (word == "--trace" && a.command != Command::List) {
        a.trace = true;
      } else if (word == "--all-views" && a.command == Command::List) {
        a.allViews = true;
      } else if (a.command == Command::Stream && isStreamOption(word)) {
        if (!hasValue && !takeValue(&value)) return fail(&parsed, word + " needs a value");
        if (!streamOption(word, value, &a)) {
          return fail(&parsed, "malformed value '" + value + "' for " + word);
        }
      } else if (a.command == Command::Stream && word == "--loopback") {
        a.expectLoopback = true;
      } else if (a.command == Command::Stream && word == "--no-time-info") {
        a.timeInfo = false;
      } else if (word.rfind("-", 0) == 0) {
        return fail(&parsed, "unknown option '" + word + "'");
      } else if (a.command != Command::List && !driverGiven_) {
        a.driver = word;
        driverGiven_ = true;
      } else {
        return fail(&parsed, "unexpected argument '" + word + "'");
      }
    }
    parsed.ok = true;
    return parsed;
  }

 private:
  static bool isStreamOption(const std::string& word) {
    return word == "--seconds" || word == "--buffer" || word == "--rate" || word == "--channels";
  }

  static bool streamOption(const std::string& word, const std::string& value, ProbeArguments* a) {
    if (word == "--seconds") return parsePositive(value, kLongestSeconds, &a->seconds);
    if (word == "--buffer") return parseWhole(value, 1, kLargestBuffer, &a->bufferFrames);
    if (word == "--rate") return parsePositive(value, kHighestRate, &a->sampleRate);
    return parseChannelList(value, &a->channels);
  }

  bool takeValue(std::string* value) {
    if (next_ + 1 >= words_.size()) return false;
    *value = words_[++next_];
    return true;
  }

  static ParsedArguments fail(ParsedArguments* parsed, const std::string& error) {
    parsed->ok = false;
    parsed->error = error;
    return *parsed;
  }

  const std::vector<std::string>& words_;
  size_t next_ = 0;
  bool driverGiven_ = false;
};

}  // namespace

bool parseChannelList(const std::string& text, std::vector<long>* channels) {
  std::vector<long> parsed;
  size_t begin = 0;
  while (true) {
    size_t comma = text.find(',', begin);
    std::string item =
        text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    size_t dash = item.find('-');
    long first = 0;
    long last = 0;
    if (dash == std::string::npos) {
      if (!parseWhole(item, 0, kHighestChannel, &first)) return false;
      last = first;
    } else if (!parseWhole(item.substr(0, dash), 0, kHighestChannel, &first) ||
               !parseWhole(item.substr(dash + 1), 0, kHighestChannel, &last) || last < first) {
      return false;
    }
    for (long channel = first; channel <= last; ++channel) parsed.push_back(channel);
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  std::sort(parsed.begin(), parsed.end());
  parsed.erase(std::unique(parsed.begin(), parsed.end()), parsed.end());
  *channels = parsed;
  return true;
}

ParsedArguments parseArguments(const std::vector<std::string>& arguments) {
  return Parser(arguments).parse();
}
