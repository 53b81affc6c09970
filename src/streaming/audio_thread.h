// The process's one audio thread and the timer routines that start and end it.
//
// Besides the recorded handle ASIOThreadHandle, which timerOff closes (on the audio thread itself
// too, where it cannot wait), the process keeps a second handle to the latest audio thread until
// a host thread has seen that thread end. That one keeps the process to one audio thread (timerOn
// starts no thread while the previous one still runs), and the destructor waits on it.
#pragma once

#include <windows.h>

#include <atomic>

#include "common/handles.h"

class AsioQuorvex;

extern std::atomic<AsioQuorvex*> audioThreadDriver;
extern SharedThread ASIOThreadHandle;
extern std::atomic<bool> audioThreadStop;
extern std::atomic<HANDLE> mmcssHandle;
extern std::atomic<DWORD> mmcssTaskIndex;

// Records the driver object for the audio thread and starts the thread unless one runs.
void timerOn(AsioQuorvex* driver);
// Tells the audio thread to end, waits up to 1000 ms for it (not on the audio thread itself,
// which cannot see itself end) and closes its recorded handle.
void timerOff();

// The thread routine; it reads the driver object from audioThreadDriver.
DWORD WINAPI asioAudioThread(void*);

// True on the audio thread: in its own code, or in a host call made inside one of its callbacks.
bool onAudioThread();

// For the destructor: returns once the audio thread can no longer touch the driver object. On a
// host thread that is once the audio thread has ended (stop has told it to). On the audio thread
// itself (the host released the driver inside a callback) it returns at once and counts the
// release, so the thread knows to leave the object alone when the callback returns.
void detachAudioThread();

// Driver objects destroyed so far on the audio thread. The thread reads it before and after a
// host callback; when it changed, the callback released the driver, and the thread does not
// touch the object again.
unsigned releasesOnAudioThread();

// The processors the audio thread keeps to: all of them when there are fewer than four, else
// the first four.
DWORD_PTR audioThreadAffinityMask(DWORD processorCount);
