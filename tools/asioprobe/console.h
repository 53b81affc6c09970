// The probe's output, and what a driver prints on the standard output.
//
// A host application has no console, so whatever a driver prints to the standard output goes
// nowhere; the probe does the same, unless --trace asks to see it. The probe keeps the
// original standard output for itself: the C runtime's descriptor 1 and the process's standard
// output handle, which a driver's printf ends in, are given to a pipe (with --trace) or to NUL.
// With --trace the pipe is read before every line the probe prints and before every trace
// line, so the driver's lines appear, marked "[stdout]", in the order they were printed.
//
// Every write is flushed at once, so that lines from the probe's threads and the driver's
// threads come out in the order they were made, also when the output is a pipe.
#pragma once

#include <cstdarg>
#include <string>

// The probe formats with mingw-w64's C99 printf (__USE_MINGW_ANSI_STDIO): GCC checks its
// formats as gnu_printf; clang (the ARM64 build) knows no such name, and checks printf as C99.
#if defined(__clang__)
#define QUORVEX_PRINTF_FORMAT(string, first) __attribute__((format(printf, string, first)))
#else
#define QUORVEX_PRINTF_FORMAT(string, first) __attribute__((format(gnu_printf, string, first)))
#endif

// Takes the standard output away from the driver, as above. Call once, before any driver is
// loaded. False when Windows refused (the driver then prints among the probe's lines).
bool separateDriverOutput(bool showDriverOutput);

// Prints what the driver has written to its standard output since the last call (with
// --trace; nothing otherwise).
void showDriverOutput();

// printf to the probe's output, then flush.
void say(const char* format, ...) QUORVEX_PRINTF_FORMAT(1, 2);

// printf to stderr, then flush.
void complain(const char* format, ...) QUORVEX_PRINTF_FORMAT(1, 2);

// True when the probe's output is a console, where a progress line redraws itself in place; on
// a pipe or a file each progress report is a line of its own.
bool outputIsConsole();

// Writes text as one piece and flushes.
void sayText(const char* text, unsigned length);

// One row of a two-column table: the label, padded, then the printf-formatted value and a
// line end.
void sayRow(const char* label, const char* format, ...) QUORVEX_PRINTF_FORMAT(2, 3);

// printf-formatted text as a string, to print later (cut at 1023 characters).
std::string formatText(const char* format, ...) QUORVEX_PRINTF_FORMAT(1, 2);
std::string formatTextList(const char* format, va_list args);
