// The writer of the benchmark's results file: nesting, commas, escapes and numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bench/json_writer.h"

namespace {

// Comparing the whole text pins the layout too: two spaces a level, a comma between siblings but
// none after the last, and empty containers closed on their own line.
TEST(BenchJsonWriterTest, NestedDocument) {
  bench::JsonWriter json;
  json.beginObject();
  json.key("name");
  json.value("switch");
  json.key("samples");
  json.value(int64_t{3000});
  json.key("values");
  json.beginArray();
  json.value(1.5);
  // 0.1 has no exact binary form, so this expects the short text that reads back the same, not
  // 0.10000000000000001.
  json.value(0.1);
  json.value(true);
  json.null();
  json.endArray();
  json.key("empty");
  json.beginObject();
  json.endObject();
  json.key("none");
  json.beginArray();
  json.endArray();
  json.endObject();
  EXPECT_EQ(json.text(),
            "{\n"
            "  \"name\": \"switch\",\n"
            "  \"samples\": 3000,\n"
            "  \"values\": [\n"
            "    1.5,\n"
            "    0.1,\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": []\n"
            "}");
}

// Control characters without a short escape take the four-digit form, while the two UTF-8 bytes of
// the micro sign pass through unchanged.
TEST(BenchJsonWriterTest, StringsAreEscaped) {
  const struct {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\bench", "\"C:\\\\bench\""},
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {"\x01\x1f", "\"\\u0001\\u001f\""},
      {"\xc2\xb5s", "\"\xc2\xb5s\""},
  };
  for (const auto& c : cases) EXPECT_EQ(bench::jsonQuoted(c.text), c.quoted) << c.text;
}

TEST(BenchJsonWriterTest, NumbersWithoutAJsonFormAreNull) {
  bench::JsonWriter json;
  json.beginArray();
  // JSON has no text for NaN or infinity; a null still holds the element's place in the array.
  json.value(std::nan(""));
  json.value(std::numeric_limits<double>::infinity());
  json.value(-0.25);
  // Too large for 32 bits, so a narrowed integer would show.
  json.value(int64_t{-9000000000});
  json.endArray();
  EXPECT_EQ(json.text(), "[\n  null,\n  null,\n  -0.25,\n  -9000000000\n]");
}

}  // namespace
