// getSamplePosition: the frames since start and the time stamp of the latest buffer switch.
#include "driver/asio_quorvex.h"
#include "streaming/sample_clock.h"

ASIOError AsioQuorvex::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
  // A host that passes no record gets an error rather than a crash; neither record is written.
  if (!sPos || !tStamp) return ASE_InvalidParameter;
  ASIOTimeStamp stamp;
  double position;
  positionSequence.read([&] {
    stamp.hi = systemTimeStamp.hi;
    stamp.lo = systemTimeStamp.lo;
    position = samplePosition;
  });
  *tStamp = stamp;
  *sPos = samplesOf(position);
  return ASE_OK;
}
