#include "streaming/stream_states.h"

ControlTransition controlTransition(const StreamControlState& state, const ControlEvent& event) {
  ControlTransition made{state, 0, 0};
  StreamControlState& next = made.state;
  const StreamObject object = event.object;
  switch (event.kind) {
    case ControlEventKind::start:
      if (ownedByAnother(state, object)) {
        made.actions = kRefuse;
        break;
      }
      // A stream that runs keeps running: no stop is asked of the audio thread.
      next.owner = object;
      next.phase = StreamPhase::running;
      ++next.starts;
      made.startsSeen = next.starts;
      made.actions = kTakeStream | kWakeEndings;
      break;
    case ControlEventKind::startResumed:
      // A stop (of any thread) or a later start of the owner since the first turn: the start
      // leaves the stream to it.
      made.actions = state.owner == object && state.phase == StreamPhase::running &&
                             state.starts == event.startsSeen
                         ? kGoOn
                         : kLeaveToStart;
      break;
    case ControlEventKind::startFailed:
      next.phase = StreamPhase::ending;
      made.startsSeen = state.starts;
      made.actions = kAskToEnd | kAwaitAudioThread;
      break;
    case ControlEventKind::stop:
      // Another object's stream, and the audio thread and the device with it, are left alone.
      if (ownedByAnother(state, object)) {
        made.actions = kLeaveAlone;
        break;
      }
      if (state.owner == object) next.phase = StreamPhase::ending;
      made.startsSeen = state.starts;
      made.actions = kAskToEnd | kAwaitAudioThread;
      break;
    case ControlEventKind::endingResumed:
      if (state.starts != event.startsSeen || ownedByAnother(state, object)) {
        made.actions = kLeaveToStart;
        break;
      }
      made.actions = kStopDevice;
      if (state.owner != object) break;
      // While its host hears of a hardware stop, the owner keeps the stream: a host that
      // restarts inside the request finds it as it left it.
      if (state.resetRequestFor == object) {
        next.phase = StreamPhase::stopped;
        made.actions |= kKeepOwner;
      } else {
        next.owner = kNoObject;
        next.phase = StreamPhase::idle;
        made.actions |= kReleaseOwner;
      }
      break;
    case ControlEventKind::createBuffers:
      made.actions = ownedByAnother(state, object) ? kRefuse : kLayOut;
      break;
    case ControlEventKind::hardwareStop:
      if (state.owner == object) next.resetRequestFor = object;
      break;
    case ControlEventKind::resetRequestReturned:
      if (state.resetRequestFor == object) next.resetRequestFor = kNoObject;
      // A host that restarted inside the request streams on, and one that stops meanwhile frees
      // the device at the end of that stop; otherwise the device is free now.
      if (state.owner == object && state.phase == StreamPhase::stopped) {
        next.owner = kNoObject;
        next.phase = StreamPhase::idle;
        made.actions = kReleaseOwner;
      }
      break;
    case ControlEventKind::detach:
      if (state.resetRequestFor == object) next.resetRequestFor = kNoObject;
      // A start that slipped in beside the destructor's stop: nothing may stream for an object
      // that is gone.
      if (state.owner == object) {
        next.owner = kNoObject;
        next.phase = StreamPhase::idle;
        made.actions = kStopDevice | kReleaseOwner;
      }
      break;
  }
  return made;
}

std::string controlInvariantViolation(const StreamControlState& state) {
  // Comparing the two truth values catches both errors: an owner on an idle stream, and a phase
  // other than idle without one.
  if ((state.owner == kNoObject) != (state.phase == StreamPhase::idle)) {
    return "the stream has an owner exactly when it is not idle";
  }
  if (state.resetRequestFor != kNoObject && state.owner != state.resetRequestFor) {
    return "the owner whose host hears of a hardware stop keeps the stream";
  }
  if (state.phase == StreamPhase::stopped && state.resetRequestFor == kNoObject) {
    return "a stopped stream stays owned only while its reset request is out";
  }
  return {};
}
