/*
 * Runs one stream through an ASIO driver and reports on it, from the setup to the exit code. The
 * settings are agreed with the driver first, then handed as a plan to the engine, whose outcome is
 * turned into rows, events and a result. Rows go to the console as they are made and are also
 * kept, so that the optional HTML report repeats what was printed. The steps of the setup return
 * an exit code, and the first that is not kExitOk ends the run. The report's figures build on each
 * other through members, so the order of the calls in report() matters.
 */
#include "stream_command.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <optional>
#include <string>
#include <vector>

#include "asio_names.h"
#include "console.h"
#include "driver_loading.h"
#include "exit_codes.h"
#include "file_version.h"
#include "interruption.h"
#include "provenance.h"
#include "stream_engine.h"
#include "stream_report.h"

namespace {

#if defined(_WIN64)
constexpr char kProbeBits[] = "asioprobe, 64-bit";
#else
constexpr char kProbeBits[] = "asioprobe, 32-bit";
#endif

// The report's summary lists this many gaps; its timeline marks them all.
constexpr size_t kGapRowsInReport = 20;

// A wait for a switch longer than this many periods (and at least kSilentSpanMinMs) is a silent
// span; a stream silent for more than kSilentShareLimit of its run fails with kExitSilent.
constexpr double kSilentSpanPeriods = 4.0;
constexpr double kSilentSpanMinMs = 50.0;
constexpr double kSilentShareLimit = 0.10;

// True when a switch of the recovery's restarted stream came: a restart that delivered nothing
// did not recover the stream.
bool switchesFollowed(const StreamOutcome& outcome, const Recovery& recovery) {
  for (const SwitchRecord& record : outcome.records) {
    if (record.segment == recovery.segment) return true;
  }
  return false;
}

// A channel by the driver's own number. Its place in the list is a different index: captures and
// tones are matched to channels by place, so with inputs 2 and 5 in use, capture 1 belongs to
// input 5.
struct UsedChannel {
  long number = 0;
  std::string name;
};

// What the driver was asked and answered before the stream.
struct StreamSettings {
  long bufferFrames = 0;
  double sampleRate = 0.0;
  std::vector<UsedChannel> inputs;
  std::vector<UsedChannel> outputs;
  bool latenciesKnown = false;  // getLatencies answered ASE_OK
  long inputLatency = 0;
  long outputLatency = 0;
};

// Good for one run: the counts, rows and events are added up in members and are not reset. It
// keeps a reference to the arguments, which must outlive it.
class StreamCommand {
 public:
  explicit StreamCommand(const ProbeArguments& arguments) : arguments_(arguments) {}

  int run() {
    // Read before anything else, so that the reported start time is that of the run and not of the
    // stream after a slow driver load.
    provenance_ = readRunProvenance();
    // From here a Ctrl-C waits for the stream: one during the setup ends it at its first wait.
    // Without the handler a Ctrl-C ends the process at once.
    if (!catchInterruptions()) {
      complain("asioprobe: note: Ctrl-C will end the probe without its summary (error %lu)\n",
               static_cast<unsigned long>(GetLastError()));
    }
    // The report's file is written first, so that a path that cannot be written ends the run
    // before it loads the driver, and a run that does not get to stream leaves no earlier run's
    // report behind.
    if (!writeReportPlaceholder("it has not finished, or it ended before its stream (its "
                                "console output says why)")) {
      return kExitSystem;
    }
    // COM was initialized when this object was constructed; here its result is only looked at,
    // after the placeholder is written and before the driver is opened.
    if (FAILED(com_.result())) {
      complain("asioprobe: CoInitialize failed with 0x%08lx\n",
               static_cast<unsigned long>(com_.result()));
      return kExitSystem;
    }
    // The driver must be open before configure(), which puts its questions to it.
    int opened = driver_.open(arguments_.driver);
    if (opened != kExitOk) return opened;
    int configured = configure();
    if (configured != kExitOk) return configured;
    return stream();
  }

 private:
  IASIO* driver() const { return driver_.get(); }

  // A row of the text output, kept for the report too.
  void row(const char* label, const char* format, ...) QUORVEX_PRINTF_FORMAT(3, 4) {
    va_list args;
    va_start(args, format);
    // The text is formatted once and used twice, so that the console and the report cannot differ.
    std::string text = formatTextList(format, args);
    va_end(args);
    // The finished text goes through "%s" because it may hold a driver's name or message, in which
    // a percent sign would otherwise be read as a format.
    sayRow(label, "%s", text.c_str());
    rows_.emplace_back(label, text);
  }

  // Prints the failure and returns the code, so that a caller can leave with a single return. This
  // one is for questions the driver did not answer; refused() is for answers the stream cannot
  // work with.
  int queryFailed(const char* query, ASIOError error) {
    complain("asioprobe: %s failed: %s\n", query, describeAsioError(error).c_str());
    return kExitQueryFailed;
  }

