// What the test process holds: its open handles and its threads, to show that streaming leaks
// neither.
#pragma once

#include <windows.h>

// Open handles, found by asking GetHandleInformation about every handle value (Wine's
// GetProcessHandleCount reports 0). Takes about half a second.
int countOpenHandles();

// Threads of this process, from a Toolhelp snapshot.
int countThreads();

// How many handles of this process refer to the object behind handle, this one included (the
// object manager's count); -1 when it cannot be asked. A test that keeps a handle of its own to
// an object sees 1 once everybody else has closed theirs, however handle values get reused.
long handleCountOf(HANDLE handle);
