// The host's callbacks, and the rules their arrivals keep.
//
// The host calls bracket every call that can change what the audio thread does (start, stop,
// the first init, createBuffers) with entered/returned marks; the callbacks check, under one
// lock, what they see against those marks:
// - a buffer switch arrives only on a thread of the driver's (never a host thread), only while a
//   stream may run: from the entry of a start that did not answer ASE_NotPresent to the return
//   of the next stop, the first init, or the hardware-stop reset request; while two calls
//   overlap, the window stays open until a stop that no start overlapped;
// - a switch names half 0 or 1 with directProcess ASIOTrue, and no half is delivered more often
//   than the simulated hardware clock signalled it;
// - when no such call entered or returned since the previous switch, and no start since the
//   window last closed found a stream or the hardware running (the events are replaced under an
//   audio thread that may still wait on the old ones, or the clock goes on in its old phase, so
//   what follows has no order to check), a switch names the other half than the previous one
//   (unless a half was lost, signalled while its event still held the one before: each lost
//   half excuses one repeat), its sample position is the previous one plus the buffer size, its
//   time stamp is not earlier, and it comes through bufferSwitchTimeInfo exactly when the host
//   answered kAsioSupportsTimeInfo with 1. The first switch after a start reports one buffer
//   size;
// - kAsioSupportsTimeInfo is asked only inside createBuffers, on its thread; sampleRateDidChange
//   comes only inside setSampleRate, on its thread; kAsioResetRequest never on a host thread,
//   after a hardware stop no more often than the clock signalled one, and in all no more often
//   than hardware stops and panel connections were made; no other selector;
// - after the hardware-stop reset, the audio thread that sent it delivers no further switch,
//   unless the host restarted the stream inside that very call;
// - disposeBuffers ends a running stream as stop does; once it (or a hardware stop) has taken
//   the callbacks, nothing calls them until the next createBuffers: no reset request from the
//   pipe thread, no sampleRateDidChange, and a start answers ASE_NotPresent;
// - a stream that runs undisturbed goes on running across a call that must leave it alone (a
//   second driver object's probe): a switch follows it;
// - after the driver object is released, nothing arrives at all.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "common/asio.h"
#include "common/srw_lock.h"
#include "soak/violation_log.h"

struct StreamFigures {
  uint64_t switches = 0;
  uint64_t timeInfoSwitches = 0;
  uint64_t checkedSequences = 0;  // switches checked for half, position and kind
  uint64_t lostHalves = 0;        // halves the clock signalled while their event was still set
  uint64_t hardwareResets = 0;    // reset requests from an audio thread
  uint64_t otherResets = 0;       // reset requests from the pipe thread (or a silent audio thread)
  uint64_t stallResets = 0;       // reset requests from an audio thread after a stall
  uint64_t sampleRateChanges = 0;
  uint64_t timeInfoQuestions = 0;
};

class StreamMonitor {
 public:
  static StreamMonitor& instance();

  // The host's callback record; it lives as long as the process.
  ASIOCallbacks* callbacks();

  // A new driver object: fresh state, its callbacks go to `log`.
  void beginEpisode(IASIO* driver, ViolationLog* log);
  // The object is gone: any callback from now on is a fault.
  void endEpisode();

  // Marks the calling thread as one of the host's while it lives; the brackets below must be
  // called on such a thread.
  class HostThreadScope {
   public:
    HostThreadScope();
    ~HostThreadScope();
    HostThreadScope(const HostThreadScope&) = delete;
    HostThreadScope& operator=(const HostThreadScope&) = delete;

   private:
    bool registered_ = false;
  };

  struct CallToken {
    uint64_t startEntries;
    uint64_t createEntries;
    int startsInFlight;
    int createsInFlight;
    bool stopsStream;
    bool callbacksAbsent;  // when the call entered
  };

  CallToken startEntered();
  void startReturned(const CallToken& token, long result);
  CallToken stopEntered();
  void stopReturned(const CallToken& token);
  // init stops the stream only until one init has answered ASIOTrue.
  CallToken initEntered();
  void initReturned(const CallToken& token, ASIOBool result);
  // `answerTimeInfo` is what this thread answers kAsioSupportsTimeInfo during the call.
  CallToken createBuffersEntered(bool answerTimeInfo);
  // True when no other createBuffers overlapped this one.
  bool createBuffersReturned(const CallToken& token, long bufferSize, long result);
  void setSampleRateEntered();
  void setSampleRateReturned();
  // disposeBuffers stops a running stream, and withdraws the callbacks.
  CallToken disposeBuffersEntered();
  void disposeBuffersReturned(const CallToken& token);

  // Where a reset request came from.
  enum class ResetSource { hardwareStop, panel };
  // Runs inside each reset request, on the driver's thread, outside the monitor's lock: true when
  // it answered the request there (restarted the stream, or released the driver), false to leave
  // the restart to the host threads. Null: the host threads restart.
  using ResetResponder = std::function<bool(ResetSource)>;
  void setResetResponder(ResetResponder responder);