  int refused(const std::string& why) {
    complain("asioprobe: %s\n", why.c_str());
    return kExitStreamSetupRefused;
  }

  // Each step runs only if the one before it succeeded. A failure here leaves the report's
  // placeholder as run() wrote it, since the reason goes to the console.
  int configure() {
    int result = chooseBufferSize();
    if (result == kExitOk) result = chooseSampleRate();
    if (result == kExitOk) result = chooseChannels();
    return result;
  }

  int chooseBufferSize() {
    long minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    ASIOError error = driver()->getBufferSize(&minimum, &maximum, &preferred, &granularity);
    if (error != ASE_OK) return queryFailed("getBufferSize", error);
    // A size of 0 in the arguments means none was given, and the driver's preferred size is taken.
    long frames = arguments_.bufferFrames ? arguments_.bufferFrames : preferred;
    if (frames <= 0) {
      return refused("the driver prefers a buffer of " + std::to_string(preferred) +
                     " frames; give one with --buffer");
    }
    // Only a note: createBuffers gives the driver's real answer, so a size outside its stated list
    // can be tried on purpose.
    if (!offered(frames, minimum, maximum, preferred, granularity)) {
      say("note: %ld frames is not among the sizes the driver offers (min %ld, max %ld, "
          "granularity %ld); asking for it anyway\n",
          frames, minimum, maximum, granularity);
    }
    settings_.bufferFrames = frames;
    return kExitOk;
  }

  // A granularity of -1 means powers of two: 128 & 127 is 0 and passes, 96 & 95 is 64 and does
  // not. A positive one counts steps from the minimum: with 64 and steps of 32, 160 passes because
  // 96 is a multiple of 32. With 0 only the preferred size is offered.
  static bool offered(long frames, long minimum, long maximum, long preferred, long granularity) {
    if (frames == preferred) return true;
    if (frames < minimum || frames > maximum) return false;
    if (granularity == -1) return (frames & (frames - 1)) == 0;
    if (granularity > 0) return (frames - minimum) % granularity == 0;
    return false;
  }

  int chooseSampleRate() {
    // Without a rate in the arguments the driver keeps the one it has, and nothing is set.
    if (arguments_.sampleRate > 0.0) {
      double wanted = arguments_.sampleRate;
      ASIOError error = driver()->canSampleRate(wanted);
      if (error != ASE_OK) {
        return refused("the driver does not take " + formatRate(wanted) +
                       ": canSampleRate answered " + describeAsioError(error));
      }
      error = driver()->setSampleRate(wanted);
      if (error != ASE_OK) {
        return refused("setSampleRate(" + formatRate(wanted) + ") answered " +
                       describeAsioError(error));
      }
    }
    // The rate is read back even after it was set, because every period, duration and latency
    // below is computed from what the driver says it runs at.
    double rate = 0.0;
    ASIOError error = driver()->getSampleRate(&rate);
    if (error != ASE_OK) return queryFailed("getSampleRate", error);
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too. It
    // also keeps zero out of the later divisions by the rate.
    if (!(rate >= 1000.0 && rate <= 10000000.0)) {
      return refused("the driver reports a sample rate of " + formatRate(rate));
    }
    // An exact comparison: the smallest difference is worth a note, but it does not stop the run.
    if (arguments_.sampleRate > 0.0 && rate != arguments_.sampleRate) {
      say("note: the driver reports %s after setSampleRate(%s); the figures use %s\n",
          formatRate(rate).c_str(), formatRate(arguments_.sampleRate).c_str(),
          formatRate(rate).c_str());
    }
    settings_.sampleRate = rate;
    return kExitOk;
  }

  static std::string formatRate(double rate) {
    char text[64];
    // Ten significant digits without trailing zeros: 44100 prints as "44100 Hz" and 48000.5 as
    // "48000.5 Hz".
    snprintf(text, sizeof(text), "%.10g Hz", rate);
    return text;
  }

  int chooseChannels() {
    long inputs = 0, outputs = 0;
    ASIOError error = driver()->getChannels(&inputs, &outputs);
    if (error != ASE_OK) return queryFailed("getChannels", error);
    // An empty list means every channel in both directions.
    std::vector<long> wanted = arguments_.channels;
    for (long channel : wanted) {
      // One list serves inputs and outputs, so a number is refused only when neither side has it.
      // With 4 inputs and 2 outputs, channel 3 is accepted and used as an input alone.
      if (channel >= inputs && channel >= outputs) {
        return refused("channel " + std::to_string(channel) + " does not exist: the driver has " +
                       std::to_string(inputs) + " inputs and " + std::to_string(outputs) +
                       " outputs");
      }
    }
    for (bool isInput : {true, false}) {
      long count = isInput ? inputs : outputs;
      std::vector<UsedChannel>& used = isInput ? settings_.inputs : settings_.outputs;
      for (long channel = 0; channel < count; ++channel) {
        // The binary search needs the list in ascending order; in an unsorted one it could miss
        // channels that were asked for.
        if (!wanted.empty() && !std::binary_search(wanted.begin(), wanted.end(), channel)) {
          continue;
        }
        int checked = checkChannel(isInput, channel, &used);
        if (checked != kExitOk) return checked;
      }
    }
    if (settings_.inputs.empty() && settings_.outputs.empty()) {
      return refused("the driver has no channels to stream");
    }
    return kExitOk;
  }

