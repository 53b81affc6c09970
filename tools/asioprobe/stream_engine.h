// The host's side of a stream: the buffers it asks for, the callbacks the driver calls, and the
// loop that waits while the stream runs.
//
// The callbacks are plain C functions and the driver gives them no context, so the state they
// touch is one process-wide record, prepared in full before createBuffers: the buffer table,
// the switch records, the capture of the inputs and the tone tables. On the audio path they
// only read the clock, copy samples and write into that preallocated memory: they allocate
// nothing, take no lock and make no system call besides the clock read.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/asio.h"
#include "statistics.h"
#include "tone.h"

struct StreamPlan {
  IASIO* driver = nullptr;
  long bufferFrames = 0;
  double sampleRate = 0.0;  // what the driver runs at; the nominal period follows from it
  std::vector<long> inputChannels;
  std::vector<long> outputChannels;
  bool answerTimeInfo = true;
  double seconds = 0.0;
  // On a reset request: stop, disposeBuffers, createBuffers and start again, as a host does,
  // and stream on; otherwise the request ends the stream.
  bool recover = false;
};

// A reset request as the callback saw it.
struct ResetRequest {
  int64_t ticks = 0;          // when it came
  int64_t lastHalfTicks = 0;  // the last buffer switch before it; 0 when none had come
};

// What the probe did about one reset request with --recover.
struct Recovery {
  size_t request = 0;  // which reset request, from 0
  bool succeeded = false;
  std::string failure;     // what refused, when it did not succeed
  double restartMs = 0.0;  // from the request to the return of start
  unsigned segment = 0;    // the records' segment of the restarted stream
  unsigned attempts = 1;   // tries so far: a failed one is retried while the run has time
};

enum class StreamEnd {
  Completed,       // ran for the time asked
  ResetRequested,  // the driver asked for a reset
  NoSwitch,        // no buffer switch ever arrived
  Stalled,         // buffer switches stopped arriving
  WaitFailed,      // the probe's own wait failed
  Interrupted,     // Ctrl-C, Ctrl-Break or the console closing
};

struct StreamOutcome {
  StreamEnd end = StreamEnd::Completed;
  double elapsedSeconds = 0.0;
  double longestSilenceSeconds = 0.0;  // at a stall: how long no switch had arrived
  DWORD waitError = 0;                 // at WaitFailed: why
  size_t switches = 0;
  std::vector<SwitchRecord> records;  // the first switches, up to the prepared capacity
  int64_t ticksPerSecond = 0;
  long plainSwitches = 0;     // bufferSwitch calls
  long timeInfoSwitches = 0;  // bufferSwitchTimeInfo calls
  long lateSwitches = 0;      // callbacks after stop had returned (ignored)
  long resetRequests = 0;
  std::vector<ResetRequest> resets;  // the first of them, up to the prepared capacity
  std::vector<Recovery> recoveries;  // with --recover, one per request handled
  int64_t startTicks = 0;            // when run began, just after start returned
  long resyncRequests = 0;
  long latencyChanges = 0;
  long bufferSizeChanges = 0;
  long sampleRateChanges = 0;
  ASIOError stopResult = ASE_OK;
  ASIOError disposeResult = ASE_OK;
  // What each input received from the start of the stream, for the tone analysis.
  std::vector<std::vector<int32_t>> captures;
  size_t capturedFrames = 0;
};

class StreamEngine {
 public:
  StreamEngine() = default;
  ~StreamEngine();
  StreamEngine(const StreamEngine&) = delete;
  StreamEngine& operator=(const StreamEngine&) = delete;

  // Allocates everything the callbacks will touch. False (with the reason) when memory or an
  // event cannot be had.
  bool prepare(const StreamPlan& plan, std::string* error);

  // createBuffers with the probe's callbacks. On ASE_OK every buffer address is checked; a null
  // one gives ASE_NoMemory (and the buffers are disposed again).
  ASIOError createBuffers();
  ASIOError start();

  // Waits while the stream runs, pumping the thread's window messages, and reports progress
  // and each reset request as it comes (with --recover recovering from it).
  void run();

  // stop, then disposeBuffers; collects what the stream left.
  StreamOutcome finish();

  // The test tone: what each output plays.
  const std::vector<ChannelTone>& tones() const { return tones_; }
  uint64_t leadInFrames() const { return leadInFrames_; }

 private:
  void reportProgress(double elapsed, bool final);
  // Prints the reset requests that came since the last call.
  void reportResetRequests();
  // Stop, disposeBuffers, createBuffers, start: false when the driver refused one of them.
  // `attempt` counts from 1; a retry replaces the request's entry in recoveries_.
  bool recover(size_t request, unsigned attempt);

  StreamPlan plan_;
  std::vector<ASIOBufferInfo> bufferInfos_;
  std::vector<SwitchRecord> records_;
  std::vector<std::vector<int32_t>> captures_;
  std::vector<int32_t*> captureStarts_;
  std::vector<ChannelTone> tones_;
  uint64_t leadInFrames_ = 0;
  size_t captureFrames_ = 0;
  bool buffersCreated_ = false;
  bool started_ = false;
  StreamEnd end_ = StreamEnd::Completed;
  double elapsed_ = 0.0;
  double silence_ = 0.0;
  DWORD waitError_ = 0;
  bool progressOnConsole_ = false;
  double nextProgress_ = 0.0;
  std::vector<ResetRequest> resets_;  // the reset requests' log, filled by the callback
  size_t resetsReported_ = 0;         // printed so far
  std::vector<Recovery> recoveries_;
  int64_t startTicks_ = 0;
  int64_t restartTicks_ = 0;  // the last recovery's start, for the stall watch
  // A recovery that failed is tried again after a back-off, until it succeeds or time is over.
  bool retrying_ = false;
  size_t retryRequest_ = 0;
  unsigned retryAttempts_ = 0;
  double nextRetry_ = 0.0;  // seconds into the run
};
