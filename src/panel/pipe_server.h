// The driver's pipe server \\.\pipe\QuorvexPannelToASIO, run on a thread of its own: a panel's
// connection asks the host for a reset.
//
// Each pipe thread has a stop event of its own, so stopping it wakes it at once, and its stopper
// (never the thread itself) takes its handle out of the driver object, waits for it and closes
// it. A stopped thread that does not end in time (it is inside the host's asioMessage) is handed
// on: its successor waits for it before it creates its pipe, and the destructor waits for it too.
#pragma once

#include <atomic>

class AsioQuorvex;

// The driver object that the latest pipe thread serves; cleared when that object goes away.
extern std::atomic<AsioQuorvex*> panelDriverInstance;

// Records the driver, sets its panelLinkActive and starts a pipe thread serving it.
void startPipeReadThread(AsioQuorvex* driver);

// Clears panelLinkActive, stops the driver's recorded pipe thread and releases its handle.
void pipeReadTheadClose(AsioQuorvex* driver);

// Stops the driver's pipe threads and returns once none of them runs any more (the destructor).
void waitForPipeThreadEnd(AsioQuorvex* driver);
