// createBuffers: the time a host waits for its buffers, at the largest layout the driver takes
// and at the sizes between.
#include <string>

#include "bench/driver_session.h"
#include "bench/hardware.h"
#include "bench/measurements.h"
#include "bench/qpc.h"

namespace bench {
namespace {

// Milliseconds per createBuffers over the runs, the first discarded (it touches the pages of
// the shared areas for the first time).
std::vector<double> timeCreateBuffers(DriverSession& session,
                                      const Layout& layout,
                                      int runs,
                                      int* failures) {
  std::vector<double> samples;
  for (int run = 0; run < runs; ++run) {
    // Done ahead of the first clock reading, so clearing the exchange log is not part of the
    // sample.
    forgetExchanges();
    int64_t before = qpcNow();
    ASIOError result = session.createBuffers(layout, CallbackKind::bufferSwitchTimeInfo);
    int64_t after = qpcNow();
    // Failures include the discarded first run, and a failed call still leaves its time in the
    // samples: 6 runs give 5 samples but up to 6 failures.
    if (result != ASE_OK) ++*failures;
    if (run > 0) samples.push_back(ticksToMilliseconds(after - before));
    // Outside the timed stretch; it gives the next run a driver without buffers.
    session.driver()->disposeBuffers();
  }
  return samples;
}

// The id holds only the total of channels, so {12, 14, 256} becomes "256f_26ch". Layouts with
// equal frames and equal totals would share an id within a section.
std::string layoutId(const Layout& layout) {
  return std::to_string(layout.frames) + "f_" + std::to_string(layout.channels()) + "ch";
}

std::string layoutText(const Layout& layout) {
  return std::to_string(layout.inputs) + " in + " + std::to_string(layout.outputs) + " out, " +
         std::to_string(layout.frames) + " frames";
}

}  // namespace

void measureCreateBuffers(Report& report, const BenchSettings& settings) {
  const int runs = settings.quick ? 6 : 51;
  progress("createBuffers, %d runs per layout\n", runs);
  // One driver object serves all the layouts; the discarded run is repeated for each of them.
  DriverSession session;

  const Layout largest{128, 128, 2048};
  int failures = 0;
  Figure& figure = report.addDistribution(kScaleSection, "create_buffers_" + layoutId(largest),
                                          "createBuffers, " + layoutText(largest), "ms",
                                          timeCreateBuffers(session, largest, runs, &failures));
  // The target applies to the slowest kept run, so a single outlier above 5 ms misses it. The
  // growth rows below carry no target.
  addTarget(figure, "max", 5.0);
  if (failures) figure.note = std::to_string(failures) + " calls failed";

  const Layout rows[] = {{12, 14, 32}, {12, 14, 256}, {12, 14, 2048}, {1, 1, 256}, {128, 128, 256}};
  for (const Layout& layout : rows) {
    // Cleared per layout, so that a row's note counts its own failures alone.
    failures = 0;
    Figure& row = report.addDistribution(kGrowthSection, "create_buffers_" + layoutId(layout),
                                         "createBuffers, " + layoutText(layout), "ms",
                                         timeCreateBuffers(session, layout, runs, &failures));
    if (failures) row.note = std::to_string(failures) + " calls failed";
  }
}

}  // namespace bench
