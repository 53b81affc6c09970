// A model of the driver's threads around stream control's decisions (controlTransition): the
// callback gate of each object (HostCallbacks), the turns each call takes with stream control's
// lock and the waits between them (a start's pause for the kernel driver, an ending's wait for
// the audio thread, a hand-back's wait for calls in the gate, the pipe thread's stop), the
// hardware stop's turns as the code takes them (its decision; the disposal and its stop's first
// turn; the stop's second turn and the gate's entry just before the reset request; the turn after
// the host answered), the one pipe thread, and the calls into the host. stream_states_test
// drives it exhaustively, with two driver objects, two host threads, the audio thread and the
// pipe thread; streamInvariantViolation says what must hold after every step. ModelBreaks
// switches single transitions to a broken form, so that a test can show each invariant trip.
#pragma once

#include <cstdint>
#include <string>

#include "streaming/stream_states.h"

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
  startPause,    // a start between its turns: the kernel driver's moment with the new events, the
                 // clock's calibration, the hand-over waits (bounded, on no host callback)
  // The audio thread between the hardware stop's turns, which wait for nobody: after its first
  // (the decision), the disposal and the stop's first turn follow; with nothing to call, the last
  // turn (the one after the reset request) follows the stop's second.
  hardwareStopDisposal,
  hardwareStopLastTurn,
};
enum class AfterWait : uint8_t {
  returnToHost,   // the host call returns
  disposeRest,    // disposeBuffers after its stop: the hand-back
  releaseStop,    // Release after its closeForGood: the stop, unless another object streams
  releaseDetach,  // Release after its stop: detach, hand-back, the pipe thread
  resetRequest,   // the hardware stop after its stop: the gate, just before the reset request
};

struct ModelThread {
  StreamObject gate = kNoObject;  // whose callback gate this thread's call is in
  bool inHost = false;            // that call has entered the host
  uint8_t gateRecord = 0;         // which of the object's callback records that call uses
  bool resetRequest = false;      // audio thread: the call is the hardware stop's reset request
  HostCallStep step = HostCallStep::none;
  AfterWait after = AfterWait::returnToHost;
  StreamObject callObject = kNoObject;  // the object of the host call that waits
  uint32_t startsSeen = 0;              // stopWait, startPause: its first turn's token
  uint8_t handBackRecord = 0;           // handBackWait: the record it hands back
  uint8_t waitsOn = 0;                  // bits of the threads waited for
  bool waitBounded = true;              // the wait ends by itself within its bound (each of the
                                        // driver's has one; a break takes it away)
  bool holdsLock = false;               // holds stream control's lock across the wait
  bool deviceRefuses = false;           // startPause: the device refuses the start's last turn
  bool decideLater = false;             // startPause: the ownership is still to be decided
  bool awaitsEveryCall = false;         // handBackWait: calls inside the host included
  uint8_t buffersSeen = 0;              // hardware stop: the object's record at its first turn
  uint8_t returnedRecord = 0;           // hardware stop: the record its disposal handed back for
                                        // the reset request; 0: none (the call goes through the
                                        // record as it stands)
  bool operator==(const ModelThread&) const = default;
};

struct ModelObject {
  bool callbacksHeld = false;     // createBuffers gave callbacks that the gate lets through
  uint8_t record = 0;             // callback records given by createBuffers so far
  uint8_t handedBackUpTo = 0;     // the records up to this one were handed back, the hand-back over
  uint8_t handBackBegunUpTo = 0;  // a hand-back of the records up to this one has begun: a reset
                                  // request through a record returned before finds it
  bool closed = false;            // its destructor began: no callbacks are taken again
  bool gone = false;              // its Release returned
  bool operator==(const ModelObject&) const = default;
};

struct StreamState {
  StreamControlState control;
  ModelObject objects[kModelObjects];
  ModelThread threads[kStreamThreads];
  StreamObject panelObject = kNoObject;  // whom the process's one pipe thread serves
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

// Transitions the tests break on purpose, each in the form of a fault, to show that the search
// finds the interleaving in which an invariant fails. All false: the driver as it is.
struct ModelBreaks {
  bool endingKeepsOwnerUnasked = false;    // an ending keeps its owner with no reset request out
  bool releaseSkipsDetach = false;         // the destructor does not tell stream control
  bool endingLeavesDeviceRunning = false;  // an ending's device stop is not made
  bool handBackIgnoresReaders = false;     // a hand-back waits for no call in the gate
  bool endingWaitsWithoutBound = false;    // the ending's wait for the audio thread has no bound
  bool audioThreadAwaitsItself = false;    // the audio thread's own ending waits for it to end
  bool destructorAwaitsEveryCall = false;  // the destructor waits for calls inside the host too
  bool pauseUnderLock = false;             // a start pauses holding stream control's lock
  bool refusalOutsideLock = false;  // a start looks for another owner, restarts the panel link,
                                    // and only then takes the stream
  bool lastCallIgnoresHandBack = false;  // the hardware stop's reset request goes through the
                                         // record its disposal returned, though a disposeBuffers or
                                         // destructor handed the callbacks back since
  bool gateEnteredAtHardwareStop = false;  // the hardware stop enters the gate at its first turn,
                                           // and takes its other turns inside it
};

StreamTransition streamTransition(const StreamState& state,
                                  const StreamEvent& event,
                                  const ModelBreaks& breaks = {});
// Empty when every invariant holds; else the first that does not, in words.
std::string streamInvariantViolation(const StreamState& state);
