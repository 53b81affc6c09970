// A small JSON writer for the benchmark's results file: objects, arrays, strings, numbers,
// booleans and null, indented by two spaces. The caller nests the calls correctly; the writer
// places the commas and escapes the strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

class JsonWriter {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // Names the next value of the enclosing object.
  void key(std::string_view name);

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(double number);  // NaN and infinities, which JSON lacks, are written as null
  void value(int64_t number);
  void value(bool flag);
  void null();

  const std::string& text() const { return text_; }

 private:
  void beforeValue();
  void open(char bracket);
  void close(char bracket);
  void newline();

  std::string text_;
  std::vector<bool> hasMembers_;  // per open container: whether it holds a member yet
  bool afterKey_ = false;
};

// The text as a JSON string literal, quotes included.
std::string jsonQuoted(std::string_view text);

}  // namespace bench
