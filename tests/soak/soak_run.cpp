#include "soak/soak_run.h"

#include <objbase.h>

#include <cstdio>
#include <thread>

#include "soak/random_host.h"
#include "support/driver_fixture.h"

namespace {

StreamFigures difference(const StreamFigures& after, const StreamFigures& before) {
  StreamFigures figures;
  figures.switches = after.switches - before.switches;
  figures.timeInfoSwitches = after.timeInfoSwitches - before.timeInfoSwitches;
  figures.checkedSequences = after.checkedSequences - before.checkedSequences;
  figures.lostHalves = after.lostHalves - before.lostHalves;
  figures.hardwareResets = after.hardwareResets - before.hardwareResets;
  figures.otherResets = after.otherResets - before.otherResets;
  figures.sampleRateChanges = after.sampleRateChanges - before.sampleRateChanges;
  figures.timeInfoQuestions = after.timeInfoQuestions - before.timeInfoQuestions;
  return figures;
}

void runEpisode(const SoakSettings& settings,
                SeededRandom& seeds,
                ViolationLog& log,
                RunGuard& guard,
                SoakFigures& figures) {
  sim::SimulatedKernelDriver& kernel = sim::SimulatedKernelDriver::instance();
  kernel.reset();  // also empties its logs, which would grow over a long run
  StreamMonitor& monitor = StreamMonitor::instance();

  IASIO* driver = createDriverObject();
  if (!driver) {
    log.add("the class factory created no driver object");
    return;
  }
  monitor.beginEpisode(driver, &log);
  FaultInjector injector(seeds.derive(), monitor);
  RandomHost hosts[2] = {RandomHost(driver, 0, seeds.derive(), log, guard),
                         RandomHost(driver, 1, seeds.derive(), log, guard)};
  if (settings.injectFaults)
    injector.start();

  const ULONGLONG deadline = GetTickCount64() + settings.episodeTimeMs;
  auto drive = [&](RandomHost& host) {
    StreamMonitor::HostThreadScope hostThread;
    for (int i = 0; i < settings.stepsPerThread && GetTickCount64() < deadline; ++i)
      host.step();
  };
  std::thread second;
  if (settings.hostThreads > 1)
    second = std::thread(drive, std::ref(hosts[1]));
  drive(hosts[0]);
  if (second.joinable())
    second.join();

  injector.stopAndRestore();
  // The host's last reference; the destructor stops streaming and waits for the driver's threads.
  StreamMonitor::CallToken token = monitor.stopEntered();
  guard.enter(kReleaseSlot, "the final Release");
  ULONG remaining = driver->Release();
  guard.leave(kReleaseSlot);
  monitor.stopReturned(token);
  monitor.endEpisode();
  if (remaining != 0)
    log.addf("the final Release left %lu references", remaining);
  if (DllCanUnloadNow() != S_OK)
    log.add("DllCanUnloadNow is not S_OK after the final Release");

  figures.operations += hosts[0].operations() + hosts[1].operations() + 1;
  figures.faults = injector.figures();
  ++figures.episodes;
}

}  // namespace

void SoakFigures::add(const SoakFigures& other) {
  operations += other.operations;
  episodes += other.episodes;
  for (int i = 0; i < kFaultKindCount; ++i)
    faults.injected[i] += other.faults.injected[i];
  stream.switches += other.stream.switches;
  stream.timeInfoSwitches += other.stream.timeInfoSwitches;
  stream.checkedSequences += other.stream.checkedSequences;
  stream.lostHalves += other.stream.lostHalves;
  stream.hardwareResets += other.stream.hardwareResets;
  stream.otherResets += other.stream.otherResets;
  stream.sampleRateChanges += other.stream.sampleRateChanges;
  stream.timeInfoQuestions += other.stream.timeInfoQuestions;
  elapsedMs += other.elapsedMs;
}

std::string SoakFigures::summary() const {
  char text[1024];
  int length = snprintf(
      text, sizeof(text), "%llu operations in %llu driver objects, %.1f s; %llu faults injected (",
      static_cast<unsigned long long>(operations), static_cast<unsigned long long>(episodes),
      elapsedMs / 1000.0, static_cast<unsigned long long>(faults.total()));
  for (int i = 0; i < kFaultKindCount && length < static_cast<int>(sizeof(text)); ++i) {
    length += snprintf(text + length, sizeof(text) - length, "%s%s %llu", i ? ", " : "",
                       faultKindName(static_cast<FaultKind>(i)),
                       static_cast<unsigned long long>(faults.injected[i]));
  }
  if (length < static_cast<int>(sizeof(text))) {
    snprintf(text + length, sizeof(text) - length,
             "); %llu buffer switches (%llu with time info, %llu checked in sequence, %llu halves "
             "lost to a late audio thread); reset requests: %llu after hardware stops, %llu "
             "others",
             static_cast<unsigned long long>(stream.switches),
             static_cast<unsigned long long>(stream.timeInfoSwitches),
             static_cast<unsigned long long>(stream.checkedSequences),
             static_cast<unsigned long long>(stream.lostHalves),
             static_cast<unsigned long long>(stream.hardwareResets),
             static_cast<unsigned long long>(stream.otherResets));
  }
  return text;
}

SoakFigures runSoak(const SoakSettings& settings, ViolationLog& log, RunGuard& guard) {
  SoakFigures figures;
  SeededRandom seeds(settings.seed);
  const StreamFigures before = StreamMonitor::instance().figures();
  const DWORD begin = GetTickCount();
  for (int episode = 0; episode < settings.episodes; ++episode) {
    SoakFigures episodeFigures;
    runEpisode(settings, seeds, log, guard, episodeFigures);
    figures.add(episodeFigures);
  }
  figures.stream = difference(StreamMonitor::instance().figures(), before);
  figures.elapsedMs = GetTickCount() - begin;
  return figures;
}
