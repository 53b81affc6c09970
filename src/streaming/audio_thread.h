// The process's one audio thread and the timer routines that start and end it.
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

void timerOn(AsioQuorvex* driver);
void timerOff();
