// What the test process holds: its open handles and its threads, to show that streaming leaks
// neither.
#pragma once

// Open handles, found by asking GetHandleInformation about every handle value (Wine's
// GetProcessHandleCount reports 0). Takes about half a second.
int countOpenHandles();

// Threads of this process, from a Toolhelp snapshot.
int countThreads();
