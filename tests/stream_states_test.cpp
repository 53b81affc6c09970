// The stream's states: stream control's decisions one by one, the model of the driver's threads
// around them at the faults that real hosts met, what the invariants catch, every interleaving
// of two host threads, the audio thread and the pipe thread up to a bounded depth, and for each
// invariant a transition broken on purpose that the search finds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "stream_model.h"

namespace {

// The ids count from one: Model::object subtracts 1 to find an object's entry, so A is objects[0]
// and B is objects[1]. The invariant cases further down rely on the same layout when they mark
// objects[0] as gone while A owns the stream.
constexpr StreamObject A = 1;
constexpr StreamObject B = 2;

using Kind = ControlEventKind;
using Event = StreamEventKind;
using Thread = StreamThread;

// Leaving out the last argument means that no reset request is pending, so a three-argument row in
// the tables below also states that much.
StreamControlState controlOf(StreamObject owner,
                             StreamPhase phase,
                             uint32_t starts,
                             StreamObject resetRequestFor = kNoObject) {
  return {owner, phase, starts, resetRequestFor};
}

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// here when StreamPhase grows. The question mark is reached just for a value outside the four
// phases.
std::string phaseName(StreamPhase phase) {
  switch (phase) {
    case StreamPhase::idle:
      return "idle";
    case StreamPhase::running:
      return "running";
    case StreamPhase::ending:
      return "ending";
    case StreamPhase::stopped:
      return "stopped";
  }
  return "?";
}

std::string describe(const StreamControlState& state) {
  return "owner " + std::to_string(state.owner) + ", " + phaseName(state.phase) + ", starts " +
         std::to_string(state.starts) + ", reset request for " +
         std::to_string(state.resetRequestFor);
}

// --- Stream control's decisions ---

struct ControlCase {
  const char* what;
  StreamControlState before;
  // The third value, given just for endingResumed, is the count of starts that the ending saw in
  // its first turn. Comparing it with the current count is how a resumed ending learns that a
  // start came in between.
  ControlEvent event;
  StreamControlState after;
  // Compared as a whole mask, so an extra action fails a row just as a missing one does. 0 means
  // that the decision changes at most the state.
  uint32_t actions;
};

const ControlCase kControlCases[] = {
    {"a start takes an idle device",
     controlOf(kNoObject, StreamPhase::idle, 0),
     {Kind::start, A},
     controlOf(A, StreamPhase::running, 1),
     kTakeStream | kWakeEndings},
    {"another object's start is refused",
     controlOf(A, StreamPhase::running, 1),
     {Kind::start, B},
     controlOf(A, StreamPhase::running, 1),
     kRefuse},
    {"a second start over a running stream asks the audio thread for no stop (6)",
     controlOf(A, StreamPhase::running, 1),
     {Kind::start, A},
     controlOf(A, StreamPhase::running, 2),
     kTakeStream | kWakeEndings},
    {"a start during the owner's ending wakes the ending's wait (7)",
     controlOf(A, StreamPhase::ending, 1),
     {Kind::start, A},
     controlOf(A, StreamPhase::running, 2),
     kTakeStream | kWakeEndings},
    {"an ending that a start overtook leaves the stream to it (7)",
     controlOf(A, StreamPhase::running, 2),
     {Kind::endingResumed, A, 1},
     controlOf(A, StreamPhase::running, 2),
     kLeaveToStart},
    {"the owner's stop asks the audio thread to end and waits",
     controlOf(A, StreamPhase::running, 1),
     {Kind::stop, A},
     controlOf(A, StreamPhase::ending, 1),
     kAskToEnd | kAwaitAudioThread},
    {"a stop with no owner ends what its own stream left",
     controlOf(kNoObject, StreamPhase::idle, 3),
     {Kind::stop, B},
     controlOf(kNoObject, StreamPhase::idle, 3),
     kAskToEnd | kAwaitAudioThread},
    {"a probe's stop leaves a running stream alone",
     controlOf(A, StreamPhase::running, 1),
     {Kind::stop, B},
     controlOf(A, StreamPhase::running, 1),
     kLeaveAlone},
    {"a probe's stop leaves alone a stream stopped by the hardware (3)",
     controlOf(A, StreamPhase::stopped, 1, A),
     {Kind::stop, B},
     controlOf(A, StreamPhase::stopped, 1, A),
     kLeaveAlone},
    {"an ending's second turn stops the device and frees it",
     controlOf(A, StreamPhase::ending, 1),
     {Kind::endingResumed, A, 1},
     controlOf(kNoObject, StreamPhase::idle, 1),
     kStopDevice | kReleaseOwner},
    {"the hardware stop's ending keeps the owner over its reset request (3, 4)",
     controlOf(A, StreamPhase::ending, 1, A),
     {Kind::endingResumed, A, 1},
     controlOf(A, StreamPhase::stopped, 1, A),
     kStopDevice | kKeepOwner},
    {"an ending finds another object streaming: nothing of its stream is touched",
     controlOf(B, StreamPhase::running, 2),
     {Kind::endingResumed, A, 2},
     controlOf(B, StreamPhase::running, 2),
     kLeaveToStart},
    {"the hardware stop of the owner's stream marks its reset request",
     controlOf(A, StreamPhase::running, 1),
     {Kind::hardwareStop, A},
     controlOf(A, StreamPhase::running, 1, A),
     0},
    {"a hardware stop of a stream no longer owned marks nothing",
     controlOf(B, StreamPhase::running, 2),
     {Kind::hardwareStop, A},
     controlOf(B, StreamPhase::running, 2),
     0},
    {"a host that restarted inside the reset request streams on (1)",
     controlOf(A, StreamPhase::running, 2, A),
     {Kind::resetRequestReturned, A},
     controlOf(A, StreamPhase::running, 2),
     0},
    {"a reset request answered without a restart frees the device",
     controlOf(A, StreamPhase::stopped, 1, A),
     {Kind::resetRequestReturned, A},
     controlOf(kNoObject, StreamPhase::idle, 1),
     kReleaseOwner},
    {"a probe's createBuffers is refused while another object streams (5)",
     controlOf(A, StreamPhase::running, 1),
     {Kind::createBuffers, B},
     controlOf(A, StreamPhase::running, 1),
     kRefuse},
    {"and while that object's host hears of a hardware stop (5)",
     controlOf(A, StreamPhase::stopped, 1, A),
     {Kind::createBuffers, B},
     controlOf(A, StreamPhase::stopped, 1, A),
     kRefuse},
    {"the owner's createBuffers lays out",
     controlOf(A, StreamPhase::stopped, 1, A),
     {Kind::createBuffers, A},
     controlOf(A, StreamPhase::stopped, 1, A),
     kLayOut},
    {"a start's later turn goes on while it is the stream's latest",
     controlOf(A, StreamPhase::running, 3),
     {Kind::startResumed, A, 3},
     controlOf(A, StreamPhase::running, 3),
     kGoOn},
    {"a start's later turn leaves the rest to a later start of the owner",
     controlOf(A, StreamPhase::running, 4),
     {Kind::startResumed, A, 3},
     controlOf(A, StreamPhase::running, 4),
     kLeaveToStart},
    {"a start's later turn leaves the stream to a stop that came between its turns",
     controlOf(A, StreamPhase::ending, 3),
     {Kind::startResumed, A, 3},
     controlOf(A, StreamPhase::ending, 3),
     kLeaveToStart},
    {"a failed start is undone as an ending of its own",
     controlOf(A, StreamPhase::running, 1),
     {Kind::startFailed, A},
     controlOf(A, StreamPhase::ending, 1),
     kAskToEnd | kAwaitAudioThread},
    {"the destructor frees a stream that a start slipped in (1)",
     controlOf(A, StreamPhase::stopped, 1, A),
     {Kind::detach, A},
     controlOf(kNoObject, StreamPhase::idle, 1),
     kStopDevice | kReleaseOwner},
    {"another object's destructor leaves the stream alone",
     controlOf(A, StreamPhase::running, 1),
     {Kind::detach, B},
     controlOf(A, StreamPhase::running, 1),
     0},
};

TEST(StreamControlTransitionTest, TakesEachDecisionOfTheTable) {
  for (const ControlCase& test : kControlCases) {
    SCOPED_TRACE(test.what);
    // The starting state must itself be legal, or the row would test a decision on a state that
    // cannot occur. This ASSERT leaves the whole test, so the rows after a bad one do not run,
    // whereas the EXPECTs below let the table go on. SCOPED_TRACE adds the row's text to a failure
    // of either kind.
    ASSERT_EQ(controlInvariantViolation(test.before), "") << describe(test.before);
    const ControlTransition made = controlTransition(test.before, test.event);
    EXPECT_EQ(made.state, test.after) << describe(made.state);
    EXPECT_EQ(made.actions, test.actions) << std::hex << made.actions;
    EXPECT_EQ(controlInvariantViolation(made.state), "") << describe(made.state);
  }
}

TEST(StreamControlTransitionTest, AnEndingsTokenIsTheStartsOfItsFirstTurn) {
  const ControlTransition first =
      controlTransition(controlOf(A, StreamPhase::running, 7), {Kind::stop, A});
  // A stop does not count as a start, so the token is the 7 that was there before it. Handing back
  // first.state and first.startsSeen together plays the two turns of one ending with nothing in
  // between: 7 still equals 7, so the second turn may stop the device.
  EXPECT_EQ(first.startsSeen, 7u);
  const ControlTransition second =
      controlTransition(first.state, {Kind::endingResumed, A, first.startsSeen});
  // No reset request is pending here, so the owner is released. With one pending for A the answer
  // would be kKeepOwner, as the table's hardware stop row shows.
  EXPECT_EQ(second.actions, kStopDevice | kReleaseOwner) << std::hex << second.actions;
}

struct ControlViolationCase {
  StreamControlState state;
  // A fragment of the expected message, looked up with find. A state wrongly taken as legal gives
  // an empty message, in which the fragment is not found, so that fails too.
  const char* violation;
};

// The first two states break the tie between owner and phase from either side. The next two have a
// reset request pending for A while B or nobody owns the stream. The last is stopped without a
// reset request; the same state with the request for A is legal and appears in kControlCases.
TEST(StreamControlTransitionTest, NamesTheStatesItCannotBeIn) {
  const ControlViolationCase cases[] = {
      {controlOf(kNoObject, StreamPhase::running, 1), "owner exactly when"},
      {controlOf(A, StreamPhase::idle, 1), "owner exactly when"},
      {controlOf(B, StreamPhase::running, 2, A), "keeps the stream"},
      {controlOf(kNoObject, StreamPhase::idle, 1, A), "keeps the stream"},
      {controlOf(A, StreamPhase::stopped, 1), "only while its reset request"},
  };
  for (const ControlViolationCase& test : cases) {
    EXPECT_NE(controlInvariantViolation(test.state).find(test.violation), std::string::npos)
        << describe(test.state) << ": " << controlInvariantViolation(test.state);
  }
}

// --- The model ---

std::string objectName(StreamObject object) { return object == A ? "A" : object == B ? "B" : "-"; }

// The names are indexed by the enumerator's value, so their order must follow StreamThread. The
// same values index StreamState::threads and number the bits of waitsOn: the audio thread is 2,
// hence mask 4, and the pipe thread is 3, hence mask 8.
std::string threadName(Thread thread) {
  static const char* const kNames[] = {"host1", "host2", "audio", "pipe"};
  return kNames[static_cast<int>(thread)];
}

// One line of a trace. The object is printed for the five host calls alone, since the other events
// are written without one; a start also tells when the device refused it, because both outcomes
// are explored as separate events.
std::string describe(const StreamEvent& event) {
  std::string text = threadName(event.thread) + ": ";
  switch (event.kind) {
    case Event::createBuffers:
      return text + "createBuffers(" + objectName(event.object) + ")";
    case Event::start:
      return text + "start(" + objectName(event.object) + ")" +
             (event.deviceAccepts ? "" : ", refused by the device");
    case Event::stop:
      return text + "stop(" + objectName(event.object) + ")";
    case Event::disposeBuffers:
      return text + "disposeBuffers(" + objectName(event.object) + ")";
    case Event::release:
      return text + "Release(" + objectName(event.object) + ")";
    case Event::half:
      return text + "a half enters the gate";
    case Event::hardwareStop:
      return text + "the hardware stops";
    case Event::panelResetRequest:
      return text + "a panel connects: the reset request enters the gate";
    case Event::enterHost:
      return text + "enters the host";
    case Event::returnFromHost:
      return text + "returns from the host";
    case Event::waitEnded:
      return text + "its wait ends";
  }
  return text + "?";
}

// Steps the model from its first state, checking every invariant after each step.
class Model {
 public:
  // The step's actions; the step must be possible.
  uint32_t step(const StreamEvent& event) {
    const StreamTransition made = streamTransition(state_, event);
    trace_ += describe(event) + "\n";
    EXPECT_TRUE(made.possible) << trace_;
    if (!made.possible) return 0;
    state_ = made.state;
    EXPECT_EQ(streamInvariantViolation(state_), "") << trace_;
    return made.actions;
  }
  bool possible(const StreamEvent& event) const { return streamTransition(state_, event).possible; }
  // A streams: its buffers, then its start on host thread 1.
  void streamA() {
    step({Event::createBuffers, Thread::host1, A});
    startOn(Thread::host1, A);
  }
  // A start and its later turns after the pause.
  void startOn(Thread thread, StreamObject object) {
    step({Event::start, thread, object});
    step({Event::waitEnded, thread});
  }
  // The hardware stops, and the audio thread takes its turns up to the gate of the reset request:
  // the decision, the disposal with the stop's first turn, the stop's second turn.
  void hardwareStopReachesTheGate() {
    step({Event::hardwareStop, Thread::audio});
    step({Event::waitEnded, Thread::audio});
    step({Event::waitEnded, Thread::audio});
  }
  // And its reset request enters A's host.
  void hardwareStopReachesTheHost() {
    hardwareStopReachesTheGate();
    step({Event::enterHost, Thread::audio});
  }
  const StreamState& state() const { return state_; }
  const ModelThread& thread(Thread which) const { return state_.threads[static_cast<int>(which)]; }
  const ModelObject& object(StreamObject which) const { return state_.objects[which - 1]; }
  const std::string& trace() const { return trace_; }

