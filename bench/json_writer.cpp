/*
 * Builds JSON text in a string as the calls come in, with one flag per open container to tell
 * where a comma is due. Each key and value first passes through beforeValue, which does the
 * separating; open and close keep the flags in step with the brackets.
 */
#include "bench/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace bench {

std::string jsonQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

void JsonWriter::newline() {
  text_ += '\n';
  text_.append(2 * hasMembers_.size(), ' ');
}

void JsonWriter::beforeValue() {
  // A value right after its key continues the line; the key has already placed the comma and the
  // indent.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (hasMembers_.empty()) return;
  if (hasMembers_.back()) text_ += ',';
  hasMembers_.back() = true;
  newline();
}

void JsonWriter::open(char bracket) {
  beforeValue();
  text_ += bracket;
  hasMembers_.push_back(false);
}

void JsonWriter::close(char bracket) {
  bool hadMembers = hasMembers_.back();
  // Popped before the newline so that the bracket lines up with the line that opened it; an empty
  // container closes on the same line.
  hasMembers_.pop_back();
  if (hadMembers) newline();
  text_ += bracket;
}

void JsonWriter::beginObject() { open('{'); }
void JsonWriter::endObject() { close('}'); }
void JsonWriter::beginArray() { open('['); }
void JsonWriter::endArray() { close(']'); }

void JsonWriter::key(std::string_view name) {
  beforeValue();
  text_ += jsonQuoted(name);
  text_ += ": ";
  afterKey_ = true;
}

void JsonWriter::value(std::string_view text) {
  beforeValue();
  text_ += jsonQuoted(text);
}

void JsonWriter::value(double number) {
  if (!std::isfinite(number)) {
    // null() calls beforeValue itself; calling it here too would place a second comma.
    null();
    return;
  }
  beforeValue();
  char digits[32];
  auto result = std::to_chars(digits, digits + sizeof digits, number);
  text_.append(digits, result.ptr);
}

void JsonWriter::value(int64_t number) {
  beforeValue();
  text_ += std::to_string(number);
}

void JsonWriter::value(bool flag) {
  beforeValue();
  text_ += flag ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  text_ += "null";
}

}  // namespace bench
