// What the test process holds, for finding leaked handles and threads.
#pragma once

// Open handles of this process, counted by probing every handle value with GetHandleInformation
// (Wine's GetProcessHandleCount reports 0). Takes about half a second.
int countProcessHandles();

// Threads of this process, from a Toolhelp snapshot.
int countProcessThreads();
