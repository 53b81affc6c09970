// One thread of the randomized host: each step calls one IASIO operation, chosen at random with
// random arguments (valid ones, boundaries, null pointers, values out of range), and checks what
// it can check whatever the other thread, the device and the panel are doing meanwhile:
// - the result is one the operation may give (allowed_results.h), and exactly the one that the
//   arguments alone decide where they decide it (a null pointer, a channel outside 0..127, a
//   buffer size outside 1..2048, future's selector table, setClockSource's index, the
//   clear-cut sample rates);
// - an output is written as the result says: the host's records hold a marker until the call
//   succeeds, and hold the constant answers (buffer size limits, the clock source, the driver's
//   name) when it does; created buffers follow the shared-memory layout when no other
//   createBuffers overlapped.
// When the driver asks for a reset, one host thread restarts the stream as a host would: stop,
// disposeBuffers, createBuffers, start (or disposeBuffers while the stream runs, without the
// stop); some hosts restart inside the reset request itself, on the driver's thread. A host also
// probes the device with a second driver object while the first streams (a device list, a
// settings page): init, queries, release, after which the first object's stream goes on. Each
// thread alternates between calm phases, in which it only queries, probes and pauses as a host
// does while it streams, and chaotic ones.
#pragma once

#include <cstdint>
#include <string>

#include "common/asio.h"
#include "soak/allowed_results.h"
#include "soak/run_guard.h"
#include "soak/seeded_random.h"
#include "soak/stream_monitor.h"
#include "soak/violation_log.h"

class RandomHost {
 public:
  RandomHost(IASIO* driver, int slot, uint32_t seed, ViolationLog& log, RunGuard& guard);

  // One random operation with its checks, or the restart a reset request asked for; on a thread
  // marked with a StreamMonitor::HostThreadScope.
  void step();

  uint64_t operations() const { return operations_; }

  // Inside a reset request, on the driver's thread (the audio thread after a hardware stop, the
  // pipe thread after a panel's connection): restarts the stream there, as some hosts do, or
  // leaves the restart to the host threads; true when it restarted.
  bool answerResetInside();

  // Buffers and a start, for the end of an episode; true when the stream runs.
  bool streamForTheEnd();

 private:
  static constexpr int kRecordCapacity = 272;  // room for every count the host passes

  // Runs one call under the hang guard and counts it.
  template <typename Body>
  long run(Operation operation, Body body);
  void expectAllowed(Operation operation, const char* arguments, long result);
  void expectExactly(Operation operation, const char* arguments, long result, long expected);
  void expectThat(bool holds, Operation operation, const char* arguments, const char* what);

  void queryInterface();
  void addRefRelease();
  void init();
  void getDriverName();
  void getDriverVersion();
  void getErrorMessage();
  void start();
  void stop();
  void getChannels();
  void getLatencies();
  void getBufferSize();
  void canSampleRate();
  void getSampleRate();
  void setSampleRate();
  void getClockSources();
  void setClockSource();
  void getSamplePosition();
  void getChannelInfo();
  void createBuffers();
  void createValidBuffers();
  void disposeBuffers();
  void controlPanel();
  void future();
  void outputReady();
  void idle();
  void probeSecondObject();
  void restartAfterReset();

  // createBuffers with the records already in records_[0..count).
  void callCreateBuffers(long count,
                         long bufferSize,
                         bool nullRecords,
                         bool nullCallbacks,
                         bool answerTimeInfo);
  void checkLayout(long count, long bufferSize);

  template <typename T>
  T* maybeNull(T* pointer, uint32_t nullPerMille = 40) {
    return random_.perMille(nullPerMille) ? nullptr : pointer;
  }
  double pickRate();

  IASIO* const driver_;
  const int slot_;
  SeededRandom random_;
  ViolationLog& log_;
  RunGuard& guard_;
  StreamMonitor& monitor_;
  uint64_t operations_ = 0;
  // A thread alternates between calm phases (queries and pauses, as a host while it streams)
  // and chaotic ones (every operation); both threads calm lets the stream's switches be checked
  // in sequence.
  bool calm_ = false;
  int phaseStepsLeft_ = 0;
  // This thread's own start succeeded and it has not stopped since. Such a thread mostly picks
  // another call than start: a host that streams restarts seldom.
  bool believesStreaming_ = false;
  ASIOBufferInfo records_[kRecordCapacity];
};
