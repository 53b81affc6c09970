// dispatchBufferSwitch and dispatchBufferSwitchTimeInfo: one host callback per finished half.
#include "streaming/buffer_switch.h"

#include <atomic>

#include "driver/asio_quorvex.h"
#include "streaming/audio_thread.h"
#include "streaming/sample_clock.h"

namespace {

constexpr unsigned long kOneShotChangeFlags = kSampleRateChanged | kClockSourceChanged;

void dispatchBufferSwitchTimeInfo(AsioQuorvex& driver, const ASIOCallbacks& callbacks) {
  ASIOTime& record = driver.asioTimeRecord;
  static_cast<IASIO&>(driver).getSamplePosition(&record.timeInfo.samplePosition,
                                                &record.timeInfo.systemTime);
  if (driver.timeCodeReadEnabled) {
    record.timeCode.timeCodeSamples =
        timeCodeSamplesOf(driver.sampleRate, record.timeInfo.samplePosition);
  }

  std::atomic_ref<unsigned long> flags(record.timeInfo.flags);
  // The changes flagged before the call are cleared after it. One that setSampleRate flags while
  // the host is inside the call may come too late for the host to see, so it stays for the next.
  const unsigned long shownChanges = flags.load() & kOneShotChangeFlags;
  const unsigned releases = releasesOnAudioThread();
  callbacks.bufferSwitchTimeInfo(&record, driver.currentHalf, ASIOTrue);
  if (releasesOnAudioThread() != releases) return;  // the host released the driver in the call
  flags.fetch_and(~shownChanges);
}

}  // namespace

void dispatchBufferSwitch(AsioQuorvex& driver, long index) {
  ASIOCallbacks* callbacks = driver.hostCallbacks;
  if (!driver.isRunning || !callbacks) return;
  driver.currentHalf = index;
  // Only this thread writes the position while streaming runs, but for start's zeros.
  if (driver.positionSequence.tryBeginWrite()) {
    stampSystemTime(&driver.systemTimeStamp);
    driver.samplePosition = driver.samplePosition + driver.bufferFrames;
    driver.positionSequence.endWrite();
  }
  if (driver.timeInfoEnabled) {
    dispatchBufferSwitchTimeInfo(driver, *callbacks);
  } else {
    callbacks->bufferSwitch(index, ASIOTrue);
  }
}
