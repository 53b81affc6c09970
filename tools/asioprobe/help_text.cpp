/*
 * Holds the help texts as constant strings and hands out the one that fits a command. The texts
 * are put together at compile time: the preprocessor picks the word for this build's architecture
 * and the compiler joins it with the literals around it, so nothing is formatted or allocated at
 * run time. The caller gets a pointer to static storage, valid for the whole run and not to be
 * freed. Exit codes, option names and defaults are typed into the texts by hand, so a change to
 * them elsewhere has to be repeated here.
 */
#include "help_text.h"

namespace {

#if defined(_WIN64)
// These must stay string literals, not variables: the texts below rely on adjacent literals being
// joined. _WIN64 follows the target of the build, not the Windows it runs on, so a 32-bit build on
// 64-bit Windows calls itself 32-bit, which also fits the registry view and the DLLs open to it.
#define PROBE_BITS "64-bit"
#define OTHER_BITS "32-bit"
#else
// In a 32-bit build the two words swap, so the same sentences about "this probe" and "the other
// view" hold for both builds.
#define PROBE_BITS "32-bit"
#define OTHER_BITS "64-bit"
#endif

// Shown for the help command and whenever no command's own text applies. Its table repeats the
// values of the ExitCode enum with no check by the compiler, so a code added or renumbered there
// must be changed here too, and in the shorter exit code lines that end the texts of the commands
// concerned.
const char kOverview[] =
    "asioprobe: a command-line ASIO host (" PROBE_BITS
    ") for trying out ASIO drivers.\n"
    "\n"
    "usage: asioprobe COMMAND [DRIVER] [options]\n"
    "\n"
    "commands:\n"
    "  list     the drivers registered under HKLM\\SOFTWARE\\ASIO\n"
    "  info     what a driver offers: channels, buffer sizes, latencies, rates, clocks\n"
    "  stream   a test tone through a driver, with timing and round-trip figures\n"
    "  help [COMMAND]   this text, or a command's (also: COMMAND --help)\n"
    "\n"
    "DRIVER is a registered name (any case) or its number in 'asioprobe list';\n"
    "without it the first registered driver is used.\n"
    "\n"
    "exit codes:\n"
    "   0  ok\n"
    "   1  Windows or COM failed the probe itself\n"
    "   2  usage error\n"
    "   3  no such driver registered (or none at all)\n"
    "   4  the driver could not be created through COM\n"
    "   5  init failed\n"
    "   6  a query that the command needs answered an error\n"
    "   7  the stream's setup was refused (rate, sample type, channels, createBuffers)\n"
    "   8  start failed\n"
    "   9  the stream was interrupted: no buffer switch, a stall, or a reset request\n"
    "      (with stream --recover: a reset request it could not recover from)\n"
    "  10  buffer halves were lost, repeated or out of order\n"
    "  11  with --loopback: an input did not carry the test tone back\n"
    "  12  the device delivered nothing, or was silent for more than a tenth of the run\n"
    " 130  interrupted by Ctrl-C, Ctrl-Break or the console closing (after the summary)\n";

// The architecture words appear in mid-sentence, which is why the literals are broken at odd
// places; the line breaks of the printed text come from the \n characters alone. Exit code 3
// depends on this probe's own view even with --all-views: if only the other view has drivers they
// are listed, and the code is still 3.
const char kList[] =
    "usage: asioprobe list [--all-views]\n"
    "\n"
    "Lists the ASIO drivers registered under HKLM\\SOFTWARE\\ASIO with their class id, the DLL\n"
    "that COM loads for it (HKCR\\CLSID\\{id}\\InprocServer32), whether that file exists and\n"
    "the file version in its version resource.\n"
    "This " PROBE_BITS " probe sees the " PROBE_BITS
    " registry view: on 64-bit Windows these are\n"
    "the " PROBE_BITS
    " drivers, the ones it can load.\n"
    "\n"
    "  --all-views   also the drivers of the " OTHER_BITS
    " view, marked '-': DLLs of the other\n"
    "                architecture, which only the " OTHER_BITS
    " asioprobe loads\n"
    "\n"
    "exit codes: 0 drivers listed, 3 none registered (in this probe's own view).\n";

// The rates named here are the ends of the kCommonRates table in info_table.cpp; a rate added
// outside that span needs a change in this sentence as well.
const char kInfo[] =
    "usage: asioprobe info [DRIVER] [--trace]\n"
    "\n"
    "Creates the driver through COM, calls init and prints its name and version, its DLL's\n"
    "file version, channels (names, sample types, groups), buffer sizes, latencies, clock\n"
    "sources and which of the sample rates 44100 to 192000 it accepts. When init fails it\n"
    "says so with the DLL and its file version.\n"
    "\n"
    "  --trace   print the driver's debug output (OutputDebugString) and its standard output\n"
    "            as they happen; without it the driver's standard output is dropped, as in a\n"
    "            host without a console\n"
    "\n"
    "exit codes: 0 ok, 3 no such driver, 4 not created, 5 init failed, 6 a query failed.\n";

// The defaults given here (5 seconds, the preferred buffer size, the current rate, every channel)
// are plain words, not values taken from constants, so a new default elsewhere leaves this text as
// it was. Option descriptions start in one column, and continuation lines are indented with spaces
// to match, so a longer option name means indenting the block anew.
const char kStream[] =
    "usage: asioprobe stream [DRIVER] [--seconds S] [--buffer N] [--rate R] [--channels LIST]\n"
    "                        [--loopback] [--no-time-info] [--recover] [--report FILE]\n"
    "                        [--trace]\n"
    "\n"
    "Creates buffers, starts the driver and plays a test tone on the outputs (a sine of its own\n"
    "frequency on each, 500 Hz, 600 Hz, ... at -6 dBFS, after 50 ms of silence) while it looks\n"
    "for the tones on the inputs. Each reset request is printed as it comes. Then it stops and\n"
    "prints: buffer switches, the callback period (mean, median, p99, max against nominal),\n"
    "lost, late or repeated halves (from the half index, the sample position and the time),\n"
    "each gap of lost halves with its time, the time without switches, reset requests, for\n"
    "each input whose tone came back after how many\n"
    "samples (bit-exact for a digital loopback), and the latencies the driver reports beside\n"
    "the round trip measured.\n"
    "\n"
    "  --seconds S      how long to stream (default 5)\n"
    "  --buffer N       buffer size in frames (default: the driver's preferred size)\n"
    "  --rate R         sample rate to set first (default: the rate the driver runs at)\n"
    "  --channels LIST  ASIO channel numbers from 0, e.g. 0-3,8; each is used as input and\n"
    "                   as output where the driver has it (default: every channel)\n"
    "  --loopback       require every input to carry a tone back (exit code 11 otherwise)\n"
    "  --no-time-info   answer kAsioSupportsTimeInfo with 0, so the driver calls bufferSwitch\n"
    "  --recover        on a reset request do what a host does: stop, disposeBuffers,\n"
    "                   createBuffers and start again (off the callback), say how long that\n"
    "                   took, and stream on; a refused restart is tried again, 0.1 s to 1 s\n"
    "                   apart, while the run lasts; a stream that recovered from every request\n"
    "                   (switches following) is not counted as interrupted\n"
    "  --report FILE    also write the figures as one self-contained HTML page: the timeline\n"
    "                   of the callback periods with the gaps and reset requests marked, their\n"
    "                   histogram and the round trip per input\n"
    "  --trace          print the driver's debug output and standard output as they happen\n"
    "\n"
    "Samples are Int32LSB; a driver that reports another sample type is refused (exit code 7).\n"
    "\n"
    "Ctrl-C, Ctrl-Break or closing the console stop the stream, print its figures so far and\n"
    "write its report (exit code 130).\n"
    "\n"
    "exit codes: 0 ok, 1 the report could not be written (when the stream had no code of its\n"
    "own), 3 no such driver, 4 not created, 5 init failed, 6 a query failed, 7 setup refused,\n"
    "8 start failed, 9 interrupted (with --recover: the device did not come back), 10 halves\n"
    "lost, repeated or out of order, 11 no loopback, 12 silent, 130 Ctrl-C.\n";

}  // namespace

// Never returns null, so callers can pass the result straight to a %s format. It has to be printed
// that way and not as a format itself, so that a percent sign added to a text later stays
// harmless.
const char* helpText(Command command) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new command that has no text yet.
  switch (command) {
    case Command::List:
      return kList;
    case Command::Info:
      return kInfo;
    case Command::Stream:
      return kStream;
    // Leaves the switch for the common return below, which also catches a value outside the
    // enumerators and keeps the function from ending without a result.
    case Command::Help:
      break;
  }
  return kOverview;
}
