/*
 * Turns the probe's words into a ParsedArguments, or into an error text. The first word picks the
 * command, which decides the options registered with a CLI11 parser; CLI11 fills flags and the
 * driver name directly, while options with a value are kept as text. Leftover words are then
 * refused, and the texts go through the number and channel-list parsers here, which set range
 * limits and write their result only on success.
 */
#include "arguments.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

constexpr long kHighestChannel = 1023;
constexpr double kLongestSeconds = 24 * 3600.0;
constexpr long kLargestBuffer = 1 << 20;
constexpr double kHighestRate = 10000000.0;

// Reads a whole number within least and most, both included. Digits alone are accepted, so signs,
// blanks and an empty text are refused before conversion.
bool parseWhole(const std::string& text, long least, long most, long* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoll reports overflow through errno but does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  long long parsed = strtoll(text.c_str(), &end, 10);
  // The range is checked on the long long, before the cast to long, which is 32 bits wide on
  // Windows.
  if (errno != 0 || *end != '\0' || parsed < least || parsed > most) return false;
  *value = static_cast<long>(parsed);
  return true;
}

// A positive decimal number such as 5, 0.5 or 44100.
bool parsePositive(const std::string& text, double most, double* value) {
  // The character check keeps out forms strtod would take, such as "1e5", "inf", "0x10" and "-1".
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  double parsed = strtod(text.c_str(), &end);
  // Text left over means a malformed number: "1.2.3" stops at the second dot, and "." converts
  // nothing.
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

// Works on a copy, so the result still carries the arguments read up to the error.
ParsedArguments failed(ParsedArguments parsed, const std::string& error) {
  parsed.ok = false;
  parsed.error = error;
  return parsed;
}

// The stream's options that take a value: CLI11 collects the text, the probe's rules judge it.
struct ValueOption {
  const char* name;
  std::string text;
  // Stays null when the command does not register the option.
  CLI::Option* option = nullptr;
};

}  // namespace

// Splits at commas and expands each range, so "8,0-3,2" gives 0, 1, 2, 3, 8. An empty item is
// malformed, which refuses "", "1," and "-3"; so is a descending range such as "3-1".
bool parseChannelList(const std::string& text, std::vector<long>* channels) {
  std::vector<long> parsed;
  size_t begin = 0;
  while (true) {
    size_t comma = text.find(',', begin);
    std::string item =
        text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    // Only the first dash splits: "1-2-3" leaves "2-3" as the upper end, which parseWhole refuses.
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
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(parsed.begin(), parsed.end());
  parsed.erase(std::unique(parsed.begin(), parsed.end()), parsed.end());
  *channels = parsed;
  return true;
}

ParsedArguments parseArguments(const std::vector<std::string>& words) {
  ParsedArguments parsed;
  ProbeArguments& a = parsed.arguments;
  if (words.empty()) return failed(parsed, "no command given");
  const std::string& first = words[0];
  if (first == "--help" || first == "-h" || first == "/?") {
    a.command = Command::Help;
    parsed.ok = true;
    return parsed;
  }
  if (!commandNamed(first, &a.command)) return failed(parsed, "unknown command '" + first + "'");

  // One parser for the command's own options; what it does not know is left over, in order,
  // and named in the probe's words. The help texts are the probe's own (help_text.cpp).
  CLI::App app;
  // Called without a name, this removes CLI11's built-in help flag, which frees -h and --help for
  // the plain flag below.
  app.set_help_flag();
  app.allow_extras();
  app.add_flag("-h,--help", a.help);
  std::string topic;  // help COMMAND
  // CLI11 keeps references to the text members, so this vector must not grow or be moved once
  // options are added.
  std::vector<ValueOption> values = {
      {"--seconds", {}}, {"--buffer", {}}, {"--rate", {}}, {"--channels", {}}, {"--report", {}}};
  switch (a.command) {
    case Command::Help:
      app.add_option("command", topic);
      break;
    case Command::List:
      app.add_flag("--all-views", a.allViews);
      break;
    case Command::Stream:
      for (ValueOption& value : values) {
        // A repeated option is no error: "--rate 44100 --rate 48000" uses 48000.
        value.option = app.add_option(value.name, value.text)
                           ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
      }
      app.add_flag("--loopback", a.expectLoopback);
      app.add_flag("--recover", a.recover);
      // The leading "!" makes the flag store false when given; without it timeInfo keeps its
      // default of true.
      app.add_flag("!--no-time-info", a.timeInfo);
      [[fallthrough]];
    case Command::Info:
      app.add_flag("--trace", a.trace);
      app.add_option("driver", a.driver);
      break;
  }
  try {
    // CLI11 expects a vector of words in reverse order. Stopping one short of rend() leaves out
    // the command: "stream 2 --trace" is passed as "--trace", "2".
    app.parse(std::vector<std::string>(words.rbegin(), words.rend() - 1));
  } catch (const CLI::ArgumentMismatch& mismatch) {
    // "--seconds: 1 required TEXT missing": an option at the end without its value, or given
    // an empty one as "--seconds=", which CLI11 takes for none.
    std::string message = mismatch.what();
    std::string name = message.substr(0, message.find(':'));
    if (std::find(words.begin(), words.end(), name + "=") != words.end()) {
      return failed(parsed, "malformed value '' for " + name);
    }
    return failed(parsed, name + " needs a value");
  } catch (const CLI::ParseError& error) {
    return failed(parsed, error.what());
  }
  std::vector<std::string> left = app.remaining();
  // Only the first leftover word is reported; a leading dash decides whether it is called an
  // option or an argument.
  if (!left.empty()) {
    const std::string& word = left.front();
    if (word.rfind("-", 0) == 0) return failed(parsed, "unknown option '" + word + "'");
    return failed(parsed, "unexpected argument '" + word + "'");
  }
  // "help stream" ends up as the stream command with help set, just like "stream --help".
  if (a.command == Command::Help && !topic.empty()) {
    if (!commandNamed(topic, &a.command)) return failed(parsed, "unknown command '" + topic + "'");
    a.help = true;
  }
  for (const ValueOption& value : values) {
    // Options not registered or not given keep the defaults of ProbeArguments.
    if (!value.option || value.option->count() == 0) continue;
    const std::string name = value.name;
    bool ok = name == "--seconds"    ? parsePositive(value.text, kLongestSeconds, &a.seconds)
              : name == "--buffer"   ? parseWhole(value.text, 1, kLargestBuffer, &a.bufferFrames)
              : name == "--rate"     ? parsePositive(value.text, kHighestRate, &a.sampleRate)
              : name == "--channels" ? parseChannelList(value.text, &a.channels)
                                     : !value.text.empty();
    if (name == "--report") a.reportPath = value.text;
    if (!ok) return failed(parsed, "malformed value '" + value.text + "' for " + name);
  }
  parsed.ok = true;
  return parsed;
}
