// quorvex_bench: what the driver costs a host, measured through IASIO against the simulated
// hardware, each figure beside its baseline or target. Prints one table and writes the same
// figures as JSON.
//
//   quorvex_bench [--quick] [--long-seconds S] [--json PATH] [--host TEXT]
//   quorvex_bench --report PAGE.html RESULTS.json [RESULTS.json ...]   (measures nothing)
//   quorvex_bench --help
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/activity_counter.h"
#include "bench/hardware.h"
#include "bench/html_report.h"
#include "bench/machine.h"
#include "bench/measurements.h"
#include "bench/quiet_stdout.h"

namespace {

// A non-empty reportPath is what selects drawing over measuring, both in parse and in main.
struct Options {
  bench::BenchSettings settings;
  std::string jsonPath = "results.json";
  std::string host;
  std::string reportPath;                // --report: draw these results, measure nothing
  std::vector<std::string> resultFiles;  // the results files it draws
};

void usage(FILE* out) {
  fprintf(out,
          "usage: quorvex_bench [--quick] [--long-seconds S] [--json PATH] [--host TEXT]\n"
          "  --quick           a smoke run: few samples, a 5 s long run\n"
          "  --long-seconds S  length of the long run at 32 frames (default 60)\n"
          "  --json PATH       where the figures go as JSON (default results.json)\n"
          "  --host TEXT       a description of the machine to record with the figures\n"
          "usage: quorvex_bench --report PAGE.html RESULTS.json [RESULTS.json ...]\n"
          "  draws results files (one per architecture) as one self-contained HTML page\n");
}

// Returns false for a command line it cannot accept, which main answers with the usage text and
// exit code 2.
bool parse(int argc, char** argv, Options& options) {
  bool longSecondsGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option that needs a value but comes last matches none of the branches below and ends in
    // the final else as an error.
    bool hasValue = i + 1 < argc;
    if (arg == "--quick") {
      options.settings.quick = true;
    } else if (arg == "--long-seconds" && hasValue) {
      char* end = nullptr;
      long seconds = strtol(argv[++i], &end, 10);
      // Rejects trailing characters such as "60s". An empty value reads as 0 and an overflowing
      // one as the largest long, so the range of 1 to 86400 seconds catches both.
      if (*end != '\0' || seconds < 1 || seconds > 24 * 3600) return false;
      options.settings.longRunSeconds = static_cast<int>(seconds);
      longSecondsGiven = true;
    } else if (arg == "--json" && hasValue) {
      options.jsonPath = argv[++i];
    } else if (arg == "--host" && hasValue) {
      options.host = argv[++i];
    } else if (arg == "--report" && hasValue) {
      options.reportPath = argv[++i];
    } else if (!options.reportPath.empty() && arg.rfind("--", 0) != 0) {
      // Plain words count as results files only once --report has been read; one placed before it
      // is an error.
      options.resultFiles.push_back(arg);
    } else {
      return false;
    }
  }
  if (!options.reportPath.empty() && options.resultFiles.empty()) return false;
  // Applied after the loop so that the order of options does not matter: "--long-seconds 20
  // --quick" keeps 20 seconds, "--quick" alone gets 5.
  if (options.settings.quick && !longSecondsGiven) options.settings.longRunSeconds = 5;
  return true;
}

// Reads the whole file as bytes. ok becomes false when the file cannot be opened, which an empty
// text alone would not tell apart from an empty file.
std::string readFile(const std::string& path, bool* ok) {
  std::ifstream file(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  *ok = static_cast<bool>(file) || file.eof();
  return text;
}

// Reads and parses every results file before it opens the page for writing, so a bad input leaves
// an existing page untouched. The return value is the process's exit code.
int drawReport(const Options& options) {
  std::vector<nlohmann::ordered_json> runs;
  for (const std::string& path : options.resultFiles) {
    bool ok = false;
    std::string text = readFile(path, &ok);
    // With exceptions turned off, malformed text yields a discarded value, tested next. Valid JSON
    // that is not an object is refused too, because the page looks up members by key.
    nlohmann::ordered_json run = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!ok || run.is_discarded() || !run.is_object()) {
      fprintf(stderr, "cannot read results from %s\n", path.c_str());
      return 1;
    }
    runs.push_back(run);
  }
  std::string page = bench::benchReportPage(runs);
  FILE* out = fopen(options.reportPath.c_str(), "wb");
  bool written = out && fwrite(page.data(), 1, page.size(), out) == page.size();
  // fclose writes out what is still buffered, so a full disk may show only here.
  if (out && fclose(out) != 0) written = false;
  if (!written) {
    fprintf(stderr, "cannot write %s\n", options.reportPath.c_str());
    return 1;
  }
  fprintf(stderr, "report written to %s\n", options.reportPath.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is looked for before parsing, so it wins even when other arguments are wrong.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    }
  }
  Options options;
  if (!parse(argc, argv, options)) {
    usage(stderr);
    return 2;
  }
  // Leaves before the allocators are hooked or the simulated hardware is set up.
  if (!options.reportPath.empty()) return drawReport(options);
  const bench::BenchSettings& settings = options.settings;

  bench::Report report({bench::kSwitchSection, bench::kAudioPathSection, bench::kControlSection,
                        bench::kScaleSection, bench::kGrowthSection});
  {
    // The block ends this object's lifetime before the table is printed to stdout.
    bench::QuietStdout quiet;
    const std::vector<std::string> allocators = bench::ActivityCounter::install();
    // The 12 inputs and 14 outputs match the layout for which the control measurements create
    // their buffers.
    bench::setupHardware(settings.sampleRate, 12, 14);
    // Both switch measurements receive this same tally, so reportActivity has to come after them.
    bench::ActivityTally activity;
    bench::measureSwitchPath(report, settings, activity);
    bench::measureLongRun(report, settings, activity);
    bench::reportActivity(report, activity, allocators);
    bench::measureControlLatencies(report, settings);
    bench::measureCreateBuffers(report, settings);
  }

  bench::Machine machine = bench::describeMachine(options.host);
  std::string description = std::string(settings.quick ? "quick run" : "full run") + ", " +
                            std::to_string(settings.sampleRate) + " Hz, long run " +
                            std::to_string(settings.longRunSeconds) + " s";
  std::string table = report.table(machine, description);
  // The table goes out before the JSON file is opened, so an unwritable path does not cost the
  // user the figures of a long run.
  fputs(table.c_str(), stdout);
  fflush(stdout);

  FILE* json = fopen(options.jsonPath.c_str(), "wb");
  if (!json) {
    fprintf(stderr, "cannot write %s\n", options.jsonPath.c_str());
    return 1;
  }
  std::string text = report.json(machine, description);
  fwrite(text.data(), 1, text.size(), json);
  fclose(json);
  fprintf(stderr, "figures written to %s\n", options.jsonPath.c_str());
  return 0;
}
