// The buffer-switch figures: the driver and the bare loop served side by side from the same
// signals of the simulated hardware, so that both meet the same moments of the machine.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/bare_loop.h"
#include "bench/driver_session.h"
#include "bench/hardware.h"
#include "bench/measurements.h"
#include "bench/qpc.h"
#include "bench/switch_analysis.h"
#include "svg.h"

namespace bench {
namespace {

// The device model's own layout (12 inputs, 14 outputs) at the most common buffer size.
constexpr Layout kMainLayout{12, 14, 256};

struct ComparisonPlan {
  Layout layout;
  CallbackKind kind;
  size_t rounds;    // measured rounds, each a fresh start of both sides
  size_t perRound;  // switches kept per round
  // A bare loop on the device in the driver's place: the same comparison with nothing to find,
  // which shows how far from 1 the machine's noise alone moves the ratios.
  bool bareOnBothSides = false;
  // That bare loop reads timeGetTime before each callback, as the driver does for its time stamp.
  bool bareStampsTime = false;
};

struct Comparison {
  std::vector<SwitchSample> driver;
  std::vector<SwitchSample> bare;
  bool complete = true;
};

std::string layoutText(const Layout& layout) {
  return std::to_string(layout.frames) + " frames, " + std::to_string(layout.channels()) + " ch";
}

// Both sides are served from the same signals at once; each round starts both afresh, so that
// the threads' placement on the processors is drawn anew. One discarded round comes first.
Comparison compareSideBySide(const ComparisonPlan& plan,
                             const BenchSettings& settings,
                             ActivityTally& activity) {
  Comparison result;
  DriverSession session;
  if (!session.valid() || session.createBuffers(plan.layout, plan.kind) != ASE_OK) {
    result.complete = false;
    return result;
  }
  // The first switches after a start are discarded: 16, or 4 at long periods.
  const double periodMs = bufferPeriodMs(plan.layout.frames, settings.sampleRate);
  const StreamPlan stream{periodMs > 10.0 ? 4u : 16u, plan.perRound, periodMs};
  for (size_t round = 0; round <= plan.rounds; ++round) {
    progress("  %s, round %u of %u\n", layoutText(plan.layout).c_str(),
             static_cast<unsigned>(round), static_cast<unsigned>(plan.rounds));
    SideBySide block = plan.bareOnBothSides
                           ? streamBareLoopBesideBareLoop(plan.kind, stream, plan.bareStampsTime)
                           : streamDriverBesideBareLoop(session.driver(), plan.kind, stream,
                                                        round ? &activity : nullptr);
    if (round == 0) continue;
    result.complete = result.complete && block.complete;
    result.driver.insert(result.driver.end(), block.registered.begin(), block.registered.end());
    result.bare.insert(result.bare.end(), block.tap.begin(), block.tap.end());
  }
  return result;
}

// The report draws this figure's distributions, the driver's beside the bare loop's.
void drawDistributions(Figure& figure,
                       const std::vector<SwitchSample>& driver,
                       const std::vector<SwitchSample>& bare) {
  constexpr size_t kCdfPoints = 240;
  figure.cdf = svg::cdfPoints(signalToCallbackMicroseconds(driver, qpcFrequency()), kCdfPoints);
  figure.baselineCdf =
      svg::cdfPoints(signalToCallbackMicroseconds(bare, qpcFrequency()), kCdfPoints);
}

// Where the long run missed halves, in seconds since its first kept signal.
std::vector<figures::Event> missedEvents(const std::vector<SwitchSample>& samples,
                                         int64_t firstSignal) {
  std::vector<figures::Event> events;
  for (const MissedHalves& gap : missedHalves(samples)) {
    double seconds =
        static_cast<double>(gap.signalQpc - firstSignal) / static_cast<double>(qpcFrequency());
    events.push_back({seconds, "missed", static_cast<long>(gap.halves)});
  }
  return events;
}

Figure& addOverhead(Report& report,
                    const char* section,
                    const std::string& id,
                    const std::string& label,
                    const Comparison& comparison) {
  Figure& figure = report.addDistribution(
      section, id, label, "us", signalToCallbackMicroseconds(comparison.driver, qpcFrequency()));
  figure.baselineLabel = "bare loop beside it (baseline)";
  figure.baseline = summarize(signalToCallbackMicroseconds(comparison.bare, qpcFrequency()));
  if (!comparison.complete) figure.note = "some blocks ended before all their switches arrived";
  return figure;
}

// Each signal's time to the first side's callback less its time to the second's: both sides
// were woken by that signal, so the machine's moment cancels and the median is the first side's
// own share, stated against the second side's median as well.
void addPairedDifference(Report& report,
                         const std::string& id,
                         const std::string& label,
                         const Comparison& comparison) {
  Figure& figure = report.addDistribution(
      kSwitchSection, id, label, "us",
      pairedDifferencesMicroseconds(comparison.driver, comparison.bare, qpcFrequency()));
  const double base =
      summarize(signalToCallbackMicroseconds(comparison.bare, qpcFrequency())).median;
  if (base > 0.0) {
    char text[160];
    snprintf(text, sizeof text,
             "same-signal pairs; the median difference is %+.1f %% of the baseline's median "
             "(the two sides take turns at being signalled first)",
             100.0 * figure.measured.median / base);
    figure.note = text;
  }
}

Figure& addWaitToCallback(Report& report,
                          const std::string& id,
                          const std::string& label,
                          const Comparison& comparison) {
  Figure& figure =
      report.addDistribution(kAudioPathSection, id, label, "ns",
                             waitToCallbackNanoseconds(comparison.driver, qpcFrequency()));
  figure.baselineLabel = "bare loop beside it (wait -> call)";
  figure.baseline = summarize(waitToCallbackNanoseconds(comparison.bare, qpcFrequency()));
  figure.note = "resolution " + std::to_string(1'000'000'000 / qpcFrequency()) +
                " ns (one counter tick); includes one counter read";
  return figure;
}

}  // namespace

void measureSwitchPath(Report& report, const BenchSettings& settings, ActivityTally& activity) {
  const bool quick = settings.quick;
  const size_t rounds = quick ? 2u : 10u;
  const auto kind = CallbackKind::bufferSwitchTimeInfo;

  progress("buffer-switch overhead, driver beside the bare loop\n");
  const ComparisonPlan mainPlan{kMainLayout, kind, rounds, quick ? 100u : 400u};
  Comparison main = compareSideBySide(mainPlan, settings, activity);
  Figure& overhead =
      addOverhead(report, kSwitchSection, "switch_overhead",
                  "signal -> bufferSwitchTimeInfo, " + layoutText(kMainLayout), main);
  addTarget(overhead, "median ratio", 1.05);
  addTarget(overhead, "p99 ratio", 1.2);
  drawDistributions(overhead, main.driver, main.bare);
  addPairedDifference(report, "switch_overhead_paired", "  per signal: driver - bare loop", main);

  progress("noise floor: the bare loop beside itself\n");
  ComparisonPlan floorPlan = mainPlan;
  floorPlan.bareOnBothSides = true;
  const Comparison noise = compareSideBySide(floorPlan, settings, activity);
  Figure& floor = addOverhead(report, kSwitchSection, "noise_floor",
                              "noise floor: bare loop in the driver's place", noise);
  floor.note =
      "nothing differs between the two sides: ratios this far from 1 are the method's noise";
  addPairedDifference(report, "noise_floor_paired", "  per signal: one bare loop - other", noise);

  // The time stamp the driver must give every switch comes from timeGetTime. On Windows that
  // reads shared memory; under Wine it is a system call, which right after a wake-up costs
  // microseconds. A bare loop that makes only that call shows how much of the driver's figure
  // is the platform's.
  progress("platform floor: the bare loop with timeGetTime beside the bare loop\n");
  floorPlan.bareStampsTime = true;
  const Comparison stamped = compareSideBySide(floorPlan, settings, activity);
  Figure& platform = addOverhead(report, kSwitchSection, "time_stamp_floor",
                                 "bare loop + timeGetTime in the driver's place", stamped);
  platform.note = "the one platform call the driver makes per switch, and nothing else";
  addPairedDifference(report, "time_stamp_floor_paired",
                      "  per signal: bare loop + timeGetTime - bare loop", stamped);
  // What the driver adds per signal beyond the one call it cannot leave out.
  const double beyondFloor =
      summarize(pairedDifferencesMicroseconds(main.driver, main.bare, qpcFrequency())).median -
      summarize(pairedDifferencesMicroseconds(stamped.driver, stamped.bare, qpcFrequency())).median;
  Figure& distance = report.addDistribution(kSwitchSection, "switch_beyond_platform_floor",
                                            "  per signal: driver - bare loop, beyond the floor",
                                            "us", {beyondFloor});
  distance.note = "the medians of the two per-signal rows above, less each other";
  addTarget(distance, "median", 0.3);

  // The audio thread's own time: its wait's return, stamped through the import table, to the
  // callback's entry. The bare loop's figure is the floor of the method: nothing lies between
  // its wait and its call.
  progress("audio path: wait return -> callback\n");
  if (stampWaitReturns(true)) {
    const Layout small{12, 14, 32};
    const size_t perRound = quick ? 300u : 1000u;
    Comparison timeInfo =
        compareSideBySide({small, kind, rounds / 2, perRound}, settings, activity);
    Comparison plain = compareSideBySide({small, CallbackKind::bufferSwitch, rounds / 2, perRound},
                                         settings, activity);
    stampWaitReturns(false);
    Figure& withTimeInfo = addWaitToCallback(report, "dispatch_time_info",
                                             "wait return -> bufferSwitchTimeInfo", timeInfo);
    addWaitToCallback(report, "dispatch_plain", "wait return -> bufferSwitch", plain);
    // The driver's own work between its wait and the callback, beyond the bare loop's.
    Figure& pathDistance =
        report.addDistribution(kAudioPathSection, "dispatch_beyond_bare_loop",
                               "  wait -> bufferSwitchTimeInfo: driver - bare loop", "ns",
                               {withTimeInfo.measured.median - withTimeInfo.baseline->median});
    pathDistance.note = "the medians of the row above, less each other";
    addTarget(pathDistance, "median", 100.0);
  } else {
    progress("  WaitForMultipleObjects is not imported by this executable; skipped\n");
  }

  progress("overhead at other buffer sizes and channel counts\n");
  struct Row {
    Layout layout;
    size_t perRound;
  };
  const Row rows[] = {
      {{12, 14, 32}, quick ? 200u : 800u},
      {{12, 14, 2048}, quick ? 10u : 40u},
      {{1, 1, 256}, quick ? 100u : 300u},
      {{128, 128, 256}, quick ? 100u : 300u},
  };
  auto addRow = [&](const Layout& layout, const Comparison& comparison) {
    addOverhead(report, kGrowthSection,
                "switch_overhead_" + std::to_string(layout.frames) + "f_" +
                    std::to_string(layout.channels()) + "ch",
                "switch overhead, " + layoutText(layout), comparison);
  };
  addRow(kMainLayout, main);
  for (const Row& row : rows) {
    addRow(row.layout,
           compareSideBySide({row.layout, kind, rounds / 2, row.perRound}, settings, activity));
  }
}

void measureLongRun(Report& report, const BenchSettings& settings, ActivityTally& activity) {
  const Layout layout{12, 14, 32};
  const auto kind = CallbackKind::bufferSwitchTimeInfo;
  const double periodMs = bufferPeriodMs(layout.frames, settings.sampleRate);
  const int seconds = settings.longRunSeconds;
  const size_t expected = static_cast<size_t>(seconds * 1000.0 / periodMs);
  const size_t warmup = 16;
  progress("long run: %d s at %ld frames, %u Hz (%u halves), the bare loop beside the driver\n",
           seconds, layout.frames, static_cast<unsigned>(settings.sampleRate),
           static_cast<unsigned>(expected));

  DriverSession session;
  if (!session.valid() || session.createBuffers(layout, kind) != ASE_OK) {
    report.addTotal(kScaleSection, "long_run_missed", "long run: no buffers", 0, 0);
    return;
  }
  // One unbroken stream on each side; the wanted count is never reached, the time ends it.
  SwitchLog& driverLog = switchLog(SignalSet::registered);
  SwitchLog& bareLog = switchLog(SignalSet::tap);
  const size_t capacity = expected + expected / 10 + 1000;
  driverLog.arm(capacity, SIZE_MAX);
  bareLog.arm(capacity, SIZE_MAX);
  forgetExchanges();
  BareLoop bare;
  bool started = bare.startOnTap(hostCallbacks(kind), true) &&
                 session.driver()->start() == ASE_OK && driverLog.waitForCount(warmup, 3000);
  if (started) {
    size_t countedFrom = driverLog.count();
    ActivityCounter::open(driverLog.callbackThread());
    for (int elapsed = 0; elapsed < seconds;) {
      int step = std::min(10, seconds - elapsed);
      Sleep(static_cast<DWORD>(1000 * step));
      elapsed += step;
      progress("  %d s: %u switches through the driver, %u through the bare loop\n", elapsed,
               static_cast<unsigned>(driverLog.count()), static_cast<unsigned>(bareLog.count()));
    }
    activity.add(ActivityCounter::close(), driverLog.count() - countedFrom);
  }
  // The position against the time passed, both in halves, read together while it streams.
  ASIOSamples position = {};
  ASIOTimeStamp stamp = {};
  session.driver()->getSamplePosition(&position, &stamp);
  const long halvesByTime = hardwareHalvesByItsClock();
  session.driver()->stop();
  const int64_t positionHalves =
      ((static_cast<int64_t>(position.hi) << 32) | position.lo) / layout.frames;
  bare.stop();

  auto afterWarmup = [warmup](const SwitchLog& log) {
    std::vector<SwitchSample> samples = log.samples();
    samples.erase(samples.begin(), samples.begin() + std::min(warmup, samples.size()));
    return samples;
  };
  const std::vector<SwitchSample> driverSamples = afterWarmup(driverLog);
  const std::vector<SwitchSample> bareSamples = afterWarmup(bareLog);
  // The simulated hardware's own period in counter ticks, so that its grid is placed exactly.
  const int64_t periodTicks = qpcFrequency() * layout.frames / settings.sampleRate;
  const Continuity seen = continuity(driverSamples, periodTicks);
  const Continuity base = continuity(bareSamples, periodTicks);

  auto addCount = [&](const char* id, const std::string& label, int64_t value, int64_t baseValue,
                      bool judged) -> Figure& {
    Figure& figure = report.addTotal(kScaleSection, id, label, value, driverSamples.size());
    figure.baselineLabel = "bare loop beside it (baseline)";
    figure.baseline = Summary{bareSamples.size(), 0, 0, 0};
    figure.baselineTotal = baseValue;
    if (judged) addTarget(figure, "total", 0);
    return figure;
  };
  Figure& missed = addCount("long_run_missed", "long run, 32 frames: missed halves", seen.missed,
                            base.missed, true);
  addCount("long_run_repeated", "long run: repeated or out of order", seen.repeated, base.repeated,
           true);
  addCount("long_run_late", "long run: callbacks > 1 period late", seen.late, base.late, false);
  addCount("long_run_hardware_late", "long run: hardware signals > 1 period late",
           seen.hardwareLate, base.hardwareLate, false);
  Figure& drift =
      report.addTotal(kScaleSection, "long_run_position_drift", "long run: position - time, halves",
                      positionHalves - halvesByTime, driverSamples.size());
  drift.note = started ? "position " + std::to_string(positionHalves) + " halves, the clock " +
                             std::to_string(halvesByTime) + " halves since the start"
                       : "the stream did not start";
  missed.note =
      started ? "about " + std::to_string(expected) + " halves due, " +
                    std::to_string(driverLog.count()) + " logged; " +
                    std::to_string(seen.missedWhileHardwareLate) +
                    " of the missed (bare loop: " + std::to_string(base.missedWhileHardwareLate) +
                    ") were lost where the hardware's own signal came > 1 period late"
              : "the stream did not start";

  Figure& overhead =
      report.addDistribution(kScaleSection, "long_run_overhead", "long run: signal -> callback",
                             "us", signalToCallbackMicroseconds(driverSamples, qpcFrequency()));
  overhead.baselineLabel = "bare loop beside it (baseline)";
  overhead.baseline = summarize(signalToCallbackMicroseconds(bareSamples, qpcFrequency()));
  drawDistributions(overhead, driverSamples, bareSamples);

  LongRunTimeline timeline;
  timeline.seconds = seconds;
  int64_t first = 0;
  for (const std::vector<SwitchSample>* side : {&driverSamples, &bareSamples}) {
    if (!side->empty() && (first == 0 || side->front().signalQpc < first)) {
      first = side->front().signalQpc;
    }
  }
  timeline.driver = missedEvents(driverSamples, first);
  timeline.bare = missedEvents(bareSamples, first);
  report.setLongRunTimeline(timeline);
}

void reportActivity(Report& report,
                    const ActivityTally& activity,
                    const std::vector<std::string>& allocators) {
  Figure& onAudio = report.addTotal(kAudioPathSection, "allocations_audio_thread",
                                    "heap allocations on the audio thread",
                                    activity.allocationsOnAudioThread, activity.switches);
  addTarget(onAudio, "total", 0);
  std::string observed;
  for (const std::string& allocator : allocators) {
    observed += (observed.empty() ? "" : ", ") + allocator;
  }
  onAudio.note = "observed: " + (observed.empty() ? std::string("none imported") : observed);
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
