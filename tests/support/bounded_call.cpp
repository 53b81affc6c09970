/*
 * Times a callable on a thread of its own and ends the process if it hangs. The constructor's
 * thread stores the return time, then sets a manual-reset event. Waits go through
 * returnedWithin(), and elapsedMs() reads the stored time. A failed wait and an overdue call both
 * lead to endProcessAfterHang().
 */
#include "support/bounded_call.h"

#include <gtest/gtest.h>

#include <cstdio>

double nowMs() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

BoundedCall::BoundedCall(std::function<void()> call)
    : startedAt_(nowMs()), returned_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  // Started in the body, once the event exists, since the thread uses it.
  thread_ = std::thread([this, call = std::move(call)] {
    call();
    // Stored before the event is set, so whoever sees the call as returned also gets its final
    // duration.
    returnedAt_ = nowMs();
    SetEvent(returned_);
  });
}

BoundedCall::~BoundedCall() {
  if (!returnedWithin(0)) endProcessAfterHang("a bounded call was still running at its end");
  thread_.join();
  // Closed only after the join, as the thread may still be inside SetEvent.
  CloseHandle(returned_);
}

bool BoundedCall::returnedWithin(DWORD timeoutMs) {
  switch (WaitForSingleObject(returned_, timeoutMs)) {
    case WAIT_OBJECT_0:
      return true;
    case WAIT_TIMEOUT:
      return false;
    default:
      endProcessAfterHang("waiting for a bounded call failed: error " +
                          std::to_string(GetLastError()));
  }
}

double BoundedCall::elapsedMs() const {
  const double end = returnedAt_.load();
  return (end != 0.0 ? end : nowMs()) - startedAt_;
}

void BoundedCall::awaitOrEndProcess(DWORD graceMs, const std::string& what) {
  if (returnedWithin(graceMs)) return;
  endProcessAfterHang(what + " (" + std::to_string(static_cast<long>(elapsedMs())) +
                      " ms and still running)");
}

void endProcessAfterHang(const std::string& what) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  fprintf(stdout, "[  FAILED  ] %s.%s: %s; the driver's threads cannot be recovered, ending\n",
          test ? test->test_suite_name() : "?", test ? test->name() : "?", what.c_str());
  fflush(stdout);
  fflush(stderr);
  // Runs no static destructors and flushes no stdio buffers, hence the flushes above.
  TerminateProcess(GetCurrentProcess(), 3);
  for (;;) Sleep(INFINITE);
}