 private:
  StreamState state_;
  std::string trace_;
};

// Each fault that hosts met, as the steps that lead to it and the step that now mends it.
TEST(StreamModelTest, ReleaseBesideAnInlineRestartIsBoundedAndNothingCallsTheObjectAfter) {
  // Fault 1: the host restarts inside the reset request while its UI thread releases A.
  Model model;
  model.streamA();
  model.hardwareStopReachesTheHost();
  model.step({Event::createBuffers, Thread::audio, A});
  model.startOn(Thread::audio, A);
  const uint32_t release = model.step({Event::release, Thread::host1, A});
  EXPECT_TRUE(release & kActWaitAudioThread) << std::hex << release;
  EXPECT_TRUE(model.thread(Thread::host1).waitBounded);
  model.step({Event::waitEnded, Thread::host1});
  EXPECT_TRUE(model.object(A).gone) << model.trace();
  EXPECT_EQ(model.state().control.owner, kNoObject);
  EXPECT_FALSE(model.state().deviceRunning);
  model.step({Event::returnFromHost, Thread::audio});
  EXPECT_FALSE(model.possible({Event::half, Thread::audio}));
}

TEST(StreamModelTest, ReleaseLeavesAPipeThreadInsideTheHostToEndOnItsOwn) {
  // Fault 2: the UI thread's Release answers a panel's reset request that the pipe thread holds.
  Model model;
  model.streamA();
  model.step({Event::panelResetRequest, Thread::pipe});
  model.step({Event::enterHost, Thread::pipe});
  // Release takes two turns: this one begins the wait for the audio thread, and what becomes of
  // the pipe thread is decided when that wait ends.
  model.step({Event::release, Thread::host1, A});
  // After the bounded wait of its stop for the audio thread, the pipe thread is stopped.
  const uint32_t rest = model.step({Event::waitEnded, Thread::host1});
  EXPECT_TRUE(rest & kActKeepPipeThread) << std::hex << rest;
  EXPECT_FALSE(rest & kActWaitPipeThread) << std::hex << rest;
  EXPECT_TRUE(model.object(A).gone) << model.trace();
}

TEST(StreamModelTest, AProbeLeavesARestartedStreamAlone) {
  // Fault 3: A's host restarts inside the reset request; a probe B is made and stopped meanwhile.
  Model model;
  model.streamA();
  model.hardwareStopReachesTheHost();
  model.step({Event::start, Thread::host2, B});
  const uint32_t probeStop = model.step({Event::stop, Thread::host2, B});
  EXPECT_EQ(probeStop, 0u) << std::hex << probeStop;
  model.step({Event::createBuffers, Thread::audio, A});
  model.startOn(Thread::audio, A);
  const uint32_t again = model.step({Event::stop, Thread::host2, B});
  EXPECT_EQ(again, 0u) << std::hex << again;
  EXPECT_EQ(model.state().control.phase, StreamPhase::running);
  EXPECT_TRUE(model.state().deviceRunning);
  model.step({Event::returnFromHost, Thread::audio});
  EXPECT_EQ(model.state().control.owner, A);
}

TEST(StreamModelTest, DisposeBuffersReturnsOnlyOnceTheHardwareStopsRequestReachedTheHost) {
  // Fault 4: the host disposes as the hardware stops, before the reset request is made.
  Model model;
  model.streamA();
  model.hardwareStopReachesTheGate();
  const uint32_t dispose = model.step({Event::disposeBuffers, Thread::host1, A});
  EXPECT_TRUE(dispose & kActWaitGate) << std::hex << dispose;
  EXPECT_FALSE(model.possible({Event::waitEnded, Thread::host1}));
  model.step({Event::enterHost, Thread::audio});
  EXPECT_TRUE(model.step({Event::waitEnded, Thread::host1}) & kActHandBack);
  EXPECT_FALSE(model.state().strayCall);
}

TEST(StreamModelTest, DisposeBuffersBetweenTheHardwareStopsTurnsLeavesItNothingToCall) {
  // The host disposes after the hardware stop's disposal, before its reset request enters the
  // gate: the request is not made through the record handed back, and the last turn frees the
  // device.
  Model model;
  model.streamA();
  model.step({Event::hardwareStop, Thread::audio});
  model.step({Event::waitEnded, Thread::audio});
  EXPECT_TRUE(model.step({Event::disposeBuffers, Thread::host1, A}) & kActHandBack);
  EXPECT_TRUE(model.step({Event::waitEnded, Thread::audio}) & kActNothingToCall);
  EXPECT_FALSE(model.possible({Event::enterHost, Thread::audio}));
  model.step({Event::waitEnded, Thread::audio});
  EXPECT_EQ(model.state().control.owner, kNoObject);
  EXPECT_FALSE(model.state().strayCall);
}

TEST(StreamModelTest, AProbesCreateBuffersLeavesTheStreamsBuffersAlone) {
  // Fault 5.
  Model model;
  model.streamA();
  // Compared for equality, not by bit: a refusal that also laid out or stopped anything would
  // fail.
  EXPECT_EQ(model.step({Event::createBuffers, Thread::host2, B}), kActRefuse);
  EXPECT_FALSE(model.object(B).callbacksHeld);
}

TEST(StreamModelTest, ASecondStartNeverAsksTheAudioThreadToEnd) {
  // Fault 6.
  Model model;
  model.streamA();
  const uint32_t second = model.step({Event::start, Thread::host2, A});
  EXPECT_FALSE(second & kActAskToEnd) << std::hex << second;
  EXPECT_EQ(model.state().control.phase, StreamPhase::running);
}

TEST(StreamModelTest, AStopThatAStartOvertookIsWokenAndLeavesTheStream) {
  // Fault 7: a stop during a long callback, and a start on another thread 2 ms later.
  Model model;
  model.streamA();
  // A half that has entered the host stands for the long callback, so the stop that follows has an
  // audio thread to wait for.
  model.step({Event::half, Thread::audio});
  model.step({Event::enterHost, Thread::audio});
  model.step({Event::stop, Thread::host1, A});
  EXPECT_TRUE(model.step({Event::start, Thread::host2, A}) & kActWakeEndings);
  const uint32_t resumed = model.step({Event::waitEnded, Thread::host1});
  // The stop saw one start and now there are two, so leaving the stream must be its sole action;
  // any stop of the device would silence the newer start.
  EXPECT_EQ(resumed, kActLeaveToStart) << std::hex << resumed;
  EXPECT_TRUE(model.state().deviceRunning);
}

TEST(StreamModelTest, AStartDoesNotWaitForAPipeThreadInsideTheHost) {
  // Fault 8: a start from the UI thread during the panel's reset request.
  Model model;
  model.streamA();
  model.step({Event::panelResetRequest, Thread::pipe});
  model.step({Event::enterHost, Thread::pipe});
  const uint32_t start = model.step({Event::start, Thread::host1, A});
  EXPECT_TRUE(start & kActKeepPipeThread) << std::hex << start;
  EXPECT_FALSE(start & kActWaitPipeThread) << std::hex << start;
}

TEST(StreamModelTest, TheHardwareStopAndAnInlineRestartOnThePipeThreadWaitForNoOneInTurn) {
  // Fault 9: a panel's reset request restarts inline just as the hardware stops.
  Model model;
  model.streamA();
  model.step({Event::panelResetRequest, Thread::pipe});
  model.step({Event::enterHost, Thread::pipe});
  model.hardwareStopReachesTheGate();
  EXPECT_EQ(model.thread(Thread::audio).waitsOn, 0);
  model.step({Event::stop, Thread::pipe, A});
  EXPECT_EQ(model.thread(Thread::pipe).waitsOn, 1 << static_cast<int>(Thread::audio));
  // The audio thread goes on to the host meanwhile: the pipe thread's wait is no cycle.
  model.step({Event::enterHost, Thread::audio});
  model.step({Event::waitEnded, Thread::pipe});
  model.step({Event::disposeBuffers, Thread::pipe, A});
  model.step({Event::createBuffers, Thread::pipe, A});
  model.step({Event::start, Thread::pipe, A});
  EXPECT_EQ(model.state().control.phase, StreamPhase::running);
  model.step({Event::returnFromHost, Thread::audio});
  EXPECT_EQ(model.state().control.owner, A);
}

// The invariants name what is wrong in states the driver must never reach.
TEST(StreamModelTest, InvariantsNameWhatIsWrong) {
  struct Case {
    const char* violation;
    void (*make)(StreamState&);
  };
  const Case cases[] = {
      {"a driver object that lives",
       [](StreamState& state) {
         state.control = controlOf(A, StreamPhase::running, 1);
         state.objects[0].gone = true;
       }},
      {"the device streams for no owner", [](StreamState& state) { state.deviceRunning = true; }},
      {"handed back", [](StreamState& state) { state.strayCall = true; }},
      {"without bound",
       [](StreamState& state) {
         state.threads[2].gate = A;
         state.threads[2].inHost = true;
         state.threads[0].step = HostCallStep::stopWait;
         state.threads[0].waitsOn = 1 << 2;
         state.threads[0].waitBounded = false;
       }},
      {"waits for a thread that waits for it",
       [](StreamState& state) {
         state.threads[2].waitsOn = 1 << 3;
         state.threads[3].waitsOn = 1 << 2;
       }},
      {"waits for itself", [](StreamState& state) { state.threads[1].waitsOn = 1 << 1; }},
      {"the pipe thread serves another object",
       [](StreamState& state) {
         state.control = controlOf(A, StreamPhase::running, 1);
         state.deviceRunning = true;
         state.panelObject = B;
       }},
      {"waits holding stream control's lock",
       [](StreamState& state) {
         state.threads[0].step = HostCallStep::startPause;
         state.threads[0].holdsLock = true;
       }},
      {"takes turns or waits inside the callback gate",
       [](StreamState& state) {
         state.threads[2].gate = A;
         state.threads[2].step = HostCallStep::hardwareStopDisposal;
       }},
      {"keeps the stream",
       [](StreamState& state) {
         state.control = controlOf(B, StreamPhase::running, 1, A);
         state.deviceRunning = true;
       }},
  };
  for (const Case& test : cases) {
    StreamState state;
    ASSERT_EQ(streamInvariantViolation(state), "");
    test.make(state);
    EXPECT_NE(streamInvariantViolation(state).find(test.violation), std::string::npos)
        << test.violation << ": " << streamInvariantViolation(state);
  }
}

// --- Every interleaving ---

std::vector<StreamEvent> allEvents() {
  // Four threads times (two objects times six calls, plus six events without an object) makes 72
  // candidates. Many make no sense for their thread or moment; explore drops those that
  // streamTransition calls impossible.
  std::vector<StreamEvent> events;
  for (Thread thread : {Thread::host1, Thread::host2, Thread::audio, Thread::pipe}) {
    for (StreamObject object : {A, B}) {
      for (Event kind :
           {Event::createBuffers, Event::stop, Event::disposeBuffers, Event::release}) {
        events.push_back({kind, thread, object});
      }
      // The device's answer is not the driver's to choose, so acceptance and refusal are two
      // events and both branches are followed.
      events.push_back({Event::start, thread, object, true});
      events.push_back({Event::start, thread, object, false});
    }
    for (Event kind : {Event::half, Event::hardwareStop, Event::panelResetRequest, Event::enterHost,
                       Event::returnFromHost, Event::waitEnded}) {
      events.push_back({kind, thread});
    }
  }
  return events;
}

// The state's fields, byte by byte, for the table of states already explored.
std::string keyOf(const StreamState& state, int depthLeft) {
  std::string key;
  auto add = [&key](uint64_t value) { key.append(reinterpret_cast<const char*>(&value), 8); };
  const StreamControlState& control = state.control;
  add(control.owner | uint64_t(control.phase) << 8 | uint64_t(control.starts) << 16 |
      uint64_t(control.resetRequestFor) << 48 | uint64_t(depthLeft) << 56);
  for (const ModelObject& object : state.objects) {
    add(object.callbacksHeld | object.closed << 1 | object.gone << 2 | object.record << 8 |
        object.handedBackUpTo << 16 | object.handBackBegunUpTo << 24);
  }
  for (const ModelThread& thread : state.threads) {
    add(thread.gate | uint64_t(thread.inHost) << 8 | uint64_t(thread.resetRequest) << 9 |
        uint64_t(thread.step) << 16 | uint64_t(thread.after) << 24 |
        uint64_t(thread.callObject) << 32 | uint64_t(thread.waitsOn) << 40 |
        uint64_t(thread.waitBounded) << 48 | uint64_t(thread.gateRecord) << 52);
    add(thread.startsSeen | uint64_t(thread.handBackRecord) << 32 |
        uint64_t(thread.holdsLock) << 40 | uint64_t(thread.deviceRefuses) << 41 |
        uint64_t(thread.decideLater) << 42 | uint64_t(thread.awaitsEveryCall) << 43 |
        uint64_t(thread.buffersSeen) << 48 | uint64_t(thread.returnedRecord) << 56);
  }
  add(state.panelObject | uint64_t(state.deviceRunning) << 8 | uint64_t(state.strayCall) << 9);
  return key;
}

// Depth-first over every sequence of possible events, each state and depth explored once: the
// interleavings that reach a state share what follows it.
class Exploration {
 public:
  explicit Exploration(int depth, const ModelBreaks& breaks = {})
      : depth_(depth), breaks_(breaks), events_(allEvents()) {}

