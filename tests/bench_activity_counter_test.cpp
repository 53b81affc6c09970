// The benchmark's count of allocations and trace lines: the audio path's "0 allocations, 0
// traces" figure means something only if planted ones are counted, on the right thread and
// only inside the window.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bench/activity_counter.h"
#include "bench/import_patch.h"

namespace {

// Keeps the compiler from eliding an allocation that is freed at once.
void* volatile sink;

DWORD WINAPI allocateOnce(void*) {
  sink = malloc(8);
  free(sink);
  return 0;
}

bool observes(const std::vector<std::string>& observed, const char* name) {
  return std::find(observed.begin(), observed.end(), name) != observed.end();
}

TEST(BenchActivityCounterTest, ObservesTheRuntimeAllocators) {
  std::vector<std::string> observed = bench::ActivityCounter::install();
  EXPECT_TRUE(observes(observed, "msvcrt.dll!malloc"));
  EXPECT_TRUE(observes(observed, "msvcrt.dll!calloc"));
  EXPECT_TRUE(observes(observed, "msvcrt.dll!realloc"));
  EXPECT_EQ(bench::ActivityCounter::install(), observed);  // installed once
}

TEST(BenchActivityCounterTest, CountsInsideTheWindowByThread) {
  bench::ActivityCounter::install();
  bench::ActivityCounter::open(GetCurrentThreadId());
  sink = malloc(24);
  free(sink);
  sink = new int[4];
  delete[] static_cast<int*>(sink);
  sink = calloc(2, 8);
  sink = realloc(sink, 64);
  free(sink);
  HANDLE thread = CreateThread(nullptr, 0, allocateOnce, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  OutputDebugStringA("planted trace\n");
  bench::ActivityCounts counts = bench::ActivityCounter::close();

  EXPECT_EQ(counts.allocationsOnWatchedThread, 4);  // malloc, new[], calloc, realloc
  EXPECT_EQ(counts.allocationsElsewhere, 1);
  EXPECT_EQ(counts.traces, 1);
  EXPECT_EQ(counts.firstTrace, "planted trace\n");
}

TEST(BenchActivityCounterTest, NothingCountsOutsideTheWindow) {
  bench::ActivityCounter::install();
  bench::ActivityCounter::open(GetCurrentThreadId());
  bench::ActivityCounter::close();
  sink = malloc(24);
  free(sink);
  OutputDebugStringA("after the window\n");
  bench::ActivityCounter::open(GetCurrentThreadId());
  bench::ActivityCounts counts = bench::ActivityCounter::close();
  EXPECT_EQ(counts.allocationsOnWatchedThread, 0);
  EXPECT_EQ(counts.allocationsElsewhere, 0);
  EXPECT_EQ(counts.traces, 0);
  EXPECT_EQ(counts.firstTrace, "");
}

TEST(BenchActivityCounterTest, PatchingAnImportThatIsNotThereChangesNothing) {
  int marker = 0;
  EXPECT_EQ(bench::patchImport("msvcrt.dll", "no_such_function", &marker), nullptr);
  EXPECT_EQ(bench::patchImport("no_such.dll", "malloc", &marker), nullptr);
  sink = malloc(4);  // still the real allocator
  EXPECT_NE(sink, nullptr);
  free(sink);
}

}  // namespace
