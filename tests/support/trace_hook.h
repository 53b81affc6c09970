// Runs an action on the tracing thread at the moment the driver writes a given trace text, so a
// test can act at an exact point inside a driver operation (between opening a pipe and writing
// to it, say). One hook at a time. The action runs inside the driver's trace routine: it must not
// wait for anything that traces. Create it after any TraceCapture: the capture's handler ends the
// search for handlers registered before it.
#pragma once

#include <functional>
#include <string>

class TraceHook {
 public:
  TraceHook(std::string text, std::function<void()> action);
  ~TraceHook();
  TraceHook(const TraceHook&) = delete;
  TraceHook& operator=(const TraceHook&) = delete;

  // How many times the action has run.
  int runs() const;

 private:
  friend struct TraceHookDispatch;
  std::string text_;
  std::function<void()> action_;
  void* handler_ = nullptr;
};
