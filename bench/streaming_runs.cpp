/*
 * Runs one block of buffer switches with two listeners on the same signals and returns the samples
 * of each without the warm-up. The two public wrappers differ in what they start on the registered
 * side; streamSideBySide does the rest. Samples travel through the logs behind switchLog(), which
 * each block arms anew, so blocks must run one after another.
 */
#include "bench/streaming_runs.h"

#include <algorithm>

#include "bench/bare_loop.h"
#include "bench/hardware.h"

namespace bench {
namespace {

// Twice the nominal time plus three seconds: 16 + 400 switches at 5 ms give 2 * 416 * 5 + 3000 =
// 7160 ms. Each wait of a block gets this allowance afresh.
DWORD allowedMs(const StreamPlan& plan) {
  return static_cast<DWORD>(2.0 * static_cast<double>(plan.warmup + plan.samples) * plan.periodMs) +
         3000;
}

// With 16 + 400 planned and 300 logged, samples 16 to 299 are returned; those past 416 are
// dropped. A log that ended within the warm-up gives none, and that check keeps the iterators in
// range.
std::vector<SwitchSample> keptSamples(SignalSet set, const StreamPlan& plan) {
  std::vector<SwitchSample> all = switchLog(set).samples();
  size_t end = std::min(all.size(), plan.warmup + plan.samples);
  if (end <= plan.warmup) return {};
  return std::vector<SwitchSample>(all.begin() + plan.warmup, all.begin() + end);
}

}  // namespace

void ActivityTally::add(const ActivityCounts& counts, size_t switchCount) {
  switches += static_cast<int64_t>(switchCount);
  allocationsOnAudioThread += counts.allocationsOnWatchedThread;
  allocationsElsewhere += counts.allocationsElsewhere;
  traces += counts.traces;
  if (firstTrace.empty()) firstTrace = counts.firstTrace;
}

double bufferPeriodMs(long frames, uint32_t sampleRate) {
  return 1000.0 * static_cast<double>(frames) / static_cast<double>(sampleRate);
}

SideBySide streamSideBySide(const std::function<bool()>& startRegistered,
                            const std::function<void()>& stopRegistered,
                            CallbackKind kind,
                            const StreamPlan& plan,
                            ActivityTally* activity) {
  SideBySide result;
  const size_t wanted = plan.warmup + plan.samples;
  // Room for the switches that arrive between the wanted one and the end of stop.
  switchLog(SignalSet::registered).arm(wanted + 64, wanted);
  switchLog(SignalSet::tap).arm(wanted + 64, wanted);
  forgetExchanges();

  BareLoop bare;
  bool started = bare.startOnTap(hostCallbacks(kind), kind == CallbackKind::bufferSwitchTimeInfo);
  // The registered side is not started when the tap failed to start.
  started = started && startRegistered();
  if (started) {
    const DWORD allowed = allowedMs(plan);
    SwitchLog& log = switchLog(SignalSet::registered);
    bool warmedUp = log.waitForCount(plan.warmup, allowed);
    // Counting starts only after the warm-up, when a callback has run and its thread can be
    // watched.
    size_t countedFrom = log.count();
    if (warmedUp && activity) ActivityCounter::open(log.callbackThread());
    result.complete =
        warmedUp && log.waitForWanted(allowed) && switchLog(SignalSet::tap).waitForWanted(allowed);
    // Closed before either side stops, so that allocations made while stopping stay out of the
    // tally.
    if (warmedUp && activity) activity->add(ActivityCounter::close(), log.count() - countedFrom);
  }
  // Runs even if the start failed or was never tried, so stopRegistered must tolerate that.
  stopRegistered();
  bare.stop();
  result.registered = keptSamples(SignalSet::registered, plan);
  result.tap = keptSamples(SignalSet::tap, plan);
  return result;
}

SideBySide streamDriverBesideBareLoop(IASIO* driver,
                                      CallbackKind kind,
                                      const StreamPlan& plan,
                                      ActivityTally* activity) {
  return streamSideBySide([driver] { return driver->start() == ASE_OK; },
                          [driver] { driver->stop(); }, kind, plan, activity);
}

SideBySide streamBareLoopBesideBareLoop(CallbackKind kind,
                                        const StreamPlan& plan,
                                        bool stampsTime) {
  // Outlives both lambdas' use, since streamSideBySide calls them before it returns. No tally is
  // passed, as no driver is at work.
  BareLoop onDevice;
  return streamSideBySide(
      [&] {
        return onDevice.startOnDevice(hostCallbacks(kind),
                                      kind == CallbackKind::bufferSwitchTimeInfo, stampsTime);
      },
      [&] { onDevice.stop(); }, kind, plan, nullptr);
}

}  // namespace bench