  // The probe writes and reads 32-bit little-endian integers only.
  int checkChannel(bool isInput, long channel, std::vector<UsedChannel>* used) {
    // The caller fills in the channel and its direction; the driver answers in the same structure
    // with the name and the sample type.
    ASIOChannelInfo info = {};
    info.channel = channel;
    info.isInput = isInput ? ASIOTrue : ASIOFalse;
    ASIOError error = driver()->getChannelInfo(&info);
    if (error != ASE_OK) return queryFailed("getChannelInfo", error);
    // The name is used as a C string from here on, so it is ended by force in case the driver
    // filled the whole field.
    info.name[sizeof(info.name) - 1] = '\0';
    // One channel of another type refuses the whole run, even if the others would do. Naming
    // channels in the arguments leaves the unsuitable ones out, since only those in use are
    // checked.
    if (info.type != ASIOSTInt32LSB) {
      return refused(std::string(isInput ? "input " : "output ") + std::to_string(channel) + " ('" +
                     info.name + "') carries " + sampleTypeName(info.type) +
                     " samples; asioprobe streams Int32LSB only");
    }
    used->push_back(UsedChannel{channel, info.name});
    return kExitOk;
  }

  // Channels go into the plan in the order of the settings, which is what lets reportRoundTrip
  // find a channel's name by its index.
  StreamPlan plan() const {
    StreamPlan plan;
    plan.driver = driver();
    plan.bufferFrames = settings_.bufferFrames;
    plan.sampleRate = settings_.sampleRate;
    for (const UsedChannel& channel : settings_.inputs)
      plan.inputChannels.push_back(channel.number);
    for (const UsedChannel& channel : settings_.outputs) {
      plan.outputChannels.push_back(channel.number);
    }
    plan.answerTimeInfo = arguments_.timeInfo;
    plan.seconds = arguments_.seconds;
    plan.recover = arguments_.recover;
    return plan;
  }

  int stream() {
    std::string error;
    // Comes before createBuffers, so a failure here is reported as the probe's own and not as a
    // refusal by the driver.
    if (!engine_.prepare(plan(), &error)) {
      complain("asioprobe: %s\n", error.c_str());
      return kExitSystem;
    }
    ASIOError created = engine_.createBuffers();
    if (created != ASE_OK) {
      // Replaces the general text of the first placeholder with the driver's answer. Its result is
      // ignored: the run already fails, and the exit code should tell of the driver.
      writeReportPlaceholder("createBuffers answered " + describeAsioError(created));
      return refused("createBuffers for " + std::to_string(settings_.inputs.size()) +
                     " inputs and " + std::to_string(settings_.outputs.size()) + " outputs of " +
                     std::to_string(settings_.bufferFrames) + " frames answered " +
                     describeAsioError(created));
    }
    // Printed after createBuffers because the latencies in it depend on the buffers, and before
    // start so that the settings are on screen while the stream runs.
    printHeader();
    ASIOError started = engine_.start();
    if (started != ASE_OK) {
      // A failed start leaves buffers behind, so the engine is finished here as well; there is no
      // outcome worth reporting.
      engine_.finish();
      writeReportPlaceholder("start answered " + describeAsioError(started) + driverMessage());
      complain("asioprobe: start failed: %s%s\n", describeAsioError(started).c_str(),
               driverMessage().c_str());
      return kExitStartFailed;
    }
    engine_.run();
    // The figures are worked out only from what finish() returns, after the stream has ended, so
    // their cost cannot disturb the callbacks.
    StreamOutcome outcome = engine_.finish();
    return report(outcome);
  }

  std::string driverMessage() const {
    // Cleared first, so a driver that writes nothing yields an empty text and no suffix.
    char message[256] = {};  // drivers write up to 124 characters
    driver()->getErrorMessage(message);
    message[sizeof(message) - 1] = '\0';
    return message[0] ? std::string("; the driver says: ") + message : std::string();
  }

