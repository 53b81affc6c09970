/*
 * Runs a TraceHook's action when a debug string equal to its text is raised. The vectored handler
 * has no context argument, so it finds the hook through a static atomic pointer that the
 * constructor sets and the destructor clears.
 */
#include "support/trace_hook.h"

#include <windows.h>

#include <atomic>
#include <cstring>

struct TraceHookDispatch {
  static std::atomic<TraceHook*> current;
  static std::atomic<int> runs;

  static LONG CALLBACK onException(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
      return EXCEPTION_CONTINUE_SEARCH;
    }
    const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    TraceHook* hook = current.load();
    if (hook && text && hook->text_ == text) {
      hook->action_();
      // Counted after the action returns, so runs() called inside the action does not include that
      // run.
      ++runs;
    }
    // Whoever captures the trace still sees the text.
    return EXCEPTION_CONTINUE_SEARCH;
  }
};

std::atomic<TraceHook*> TraceHookDispatch::current{nullptr};
std::atomic<int> TraceHookDispatch::runs{0};

TraceHook::TraceHook(std::string text, std::function<void()> action)
    : text_(std::move(text)), action_(std::move(action)) {
  // Count and pointer are set before the handler is registered, so its first call already finds
  // this hook.
  TraceHookDispatch::runs = 0;
  TraceHookDispatch::current = this;
  handler_ = AddVectoredExceptionHandler(1, TraceHookDispatch::onException);
}

TraceHook::~TraceHook() {
  RemoveVectoredExceptionHandler(handler_);
  TraceHookDispatch::current = nullptr;
}

int TraceHook::runs() const { return TraceHookDispatch::runs; }
