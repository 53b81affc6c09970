/*
 * Asks an initialised driver about its identity, channels, buffer sizes, rate, latencies and
 * clocks, and prints the answers as one table. Each query method adds finished lines to a shared
 * list instead of printing, and the list is written out after the last query. A query that fails
 * leaves a row with the error and sets a shared flag, and the remaining queries still run; the
 * flag decides the exit code at the end. Two results feed later steps: the sample rate turns
 * latencies into milliseconds, and the channel counts set the length of the channel tables.
 */
#include "info_table.h"

#include <string>
#include <vector>

#include "asio_names.h"
#include "console.h"
#include "exit_codes.h"
#include "file_version.h"

namespace {

// Rates to ask about with canSampleRate, which only asks and does not switch the device. They are
// whole numbers, since sampleRates prints them cast to long.
constexpr double kCommonRates[] = {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
// Room in the array given to getClockSources; a driver that answers a larger count is reported as
// a failed query.
constexpr long kClockSourceCapacity = 32;

// Meant for a single print call: neither the collected lines nor the failure flag is ever reset.
class InfoTable {
 public:
  explicit InfoTable(IASIO* driver) : driver_(driver) {}

  // Order matters here: sampleRate comes before latencies because its result is passed on, and the
  // channel tables wait for the counts. When getChannels failed, the tables are left out, since
  // the counts mean nothing then.
  int print(const RegisteredDriver& registration) {
    row("Driver", "%s", registration.name.c_str());
    row("Class id", "%s", registration.classId.c_str());
    row("DLL", "%s", registration.dllPath.c_str());
    row("File version", "%s", fileVersionText(registration.dllPath).c_str());
    identity();
    long inputs = 0, outputs = 0;
    bool haveChannels = channels(&inputs, &outputs);
    bufferSizes();
    double rate = sampleRate();
    latencies(rate);
    clockSources();
    sampleRates();
    if (haveChannels) {
      channelTable(true, inputs);
      channelTable(false, outputs);
    }
    // Printed as a whole once every query is made, so that what the driver itself prints to
    // the standard output (or traces, with --trace) comes before it, not between its rows.
    for (const std::string& line : lines_) say("%s", line.c_str());
    return failed_ ? kExitQueryFailed : kExitOk;
  }

 private:
  // Formats in two steps: the values first, then the result as a %s argument beside the label, so
  // a percent sign in a driver's name or path is not taken as a format. The label is padded to 17
  // characters to line up the values. The attribute counts from 3 because the implicit this is
  // argument 1.
  void row(const char* label, const char* format, ...) QUORVEX_PRINTF_FORMAT(3, 4) {
    va_list args;
    va_start(args, format);
    lines_.push_back(formatText("%-17s %s\n", label, formatTextList(format, args).c_str()));
    va_end(args);
  }

  // Adds no line end, unlike row, so callers put \n into the format themselves.
  void text(const char* format, ...) QUORVEX_PRINTF_FORMAT(2, 3) {
    va_list args;
    va_start(args, format);
    lines_.push_back(formatTextList(format, args));
    va_end(args);
  }

  void failedRow(const char* label, const char* query, ASIOError error) {
    row(label, "%s failed: %s", query, describeAsioError(error).c_str());
    failed_ = true;
  }

  void identity() {
    char name[64] = {};  // drivers write up to 32 characters
    driver_->getDriverName(name);
    // Ends the string even if the driver filled the whole buffer without a terminator; the clock
    // source and channel names below get the same treatment before they are printed.
    name[sizeof(name) - 1] = '\0';
    row("Name", "%s", name);
    row("Version", "%ld", driver_->getDriverVersion());
  }

  bool channels(long* inputs, long* outputs) {
    ASIOError error = driver_->getChannels(inputs, outputs);
    if (error != ASE_OK) {
      failedRow("Channels", "getChannels", error);
      return false;
    }
    row("Channels", "%ld inputs, %ld outputs", *inputs, *outputs);
    return true;
  }

  void bufferSizes() {
    long minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    ASIOError error = driver_->getBufferSize(&minimum, &maximum, &preferred, &granularity);
    if (error != ASE_OK) return failedRow("Buffer size", "getBufferSize", error);
    // A granularity of -1 is ASIO's way of saying that sizes go in powers of 2, not in steps of a
    // fixed number of frames.
    row("Buffer size", "min %ld, max %ld, preferred %ld, granularity %ld%s (frames)", minimum,
        maximum, preferred, granularity, granularity == -1 ? " (powers of 2)" : "");
  }

  double sampleRate() {
    double rate = 0.0;
    ASIOError error = driver_->getSampleRate(&rate);
    if (error != ASE_OK) {
      failedRow("Sample rate", "getSampleRate", error);
      // Zero stands for "rate unknown" and makes latencies leave out the milliseconds.
      return 0.0;
    }
    row("Sample rate", "%.10g Hz", rate);
    return rate;
  }

  void latencies(double rate) {
    long input = 0, output = 0;
    ASIOError error = driver_->getLatencies(&input, &output);
    if (error != ASE_OK) return failedRow("Latencies", "getLatencies", error);
    // Guards the division for an unknown or zero rate. With 480 frames at 48000 Hz the row shows
    // 480 * 1000 / 48000 = 10.000 ms.
    if (rate > 0.0) {
      row("Latencies", "input %ld, output %ld frames (%.3f ms, %.3f ms)", input, output,
          input * 1000.0 / rate, output * 1000.0 / rate);
    } else {
      row("Latencies", "input %ld, output %ld frames", input, output);
    }
  }

  void clockSources() {
    ASIOClockSource sources[kClockSourceCapacity] = {};
    // Goes in as the room in the array and comes back as the number of sources the driver has
    // filled in.
    long count = kClockSourceCapacity;
    ASIOError error = driver_->getClockSources(sources, &count);
    if (error != ASE_OK) return failedRow("Clock sources", "getClockSources", error);
    // Must come before the loop, which would otherwise read past the array for a count above 32.
    if (count < 0 || count > kClockSourceCapacity) {
      row("Clock sources", "getClockSources answered %ld sources, room was for %ld", count,
          kClockSourceCapacity);
      failed_ = true;
      return;
    }
    for (long i = 0; i < count; ++i) {
      ASIOClockSource& source = sources[i];
      source.name[sizeof(source.name) - 1] = '\0';
      // Only the first source carries the label; the rest line up under it with an empty one.
      row(i == 0 ? "Clock sources" : "", "[%ld] %s%s", source.index, source.name,
          source.isCurrentSource ? " (current)" : "");
    }
    if (count == 0) row("Clock sources", "none");
  }

  void sampleRates() {
    std::string rates;
    // Keeps the last unexpected error only, so one explanatory row covers every "?" in the list.
    ASIOError unexpected = ASE_OK;
    for (double rate : kCommonRates) {
      ASIOError error = driver_->canSampleRate(rate);
      if (!rates.empty()) rates += ", ";
      rates += std::to_string(static_cast<long>(rate));
      if (error == ASE_OK) {
        rates += " yes";
      } else if (error == ASE_NoClock) {
        rates += " no";
      } else {
        rates += " ?";
        unexpected = error;
      }
    }
    row("Sample rates", "%s", rates.c_str());
    if (unexpected != ASE_OK) {
      row("", "?: canSampleRate answered %s", describeAsioError(unexpected).c_str());
      failed_ = true;
    }
  }

  void channelTable(bool isInput, long count) {
    text("\n%s (%ld)\n", isInput ? "Inputs" : "Outputs", count);
    // A direction without channels still gets its heading with the count, but no column titles.
    if (count <= 0) return;
    text("  %4s  %-32s  %-12s  %5s  %s\n", "#", "name", "type", "group", "active");
    for (long channel = 0; channel < count; ++channel) {
      ASIOChannelInfo info = {};
      info.channel = channel;
      info.isInput = isInput ? ASIOTrue : ASIOFalse;
      ASIOError error = driver_->getChannelInfo(&info);
      if (error != ASE_OK) {
        text("  %4ld  getChannelInfo failed: %s\n", channel, describeAsioError(error).c_str());
        failed_ = true;
        // One channel that fails takes up its own line and the others are still asked.
        continue;
      }
      info.name[sizeof(info.name) - 1] = '\0';
      text("  %4ld  %-32s  %-12s  %5ld  %s\n", channel, info.name,
           sampleTypeName(info.type).c_str(), info.channelGroup, info.isActive ? "yes" : "no");
    }
  }

  // Borrowed from the LoadedDriver, which must outlive this object; nothing is released here.
  IASIO* driver_;
  std::vector<std::string> lines_;
  bool failed_ = false;
};

}  // namespace

// The driver must have been opened successfully, because its pointer is used without a null check.
int printDriverInfo(const LoadedDriver& driver) {
  return InfoTable(driver.get()).print(driver.registration());
}