  void printHeader() {
    // Frames over rate, in milliseconds: 512 frames at 48000 Hz are 10.667 ms.
    const double periodMs = settings_.bufferFrames * 1000.0 / settings_.sampleRate;
    row("Stream", "%s: %s, %ld frames (%.3f ms), %zu inputs, %zu outputs",
        driver_.registration().name.c_str(), formatRate(settings_.sampleRate).c_str(),
        settings_.bufferFrames, periodMs, settings_.inputs.size(), settings_.outputs.size());
    long inputLatency = 0, outputLatency = 0;
    ASIOError error = driver()->getLatencies(&inputLatency, &outputLatency);
    // Kept apart from the values, because a latency of 0 can be a real answer. A failure here
    // costs only the latency check; the stream goes on.
    settings_.latenciesKnown = error == ASE_OK;
    settings_.inputLatency = inputLatency;
    settings_.outputLatency = outputLatency;
    if (error == ASE_OK) {
      row("Latencies", "input %ld, output %ld frames", inputLatency, outputLatency);
    } else {
      row("Latencies", "getLatencies failed: %s", describeAsioError(error).c_str());
    }
    if (!engine_.tones().empty()) {
      row("Test tone", "%zu outputs, %u Hz and up in 100 Hz steps, -6 dBFS, from frame %llu",
          engine_.tones().size(), engine_.tones()[0].frequency,
          static_cast<unsigned long long>(engine_.leadInFrames()));
    }
  }

  // Prints the figures and settles the exit code. The way the stream ended comes first, then
  // silence, irregular halves and a missing loopback; each applies only while the result is still
  // kExitOk, so the gravest cause is the one returned.
  int report(const StreamOutcome& outcome) {
    int result = kExitOk;
    const double periodMs = settings_.bufferFrames * 1000.0 / settings_.sampleRate;
    // Judged by the last recovery alone: an earlier success means little if the final restart
    // brought no switch.
    const bool recovered = !outcome.recoveries.empty() && outcome.recoveries.back().succeeded &&
                           switchesFollowed(outcome, outcome.recoveries.back());
    switch (outcome.end) {
      case StreamEnd::Completed:
        if (recovered) {
          row("Ended", "after %.2f s, as asked, having recovered from %zu reset requests",
              outcome.elapsedSeconds, outcome.recoveries.size());
        } else {
          row("Ended", "after %.2f s, as asked", outcome.elapsedSeconds);
        }
        break;
      case StreamEnd::ResetRequested:
        if (outcome.recoveries.empty()) {
          row("Ended", "after %.2f s: the driver asked for a reset", outcome.elapsedSeconds);
        } else {
          row("Ended", "after %.2f s: the driver asked for a reset and the recovery failed (%s)",
              outcome.elapsedSeconds, outcome.recoveries.back().failure.c_str());
        }
        result = kExitStreamInterrupted;
        break;
      case StreamEnd::NoSwitch:
        row("Ended", "after %.2f s: no buffer switch arrived", outcome.elapsedSeconds);
        result = kExitStreamInterrupted;
        break;
      case StreamEnd::Stalled:
        row("Ended", "after %.2f s: no buffer switch for %.2f s", outcome.elapsedSeconds,
            outcome.longestSilenceSeconds);
        result = kExitStreamInterrupted;
        break;
      case StreamEnd::Interrupted:
        row("Ended", "after %.2f s: interrupted (Ctrl-C, Ctrl-Break or the console closing)",
            outcome.elapsedSeconds);
        result = kExitInterrupted;
        break;
      case StreamEnd::WaitFailed:
        row("Ended", "after %.2f s: the probe's wait failed (error %lu)", outcome.elapsedSeconds,
            static_cast<unsigned long>(outcome.waitError));
        result = kExitSystem;
        break;
    }

    // What an even stream would have delivered: 10 s at 10.667 ms a period make 937.5 switches. It
    // is shown for comparison and does not affect the result.
    double nominalSwitches = outcome.elapsedSeconds * 1000.0 / periodMs;
    row("Buffer switches",
        "%zu (nominal %.1f in %.2f s), %ld bufferSwitchTimeInfo, %ld bufferSwitch",
        outcome.switches, nominalSwitches, outcome.elapsedSeconds, outcome.timeInfoSwitches,
        outcome.plainSwitches);
    // The engine may have counted more switches than it recorded. Everything computed from the
    // records then covers the beginning of the stream only, and the reader is told so.
    if (outcome.records.size() < outcome.switches) {
      row("", "the figures below cover the first %zu switches", outcome.records.size());
    }

    std::vector<double> periods =
        callbackPeriodsMs(outcome.records.data(), outcome.records.size(), outcome.ticksPerSecond);
    Summary period = summarize(periods);
    if (period.count > 0) {
      row("Callback period",
          "mean %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms (nominal %.3f ms)", period.mean,
          period.median, period.p99, period.max, periodMs);
    } else {
      row("Callback period", "too few switches to tell (nominal %.3f ms)", periodMs);
    }

    HalfSequence halves =
        checkHalfSequence(outcome.records.data(), outcome.records.size(), settings_.bufferFrames);
    // Must run before the verdict below, which reads the repeated and lost halves it adds up.
    reportSwitchEvents(outcome, halves);
    const bool silent = reportSilence(outcome, periodMs);
    row("Reset requests", "%ld", outcome.resetRequests);
    reportRecoveries(outcome);
    reportDriverMessages(outcome);
    if (outcome.stopResult != ASE_OK) {
      row("Stop", "answered %s", describeAsioError(outcome.stopResult).c_str());
    }
    // Halves the driver's own timeline shows lost make the stream irregular; those found by the
    // time alone are reported, since a busy machine's late callbacks look the same.
    bool irregular = repeatedHalves_ > 0 || halves.outOfOrder > 0 ||
                     halves.irregularPositions > 0 || outcome.lateSwitches > 0 ||
                     lostByPosition_ > 0;
    // A device that stayed silent is the run's failure: the halves lost beside it are its
    // symptoms.
    if (result == kExitOk && silent) result = kExitSilent;
    if (result == kExitOk && irregular) result = kExitStreamIrregular;

    // Comes before the latency check, which needs the round trip that this call stores.
    bool allCarryTone = reportRoundTrip(outcome);
    reportLatencyCheck();
    if (result == kExitOk && arguments_.expectLoopback && !allCarryTone) result = kExitNoLoopback;
    // Printed before the report is written, so that the row is part of the report as well.
    row("Result", "%s", resultText(result));
    // A report that cannot be written leaves the stream's own code, when it has one.
    if (!arguments_.reportPath.empty() && !writeReport(outcome, periods, result) &&
        result == kExitOk) {
      result = kExitSystem;
    }
    return result;
  }

