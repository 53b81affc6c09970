// asioprobe's command line: commands, the driver argument, the stream's options and the
// errors that end in the usage exit code.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "arguments.h"

namespace {

// Splits at whitespace and knows no quotes, so an argument in the tables cannot contain a space.
// An empty line gives an empty vector, which the parser reports as "no command given".
std::vector<std::string> words(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> result;
  for (std::string word; stream >> word;) result.push_back(word);
  return result;
}

// Puts the parsed fields into one line so that a case compares them all at once, including those
// its command line did not touch. Flags appear only when set, except timeInfo, which is on by
// default and shows as "no-time-info" when switched off.
std::string describe(const ProbeArguments& a) {
  // Indexed by the command's numeric value, so the order here has to follow that of the
  // enumeration.
  static const char* const kCommands[] = {"help", "list", "info", "stream"};
  std::string channels;
  // Each channel is followed by a comma, the last one too: channels 0, 1 and 3 become "0,1,3,".
  for (long channel : a.channels) channels += std::to_string(channel) + ",";
  std::ostringstream text;
  text << kCommands[static_cast<int>(a.command)] << (a.help ? " --help" : "") << " driver='"
       << a.driver << "'" << (a.trace ? " trace" : "") << (a.allViews ? " all-views" : "")
       << " seconds=" << a.seconds << " buffer=" << a.bufferFrames << " rate=" << a.sampleRate
       << " channels=" << channels << (a.expectLoopback ? " loopback" : "")
       << (a.timeInfo ? "" : " no-time-info") << (a.recover ? " recover" : "")
       << (a.reportPath.empty() ? "" : " report=" + a.reportPath);
  return text.str();
}

// The expected texts also pin the defaults: 5 seconds, with buffer and rate 0 and no channels when
// the options are absent. In the longest case "3,0-1,1" becomes "0,1,3,": the range is expanded,
// the second 1 dropped and the rest sorted.
TEST(ProbeArguments, CommandsDriversAndOptions) {
  const struct {
    const char* line;
    const char* expected;
  } cases[] = {
      {"--help", "help driver='' seconds=5 buffer=0 rate=0 channels="},
      {"help", "help driver='' seconds=5 buffer=0 rate=0 channels="},
      {"help stream", "stream --help driver='' seconds=5 buffer=0 rate=0 channels="},
      {"list", "list driver='' seconds=5 buffer=0 rate=0 channels="},
      {"list --help", "list --help driver='' seconds=5 buffer=0 rate=0 channels="},
      {"list --all-views", "list driver='' all-views seconds=5 buffer=0 rate=0 channels="},
      {"info", "info driver='' seconds=5 buffer=0 rate=0 channels="},
      {"info 2 --trace", "info driver='2' trace seconds=5 buffer=0 rate=0 channels="},
      {"info --trace Quorvex", "info driver='Quorvex' trace seconds=5 buffer=0 rate=0 channels="},
      {"stream", "stream driver='' seconds=5 buffer=0 rate=0 channels="},
      {"stream X --seconds 0.5 --buffer 64 --rate 44100 --channels 3,0-1,1",
       "stream driver='X' seconds=0.5 buffer=64 rate=44100 channels=0,1,3,"},
      {"stream --seconds=2 --buffer=2048 --rate=96000 --channels=7",
       "stream driver='' seconds=2 buffer=2048 rate=96000 channels=7,"},
      {"stream --loopback --no-time-info --trace",
       "stream driver='' trace seconds=5 buffer=0 rate=0 channels= loopback no-time-info"},
      {"stream --help", "stream --help driver='' seconds=5 buffer=0 rate=0 channels="},
      {"stream --recover --report run.html",
       "stream driver='' seconds=5 buffer=0 rate=0 channels= recover report=run.html"},
      {"stream --report=C:\\runs\\a.html 2",
       "stream driver='2' seconds=5 buffer=0 rate=0 channels= report=C:\\runs\\a.html"},
      // The last of a repeated option counts.
      {"stream --seconds 1 --seconds 3", "stream driver='' seconds=3 buffer=0 rate=0 channels="},
      {"info -h", "info --help driver='' seconds=5 buffer=0 rate=0 channels="},
  };
  for (const auto& test : cases) {
    ParsedArguments parsed = parseArguments(words(test.line));
    // Stops at the first line that does not parse, since its fields would mean nothing; the
    // parser's own error is printed with it.
    ASSERT_TRUE(parsed.ok) << test.line << ": " << parsed.error;
    EXPECT_EQ(describe(parsed.arguments), test.expected) << test.line;
  }
}

// The exact wording is compared, so near cases stay distinct: "--buffer=" has a value that is
// empty and thus malformed, while "--seconds" at the end of the line has none. An option valid for
// another command, such as "--seconds" after info, counts as unknown.
TEST(ProbeArguments, UsageErrorsSayWhatWasWrong) {
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"", "no command given"},
      {"probe", "unknown command 'probe'"},
      {"help nothing", "unknown command 'nothing'"},
      {"list Quorvex", "unexpected argument 'Quorvex'"},
      {"list --trace", "unknown option '--trace'"},
      {"list --all-views Quorvex", "unexpected argument 'Quorvex'"},
      {"info --all-views", "unknown option '--all-views'"},
      {"stream --all-views", "unknown option '--all-views'"},
      {"info A B", "unexpected argument 'B'"},
      {"info --seconds 3", "unknown option '--seconds'"},
      {"info --loopback", "unknown option '--loopback'"},
      {"stream --seconds", "--seconds needs a value"},
      {"stream --seconds 0", "malformed value '0' for --seconds"},
      {"stream --seconds -1", "malformed value '-1' for --seconds"},
      {"stream --seconds 1e3", "malformed value '1e3' for --seconds"},
      {"stream --seconds 90000", "malformed value '90000' for --seconds"},
      {"stream --buffer 0", "malformed value '0' for --buffer"},
      {"stream --buffer 12.5", "malformed value '12.5' for --buffer"},
      {"stream --buffer=", "malformed value '' for --buffer"},
      {"stream --rate fast", "malformed value 'fast' for --rate"},
      {"stream --channels 4-2", "malformed value '4-2' for --channels"},
      {"stream --channels 1,,2", "malformed value '1,,2' for --channels"},
      {"stream --channels 1024", "malformed value '1024' for --channels"},
      {"stream --channels -3", "malformed value '-3' for --channels"},
      {"stream --frobnicate", "unknown option '--frobnicate'"},
      {"stream --report", "--report needs a value"},
      {"stream --report=", "malformed value '' for --report"},
      {"info --recover", "unknown option '--recover'"},
      {"info --report x.html", "unknown option '--report'"},
      {"list --recover", "unknown option '--recover'"},
      {"stream A --trace B", "unexpected argument 'B'"},
  };
  for (const auto& test : cases) {
    ParsedArguments parsed = parseArguments(words(test.line));
    // Expectations rather than assertions, so one wrong row does not hide the rows after it.
    EXPECT_FALSE(parsed.ok) << test.line;
    EXPECT_EQ(parsed.error, test.error) << test.line;
  }
}

TEST(ProbeArguments, ChannelListsAreSortedAndUnique) {
  // Starts with a channel that the list does not name, which shows that a successful parse
  // replaces the old contents and does not add to them.
  std::vector<long> channels = {99};
  // The range 0-2 gives 0, 1 and 2, so the separate 2 is a duplicate and appears once. 1023 is
  // accepted here, while the table above rejects 1024, which puts the upper limit between them.
  ASSERT_TRUE(parseChannelList("8,0-2,2,1023", &channels));
  EXPECT_EQ(channels, (std::vector<long>{0, 1, 2, 8, 1023}));
  // Both failures run on the vector filled above, so the last comparison shows that neither an
  // empty nor a malformed list has cleared or partly overwritten it.
  ASSERT_FALSE(parseChannelList("", &channels));
  ASSERT_FALSE(parseChannelList("a", &channels));
  EXPECT_EQ(channels, (std::vector<long>{0, 1, 2, 8, 1023})) << "left alone on failure";
}

}  // namespace