  // The number of interleavings of `depth` events (or fewer, where no event is possible). The
  // depths are explored in turn, so that a failure is reported by one of its shortest traces.
  uint64_t run() {
    uint64_t interleavings = 0;
    for (int depth = 1; depth <= depth_ && failure_.empty(); ++depth) {
      // The key holds the depth, so older entries would still be right; clearing makes statesSeen
      // report the last depth alone.
      counts_.clear();
      interleavings = explore(StreamState{}, depth);
    }
    return interleavings;
  }
  const std::string& failure() const { return failure_; }
  size_t statesSeen() const { return counts_.size(); }

 private:
  uint64_t explore(const StreamState& state, int depthLeft) {
    if (!failure_.empty()) return 0;
    if (std::string violation = streamInvariantViolation(state); !violation.empty()) {
      fail(violation);
      return 0;
    }
    if (depthLeft == 0) return 1;
    const std::string key = keyOf(state, depthLeft);
    if (auto known = counts_.find(key); known != counts_.end()) return known->second;
    uint64_t interleavings = 0;
    bool moved = false;
    bool waiting = false;
    for (const ModelThread& thread : state.threads) waiting |= thread.waitsOn != 0;
    for (const StreamEvent& event : events_) {
      const StreamTransition made = streamTransition(state, event, breaks_);
      if (!made.possible) continue;
      moved = true;
      path_.push_back(event);
      interleavings += explore(made.state, depthLeft - 1);
      path_.pop_back();
      if (!failure_.empty()) return 0;
    }
    if (!moved) {
      if (waiting) fail("threads wait and none can move");
      interleavings = 1;
    }
    counts_.emplace(key, interleavings);
    return interleavings;
  }