  // The halves: how many switches followed in order, and the lost, repeated and late halves,
  // counted once (findSwitchEvents) for this row, the gap list, the report's events and its
  // timeline; then every gap of lost halves with its time.
  void reportSwitchEvents(const StreamOutcome& outcome, const HalfSequence& halves) {
    // The nominal period in counter ticks: at 10,000,000 ticks per second, 512 frames at 48000 Hz
    // last about 106,667.
    const double periodTicks =
        static_cast<double>(outcome.ticksPerSecond) * settings_.bufferFrames / settings_.sampleRate;
    std::vector<SwitchEvent> found = findSwitchEvents(
        outcome.records.data(), outcome.records.size(), settings_.bufferFrames, periodTicks);
    size_t gaps = 0, late = 0, repeated = 0, gapsListed = 0;
    // The first pass only counts, because the summary rows must stand above the list of gaps that
    // the second pass prints.
    for (const SwitchEvent& event : found) {
      // The comparison adds 1 or 0. This counts gaps, while lostHalves_ adds up their sizes: gaps
      // of 1 and 3 halves are 2 gaps and 4 halves.
      gaps += event.kind == HalfEvent::Lost;
      late += event.kind == HalfEvent::Late;
      repeated += event.kind == HalfEvent::Repeated;
      repeatedHalves_ += event.kind == HalfEvent::Repeated;
      if (event.kind == HalfEvent::Lost) lostHalves_ += event.halves;
      if (event.kind == HalfEvent::Lost && !event.fromTime) lostByPosition_ += event.halves;
    }
    row("Halves",
        "%zu of %zu in order; %ld lost, %zu repeated, %zu late, %zu out of order, %zu "
        "irregular positions",
        halves.inOrder, halves.switches, lostHalves_, repeated, late, halves.outOfOrder,
        halves.irregularPositions);
    if (halves.withoutPosition > 0) {
      row("", "%zu switches came without a sample position", halves.withoutPosition);
    }
    row("Lost halves", "%ld in %zu gaps, %ld of them shown by the sample positions", lostHalves_,
        gaps, lostByPosition_);
    for (const SwitchEvent& event : found) {
      double at = secondsOf(outcome, outcome.records[event.index].ticks);
      const char* kind = event.kind == HalfEvent::Lost       ? "missed"
                         : event.kind == HalfEvent::Repeated ? "repeated"
                                                             : "late";
      // Every event goes on the timeline, including the repeated and late ones that get no line of
      // their own.
      events_.push_back({at, kind, event.halves});
      if (event.kind != HalfEvent::Lost) continue;
      // Every gap on the console; the report's table keeps the first ones, its timeline all.
      std::string line =
          formatText("gap at %.3f s: %ld %s lost%s", at, event.halves,
                     event.halves == 1 ? "half" : "halves", event.fromTime ? " (by the time)" : "");
      // The first 20 gaps go through row() and so into the report; later ones are only printed,
      // which keeps the report's table short for a badly broken stream.
      if (++gapsListed <= kGapRowsInReport) {
        row("", "%s", line.c_str());
      } else {
        sayRow("", "%s", line.c_str());
      }
    }
    // Added to the report's rows alone, since the console has shown every gap. With 25 gaps it
    // says 5 more.
    if (gapsListed > kGapRowsInReport) {
      rows_.emplace_back("", "... and " + std::to_string(gapsListed - kGapRowsInReport) +
                                 " more gaps, all marked on the timeline");
    }
    if (late > 0) {
      row("Late halves", "%zu came more than 1.5 periods after the one before, none lost", late);
    }
    for (const ResetRequest& reset : outcome.resets) {
      events_.push_back({secondsOf(outcome, reset.ticks), "reset", 1});
    }
  }

