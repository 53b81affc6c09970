// The driver's pipe server \\.\pipe\QuorvexPannelToASIO, run on a thread of its own: a panel's
// connection asks the host for a reset.
//
// Each pipe thread has a stop event of its own, so stopping it wakes it at once, and its stopper
// (never the thread itself) takes its handle out of the driver object, waits for it and closes
// it. A stopped thread that does not end in time (it is inside the host's asioMessage) is kept:
// its successor waits for it before it creates its pipe (unless stopped meanwhile), and
// disposeBuffers and the destructor wait for it too. Each thread holds a reference to the DLL
// until it has left the driver's code.
#pragma once

#include <atomic>

#include "common/srw_lock.h"

class AsioQuorvex;

// Serialises the starts and stops of the pipe thread; it guards the driver object's record of
// its pipe threads (their handles and events).
extern SrwLock pipeThreadLock;

// The driver object that the latest pipe thread serves; cleared when that object goes away.
extern std::atomic<AsioQuorvex*> panelDriverInstance;

// Records the driver, sets its panelLinkActive and starts a pipe thread serving it.
void startPipeReadThread(AsioQuorvex* driver);

// Clears panelLinkActive, stops the driver's recorded pipe thread and releases its handle.
void pipeReadTheadClose(AsioQuorvex* driver);

// For disposeBuffers, once the host's callbacks are withdrawn: returns when no pipe thread of the
// driver is inside the host's asioMessage any more, so the host may free the callbacks. The call
// it runs in (disposeBuffers inside the reset request) is not waited for, and the wait is bounded:
// the host may hold the call until disposeBuffers on another of its threads returns.
void waitForResetRequestReturn(AsioQuorvex* driver);

// Stops the driver's pipe threads and returns once none of them runs any more (the destructor).
void waitForPipeThreadEnd(AsioQuorvex* driver);
