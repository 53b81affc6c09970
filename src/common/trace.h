// The driver's trace: printf-style lines handed to OutputDebugStringA. traceMessage serves the
// host-facing operations, audioTraceMessage the audio thread and its timer routines; each
// formats into its own process-wide buffer, cut at 1023 characters and always terminated.
//
// consoleMessage serves device discovery and the pipe thread's start, whose lines a user at a
// console running a host sees: they always go to the trace, and to the standard output only
// when it is a console (a character device). A host's standard output that is a pipe or a file
// carries the host's own data (a recorder writing audio into a file), which the driver never
// writes into.
#pragma once

void traceMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void audioTraceMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void consoleMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when the process's standard output handle is a console (GetFileType gives
// FILE_TYPE_CHAR): no handle, a pipe, a file or a device of another kind is not.
bool standardOutputIsConsole();