  // The time without switches while the stream ran; true when the device delivered nothing or
  // was silent for more than the allowed share of the run.
  bool reportSilence(const StreamOutcome& outcome, double periodMs) {
    const double perSecond = static_cast<double>(outcome.ticksPerSecond);
    // Small buffers need the floor: 64 frames at 48000 Hz give 4 periods of 5.3 ms in all, so 50
    // ms applies. With 1024 frames the limit is 85.3 ms.
    const double spanMs = std::max(kSilentSpanPeriods * periodMs, kSilentSpanMinMs);
    // The end is derived from the elapsed time, to put it on the same tick scale as the records.
    const int64_t endTicks =
        outcome.startTicks + static_cast<int64_t>(outcome.elapsedSeconds * perSecond);
    Silence silence =
        findSilence(outcome.records.data(), outcome.records.size(), outcome.startTicks, endTicks,
                    static_cast<int64_t>(spanMs * perSecond / 1000.0));
    const double seconds = static_cast<double>(silence.ticks) / perSecond;
    const double share = outcome.elapsedSeconds > 0.0 ? seconds / outcome.elapsedSeconds : 0.0;
    // Tested before the spans: a run shorter than the limit has no silent span, yet without a
    // switch it was silent all the same.
    if (outcome.switches == 0) {
      row("Silence", "the device delivered no buffer half in %.2f s", outcome.elapsedSeconds);
      return true;
    }
    if (silence.spans == 0) {
      row("Silence", "none (no wait for a switch longer than %.1f ms)", spanMs);
      return false;
    }
    row("Silence", "silent %.1f s in %zu %s (%.0f%% of the run; waits longer than %.1f ms)",
        seconds, silence.spans, silence.spans == 1 ? "span" : "spans", share * 100.0, spanMs);
    // Exactly a tenth still passes. In a run of 10 s, 1.2 s of silence is 12% and fails it.
    return share > kSilentShareLimit;
  }

  // Measured from the start of the whole stream, also for switches after a recovery, so all events
  // share one time axis.
  static double secondsOf(const StreamOutcome& outcome, int64_t ticks) {
    return static_cast<double>(ticks - outcome.startTicks) /
           static_cast<double>(outcome.ticksPerSecond);
  }

  // With --recover: how long each restart took, and when its first half came.
  void reportRecoveries(const StreamOutcome& outcome) {
    if (!arguments_.recover || outcome.recoveries.empty()) return;
    size_t succeeded = 0;
    double longest = 0.0;
    for (const Recovery& recovery : outcome.recoveries) {
      // A restart that went through but brought no switch counts as a failure, and its duration is
      // left out of the longest.
      if (!recovery.succeeded || !switchesFollowed(outcome, recovery)) continue;
      ++succeeded;
      longest = std::max(longest, recovery.restartMs);
      // The first record of the recovery's segment is when sound came back, and that moment is
      // marked on the timeline.
      for (const SwitchRecord& record : outcome.records) {
        if (record.segment != recovery.segment) continue;
        events_.push_back({secondsOf(outcome, record.ticks), "recovered", 1});
        break;
      }
    }
    // Has its own row because there is no restart time to give when none succeeded.
    if (succeeded == 0) {
      row("Recoveries", "0 of %zu reset requests: no buffer switch followed a restart",
          outcome.recoveries.size());
      return;
    }
    row("Recoveries", "%zu of %zu reset requests; stop to start again took at most %.3f ms",
        succeeded, outcome.recoveries.size(), longest);
  }

  // The latencies the driver reports beside the round trip the tone measured.
  void reportLatencyCheck() {
    if (!settings_.latenciesKnown) return;
    long reported = settings_.inputLatency + settings_.outputLatency;
    // Empty when no input carried the tone. It is an optional because 0 samples would be a valid
    // measurement.
    if (!roundTripFrames_) {
      row("Latency check", "reported input + output %ld samples; no round trip measured", reported);
      return;
    }
    // Positive when the real way is longer than the driver says: 1120 measured against 1088
    // reported is +32 samples, or +0.667 ms at 48000 Hz.
    long long difference = *roundTripFrames_ - reported;
    row("Latency check",
        "reported input + output %ld samples, measured round trip %lld, measured - reported "
        "%+lld samples (%+.3f ms)",
        reported, *roundTripFrames_, difference, difference * 1000.0 / settings_.sampleRate);
  }

