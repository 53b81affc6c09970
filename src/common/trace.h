// The driver's trace: printf-style lines handed to OutputDebugStringA. traceMessage serves the
// host-facing operations, audioTraceMessage the audio thread and its timer routines; each
// formats into its own process-wide buffer, cut at 1023 characters and always terminated.
#pragma once

void traceMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void audioTraceMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
