#include "stream_model.h"

namespace {

int indexOf(StreamThread thread) { return static_cast<int>(thread); }
uint8_t bitOf(StreamThread thread) { return static_cast<uint8_t>(1u << indexOf(thread)); }
bool isModelObject(StreamObject object) { return object >= 1 && object <= kModelObjects; }

// The threads a wait still waits for: a hand-back no longer waits for a call that has entered
// the host or left the gate (it sees so at its next look).
uint8_t waitingFor(const StreamState& state, const ModelThread& waiting) {
  if (waiting.step != HostCallStep::handBackWait) return waiting.waitsOn;
  uint8_t reading = 0;
  for (int index = 0; index < kStreamThreads; ++index) {
    const ModelThread& other = state.threads[index];
    if ((waiting.waitsOn & (1u << index)) && other.gate == waiting.callObject &&
        (!other.inHost || waiting.awaitsEveryCall)) {
      reading |= static_cast<uint8_t>(1u << index);
    }
  }
  return reading;
}

// Stream control's actions as the model's.
uint32_t modelActions(uint32_t control) {
  constexpr struct {
    uint32_t control;
    uint32_t model;
  } kMap[] = {
      {kRefuse, kActRefuse},           {kTakeStream, kActTakeStream},
      {kWakeEndings, kActWakeEndings}, {kAskToEnd, kActAskToEnd},
      {kStopDevice, kActStopDevice},   {kReleaseOwner, kActReleaseOwner},
      {kKeepOwner, kActKeepOwner},     {kLeaveToStart, kActLeaveToStart},
      {kLayOut, kActLayOut},
  };
  uint32_t model = 0;
  for (const auto& pair : kMap) {
    if (control & pair.control) model |= pair.model;
  }
  return model;
}

// One step of the model, on a copy of the state.
class ModelStep {
 public:
  ModelStep(const StreamState& state, const StreamEvent& event, const ModelBreaks& breaks)
      : event_(event), thread_(event.thread), breaks_(breaks) {
    result_.state = state;
  }

  StreamTransition run();

 private:
  StreamState& state() { return result_.state; }
  ModelThread& self() { return state().threads[indexOf(thread_)]; }
  ModelThread& threadOf(StreamThread thread) { return state().threads[indexOf(thread)]; }
  ModelObject& objectOf(StreamObject object) { return state().objects[object - 1]; }
  StreamTransition impossible() {
    result_.possible = false;
    return result_;
  }

  ControlTransition control(ControlEventKind kind, StreamObject object, uint32_t seen = 0);
  bool runs(StreamObject object) {
    return state().control.owner == object && state().control.phase == StreamPhase::running;
  }
  // The host calls and their steps after a wait.
  bool hostCall();
  void start(StreamObject object);
  void startResumed(const ModelThread& paused);
  // True while a thread other than this one holds stream control's lock across a wait.
  bool lockHeldElsewhere() const;
  void stop(StreamObject object, AfterWait after);
  void awaitAudioThread(StreamObject object, uint32_t seen, AfterWait after);
  void endingResumed(StreamObject object, uint32_t seen, AfterWait after);
  void disposeRest(StreamObject object);
  void handBack(StreamObject object, AfterWait after);
  void handedBack(StreamObject object, uint8_t record, AfterWait after);
  // A call of the audio or the pipe thread enters `object`'s gate.
  void enterGate(ModelThread& calling, StreamObject object);
  void releaseStop(StreamObject object);
  void releaseDetach(StreamObject object);
  void stopPipeThread();
  void continueAfter(AfterWait after, StreamObject object);
  // The hardware stop's turns after its first.
  void hardwareStopDisposal(const ModelThread& audio);
  void resetRequestEntersGate(StreamObject served);
  // The audio and the pipe thread.
  bool half();
  bool hardwareStop();
  bool panelResetRequest();
  bool enterHost();
  bool returnFromHost();
  bool waitEnded();