  bool writeReport(const StreamOutcome& outcome, const std::vector<double>& periods, int result) {
    StreamReport page;
    page.driverName = driver_.registration().name;
    char name[128] = {};  // drivers write up to 32 characters
    driver()->getDriverName(name);
    name[sizeof(name) - 1] = '\0';
    // Rows appear in this order, and the empty label makes the local time a second line under
    // "Started". The driver is asked for its name and version here, so it must still be loaded.
    page.identity = {
        {"Started", provenance_.startedUtc},
        {"", provenance_.startedLocal},
        {"Machine", provenance_.machine},
        {"Windows", provenance_.windows},
        {"Driver", driver_.registration().name},
        {"Its name for itself", name},
        {"Driver version", std::to_string(driver()->getDriverVersion())},
        {"DLL", driver_.registration().dllPath},
        {"File version", fileVersionText(driver_.registration().dllPath)},
        {"Probe", std::string(kProbeBits) + ", version " + provenance_.probeVersion},
        {"Probe path", provenance_.probePath},
        {"Command", provenance_.commandLine},
    };
    if (provenance_.simulationSet) {
      // The quotes make an empty value, or one with spaces at its ends, visible.
      page.identity.emplace_back("QUORVEX_SIM", "\"" + provenance_.simulation + "\"");
    }
    page.rows = rows_;
    page.periods.periodsMs = periods;
    // Has the same length and order as the periods, since both lists come from the same records.
    page.periods.seconds = periodEndsSeconds(outcome.records.data(), outcome.records.size(),
                                             outcome.ticksPerSecond, outcome.startTicks);
    page.periods.nominalMs = settings_.bufferFrames * 1000.0 / settings_.sampleRate;
    page.periods.durationSeconds = outcome.elapsedSeconds;
    page.events = events_;
    // Events were gathered by kind, with the resets and recoveries after all the halves; the
    // timeline wants them by time.
    std::sort(
        page.events.begin(), page.events.end(),
        [](const figures::Event& a, const figures::Event& b) { return a.seconds < b.seconds; });
    page.tones = toneRows_;
    page.sampleRate = settings_.sampleRate;
    page.latenciesKnown = settings_.latenciesKnown;
    page.inputLatency = settings_.inputLatency;
    page.outputLatency = settings_.outputLatency;
    page.result = resultText(result);
    page.exitCode = result;
    std::string error;
    // Overwrites the placeholder that run() left at the same path.
    if (!writeTextFile(arguments_.reportPath, streamReportPage(page), &error)) {
      complain("asioprobe: %s\n", error.c_str());
      return false;
    }
    say("Report written to %s\n", arguments_.reportPath.c_str());
    return true;
  }

  // A page that says the run made no figures, and why; true when there is no report to write.
  bool writeReportPlaceholder(const std::string& why) {
    if (arguments_.reportPath.empty()) return true;
    std::string escaped;
    // The reason can contain a driver's own words, so the characters that HTML would read as
    // markup are replaced. Going character by character keeps the ampersands of the replacements
    // from being escaped again.
    for (char c : why) {
      if (c == '<') {
        escaped += "&lt;";
      } else if (c == '>') {
        escaped += "&gt;";
      } else if (c == '&') {
        escaped += "&amp;";
      } else {
        escaped += c;
      }
    }
    const std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>asioprobe: no figures</title>"
        "</head><body><h1>asioprobe stream: no figures</h1><p>This run of asioprobe wrote no "
        "figures: " +
        escaped + ".</p></body></html>\n";
    std::string error;
    if (!writeTextFile(arguments_.reportPath, page, &error)) {
      complain("asioprobe: %s\n", error.c_str());
      return false;
    }
    // True means the run may go on. Only the first call, in run(), acts on a false.
    return true;
  }

  void reportDriverMessages(const StreamOutcome& outcome) {
    std::string notes;
    // Adds a kind only if it occurred, with a comma before all but the first; with nothing to
    // tell, the row is left out.
    auto note = [&notes](long count, const char* what) {
      if (count == 0) return;
      if (!notes.empty()) notes += ", ";
      notes += std::to_string(count) + " " + what;
    };
    note(outcome.resyncRequests, "resync requests");
    note(outcome.latencyChanges, "latency changes");
    note(outcome.bufferSizeChanges, "buffer size change requests");
    note(outcome.sampleRateChanges, "sample rate changes");
    note(outcome.lateSwitches, "buffer switches after stop");
    if (!notes.empty()) row("Driver messages", "%s", notes.c_str());
  }

