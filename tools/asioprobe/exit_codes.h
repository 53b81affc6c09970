// asioprobe's exit codes, one per kind of outcome, so that a script can tell them apart. When a
// stream shows several faults, the first in this list wins.
#pragma once

enum ExitCode : int {
  kExitOk = 0,
  kExitSystem = 1,              // Windows or COM failed the probe itself (not the driver), or
                                // its report could not be written
  kExitUsage = 2,               // unknown command or option, or a malformed value
  kExitDriverNotFound = 3,      // no driver registered, or none of the given name or number
  kExitDriverNotCreated = 4,    // COM could not create the driver object
  kExitInitFailed = 5,          // init answered ASIOFalse
  kExitQueryFailed = 6,         // a query that the command needs answered an error
  kExitStreamSetupRefused = 7,  // sample rate, sample type, channels or createBuffers refused
  kExitStartFailed = 8,         // start answered an error
  kExitStreamInterrupted = 9,   // no buffer switch, a stall, or the driver asked for a reset
  kExitStreamIrregular = 10,    // halves lost, repeated or out of order
  kExitNoLoopback = 11,         // --loopback: an input did not carry the test tone back
  kExitSilent = 12,             // the device delivered no half, or was silent past the limit
  // Ctrl-C, Ctrl-Break or the console closing ended the stream (the shell's code for an
  // interrupt); it wins over every code above, since the figures cover only part of the run.
  kExitInterrupted = 130,
};