  const StreamEvent event_;
  const StreamThread thread_;
  const ModelBreaks& breaks_;
  StreamTransition result_;
};

ControlTransition ModelStep::control(ControlEventKind kind, StreamObject object, uint32_t seen) {
  ControlTransition made = controlTransition(state().control, {kind, object, seen});
  if (breaks_.endingKeepsOwnerUnasked && (made.actions & kReleaseOwner) &&
      kind == ControlEventKind::endingResumed) {
    made.state.owner = object;
    made.state.phase = StreamPhase::stopped;
  }
  state().control = made.state;
  result_.actions |= modelActions(made.actions);
  if ((made.actions & kStopDevice) && !breaks_.endingLeavesDeviceRunning) {
    state().deviceRunning = false;
  }
  return made;
}

void ModelStep::stopPipeThread() {
  // A pipe thread inside the host (or the caller itself) is stopped and left to end on its own.
  if (thread_ == StreamThread::pipe || threadOf(StreamThread::pipe).inHost) {
    result_.actions |= kActKeepPipeThread;
  } else {
    result_.actions |= kActWaitPipeThread;
  }
}

bool ModelStep::lockHeldElsewhere() const {
  for (int index = 0; index < kStreamThreads; ++index) {
    if (index != indexOf(thread_) && result_.state.threads[index].holdsLock) return true;
  }
  return false;
}

void ModelStep::start(StreamObject object) {
  // The first turn: whose stream it is, before the panel link is restarted, so that a refused
  // start restarts nothing. Then the start pauses between its turns, without the lock.
  if (ownedByAnother(state().control, object)) {
    result_.actions |= kActRefuse;
    return;
  }
  ModelThread& paused = self();
  if (breaks_.refusalOutsideLock) {
    paused.decideLater = true;
  } else {
    if (!objectOf(object).callbacksHeld) {
      stopPipeThread();
      state().panelObject = object;
      result_.actions |= kActRefuse;
      return;
    }
    const ControlTransition taken = control(ControlEventKind::start, object);
    if (taken.actions & kRefuse) return;
    stopPipeThread();
    state().panelObject = object;
    paused.startsSeen = taken.startsSeen;
  }
  paused.step = HostCallStep::startPause;
  paused.callObject = object;
  paused.deviceRefuses = !event_.deviceAccepts;
  paused.holdsLock = breaks_.pauseUnderLock;
  paused.waitBounded = true;
}

void ModelStep::startResumed(const ModelThread& paused) {
  const StreamObject object = paused.callObject;
  uint32_t seen = paused.startsSeen;
  if (paused.decideLater) {
    stopPipeThread();
    state().panelObject = object;
    if (!objectOf(object).callbacksHeld) {
      result_.actions |= kActRefuse;
      return;
    }
    const ControlTransition taken = control(ControlEventKind::start, object);
    if (taken.actions & kRefuse) return;
    seen = taken.startsSeen;
  }
  // A stop or a later start of the owner between the turns has the rest to itself.
  if (!(control(ControlEventKind::startResumed, object, seen).actions & kGoOn)) return;
  if (!paused.deviceRefuses) {
    state().deviceRunning = true;
    return;
  }
  const ControlTransition undo = control(ControlEventKind::startFailed, object);
  awaitAudioThread(object, undo.startsSeen, AfterWait::returnToHost);
}

void ModelStep::stop(StreamObject object, AfterWait after) {
  const ControlTransition first = control(ControlEventKind::stop, object);
  if (first.actions & kLeaveAlone) {
    continueAfter(after, object);
    return;
  }
  awaitAudioThread(object, first.startsSeen, after);
}

void ModelStep::awaitAudioThread(StreamObject object, uint32_t seen, AfterWait after) {
  ModelThread& waiting = self();
  waiting.step = HostCallStep::stopWait;
  waiting.after = after;
  waiting.callObject = object;
  waiting.startsSeen = seen;
  // The audio thread cannot see itself end: its own stop waits for nobody, and takes its second
  // turn as soon as the lock is free.
  if (thread_ == StreamThread::audio && !breaks_.audioThreadAwaitsItself) {
    waiting.waitsOn = 0;
    waiting.waitBounded = true;
    return;
  }
  waiting.waitsOn = bitOf(StreamThread::audio);
  waiting.waitBounded = !breaks_.endingWaitsWithoutBound;
  result_.actions |= kActWaitAudioThread;
}

void ModelStep::endingResumed(StreamObject object, uint32_t seen, AfterWait after) {
  control(ControlEventKind::endingResumed, object, seen);
  continueAfter(after, object);
}

void ModelStep::disposeRest(StreamObject object) {
  objectOf(object).callbacksHeld = false;
  handBack(object, AfterWait::returnToHost);
}

void ModelStep::handBack(StreamObject object, AfterWait after) {
  // Calls on other threads that have entered the gate but not the host still read the record.
  const bool everyCall = breaks_.destructorAwaitsEveryCall && after == AfterWait::releaseStop;
  uint8_t reading = 0;
  for (int index = 0; index < kStreamThreads; ++index) {
    const ModelThread& other = state().threads[index];
    if (index != indexOf(thread_) && other.gate == object && (!other.inHost || everyCall)) {
      reading |= static_cast<uint8_t>(1u << index);
    }
  }
  if (breaks_.handBackIgnoresReaders) reading = 0;
  const uint8_t record = objectOf(object).record;
  // Counted before the gate is looked at: a reset request through a record that the hardware
  // stop returned earlier finds this hand-back, or is found by it.
  objectOf(object).handBackBegunUpTo = record;
  if (!reading) {
    handedBack(object, record, after);
    return;
  }
  ModelThread& waiting = self();
  waiting.step = HostCallStep::handBackWait;
  waiting.handBackRecord = record;
  waiting.after = after;
  waiting.callObject = object;
  waiting.waitsOn = reading;
  waiting.waitBounded = true;
  waiting.awaitsEveryCall = everyCall;
  result_.actions |= kActWaitGate;
}

void ModelStep::handedBack(StreamObject object, uint8_t record, AfterWait after) {
  ModelObject& released = objectOf(object);
  if (record > released.handedBackUpTo) released.handedBackUpTo = record;
  result_.actions |= kActHandBack;
  continueAfter(after, object);
}

void ModelStep::releaseStop(StreamObject object) {
  if (ownedByAnother(state().control, object)) {
    releaseDetach(object);
    return;
  }
  stop(object, AfterWait::releaseDetach);
}

void ModelStep::releaseDetach(StreamObject object) {
  if (!breaks_.releaseSkipsDetach) control(ControlEventKind::detach, object);
  // Closed for good and waited for already: nothing is in the gate that has not entered the host.
  objectOf(object).handedBackUpTo = objectOf(object).record;
  objectOf(object).handBackBegunUpTo = objectOf(object).record;
  result_.actions |= kActHandBack;
  stopPipeThread();
  if (state().panelObject == object) state().panelObject = kNoObject;
  objectOf(object).gone = true;
}

void ModelStep::continueAfter(AfterWait after, StreamObject object) {
  switch (after) {
    case AfterWait::returnToHost:
      return;
    case AfterWait::disposeRest:
      disposeRest(object);
      return;
    case AfterWait::releaseStop:
      releaseStop(object);
      return;
    case AfterWait::releaseDetach:
      releaseDetach(object);
      return;
    case AfterWait::resetRequest:
      resetRequestEntersGate(object);
      return;
  }
}

bool ModelStep::hostCall() {
  const StreamObject object = event_.object;
  if (!isModelObject(object) || objectOf(object).gone) return false;
  if (self().step != HostCallStep::none) return false;
  // Every host call takes stream control's lock at its first turn.
  if (lockHeldElsewhere()) return false;
  // The host calls from the audio and the pipe thread only inside a callback, on its object.
  if (thread_ == StreamThread::audio || thread_ == StreamThread::pipe) {
    if (!self().inHost || self().gate != object) return false;
  }
  switch (event_.kind) {
    case StreamEventKind::createBuffers: {
      if (objectOf(object).closed) {
        result_.actions |= kActRefuse;
        return true;
      }
      const ControlTransition laidOut = control(ControlEventKind::createBuffers, object);
      if (laidOut.actions & kLayOut) {
        objectOf(object).callbacksHeld = true;
        ++objectOf(object).record;
      }
      return true;
    }
    case StreamEventKind::start:
      start(object);
      return true;
    case StreamEventKind::stop:
      stop(object, AfterWait::returnToHost);
      return true;
    case StreamEventKind::disposeBuffers:
      if (runs(object)) {
        stop(object, AfterWait::disposeRest);
      } else {
        disposeRest(object);
      }
      return true;
    case StreamEventKind::release:
      if (objectOf(object).closed) return false;
      objectOf(object).closed = true;
      objectOf(object).callbacksHeld = false;
      handBack(object, AfterWait::releaseStop);
      return true;
    default:
      return false;
  }
}

bool ModelStep::half() {
  ModelThread& audio = threadOf(StreamThread::audio);
  const StreamObject served = state().control.owner;
  if (audio.gate != kNoObject || audio.step != HostCallStep::none || !runs(served)) return false;
  if (!objectOf(served).callbacksHeld) return false;
  enterGate(audio, served);
  return true;
}

void ModelStep::enterGate(ModelThread& calling, StreamObject object) {
  calling.gate = object;
  calling.gateRecord = objectOf(object).record;
}

bool ModelStep::hardwareStop() {
  ModelThread& audio = threadOf(StreamThread::audio);
  const StreamObject served = state().control.owner;
  if (audio.gate != kNoObject || audio.step != HostCallStep::none || !runs(served)) return false;
  if (lockHeldElsewhere()) return false;
  // The first turn: the decision, and the buffers it found.
  control(ControlEventKind::hardwareStop, served);
  audio.step = HostCallStep::hardwareStopDisposal;
  audio.callObject = served;
  audio.buffersSeen = objectOf(served).record;
  if (breaks_.gateEnteredAtHardwareStop) enterGate(audio, served);
  return true;
}

void ModelStep::hardwareStopDisposal(const ModelThread& audio) {
  // The disposal takes no turn of stream control's lock: made just before the stop's first turn,
  // it meets the other threads' steps as it would made with it. It hands the callbacks back,
  // returned for the reset request, unless a createBuffers or disposeBuffers came since the first
  // turn; a reset request then goes through the record as it stands.
  const StreamObject served = audio.callObject;
  ModelObject& object = objectOf(served);
  if (object.record == audio.buffersSeen && object.callbacksHeld) {
    object.callbacksHeld = false;
    self().returnedRecord = object.record;
  }
  stop(served, AfterWait::resetRequest);
}

void ModelStep::resetRequestEntersGate(StreamObject served) {
  // Right after the stop's second turn, in the same step: a hand-back or a createBuffers between
  // the two has the effect it has before that turn, which decides nothing about the callbacks.
  // The gate is entered just before the host is called, through the returned record unless a
  // hand-back began since, which then leaves nothing to call.
  ModelThread& audio = self();
  const uint8_t returned = audio.returnedRecord;
  audio.returnedRecord = 0;
  const ModelObject& object = objectOf(served);
  if (audio.gate != kNoObject) {
    audio.resetRequest = true;
    return;
  }
  bool calls = false;
  uint8_t record = object.record;
  if (returned) {
    calls = breaks_.lastCallIgnoresHandBack || object.handBackBegunUpTo < returned;
    record = returned;
  } else {
    calls = object.callbacksHeld;
  }
  if (!calls) {
    result_.actions |= kActNothingToCall;
    audio.step = HostCallStep::hardwareStopLastTurn;
    audio.callObject = served;
    return;
  }
  audio.gate = served;
  audio.gateRecord = record;
  audio.resetRequest = true;
}

bool ModelStep::panelResetRequest() {
  ModelThread& pipe = threadOf(StreamThread::pipe);
  const StreamObject served = state().panelObject;
  if (pipe.gate != kNoObject || pipe.step != HostCallStep::none || served == kNoObject)
    return false;
  if (!objectOf(served).callbacksHeld) return false;
  enterGate(pipe, served);
  return true;
}

bool ModelStep::enterHost() {
  ModelThread& calling = self();
  if (calling.gate == kNoObject || calling.inHost || calling.step != HostCallStep::none) {
    return false;
  }
  if (calling.gateRecord <= objectOf(calling.gate).handedBackUpTo) state().strayCall = true;
  calling.inHost = true;
  result_.actions |= kActCallHost;
  return true;
}

bool ModelStep::returnFromHost() {
  ModelThread& calling = self();
  if (!calling.inHost || calling.step != HostCallStep::none) return false;
  const StreamObject object = calling.gate;
  const bool resetRequest = calling.resetRequest;
  if (resetRequest && lockHeldElsewhere()) return false;
  calling.gate = kNoObject;
  calling.gateRecord = 0;
  calling.inHost = false;
  calling.resetRequest = false;
  if (resetRequest) control(ControlEventKind::resetRequestReturned, object);
  return true;
}

bool ModelStep::waitEnded() {
  ModelThread& waiting = self();
  const ModelThread before = waiting;
  switch (before.step) {
    case HostCallStep::none:
      return false;
    case HostCallStep::stopWait:
      // Its second turn takes the lock; without a bound it ends only once the thread is out.
      if (lockHeldElsewhere()) return false;
      if (!before.waitBounded && threadOf(StreamThread::audio).inHost) return false;
      break;
    case HostCallStep::handBackWait:
      // Ends once every call it waits for has entered the host or left the gate.
      if (waitingFor(state(), before)) return false;
      break;
    case HostCallStep::startPause:
    case HostCallStep::hardwareStopDisposal:
    case HostCallStep::hardwareStopLastTurn:
      if (lockHeldElsewhere()) return false;
      break;
  }
  waiting.step = HostCallStep::none;
  waiting.after = AfterWait::returnToHost;
  waiting.callObject = kNoObject;
  waiting.startsSeen = 0;
  waiting.handBackRecord = 0;
  waiting.waitsOn = 0;
  waiting.waitBounded = true;
  waiting.holdsLock = false;
  waiting.deviceRefuses = false;
  waiting.decideLater = false;
  waiting.awaitsEveryCall = false;
  waiting.buffersSeen = 0;
  switch (before.step) {
    case HostCallStep::stopWait:
      endingResumed(before.callObject, before.startsSeen, before.after);
      break;
    case HostCallStep::startPause:
      startResumed(before);
      break;
    case HostCallStep::handBackWait:
      handedBack(before.callObject, before.handBackRecord, before.after);
      break;
    case HostCallStep::hardwareStopDisposal:
      hardwareStopDisposal(before);
      break;
    case HostCallStep::hardwareStopLastTurn:
      control(ControlEventKind::resetRequestReturned, before.callObject);
      break;
    case HostCallStep::none:
      break;
  }
  return true;
}

StreamTransition ModelStep::run() {
  bool possible = false;
  switch (event_.kind) {
    case StreamEventKind::createBuffers:
    case StreamEventKind::start:
    case StreamEventKind::stop:
    case StreamEventKind::disposeBuffers:
    case StreamEventKind::release:
      possible = hostCall();
      break;
    case StreamEventKind::half:
      possible = thread_ == StreamThread::audio && half();
      break;
    case StreamEventKind::hardwareStop:
      possible = thread_ == StreamThread::audio && hardwareStop();
      break;
    case StreamEventKind::panelResetRequest:
      possible = thread_ == StreamThread::pipe && panelResetRequest();
      break;
    case StreamEventKind::enterHost:
      possible = enterHost();
      break;
    case StreamEventKind::returnFromHost:
      possible = returnFromHost();
      break;
    case StreamEventKind::waitEnded:
      possible = waitEnded();
      break;
  }
  return possible ? result_ : impossible();
}

// True when the wait-for relation, as bits per thread, has a cycle through `from`.
bool waitCycleFrom(const uint8_t (&waitsOn)[kStreamThreads], int from) {
  uint8_t reached = waitsOn[from];
  for (int round = 0; round < kStreamThreads; ++round) {
    uint8_t next = reached;
    for (int index = 0; index < kStreamThreads; ++index) {
      if (reached & (1u << index)) next |= waitsOn[index];
    }
    reached = next;
  }
  return (reached & (1u << from)) != 0;
}

const char* threadName(int index) {
  static const char* const kNames[kStreamThreads] = {"host thread 1", "host thread 2",
                                                     "the audio thread", "the pipe thread"};
  return kNames[index];
}

}  // namespace

