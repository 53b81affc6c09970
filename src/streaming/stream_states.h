// The states of the process's one stream and their transitions, as pure functions.
//
// Two levels. controlTransition is what stream control decides under its lock: which object owns
// the stream, whether a call is refused, whether an ending is still its own, whether the owner
// is released or kept. StreamControl keeps a StreamControlState and takes every such decision
// from it. streamTransition adds what the other parts of the driver do around those decisions:
// the callback gate of each object (HostCallbacks), the waits of each thread (the ending's
// wait for the audio thread, a hand-back's wait for calls in the gate, the pipe thread's stop),
// and the calls into the host; it is the model the exhaustive test drives, with two driver
// objects, two host threads, the audio thread and the pipe thread, and checkStreamInvariants
// says what must hold after every step.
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

// --- The model around stream control ---

enum class StreamThread : uint8_t { host1, host2, audio, pipe };
constexpr int kStreamThreads = 4;
// The model's driver objects are 1 and 2 (A and B).
constexpr int kModelObjects = 2;

// What a thread's host call waits for, and what it does after.
enum class HostCallStep : uint8_t {
  none,
  stopWait,      // an ending's wait for the audio thread (bounded, or until a start takes over)
  handBackWait,  // a hand-back's wait for calls in the gate that have not entered the host
};
enum class AfterWait : uint8_t {
  returnToHost,   // the host call returns
  disposeRest,    // disposeBuffers after its stop: the hand-back
  releaseStop,    // Release after its closeForGood: the stop, unless another object streams
  releaseDetach,  // Release after its stop: detach, hand-back, the pipe thread
};

struct ModelThread {
  StreamObject gate = kNoObject;  // whose callback gate this thread's call is in
  bool inHost = false;            // that call has entered the host
  uint8_t gateRecord = 0;         // which of the object's callback records that call uses
  bool resetRequest = false;      // audio thread: the call is the hardware stop's reset request
  HostCallStep step = HostCallStep::none;
  AfterWait after = AfterWait::returnToHost;
  StreamObject callObject = kNoObject;  // the object of the host call that waits
  uint32_t startsSeen = 0;              // stopWait: its first turn's token
  uint8_t handBackRecord = 0;           // handBackWait: the record it hands back
  uint8_t waitsOn = 0;                  // bits of the threads waited for
  bool waitBounded = true;              // the wait ends by itself within its bound
  bool operator==(const ModelThread&) const = default;
};

struct ModelObject {
  bool callbacksHeld = false;  // createBuffers gave callbacks that the gate lets through
  uint8_t record = 0;          // callback records given by createBuffers so far
  uint8_t handedBackUpTo = 0;  // the records up to this one were handed back, the hand-back over
  bool closed = false;         // its destructor began: no callbacks are taken again
  bool gone = false;           // its Release returned
  bool operator==(const ModelObject&) const = default;
};

struct StreamState {
  StreamControlState control;
  ModelObject objects[kModelObjects];
  ModelThread threads[kStreamThreads];
  StreamObject panelObject = kNoObject;  // the object whose start restarted the panel link
  bool deviceRunning = false;            // the hardware streams into the owner's events
  bool strayCall = false;                // a call entered the host through handed-back callbacks
  bool operator==(const StreamState&) const = default;
};

enum class StreamEventKind : uint8_t {
  // Host calls, on the thread the host makes them from.
  createBuffers,
  start,
  stop,
  disposeBuffers,
  release,
  // The audio thread: a half of the served stream enters the gate; the hardware stops.
  half,
  hardwareStop,
  // The pipe thread: a panel connects, and the reset request enters the gate.
  panelResetRequest,
  // Any thread: its call in the gate enters the host; returns from it; its wait ends.
  enterHost,
  returnFromHost,
  waitEnded,
};

struct StreamEvent {
  StreamEventKind kind;
  StreamThread thread;
  StreamObject object = kNoObject;  // host calls: the object called
  bool deviceAccepts = true;        // start: the device accepts it
};

// What the driver does, as bits (more than one per step).
enum StreamAction : uint32_t {
  kActRefuse = 1u << 0,           // the host call is refused
  kActTakeStream = 1u << 1,       // start takes the stream
  kActWakeEndings = 1u << 2,      // waiting endings learn that a start took over
  kActAskToEnd = 1u << 3,         // the audio thread is asked to end
  kActWaitAudioThread = 1u << 4,  // a bounded wait for the audio thread begins
  kActStopDevice = 1u << 5,       // the device stops
  kActReleaseOwner = 1u << 6,     // the device is free
  kActKeepOwner = 1u << 7,        // the owner keeps it over the reset request
  kActLeaveToStart = 1u << 8,     // an overtaken ending leaves the stream to the start
  kActWaitGate = 1u << 9,         // a hand-back waits for calls in the gate
  kActHandBack = 1u << 10,        // the callbacks are handed back; the host may free them
  kActCallHost = 1u << 11,        // a call enters the host
  kActWaitPipeThread = 1u << 12,  // the pipe thread is stopped and waited for (it is outside)
  kActKeepPipeThread = 1u << 13,  // the pipe thread is inside the host: stopped, not waited for
  kActLayOut = 1u << 14,          // createBuffers lays out and takes the callbacks
  kActNothingToCall = 1u << 15,   // the gate gave nothing: no callbacks held
};

struct StreamTransition {
  StreamState state;
  uint32_t actions = 0;
  bool possible = true;  // false: the event cannot happen in this state
};

StreamTransition streamTransition(const StreamState& state, const StreamEvent& event);
// Empty when every invariant holds; else the first that does not, in words.
std::string streamInvariantViolation(const StreamState& state);
