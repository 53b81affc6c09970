// The trace routines: formatting, the 1023-character cut, and two threads tracing at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/trace.h"
#include "support/trace_capture.h"

namespace {

TEST(TraceTest, FormatsAndAddsNothing) {
  TraceCapture trace;
  traceMessage("value %d and %s", 42, "text");
  audioTraceMessage("audio %x\n", 0xabcu);
  // The first line ends without a line feed because its format has none; the second keeps its own.
  EXPECT_EQ(trace.lines(), (std::vector<std::string>{"value 42 and text", "audio abc\n"}));
}

TEST(TraceTest, LongTextIsCutAt1023Characters) {
  TraceCapture trace;
  for (size_t length : {1022u, 1023u, 1024u, 5000u}) {
    std::string text(length, 'a');
    traceMessage("%s", text.c_str());
    audioTraceMessage("%s", text.c_str());
  }
  std::vector<std::string> lines = trace.lines();
  ASSERT_EQ(lines.size(), 8u);
  // Two entries for each length, one per routine: 1022 and 1023 characters pass whole, 1024 and
  // 5000 come out as 1023.
  const size_t expected[] = {1022, 1022, 1023, 1023, 1023, 1023, 1023, 1023};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), expected[i]) << "line " << i;
    // Nothing but the letter may be left, so a cut adds no ellipsis or other mark.
    EXPECT_EQ(lines[i].find_first_not_of('a'), std::string::npos) << "line " << i;
  }
}

TEST(TraceTest, ConcurrentWritersNeverMixTheirTexts) {
  TraceCapture trace;
  constexpr int kLines = 2000;
  auto writer = [](char letter, void (*routine)(const char*, ...)) {
    // 600 characters stay below the cut, so a shorter line could only come from a fault in the
    // writing.
    std::string text(600, letter);
    for (int i = 0; i < kLines; ++i) routine("%s", text.c_str());
  };
  std::thread a(writer, 'a', traceMessage);
  std::thread b(writer, 'b', traceMessage);
  std::thread c(writer, 'c', audioTraceMessage);
  a.join();
  b.join();
  c.join();

  std::vector<std::string> lines = trace.lines();
  // Three writers of 2000 lines make 6000: none may be lost or split.
  ASSERT_EQ(lines.size(), 3u * kLines);
  for (const std::string& line : lines) {
    ASSERT_EQ(line.size(), 600u);
    // The threads' order is open, so each line is compared with its own first letter.
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "mixed line: " << line;
  }
}

}  // namespace
