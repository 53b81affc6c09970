// The buffer-switch figures: through the driver and through the bare loop, interleaved block by
// block in one run so that both meet the same machine.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <string>

#include "bench/bare_loop.h"
#include "bench/driver_session.h"
#include "bench/hardware.h"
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
  // Both sides through the bare loop: the same comparison with nothing to find, which shows
  // how far from 1 the machine's noise alone moves the ratios.
  bool bareOnBothSides = false;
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
  // The first switches after a start are discarded: 16, or 4 at long periods.
  const double periodMs = bufferPeriodMs(plan.layout.frames, settings.sampleRate);
  StreamPlan stream{periodMs > 10.0 ? 4u : 16u, plan.perBlock, periodMs};
  for (size_t round = 0; round <= plan.rounds; ++round) {
    progress("  %s, round %u of %u\n", layoutText(plan.layout).c_str(),
             static_cast<unsigned>(round), static_cast<unsigned>(plan.rounds));
    for (int leg = 0; leg < 2; ++leg) {
      bool throughDriver = (leg == 0) == (round % 2 == 0);
      StreamBlock block =
          throughDriver && !plan.bareOnBothSides
              ? streamThroughDriver(session.driver(), stream, round ? &activity : nullptr)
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
  // Many short blocks rather than a few long ones: the machine's load drifts, and each side
  // should meet the same drift.
  const size_t rounds = settings.quick ? 4u : 40u;
  const auto kind = CallbackKind::bufferSwitchTimeInfo;

  progress("buffer-switch overhead, driver beside the bare loop\n");
  Comparison main = compareInterleaved({kMainLayout, kind, rounds, settings.quick ? 50u : 100u},
                                       settings, activity);
  Figure& overhead = addOverhead(report, kSwitchSection, "switch_overhead",
                                 "signal -> bufferSwitchTimeInfo, " + layoutText(kMainLayout),
                                 main);
  addTarget(overhead, "median ratio", 1.05);
  addTarget(overhead, "p99 ratio", 1.2);

  progress("noise floor: the bare loop beside itself\n");
  ComparisonPlan floorPlan{kMainLayout, kind, rounds, settings.quick ? 50u : 100u};
  floorPlan.bareOnBothSides = true;
  Figure& floor = addOverhead(report, kSwitchSection, "noise_floor",
                              "noise floor: bare loop in the driver's turns",
                              compareInterleaved(floorPlan, settings, activity));
  floor.baselineLabel = "bare loop in its own turns";
  floor.note = "nothing differs between the two sides: ratios this far from 1 are the machine's noise";

  // The audio thread's own time: its wait's return, stamped through the import table, to the
  // callback's entry. The bare loop's figure is the floor of the method: nothing lies between
  // its wait and its call.
  progress("audio path: wait return -> callback\n");
  if (stampWaitReturns(true)) {
    const Layout small{12, 14, 32};
    const size_t perBlock = settings.quick ? 300u : 400u;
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
      {{12, 14, 32}, settings.quick ? 100u : 200u},  {{12, 14, 2048}, settings.quick ? 5u : 10u},
      {{1, 1, 256}, settings.quick ? 30u : 60u},     {{128, 128, 256}, settings.quick ? 30u : 60u},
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

namespace {

// The switches of one timed, unbroken stream, after its warm-up.
struct TimedStream {
  std::vector<SwitchSample> samples;
  size_t logged = 0;
  bool started = false;
};

// Streams for `seconds` through `start`/`stop`, telling the progress every ten seconds. With
// activity given, counts allocations and traces after the warm-up.
TimedStream streamFor(int seconds, size_t capacity, const std::function<bool()>& start,
                      const std::function<void()>& stop, const char* what,
                      ActivityTally* activity) {
  const size_t warmup = 16;
  TimedStream stream;
  switchLog().arm(capacity, SIZE_MAX);
  forgetExchanges();
  stream.started = start();
  if (!stream.started) {
    stop();
    return stream;
  }
  switchLog().waitForCount(warmup, 3000);
  size_t countedFrom = switchLog().count();
  if (activity) ActivityCounter::open(switchLog().callbackThread());
  for (int elapsed = 0; elapsed < seconds;) {
    int step = std::min(10, seconds - elapsed);
    Sleep(static_cast<DWORD>(1000 * step));
    elapsed += step;
    progress("  %s: %d s, %u switches\n", what, elapsed,
             static_cast<unsigned>(switchLog().count()));
  }
  if (activity) activity->add(ActivityCounter::close(), switchLog().count() - countedFrom);
  stop();
  stream.logged = switchLog().count();
  stream.samples = switchLog().samples();
  if (stream.samples.size() > warmup) {
    stream.samples.erase(stream.samples.begin(), stream.samples.begin() + warmup);
  }
  return stream;
}

}  // namespace

void measureLongRun(Report& report, const BenchSettings& settings, ActivityTally& activity) {
  const Layout layout{12, 14, 32};
  const auto kind = CallbackKind::bufferSwitchTimeInfo;
  const double periodMs = bufferPeriodMs(layout.frames, settings.sampleRate);
  const int seconds = settings.longRunSeconds;
  const size_t expected = static_cast<size_t>(seconds * 1000.0 / periodMs);
  const size_t capacity = expected + expected / 10 + 1000;
  progress("long run: %d s at %ld frames, %u Hz (%u halves), between two bare-loop runs of %d s\n",
           seconds, layout.frames, static_cast<unsigned>(settings.sampleRate),
           static_cast<unsigned>(expected), (seconds + 1) / 2);

  DriverSession session;
  if (!session.valid() || session.createBuffers(layout, kind) != ASE_OK) {
    report.addTotal(kScaleSection, "long_run_missed", "long run: no buffers", 0, 0);
    return;
  }
  // The baseline streams half the time before the driver and half after, so both meet the
  // machine's load of the same minutes.
  BareLoop bare;
  auto bareStart = [&] { return bare.start(hostCallbacks(kind), true); };
  auto bareStop = [&] { bare.stop(); };
  TimedStream bareBefore = streamFor((seconds + 1) / 2, capacity, bareStart, bareStop,
                                     "bare loop", nullptr);
  TimedStream driver = streamFor(
      seconds, capacity, [&] { return session.driver()->start() == ASE_OK; },
      [&] { session.driver()->stop(); }, "driver", &activity);
  TimedStream bareAfter = streamFor((seconds + 1) / 2, capacity, bareStart, bareStop,
                                    "bare loop", nullptr);

  // The simulated hardware's own period in counter ticks, so that its grid is placed exactly.
  const int64_t periodTicks = qpcFrequency() * layout.frames / settings.sampleRate;
  Continuity seen = continuity(driver.samples, periodTicks);
  Continuity baseBefore = continuity(bareBefore.samples, periodTicks);
  Continuity baseAfter = continuity(bareAfter.samples, periodTicks);
  const size_t baseSamples = bareBefore.samples.size() + bareAfter.samples.size();
  const std::string run = "long run, " + std::to_string(seconds) + " s at 32 frames";

  auto addCount = [&](const char* id, const std::string& label, int64_t value,
                      int64_t baseValue, bool judged) {
    Figure& figure = report.addTotal(kScaleSection, id, label, value, driver.samples.size());
    figure.baselineLabel = "bare loop (baseline)";
    figure.baseline = Summary{baseSamples, 0, 0, 0};
    figure.baselineTotal = baseValue;
    if (judged) addTarget(figure, "total", 0);
    return &figure;
  };
  Figure* missed = addCount("long_run_missed", run + ": missed halves", seen.missed,
                            baseBefore.missed + baseAfter.missed, true);
  addCount("long_run_repeated", run + ": halves repeated or out of order", seen.repeated,
           baseBefore.repeated + baseAfter.repeated, true);
  addCount("long_run_late", run + ": callbacks > 1 period after signal", seen.late,
           baseBefore.late + baseAfter.late, false);
  addCount("long_run_hardware_late", run + ": signals > 1 period off the hardware's grid",
           seen.hardwareLate, baseBefore.hardwareLate + baseAfter.hardwareLate, false);
  const int64_t baseMissedLate =
      baseBefore.missedWhileHardwareLate + baseAfter.missedWhileHardwareLate;
  missed->note = driver.started
                     ? "about " + std::to_string(expected) + " halves due, " +
                           std::to_string(driver.logged) + " logged; " +
                           std::to_string(seen.missedWhileHardwareLate) + " of the missed (bare loop: " +
                           std::to_string(baseMissedLate) +
                           ") were lost where the hardware's own signal came > 1 period late"
                     : "the driver did not start";

  std::vector<SwitchSample> base = bareBefore.samples;
  base.insert(base.end(), bareAfter.samples.begin(), bareAfter.samples.end());
  Figure& overhead = report.addDistribution(
      kScaleSection, "long_run_overhead", run + ": signal -> callback", "us",
      signalToCallbackMicroseconds(driver.samples, qpcFrequency()));
  overhead.baselineLabel = "bare loop (baseline)";
  overhead.baseline = summarize(signalToCallbackMicroseconds(base, qpcFrequency()));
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
