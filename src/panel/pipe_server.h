// The driver's pipe server \\.\pipe\QuorvexPannelToASIO, run on a thread of its own: a panel's
// connection asks the host for a reset.
#pragma once

#include <atomic>

class AsioQuorvex;

extern std::atomic<AsioQuorvex*> panelDriverInstance;

// Returns once no pipe thread can touch the driver object any more.
void waitForPipeThreadEnd(AsioQuorvex* driver);
