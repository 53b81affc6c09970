// The probe's output. Everything goes through the C runtime's stdout and is flushed at once, so
// that the driver's trace lines (printed from whichever thread traces) and the probe's own
// lines appear in the order they happened, also when stdout is a pipe.
#pragma once

#include <cstdarg>
#include <string>

// printf to stdout, then flush.
void say(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// printf to stderr, then flush.
void complain(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// True when stdout is a console, where a progress line redraws itself in place; on a pipe or a
// file each progress report is a line of its own.
bool stdoutIsConsole();

// Writes text as one piece (fwrite holds the stream's lock for it) and flushes.
void sayText(const char* text, unsigned length);

// One row of a two-column table: the label, padded, then the printf-formatted value and a
// line end.
void sayRow(const char* label, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

// printf-formatted text as a string, to print later (cut at 1023 characters).
std::string formatText(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string formatTextList(const char* format, va_list args);
