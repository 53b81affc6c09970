#include "console.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stdout, format, args);
  va_end(args);
  fflush(stdout);
}

void complain(const char* format, ...) {
  fflush(stdout);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fflush(stderr);
}

bool stdoutIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void sayText(const char* text, unsigned length) {
  fwrite(text, 1, length, stdout);
  fflush(stdout);
}

std::string formatTextList(const char* format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof(text), format, args);
  return text;
}

void sayRow(const char* label, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string value = formatTextList(format, args);
  va_end(args);
  say("%-17s %s\n", label, value.c_str());
}

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatTextList(format, args);
  va_end(args);
  return text;
}
