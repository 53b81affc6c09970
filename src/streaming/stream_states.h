// The states of the process's one stream and their transitions, as pure functions.
//
// controlTransition is what stream control decides under its lock: which object owns the
// stream, whether a call is refused, whether a start's or an ending's later turn is still its
// own, whether the owner is released or kept. StreamControl keeps a StreamControlState and takes
// every such decision from it. The tests drive it inside a model of the driver's threads around
// it (tests/stream_model.h), exhaustively.
//
// Life and threads: plain values and functions, no state of their own.
#pragma once

#include <cstdint>
#include <string>

// A driver object's stream, as stream control knows it: the stream's address, or a small number
// in the model. kNoObject: none.
using StreamObject = uintptr_t;
constexpr StreamObject kNoObject = 0;

// The owner's stream. The steps of a start run in one turn of the lock, so no other thread sees
// a stream half started.
enum class StreamPhase : uint8_t {
  idle,     // no owner
  running,  // the owner's stream runs
  ending,   // a stop's first turn is done; it waits (bounded) for the audio thread
  stopped,  // the stream ended while the hardware stop's reset request is out: the owner keeps it
};

struct StreamControlState {
  StreamObject owner = kNoObject;  // whose stream it is
  StreamPhase phase = StreamPhase::idle;
  uint32_t starts = 0;                       // starts so far: an ending that a start overtook
  StreamObject resetRequestFor = kNoObject;  // the owner whose host hears of a hardware stop
  bool operator==(const StreamControlState&) const = default;
};

enum class ControlEventKind : uint8_t {
  start,                 // a host's start, after its callbacks check: its first turn
  startResumed,          // a later turn of that start (after a pause or a wait without the lock)
  startFailed,           // the device refused that start: it is undone as an ending
  stop,                  // a host's stop (also inside disposeBuffers, Release, a hardware stop)
  endingResumed,         // an ending's wait is over: its second turn
  createBuffers,         // a host's createBuffers lays out the shared areas
  hardwareStop,          // the audio thread hands on the hardware stop of the stream it serves
  resetRequestReturned,  // the hardware stop's reset request came back from the host
  detach,                // the driver object's destructor, after its stop
};

struct ControlEvent {
  ControlEventKind kind;
  StreamObject object;      // the object whose call (or whose served stream) it is
  uint32_t startsSeen = 0;  // endingResumed, startResumed: what its first turn returned
};

// What the caller does, as bits.
enum ControlAction : uint32_t {
  kRefuse = 1u << 0,            // start or createBuffers: another object streams
  kLeaveAlone = 1u << 1,        // stop: another object's stream, nothing to end
  kTakeStream = 1u << 2,        // start: new events, the audio thread served on, the device started
  kWakeEndings = 1u << 3,       // start: an ending that waits learns that the stream goes on
  kAskToEnd = 1u << 4,          // the stream stops running and the audio thread is asked to end
  kAwaitAudioThread = 1u << 5,  // then, without the lock, a bounded wait for it
  kLeaveToStart = 1u << 6,      // second turn: a start came since the first; nothing more to do
  kStopDevice = 1u << 7,        // the kernel driver forgets the events and stops
  kReleaseOwner = 1u << 8,      // the device is free for any object
  kKeepOwner = 1u << 9,         // the owner keeps it: its host hears of a hardware stop
  kLayOut = 1u << 10,           // createBuffers may lay out the areas
  kGoOn = 1u << 11,             // a start's later turn: the start is still the stream's latest
};

struct ControlTransition {
  StreamControlState state;
  uint32_t actions = 0;
  uint32_t startsSeen = 0;  // start, stop and startFailed: for the later turns
};

// True while another object than `object` owns the stream.
inline bool ownedByAnother(const StreamControlState& state, StreamObject object) {
  return state.owner != kNoObject && state.owner != object;
}

ControlTransition controlTransition(const StreamControlState& state, const ControlEvent& event);
// Empty when the state is one stream control can be in; else what is wrong.
std::string controlInvariantViolation(const StreamControlState& state);
