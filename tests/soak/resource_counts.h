// What a host process can count of what the driver holds: the process's open handles, its
// threads, and the simulated kernel driver's open device handles. Taken before a run and after
// the final release, the two must match.
#pragma once

#include <windows.h>

#include <set>
#include <string>

// The counts are what must match; the sets only say which handles or threads differ.
struct ResourceCounts {
  std::set<DWORD> handleValues;  // the process's open handle values
  std::set<DWORD> threadIds;     // the process's threads
  int deviceHandles = 0;         // device handles the simulated kernel driver has handed out

  bool sameCounts(const ResourceCounts& other) const {
    return handleValues.size() == other.handleValues.size() &&
           threadIds.size() == other.threadIds.size() && deviceHandles == other.deviceHandles;
  }
};

// GetProcessHandleCount answers 0 under Wine, so the handles are found by asking
// GetHandleInformation about every possible value (4 to 65532, step 4); about half a second.
std::set<DWORD> openHandleValues();
// The threads of this process in a Toolhelp snapshot.
std::set<DWORD> processThreadIds();
ResourceCounts countResources();

// The kernel object type of a handle ("Event", "Thread", "File"...), for leak reports.
std::string handleTypeName(DWORD handleValue);

// Counts again until the counts match `baseline` (a thread that has just ended may still be listed
// for a moment) or `settleMs` has passed; returns the last counts.
ResourceCounts countResourcesSettled(const ResourceCounts& baseline, DWORD settleMs);

// "" when equal; else what is left over or missing, with handle types.
std::string describeDifference(const ResourceCounts& baseline, const ResourceCounts& now);
