// The control latencies: how long a host thread waits in start, stop, controlPanel and the
// final release, and how soon a hardware stop becomes the host's reset request. Each is taken
// over repeated runs, the first of which is discarded, and where a bare minimum exists it is
// measured in the same runs: the bare loop's start and stop (device, events, thread, no pause),
// its reaction to a hardware stop, and a bare write of one status record to the panel.
#include <functional>
#include <optional>
#include <string>

#include "bench/bare_loop.h"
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

void addLatency(Report& report,
                const std::string& id,
                const std::string& label,
                const RunSamples& samples,
                double limitMs,
                const RunSamples* baseline,
                const std::string& baselineLabel,
                const std::string& note) {
  Figure& figure = report.addDistribution(kControlSection, id, label, "ms", samples.values());
  if (baseline) {
    figure.baselineLabel = baselineLabel;
    figure.baseline = summarize(baseline->values());
  }
  addTarget(figure, "max", limitMs);
  figure.note = note;
}

std::string failureNote(int failures, const char* what) {
  return failures ? std::to_string(failures) + " " + what : "";
}

// Starts the stream through `start` and waits for a few switches; false when they did not come.
bool streamBriefly(const std::function<bool()>& start) {
  switchLog().arm(1024, kSwitchesBeforeStop);
  return start() && switchLog().waitForWanted(kSwitchesAllowedMs);
}