  // One line per input: whose tone it carries and after how many samples. True when every
  // input carries one (and there is at least one input).
  bool reportRoundTrip(const StreamOutcome& outcome) {
    // Returns false, so a run that expects a loopback fails when one of the two directions is
    // missing.
    if (settings_.inputs.empty() || settings_.outputs.empty()) {
      row("Round trip", "needs inputs and outputs");
      return false;
    }
    std::vector<ToneMatch> matches;
    for (const std::vector<int32_t>& capture : outcome.captures) {
      // Each input is searched for the tones of all outputs, so crossed cables show up as a match
      // with another output. The result keeps the index of its capture.
      matches.push_back(findTone(capture.data(), outcome.capturedFrames, engine_.tones(),
                                 engine_.leadInFrames()));
    }
    size_t found = 0, exact = 0;
    // Starting from the extremes, the first match sets both bounds. They are read only if
    // something was found.
    int64_t lowest = INT64_MAX, highest = INT64_MIN;
    for (const ToneMatch& match : matches) {
      if (!match.found) continue;
      ++found;
      if (match.bitExact()) ++exact;
      lowest = std::min(lowest, match.offsetFrames);
      highest = std::max(highest, match.offsetFrames);
    }
    // When inputs differ, the shortest way is the one held against the reported latencies.
    if (found > 0) roundTripFrames_ = lowest;
    if (found == 0) {
      row("Round trip", "no input carries the test tone (in the first %zu frames)",
          outcome.capturedFrames);
    } else if (lowest == highest) {
      row("Round trip",
          "%zu of %zu inputs carry the tone, %zu bit-exact; %lld samples (%.2f buffers, %.3f ms)",
          found, matches.size(), exact, static_cast<long long>(lowest),
          static_cast<double>(lowest) / settings_.bufferFrames,
          lowest * 1000.0 / settings_.sampleRate);
    } else {
      row("Round trip", "%zu of %zu inputs carry the tone, %zu bit-exact; %lld to %lld samples",
          found, matches.size(), exact, static_cast<long long>(lowest),
          static_cast<long long>(highest));
    }
    for (size_t i = 0; i < matches.size(); ++i) {
      const UsedChannel& input = settings_.inputs[i];
      const ToneMatch& match = matches[i];
      ToneRow tone;
      tone.input = input.number;
      tone.inputName = input.name;
      if (!match.found) {
        // Printed with say() and not row(): the report has its own table for the inputs, filled
        // from toneRows_, and would otherwise list them twice.
        say("  in %3ld %-20s  no tone\n", input.number, input.name.c_str());
        toneRows_.push_back(tone);
        continue;
      }
      // The source is a place in the list of outputs in use, not the driver's channel number.
      const UsedChannel& output = settings_.outputs[match.source];
      char quality[64];
      if (match.bitExact()) {
        snprintf(quality, sizeof(quality), "bit-exact");
      } else {
        // Tells how far a found tone is from a perfect copy, which a resampler or a volume control
        // on the way would alter.
        snprintf(quality, sizeof(quality), "correlation %.3f, %zu samples differ",
                 match.correlation, match.mismatches);
      }
      say("  in %3ld %-20s  <- out %3ld %-20s  %lld samples  %s\n", input.number,
          input.name.c_str(), output.number, output.name.c_str(),
          static_cast<long long>(match.offsetFrames), quality);
      tone.found = true;
      tone.output = output.number;
      tone.outputName = output.name;
      tone.offsetFrames = match.offsetFrames;
      tone.quality = quality;
      toneRows_.push_back(tone);
    }
    return found == matches.size();
  }

  // Covers the codes that report() can settle on; the default stands for kExitSystem, after a
  // failed wait. Failures of the setup leave before this and print their own text.
  static const char* resultText(int result) {
    switch (result) {
      case kExitOk:
        return "ok";
      case kExitStreamInterrupted:
        return "the stream was interrupted";
      case kExitStreamIrregular:
        return "halves were lost, repeated or out of order";
      case kExitNoLoopback:
        return "an input did not carry the test tone back";
      case kExitSilent:
        return "the device was silent";
      case kExitInterrupted:
        return "interrupted: the figures cover the stream until then";
      default:
        return "the probe failed";
    }
  }

  const ProbeArguments& arguments_;
  RunProvenance provenance_;  // when, where and how the run was made
  // Destroyed in reverse: the engine stops the driver, the driver is released, COM goes.
  ComApartment com_;
  LoadedDriver driver_;
  StreamEngine engine_;
  StreamSettings settings_;
  std::vector<std::pair<std::string, std::string>> rows_;  // the rows printed, for the report
  std::vector<figures::Event> events_;        // what happened when, for the report's timeline
  std::vector<ToneRow> toneRows_;             // the round trip per input
  long lostHalves_ = 0;                       // halves lost in gaps
  long lostByPosition_ = 0;                   // of those, the ones the positions show
  size_t repeatedHalves_ = 0;                 // switches whose position did not move on
  std::optional<long long> roundTripFrames_;  // the least round trip of the tone, if found
};

}  // namespace

int runStreamCommand(const ProbeArguments& arguments) {
  // The command is a temporary, so its destructors have stopped the engine and released the driver
  // and COM by the end of this line. Only then is the interruption declared handled; a named
  // object would live on past that call.
  const int result = StreamCommand(arguments).run();
  interruptionHandled();
  return result;
}
