// StreamControl: the device's one stream. Which driver object owns it, and how start, stop,
// disposeBuffers and the hardware stop of different objects (on different threads) take turns.
//
// Life: one object for the process, from the DLL's load to its unload; it holds the audio thread.
//
// The stream belongs to the object whose start started it, from that start until the stop that
// ends it has finished, a hardware stop included: the owner keeps it while the audio thread asks
// its host for a reset, so that a host that restarts inside that request finds its stream as it
// left it, and another object (a probe's init or stop) finds it owned and leaves it alone. Other
// objects' starts and createBuffers are refused meanwhile; their stops touch nothing.
//
// Who owns the stream, whether a call is refused, whether an ending is still its own and whether
// the owner is released or kept are the transitions of controlTransition (stream_states.h), taken
// under the lock on the state it keeps.
//
// Threads: every entry takes the lock, which guards the owner and the device's streaming state,
// in turns; no turn waits for another thread, sleeps or calls the host. A turn makes the device
// requests of a start or a stop (they keep one order against another object's calls) and the
// audio thread's hand-over. Between the turns, without the lock:
//  - a start: 10 ms for the kernel driver to take the new events, the tick clock's first
//    calibration (up to 5 ms), up to 1000 ms for an audio thread on its way out, up to 100 ms for
//    a woken audio thread to leave its wait on the replaced events. Each later turn goes on only
//    while the start is the stream's latest (controlTransition's startResumed); a stop or a
//    later start of the owner meanwhile has the rest to itself;
//  - an ending (stop, a failed start, the hardware stop): up to 1000 ms for the audio thread to
//    end, not at all on the audio thread itself. A start of the owner in that wait (on another
//    thread, or inside a callback of the thread waited for) takes the stream on, wakes the wait
//    at once, and the ending then leaves the device and the events to it. Its last turn
//    withdraws the events from the audio thread; they close once the thread's wait count shows
//    that no wait can use them (at once when the thread ended or is between waits), never on the
//    timeout: else a later start, stop or detach, or the audio thread itself as it leaves, closes
//    them. A start meanwhile takes the withdrawn set up again;
//  - the hardware stop, on the audio thread: its first turn marks the reset request, its
//    disposal and stop follow, the gate is entered just before the host is called, and a last
//    turn tells whether the host restarted.
//
// Lock order: this lock, then a BufferSet's (createBuffers lays out under both), then the
// priority-class lock and the trace locks, which are innermost.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <optional>

#include "common/asio.h"
#include "common/handles.h"
#include "common/srw_lock.h"
#include "common/thread_annotations.h"
#include "device/device_link.h"
#include "streaming/audio_thread.h"
#include "streaming/stream_events.h"
#include "streaming/stream_states.h"

class HostStream;

class StreamControl final : private AudioThreadOwner {
 public:
  static StreamControl& instance();

  // start's first turn, the ownership decision: the stream becomes `stream`'s, and
  // `startsSeen` names this start for the later turns. ASE_HWMalfunction (traced) when another
  // object streams, else ASE_NotPresent when `stream` holds no callbacks; nothing changes then.
  ASIOError take(HostStream& stream, uint32_t* startsSeen) EXCLUDES(lock_);
  // The rest of a start that took the stream: registers new events with the kernel driver,
  // starts the audio thread and then the hardware, in turns with the lock (see above). A stop or
  // a later start of the owner between the turns has the rest to itself (ASE_OK). A device that
  // refuses: ASE_HWMalfunction (traced), and nothing is left running.
  ASIOError start(HostStream& stream, uint32_t startsSeen) EXCLUDES(lock_);
  // stop after its trace line: ends `stream` if it runs or no stream is owned; another object's
  // stream is left alone.
  void stop(HostStream& stream) EXCLUDES(lock_);
  // True while another object than `stream`'s owns the device's stream.
  bool ownedByAnother(const HostStream& stream) EXCLUDES(lock_) {
    SrwLockGuard guard(lock_);
    return ::ownedByAnother(state_, objectOf(stream));
  }
  // Runs `layOut` (createBuffers' work on the shared areas) unless another object streams, in
  // which case the stream's buffers stay untouched: false, traced.
  template <typename LayOut>
  bool unlessAnotherStreams(const HostStream& stream, LayOut layOut) EXCLUDES(lock_);
  // The destructor, after its stop: the audio thread is handed the object's stream no more. On
  // the last object, a device stop that could not be made earlier is made now.
  void detach(HostStream& stream, bool lastObject) EXCLUDES(lock_);
  // DllCanUnloadNow: what the process holds of an audio thread that has ended goes.
  void releaseEndedThreads() EXCLUDES(lock_);