  // How far the stream had come: taken before and after a call that must leave it alone.
  struct Progress {
    bool streaming;  // a switch arrived lately and no call that changes the stream is running
    uint64_t epoch;
    uint64_t switches;
    uint64_t resets;
    long hardwareStops;
  };
  Progress progress() const;
  // A fault named after `call` when the stream ran undisturbed at `before` and nothing that
  // changes it has happened since, yet no switch follows `after` within the time limit.
  void expectStreamGoesOn(const Progress& before, const Progress& after, const char* call);
  uint64_t switchCount() const;

  // Counted before the connection is made, so a reset can never be seen before its cause.
  void panelConnectionMade();

  // True once for each reset request since the last call: the host's cue to restart.
  bool takeResetRequest();

  StreamFigures figures() const;

 private:
  StreamMonitor() = default;

  static void onBufferSwitch(long half, ASIOBool directProcess);
  static ASIOTime* onBufferSwitchTimeInfo(ASIOTime* params, long half, ASIOBool directProcess);
  static void onSampleRateDidChange(ASIOSampleRate rate);
  static long onAsioMessage(long selector, long value, void* message, double* opt);

  void checkSwitch(long half, ASIOBool directProcess, bool timeInfo, const ASIOTime* params);
  void bumpEpoch() { ++epoch_; }
  void closeWindow();
  void closeWindowUnlessStarting();
  void stopReturnedLocked(const CallToken& token);
  bool disturbedSince(const Progress& before) const;
  void fault(const char* format, ...) __attribute__((format(printf, 2, 3)));

  mutable SrwLock mutex_;
  ViolationLog* log_ = nullptr;
  IASIO* driver_ = nullptr;
  bool active_ = false;

  // The stream window.
  int startsInFlight_ = 0;
  int stopsInFlight_ = 0;
  uint64_t startEntries_ = 0;
  bool windowOpen_ = false;
  bool restartedWhileRunning_ = false;  // a start found a stream running; until the window closes
  bool initSucceeded_ = false;

  // What the next switch must look like.
  uint64_t epoch_ = 0;  // changes whenever a call that affects the stream enters or returns
  bool haveSequence_ = false;
  uint64_t sequenceEpoch_ = 0;
  long lastHalf_ = 0;
  double lastPosition_ = 0.0;
  ASIOTimeStamp lastStamp_ = {};
  // The epoch a start began when nothing else was in flight and no stream could run: its first
  // switch reports one buffer size.
  uint64_t freshStartEpoch_ = UINT64_MAX;
  std::set<long> bufferSizes_;  // the sizes bufferFrames may hold
  int createsInFlight_ = 0;
  uint64_t createEntries_ = 0;
  // The driver holds no callbacks of the host's: none were given yet, or disposeBuffers or a
  // hardware stop took them, and no createBuffers entered since.
  bool callbacksAbsent_ = true;
  long hardwareStopsAtCreateReturn_ = 0;  // the hardware's stops when a createBuffers returned
  uint64_t withdrawals_ = 0;              // disposeBuffers entries and hardware-stop reset requests
  int disposesInFlight_ = 0;
  ULONGLONG lastSwitchMs_ = 0;  // the latest switch since the latest stop returned, or 0
  ResetResponder responder_;
  bool timeInfoKnown_ = false;
  bool timeInfoExpected_ = false;

  // A thread by its id and creation time, since Windows hands out ids again.
  using ThreadKey = std::pair<DWORD, uint64_t>;
  static ThreadKey currentThreadKey();
  std::set<ThreadKey> audioThreads_;  // threads that delivered switches
  std::set<ThreadKey> endedAudioThreads_;
  ThreadKey lastThread_ = {};  // the deliverer of the latest switch

  // The latest switches, for the message of a sequence fault.
  struct SwitchRecord {
    long half;
    double position;
    long signals[2];  // the clock's counts when the switch arrived
    uint64_t microseconds;
  };
  static constexpr int kHistory = 8;
  SwitchRecord history_[kHistory] = {};
  uint64_t historyCount_ = 0;
  std::string historyText() const;

  // The clock's signal counts when the episode began, and the halves delivered since.
  long signalsAtBegin_[3] = {};
  uint64_t delivered_[2] = {};
  // Signals of each half that can no longer be delivered (sent to the events of a stream that
  // has ended), as of the latest start when no stream ran.
  long undeliverable_[2] = {};
  long signalsSince(int index) const;
  // Milliseconds since the hardware last signalled a half.
  long hardwareSilentMs() const;
  uint64_t panelConnections_ = 0;
  uint64_t resetsThisEpisode_ = 0;
  uint64_t hardwareResetsThisEpisode_ = 0;
  std::atomic<uint64_t> pendingResets_{0};

  StreamFigures figures_;
};
