// The benchmark's measurements, one routine per group of figures. Each adds its figures to the
// report under the section it belongs to, with the targets the figures are held against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/streaming_runs.h"

namespace bench {

struct BenchSettings {
  bool quick = false;       // a smoke run: few rounds, few samples, a short long run
  int longRunSeconds = 60;  // the long run at the smallest buffer
  uint32_t sampleRate = 48000;
};

// Table sections, in the order shown.
inline constexpr const char* kSwitchSection = "1. buffer switch: hardware signal -> host callback";
inline constexpr const char* kAudioPathSection = "2. audio path: its own cost while streaming";
inline constexpr const char* kControlSection = "3. control latencies";
inline constexpr const char* kScaleSection = "4. scale";
inline constexpr const char* kGrowthSection = "5. how cost grows";

// (1) switch overhead beside the bare loop, (2) the time from the audio thread's wait to the
// callback, and (5) the overhead rows at other buffer sizes and channel counts. Allocations and
// traces of every driver block go to activity.
void measureSwitchPath(Report& report, const BenchSettings& settings, ActivityTally& activity);

// (4) the long run at 32 frames, with its own allocations and traces added to activity.
void measureLongRun(Report& report, const BenchSettings& settings, ActivityTally& activity);

// (2) the allocation and trace totals gathered by the streaming measurements; `allocators` are
// the ones the counter observes.
void reportActivity(Report& report,
                    const ActivityTally& activity,
                    const std::vector<std::string>& allocators);

// (3) start, stop, controlPanel, release, hardware stop to reset request.
void measureControlLatencies(Report& report, const BenchSettings& settings);

// (4) createBuffers at the largest layout, and (5) createBuffers at other sizes.
void measureCreateBuffers(Report& report, const BenchSettings& settings);

// Progress on standard error, so standard output carries the table only.
void progress(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace bench