  // Must run before the recursion unwinds, because path_ loses an event at each return. The text
  // is never empty, which is how the other methods see that a failure occurred.
  void fail(const std::string& violation) {
    failure_ = "after\n";
    for (const StreamEvent& event : path_) failure_ += "  " + describe(event) + "\n";
    failure_ += violation;
  }

  const int depth_;
  const ModelBreaks breaks_;
  const std::vector<StreamEvent> events_;
  std::vector<StreamEvent> path_;                     // the events that led here
  std::unordered_map<std::string, uint64_t> counts_;  // interleavings from each state and depth
  std::string failure_;                               // the first violation and its trace
};

// Depth 11 from the first state (two objects without buffers, nothing running): every sequence
// of eleven events of the four threads on A and B, 27,054,462,225,540 interleavings, explored as
// 3,779,940 distinct states and depths in about 18 s under Wine on x86, 14 s on x64 (the test
// prints the figures). The hardware stop takes five steps (its turns, the host's entry and
// return), so a stream, its hardware stop and three events of the other threads beside it fit.
constexpr int kExploredDepth = 11;

TEST(StreamModelTest, EveryInterleavingKeepsEveryInvariant) {
  const auto begin = std::chrono::steady_clock::now();
  Exploration exploration(kExploredDepth);
  const uint64_t interleavings = exploration.run();
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin);
  // Comes before the figures, because after a failure explore returns 0 all the way up and the
  // count means nothing.
  ASSERT_TRUE(exploration.failure().empty()) << exploration.failure();
  printf("depth %d: %llu interleavings, %zu states and depths, %.1f s\n", kExploredDepth,
         static_cast<unsigned long long>(interleavings), exploration.statesSeen(), seconds.count());
  // A run without failure yields at least 1 per depth, so 0 would mean that no depth was explored,
  // as with kExploredDepth set to 0.
  EXPECT_GT(interleavings, 0u);
}

