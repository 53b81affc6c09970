// A host call run on a thread of its own, so that a test can bound how long the call takes.
//
// The call starts at construction. A call that returns late is a failure the test reports with
// its duration; one that never returns is a hang that nothing in the process can undo (the
// driver's threads wait inside it for ever), so the test reports it and ends the process with a
// failure code instead of sitting at it until CTest's timeout. The object must outlive the call:
// the destructor waits for a call that has returned, and ends the process for one that has not.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// Milliseconds of the performance counter.
double nowMs();

class BoundedCall {
 public:
  explicit BoundedCall(std::function<void()> call);
  ~BoundedCall();
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  // Waits up to timeoutMs from now; true once the call has returned.
  bool returnedWithin(DWORD timeoutMs);
  // From the start to the return, or to now while the call runs.
  double elapsedMs() const;
  // For a call that has not returned: waits up to graceMs more (a late call that does return
  // leaves the process usable for the next test), else prints what hung and ends the process.
  void awaitOrEndProcess(DWORD graceMs, const std::string& what);

 private:
  const double startedAt_;               // nowMs() as the call was started
  std::atomic<double> returnedAt_{0.0};  // nowMs() at its return; 0 while it runs
  HANDLE returned_;                      // set as the call returns
  std::thread thread_;                   // runs the call
};

// Prints the failure of the running test and ends the process with exit code 3: for a hang that
// leaves driver threads blocked for ever.
[[noreturn]] void endProcessAfterHang(const std::string& what);
