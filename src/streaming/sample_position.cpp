// getSamplePosition: the frames since start and the time stamp of the latest buffer switch.
#include "driver/asio_quorvex.h"
#include "streaming/sample_clock.h"

ASIOError AsioQuorvex::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
  // A host that passes no record gets an error rather than a crash; neither record is written.
  if (!sPos || !tStamp) return ASE_InvalidParameter;
  tStamp->hi = systemTimeStamp.hi;
  tStamp->lo = systemTimeStamp.lo;
  *sPos = samplesOf(samplePosition);
  return ASE_OK;
}