// The bare minimum of telling the panel something: open its pipe, write one 20-byte record,
// close it.
bool writeBareRecord() {
  HANDLE pipe = CreateFileA(PanelServer::kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  const uint32_t record[5] = {256, 1024, 44100, 1, 1};
  DWORD written = 0;
  BOOL ok = WriteFile(pipe, record, sizeof record, &written, nullptr);
  return CloseHandle(pipe) && ok && written == sizeof record;
}

void measureStartAndStop(Report& report, int runs) {
  progress("  start; stop with the hardware running\n");
  DriverSession session;
  session.createBuffers(kLayout, kKind);
  RunSamples start, stop, bareStart, bareStop;
  int failures = 0;
  for (int run = 0; run < runs; ++run) {
    bool streamed = streamBriefly([&] {
      ASIOError result = ASE_OK;
      start.add(timedMs([&] { result = session.driver()->start(); }));
      return result == ASE_OK;
    });
    if (!streamed) ++failures;
    stop.add(timedMs([&] { session.driver()->stop(); }));

    BareLoop bare;
    streamBriefly([&] {
      bool started = false;
      bareStart.add(timedMs([&] { started = bare.startOnDevice(hostCallbacks(kKind), true); }));
      return started;
    });
    bareStop.add(timedMs([&] { bare.stop(); }));
  }
  std::string note = failureNote(failures, "runs without switches");
  addLatency(report, "start", "start (includes its 10 ms pause)", start, 15.0, &bareStart,
             "bare loop start (no pause)", note);
  addLatency(report, "stop_running", "stop, hardware running", stop, 5.0, &bareStop,
             "bare loop stop", note);
}

// A start over a stream that runs, as hosts restart after a settings change: the audio thread
// serves on, and start does not wait for it.
void measureRestart(Report& report, int runs) {
  progress("  start over a running stream\n");
  DriverSession session;
  session.createBuffers(kLayout, kKind);
  RunSamples restart, bareStart;
  int failures = 0;
  for (int run = 0; run < runs; ++run) {
    if (!streamBriefly([&] { return session.driver()->start() == ASE_OK; })) ++failures;
    bool streamed = streamBriefly([&] {
      ASIOError result = ASE_OK;
      restart.add(timedMs([&] { result = session.driver()->start(); }));
      return result == ASE_OK;
    });
    if (!streamed) ++failures;
    session.driver()->stop();

    BareLoop bare;
    streamBriefly([&] {
      bool started = false;
      bareStart.add(timedMs([&] { started = bare.startOnDevice(hostCallbacks(kKind), true); }));
      return started;
    });
    bare.stop();
  }
  addLatency(report, "start_running", "start over a running stream", restart, 15.0, &bareStart,
             "bare loop start (no pause)", failureNote(failures, "starts without switches"));
}

void measureSilentStop(Report& report, int runs) {
  progress("  stop with the hardware silent\n");
  DriverSession session;
  session.createBuffers(kLayout, kKind);
  RunSamples stop, bareStop;
  setHardwareSilent(true);
  for (int run = 0; run < runs; ++run) {
    session.driver()->start();
    Sleep(20);  // the audio thread is in its wait by now, and no signal will end it
    stop.add(timedMs([&] { session.driver()->stop(); }));

    BareLoop bare;
    bare.startOnDevice(hostCallbacks(kKind), true);
    Sleep(20);
    bareStop.add(timedMs([&] { bare.stop(); }));
  }
  setHardwareSilent(false);
  addLatency(report, "stop_silent", "stop, hardware silent", stop, 5.0, &bareStop, "bare loop stop",
             "");
}

void measureControlPanel(Report& report, int runs) {
  progress("  controlPanel with a panel present\n");
  DriverSession session;
  session.createBuffers(kLayout, kKind);
  PanelServer panel;
  RunSamples call, bareWrite;
  int refused = 0;
  size_t records = 0;
  for (int run = 0; run < runs; ++run) {
    ASIOError result = ASE_OK;
    call.add(timedMs([&] { result = session.driver()->controlPanel(); }));
    if (result != ASE_OK) ++refused;
    // The panel serves one client at a time: the next call finds it listening again.
    panel.waitForRecords(++records, 1000);
    bool written = false;
    bareWrite.add(timedMs([&] { written = writeBareRecord(); }));
    if (!written) ++refused;
    panel.waitForRecords(++records, 1000);
  }
  addLatency(report, "control_panel", "controlPanel, panel present", call, 5.0, &bareWrite,
             "bare record write to the panel",
             failureNote(refused, "calls did not reach the panel"));
}

void measureRelease(Report& report, int runs) {
  progress("  release of a streaming driver\n");
  RunSamples release;
  int failures = 0;
  for (int run = 0; run < runs; ++run) {
    DriverSession session;
    session.createBuffers(kLayout, kKind);
    if (!streamBriefly([&] { return session.driver()->start() == ASE_OK; })) ++failures;
    release.add(timedMs([&] { session.release(); }));
  }
  addLatency(report, "release_streaming", "final Release while streaming", release, 20.0, nullptr,
             "", failureNote(failures, "runs without switches"));
}

// Milliseconds from the hardware's stop signal to the host's reset request; none when the
// request did not come.
std::optional<double> resetLatency() {
  clearResetRequests();
  int64_t stopped = signalHardwareStop();
  if (stopped == 0 || !waitForResetRequests(1, 3000)) return std::nullopt;
  return ticksToMilliseconds(resetRequests().latestQpc - stopped);
}

void measureHardwareStop(Report& report, int runs) {
  progress("  hardware stop -> reset request\n");
  DriverSession session;
  RunSamples reset, bareReset;
  int missing = 0;
  for (int run = 0; run < runs; ++run) {
    // A hardware stop clears the callbacks: the host creates its buffers again each time.
    session.createBuffers(kLayout, kKind);
    std::optional<double> latency;
    if (streamBriefly([&] { return session.driver()->start() == ASE_OK; }))
      latency = resetLatency();
    if (latency) {
      reset.add(*latency);
    } else {
      ++missing;
    }
    session.driver()->stop();

    BareLoop bare;
    if (streamBriefly([&] { return bare.startOnDevice(hostCallbacks(kKind), true); })) {
      if (std::optional<double> bareLatency = resetLatency()) bareReset.add(*bareLatency);
    }
    bare.stop();
  }
  addLatency(report, "hardware_stop_reset", "hardware stop -> kAsioResetRequest", reset, 20.0,
             &bareReset, "bare loop: event 2 -> asioMessage",
             failureNote(missing, "runs without a reset request"));
}

}  // namespace

void measureControlLatencies(Report& report, const BenchSettings& settings) {
  const int runs = settings.quick ? 6 : 21;
  progress("control latencies, %d runs each\n", runs);
  measureStartAndStop(report, runs);
  measureRestart(report, runs);
  measureSilentStop(report, runs);
  measureControlPanel(report, runs);
  measureRelease(report, runs);
  measureHardwareStop(report, runs);
}

}  // namespace bench
