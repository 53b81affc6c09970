// Ctrl-C, Ctrl-Break and the console closing, while a stream runs: a console control handler
// that tells the stream's loop to end, so that the stream is stopped and disposed of through the
// driver, and its summary and report are written, before the probe exits with kExitInterrupted.
//
// Windows runs the handler on a thread of its own. For Ctrl-C and Ctrl-Break it returns at once
// (the process goes on and ends the stream itself); for the console closing, a logoff or a
// shutdown, Windows ends the process when the handler returns, so the handler waits (at most
// 4.5 s, within the 5 s Windows grants) until the probe says it is done. Wine turns a SIGINT
// to the probe's process (a terminal's ^C, `timeout -s INT`, `kill -INT`) into CTRL_C_EVENT.
#pragma once

#include <windows.h>

// Installs the handler for the rest of the process's life; false when Windows refused.
bool catchInterruptions();

// The event that an interruption sets (manual reset: it stays set); null before
// catchInterruptions.
HANDLE interruptionEvent();

// True once an interruption came.
bool interrupted();

// The probe has written what it had: a handler waiting for the console to close returns.
void interruptionHandled();
