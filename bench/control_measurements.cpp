// The control latencies: how long a host thread waits in start, stop, controlPanel and the
// final release, and how soon a hardware stop becomes the host's reset request. Each is taken
// over repeated runs, the first of which is discarded.
#include <functional>
#include <string>

#include "bench/driver_session.h"
#include "bench/hardware.h"
#include "bench/measurements.h"
#include "bench/qpc.h"
#include "support/panel_peers.h"

namespace bench {
namespace {

constexpr Layout kLayout{12, 14, 256};
constexpr auto kKind = CallbackKind::bufferSwitchTimeInfo;
constexpr size_t kSwitchesBeforeStop = 4;
constexpr DWORD kSwitchesAllowedMs = 2000;

// Milliseconds that `action` took.
double timedMs(const std::function<void()>& action) {
  forgetExchanges();
  int64_t before = qpcNow();
  action();
  return ticksToMilliseconds(qpcNow() - before);
}

// The samples of every run but the first.
class RunSamples {
 public:
  void add(double value) {
    if (runs_++ > 0) values_.push_back(value);
  }
  const std::vector<double>& values() const { return values_; }

 private:
  size_t runs_ = 0;
  std::vector<double> values_;
};

void addLatency(Report& report, const std::string& id, const std::string& label,
                const RunSamples& samples, double limitMs, const std::string& note = "") {
  Figure& figure = report.addDistribution(kControlSection, id, label, "ms", samples.values());
  addTarget(figure, "max", limitMs);
  figure.note = note;
}

// Streams until a few switches have arrived; false when they did not.
bool streamBriefly(IASIO* driver) {
  switchLog().arm(1024, kSwitchesBeforeStop);
  if (driver->start() != ASE_OK) return false;
  return switchLog().waitForWanted(kSwitchesAllowedMs);
}

}  // namespace

void measureControlLatencies(Report& report, const BenchSettings& settings) {
  const int runs = settings.quick ? 6 : 21;
  progress("control latencies, %d runs each\n", runs);

  {
    progress("  start; stop with the hardware running\n");
    DriverSession session;
    session.createBuffers(kLayout, kKind);
    RunSamples start, stop;
    int failures = 0;
    for (int run = 0; run < runs; ++run) {
      switchLog().arm(1024, kSwitchesBeforeStop);
      ASIOError result = ASE_OK;
      start.add(timedMs([&] { result = session.driver()->start(); }));
      if (result != ASE_OK || !switchLog().waitForWanted(kSwitchesAllowedMs)) ++failures;
      stop.add(timedMs([&] { session.driver()->stop(); }));
    }
    std::string note = failures ? std::to_string(failures) + " runs without switches" : "";
    addLatency(report, "start", "start (includes its 10 ms pause)", start, 15.0, note);
    addLatency(report, "stop_running", "stop, hardware running", stop, 5.0, note);
  }

  {
    progress("  stop with the hardware silent\n");
    DriverSession session;
    session.createBuffers(kLayout, kKind);
    RunSamples stop;
    setHardwareSilent(true);
    for (int run = 0; run < runs; ++run) {
      session.driver()->start();
      Sleep(20);  // the audio thread is in its wait by now, and no signal will end it
      stop.add(timedMs([&] { session.driver()->stop(); }));
    }
    setHardwareSilent(false);
    addLatency(report, "stop_silent", "stop, hardware silent", stop, 5.0);
  }

  {
    progress("  controlPanel with a panel present\n");
    DriverSession session;
    session.createBuffers(kLayout, kKind);
    PanelServer panel;
    RunSamples call;
    int refused = 0;
    for (int run = 0; run < runs; ++run) {
      ASIOError result = ASE_OK;
      call.add(timedMs([&] { result = session.driver()->controlPanel(); }));
      if (result != ASE_OK) ++refused;
      // The panel serves one client at a time: the next call finds it listening again.
      panel.waitForRecords(static_cast<size_t>(run + 1), 1000);
    }
    addLatency(report, "control_panel", "controlPanel, panel present", call, 5.0,
               refused ? std::to_string(refused) + " calls did not reach the panel" : "");
  }

  {
    progress("  release of a streaming driver\n");
    RunSamples release;
    int failures = 0;
    for (int run = 0; run < runs; ++run) {
      DriverSession session;
      session.createBuffers(kLayout, kKind);
      if (!streamBriefly(session.driver())) ++failures;
      release.add(timedMs([&] { session.release(); }));
    }
    addLatency(report, "release_streaming", "final Release while streaming", release, 20.0,
               failures ? std::to_string(failures) + " runs without switches" : "");
  }

  {
    progress("  hardware stop -> reset request\n");
    DriverSession session;
    RunSamples reset;
    int missing = 0;
    for (int run = 0; run < runs; ++run) {
      // A hardware stop clears the callbacks: the host creates its buffers again each time.
      session.createBuffers(kLayout, kKind);
      if (!streamBriefly(session.driver())) {
        ++missing;
        session.driver()->stop();
        continue;
      }
      clearResetRequests();
      int64_t stopped = signalHardwareStop();
      if (waitForResetRequests(1, 3000)) {
        reset.add(ticksToMilliseconds(resetRequests().latestQpc - stopped));
      } else {
        ++missing;
      }
      session.driver()->stop();
    }
    addLatency(report, "hardware_stop_reset", "hardware stop -> kAsioResetRequest", reset, 20.0,
               missing ? std::to_string(missing) + " runs without a reset request" : "");
  }
}

}  // namespace bench
