#include "interruption.h"

namespace {

// Both live as long as the process: the handler may run on Windows' thread at any time.
HANDLE interruptEvent = nullptr;
HANDLE handledEvent = nullptr;

// How long the handler holds off the end of a closing console: Windows allows 5 s.
constexpr DWORD kCloseGraceMs = 4500;

BOOL WINAPI onConsoleControl(DWORD kind) {
  SetEvent(interruptEvent);
  if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT) {
    // The result does not matter: the process ends when this returns, whatever it waited for.
    WaitForSingleObject(handledEvent, kCloseGraceMs);
  }
  return TRUE;
}

}  // namespace

bool catchInterruptions() {
  if (interruptEvent) return true;
  interruptEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  handledEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!interruptEvent || !handledEvent) return false;
  return SetConsoleCtrlHandler(onConsoleControl, TRUE) != FALSE;
}

HANDLE interruptionEvent() { return interruptEvent; }

bool interrupted() {
  return interruptEvent && WaitForSingleObject(interruptEvent, 0) == WAIT_OBJECT_0;
}

void interruptionHandled() {
  if (handledEvent) SetEvent(handledEvent);
}