  // Frames per half of the stream the device runs, or of the latest createBuffers while none
  // runs; 0 before the first. What the panel's status record reports.
  long bufferFrames() const { return currentBufferFrames.load(); }
  void setBufferFrames(long frames) { currentBufferFrames = frames; }

  bool onAudioThread() const { return audioThread_.onAudioThread(); }
  const AudioThread& audioThread() const { return audioThread_; }

 private:
  class Ending;

  StreamControl();
  void onHardwareStop(HostStream& stream) override EXCLUDES(lock_);
  void onLeft(HostStream& stream) override EXCLUDES(lock_);
  // The start's turns (see start); a failure emplaces `undo`, whose first turn it took.
  ASIOError startTurns(HostStream& stream,
                       uint32_t startsSeen,
                       UniqueDevice& device,
                       std::optional<Ending>& undo) EXCLUDES(lock_);
  // At the top of each later turn: true while the start is the stream's latest.
  bool stillLatestStart(HostStream& stream, uint32_t startsSeen) REQUIRES(lock_);
  // New events for the stream, handed to the kernel driver.
  ASIOError registerEvents(HostStream& stream, HANDLE device) REQUIRES(lock_);
  // Replaced and withdrawn events close once the audio thread has left every wait that could use
  // them (its wait count), never on a timeout: `events`, or the stream's and the orphaned ones.
  void closeUnusedEvents(StreamEvents& events) REQUIRES(lock_);
  void closeUnusedEvents(HostStream& stream) REQUIRES(lock_);
  // The stream's events are withdrawn from the audio thread, and close once no wait can use them.
  void retireEvents(HostStream& stream) REQUIRES(lock_);
  // The kernel driver forgot the orphaned events: they close once no wait can use them.
  void releaseOrphanedEvents() REQUIRES(lock_);
  // The device part of a stop: the kernel driver forgets the events and stops, and the events
  // are retired; with the device out of reach, both wait for the next chance (traced).
  void stopDevice(HostStream& stream, bool quiet) REQUIRES(lock_);
  // A device stop that could not be made: made now, if the device can be reached.
  void finishPendingDeviceStop() REQUIRES(lock_);
  static StreamObject objectOf(const HostStream& stream) {
    return reinterpret_cast<StreamObject>(&stream);
  }
  // The decision for `event` (see stream_states.h): the state moves on, the actions come back.
  ControlTransition decide(ControlEventKind kind, const HostStream& stream, uint32_t seen = 0)
      REQUIRES(lock_);

  SrwLock lock_;                                     // the stream's turns
  StreamControlState state_ GUARDED_BY(lock_);       // the owner, its stream's phase, the starts
  UniqueDevice streamingDevice GUARDED_BY(lock_);    // the handle the running stream started with
  bool deviceStopPending GUARDED_BY(lock_) = false;  // a stop could not reach the device
  StreamEvents orphanedEvents GUARDED_BY(lock_);     // that stop's events, until the device forgets
  uint32_t orphanedMark_ GUARDED_BY(lock_) = 0;      // the wait count when they were withdrawn
  UniqueEvent takenOver_;                            // set when a start takes over a stream whose
                                                     // ending waits; reset as an ending begins
  std::atomic<long> currentBufferFrames{0};          // the panel's and the device's buffer size
  AudioThread audioThread_;                          // the process's one audio thread
};

template <typename LayOut>
bool StreamControl::unlessAnotherStreams(const HostStream& stream, LayOut layOut) {
  SrwLockGuard guard(lock_);
  if (!(decide(ControlEventKind::createBuffers, stream).actions & kLayOut)) return false;
  layOut();
  return true;
}
