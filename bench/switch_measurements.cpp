// The buffer-switch figures: through the driver and through the bare loop, interleaved block by
// block in one run so that both meet the same machine.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/driver_session.h"
#include "bench/measurements.h"
#include "bench/qpc.h"
#include "bench/switch_analysis.h"

namespace bench {
namespace {

// The device model's own layout (12 inputs, 14 outputs) at the most common buffer size.
constexpr Layout kMainLayout{12, 14, 256};

struct ComparisonPlan {
  Layout layout;
  CallbackKind kind;
  size_t rounds;    // measured rounds, each one driver block and one bare block
  size_t perBlock;  // switches kept per block
};

struct Comparison {
  std::vector<SwitchSample> driver;
  std::vector<SwitchSample> bare;
  bool complete = true;
};

std::string layoutText(const Layout& layout) {
  return std::to_string(layout.frames) + " frames, " + std::to_string(layout.channels()) +
         " channels";
}

// One discarded round first, then the measured rounds; the order of the two blocks alternates
// from round to round, so neither side always runs right after a start of the other.
Comparison compareInterleaved(const ComparisonPlan& plan, const BenchSettings& settings,
                              ActivityTally& activity) {
  Comparison result;
  DriverSession session;
  if (!session.valid() || session.createBuffers(plan.layout, plan.kind) != ASE_OK) {
    result.complete = false;
    return result;
  }
  StreamPlan stream{16, plan.perBlock, bufferPeriodMs(plan.layout.frames, settings.sampleRate)};
  for (size_t round = 0; round <= plan.rounds; ++round) {
    progress("  %s, round %u of %u\n", layoutText(plan.layout).c_str(),
             static_cast<unsigned>(round), static_cast<unsigned>(plan.rounds));
    for (int leg = 0; leg < 2; ++leg) {
      bool throughDriver = (leg == 0) == (round % 2 == 0);
      StreamBlock block =
          throughDriver ? streamThroughDriver(session.driver(), stream, round ? &activity : nullptr)
                        : streamThroughBareLoop(plan.kind, stream);
      if (round == 0) continue;
      result.complete = result.complete && block.complete;
      std::vector<SwitchSample>& into = throughDriver ? result.driver : result.bare;
      into.insert(into.end(), block.samples.begin(), block.samples.end());
    }
  }
  return result;
}

Figure& addOverhead(Report& report, const char* section, const std::string& id,
                    const std::string& label, const Comparison& comparison) {
  Figure& figure = report.addDistribution(
      section, id, label, "us", signalToCallbackMicroseconds(comparison.driver, qpcFrequency()));
  figure.baselineLabel = "bare loop (baseline)";
  figure.baseline = summarize(signalToCallbackMicroseconds(comparison.bare, qpcFrequency()));
  if (!comparison.complete) figure.note = "some blocks ended before all their switches arrived";
  return figure;
}

Figure& addWaitToCallback(Report& report, const std::string& id, const std::string& label,
                          const Comparison& comparison) {
  Figure& figure = report.addDistribution(
      kAudioPathSection, id, label, "ns",
      waitToCallbackNanoseconds(comparison.driver, qpcFrequency()));
  figure.baselineLabel = "bare loop (wait -> call)";
  figure.baseline = summarize(waitToCallbackNanoseconds(comparison.bare, qpcFrequency()));
  figure.note = "resolution " + std::to_string(1'000'000'000 / qpcFrequency()) +
                " ns (one counter tick); includes one counter read";
  return figure;
}

}  // namespace

void measureSwitchPath(Report& report, const BenchSettings& settings, ActivityTally& activity) {
  const size_t rounds = settings.quick ? 2u : 10u;
  const auto kind = CallbackKind::bufferSwitchTimeInfo;

  progress("buffer-switch overhead, driver beside the bare loop\n");
  Comparison main = compareInterleaved({kMainLayout, kind, rounds, settings.quick ? 100u : 300u},
                                       settings, activity);
  Figure& overhead = addOverhead(report, kSwitchSection, "switch_overhead",
                                 "signal -> bufferSwitchTimeInfo, " + layoutText(kMainLayout),
                                 main);
  addTarget(overhead, "median ratio", 1.05);
  addTarget(overhead, "p99 ratio", 1.2);

  // The audio thread's own time: its wait's return, stamped through the import table, to the
  // callback's entry. The bare loop's figure is the floor of the method: nothing lies between
  // its wait and its call.
  progress("audio path: wait return -> callback\n");
  if (stampWaitReturns(true)) {
    const Layout small{12, 14, 32};
    const size_t perBlock = settings.quick ? 300u : 1500u;
    Comparison timeInfo = compareInterleaved({small, kind, rounds / 2, perBlock}, settings,
                                             activity);
    Comparison plain = compareInterleaved(
        {small, CallbackKind::bufferSwitch, rounds / 2, perBlock}, settings, activity);
    stampWaitReturns(false);
    addWaitToCallback(report, "dispatch_time_info", "wait return -> bufferSwitchTimeInfo",
                      timeInfo);
    addWaitToCallback(report, "dispatch_plain", "wait return -> bufferSwitch", plain);
  } else {
    progress("  WaitForMultipleObjects is not imported by this executable; skipped\n");
  }

  progress("overhead at other buffer sizes and channel counts\n");
  struct Row {
    Layout layout;
    size_t perBlock;
  };
  const Row rows[] = {
      {{12, 14, 32}, settings.quick ? 200u : 1000u},   {{12, 14, 2048}, settings.quick ? 10u : 40u},
      {{1, 1, 256}, settings.quick ? 50u : 150u},      {{128, 128, 256}, settings.quick ? 50u : 150u},
  };
  auto addRow = [&](const Layout& layout, const Comparison& comparison) {
    addOverhead(report, kGrowthSection,
                "switch_overhead_" + std::to_string(layout.frames) + "f_" +
                    std::to_string(layout.channels()) + "ch",
                "switch overhead, " + layoutText(layout), comparison);
  };
  addRow(kMainLayout, main);
  for (const Row& row : rows) {
    addRow(row.layout, compareInterleaved({row.layout, kind, rounds / 2, row.perBlock}, settings,
                                          activity));
  }
}

void measureLongRun(Report& report, const BenchSettings& settings, ActivityTally& activity) {
  const Layout layout{12, 14, 32};
  const double periodMs = bufferPeriodMs(layout.frames, settings.sampleRate);
  const int seconds = settings.longRunSeconds;
  const size_t expected = static_cast<size_t>(seconds * 1000.0 / periodMs);
  progress("long run: %d s at %ld frames, %u Hz (%u halves)\n", seconds, layout.frames,
           static_cast<unsigned>(settings.sampleRate), static_cast<unsigned>(expected));

  DriverSession session;
  bool started = session.valid() &&
                 session.createBuffers(layout, CallbackKind::bufferSwitchTimeInfo) == ASE_OK;
  if (started) {
    switchLog().arm(expected + expected / 10 + 1000, SIZE_MAX);
    started = session.driver()->start() == ASE_OK;
  }
  if (!started) {
    report.addTotal(kScaleSection, "long_run_missed", "long run: could not start", 0, 0);
    return;
  }
  const size_t warmup = 16;
  switchLog().waitForCount(warmup, 3000);
  size_t countedFrom = switchLog().count();
  ActivityCounter::open(switchLog().callbackThread());
  for (int elapsed = 0; elapsed < seconds; elapsed += 10) {
    Sleep(static_cast<DWORD>(1000 * std::min(10, seconds - elapsed)));
    progress("  %d s, %u switches\n", std::min(elapsed + 10, seconds),
             static_cast<unsigned>(switchLog().count()));
  }
  activity.add(ActivityCounter::close(), switchLog().count() - countedFrom);
  session.driver()->stop();

  std::vector<SwitchSample> samples = switchLog().samples();
  if (samples.size() > warmup) samples.erase(samples.begin(), samples.begin() + warmup);
  int64_t periodTicks = static_cast<int64_t>(periodMs * static_cast<double>(qpcFrequency()) / 1e3);
  Continuity seen = continuity(samples, periodTicks);
  std::string run = std::to_string(seconds) + " s at 32 frames";
  addTarget(report.addTotal(kScaleSection, "long_run_missed", "long run " + run + ": missed halves",
                            seen.missed, samples.size()),
            "total", 0);
  addTarget(report.addTotal(kScaleSection, "long_run_repeated",
                            "long run " + run + ": repeated halves", seen.repeated,
                            samples.size()),
            "total", 0);
  report.addTotal(kScaleSection, "long_run_late",
                  "long run: callbacks entered > 1 period after signal", seen.late,
                  samples.size());
  Figure& overhead = report.addDistribution(kScaleSection, "long_run_overhead",
                                            "long run: signal -> callback", "us",
                                            signalToCallbackMicroseconds(samples, qpcFrequency()));
  overhead.note = "expected about " + std::to_string(expected) + " halves, logged " +
                  std::to_string(switchLog().count());
}

void reportActivity(Report& report, const ActivityTally& activity) {
  Figure& onAudio = report.addTotal(kAudioPathSection, "allocations_audio_thread",
                                    "heap allocations on the audio thread",
                                    activity.allocationsOnAudioThread, activity.switches);
  addTarget(onAudio, "total", 0);
  report.addTotal(kAudioPathSection, "allocations_elsewhere",
                  "heap allocations on other threads meanwhile", activity.allocationsElsewhere,
                  activity.switches);
  Figure& traces = report.addTotal(kAudioPathSection, "traces", "trace lines while streaming",
                                   activity.traces, activity.switches);
  addTarget(traces, "total", 0);
  if (!activity.firstTrace.empty()) {
    std::string first = activity.firstTrace;
    while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) first.pop_back();
    traces.note = "first: " + first;
  }
}

void progress(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fflush(stderr);
}

}  // namespace bench