// Each invariant, tripped: one transition of the model broken on purpose, in the form of a fault
// the driver had or could have, and the search finds an interleaving that shows it (printed).
TEST(StreamModelTest, EachBrokenTransitionIsFoundByTheSearch) {
  struct Case {
    const char* broken;
    bool ModelBreaks::*field;
    const char* violation;
  };
  const Case cases[] = {
      {"an ending keeps its owner with no reset request out", &ModelBreaks::endingKeepsOwnerUnasked,
       "only while its reset request"},
      {"the destructor does not tell stream control", &ModelBreaks::releaseSkipsDetach,
       "a driver object that lives"},
      {"an ending's device stop is not made", &ModelBreaks::endingLeavesDeviceRunning,
       "the device streams for no owner"},
      {"a hand-back waits for no call in the gate", &ModelBreaks::handBackIgnoresReaders,
       "handed back"},
      {"the ending's wait has no bound", &ModelBreaks::endingWaitsWithoutBound,
       "waits without bound for the audio thread"},
      {"the audio thread's own ending waits for it", &ModelBreaks::audioThreadAwaitsItself,
       "the audio thread waits for itself"},
      {"the destructor waits for calls inside the host", &ModelBreaks::destructorAwaitsEveryCall,
       "waits for a thread that waits for it"},
      {"a start pauses holding the lock", &ModelBreaks::pauseUnderLock,
       "waits holding stream control's lock"},
      {"a start restarts the panel link before it takes the stream",
       &ModelBreaks::refusalOutsideLock, "the pipe thread serves another object"},
      {"the hardware stop's reset request ignores a hand-back since its disposal",
       &ModelBreaks::lastCallIgnoresHandBack, "handed back"},
      {"the hardware stop enters the gate at its first turn",
       &ModelBreaks::gateEnteredAtHardwareStop, "inside the callback gate"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.broken);
    ModelBreaks breaks;
    breaks.*test.field = true;
    Exploration exploration(kExploredDepth, breaks);
    exploration.run();
    EXPECT_NE(exploration.failure().find(test.violation), std::string::npos)
        << "found: " << exploration.failure();
    printf("broken: %s\n%s\n\n", test.broken, exploration.failure().c_str());
  }
}

}  // namespace
