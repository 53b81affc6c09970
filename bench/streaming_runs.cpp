#include "bench/streaming_runs.h"

#include "bench/bare_loop.h"
#include "bench/hardware.h"

namespace bench {
namespace {

DWORD allowedMs(const StreamPlan& plan) {
  return static_cast<DWORD>(2.0 * static_cast<double>(plan.warmup + plan.samples) * plan.periodMs) +
         3000;
}

std::vector<SwitchSample> keptSamples(const StreamPlan& plan) {
  std::vector<SwitchSample> all = switchLog().samples();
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

StreamBlock streamThroughDriver(IASIO* driver, const StreamPlan& plan, ActivityTally* activity) {
  StreamBlock block;
  size_t wanted = plan.warmup + plan.samples;
  // Room for the switches that arrive between the wanted one and the end of stop.
  switchLog().arm(wanted + 64, wanted);
  forgetExchanges();
  if (driver->start() != ASE_OK) {
    driver->stop();
    return block;
  }
  DWORD allowed = allowedMs(plan);
  bool warmedUp = switchLog().waitForCount(plan.warmup, allowed);
  size_t countedFrom = switchLog().count();
  if (warmedUp && activity) ActivityCounter::open(switchLog().callbackThread());
  block.complete = warmedUp && switchLog().waitForWanted(allowed);
  if (warmedUp && activity) activity->add(ActivityCounter::close(), switchLog().count() - countedFrom);
  driver->stop();
  block.samples = keptSamples(plan);
  return block;
}

StreamBlock streamThroughBareLoop(CallbackKind kind, const StreamPlan& plan) {
  StreamBlock block;
  size_t wanted = plan.warmup + plan.samples;
  switchLog().arm(wanted + 64, wanted);
  BareLoop loop;
  if (!loop.start(hostCallbacks(kind), kind == CallbackKind::bufferSwitchTimeInfo)) return block;
  block.complete = switchLog().waitForWanted(allowedMs(plan));
  loop.stop();
  block.samples = keptSamples(plan);
  return block;
}

}  // namespace bench