StreamTransition streamTransition(const StreamState& state,
                                  const StreamEvent& event,
                                  const ModelBreaks& breaks) {
  return ModelStep(state, event, breaks).run();
}

std::string streamInvariantViolation(const StreamState& state) {
  if (std::string control = controlInvariantViolation(state.control); !control.empty()) {
    return control;
  }
  const StreamObject owner = state.control.owner;
  if (owner != kNoObject && (!isModelObject(owner) || state.objects[owner - 1].gone)) {
    return "one owner, a driver object that lives";
  }
  if (state.deviceRunning && owner == kNoObject) return "the device streams for no owner";
  if (state.strayCall) return "a call went through callbacks that were handed back";
  if (state.control.phase == StreamPhase::running && state.panelObject != owner) {
    return "the pipe thread serves another object than the one that streams";
  }
  for (int index = 0; index < kStreamThreads; ++index) {
    const ModelThread& thread = state.threads[index];
    if (thread.holdsLock && thread.step != HostCallStep::none) {
      return std::string(threadName(index)) + " waits holding stream control's lock";
    }
    // A hand-back waits for a call between its gate and the host: a few instructions, nothing
    // more.
    if (thread.gate != kNoObject && !thread.inHost && thread.step != HostCallStep::none) {
      return std::string(threadName(index)) + " takes turns or waits inside the callback gate";
    }
  }
  uint8_t waitsOn[kStreamThreads];
  for (int index = 0; index < kStreamThreads; ++index) {
    const ModelThread& waiting = state.threads[index];
    waitsOn[index] = waitingFor(state, waiting);
    for (int other = 0; other < kStreamThreads; ++other) {
      if (!(waitsOn[index] & (1u << other))) continue;
      if (other == index) return std::string(threadName(index)) + " waits for itself";
      if (state.threads[other].inHost && !waiting.waitBounded) {
        return std::string(threadName(index)) + " waits without bound for " + threadName(other) +
               ", which is inside a host callback";
      }
    }
  }
  for (int index = 0; index < kStreamThreads; ++index) {
    if (waitCycleFrom(waitsOn, index)) {
      return std::string(threadName(index)) + " waits for a thread that waits for it";
    }
  }
  return {};
}
