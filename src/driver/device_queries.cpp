// What a host asks before it creates buffers: channels, buffer sizes, latencies, sample rates,
// clock sources and channel names.
#include "driver/asio_quorvex.h"

ASIOError AsioQuorvex::getChannels(long*, long*) { return ASE_NotPresent; }
ASIOError AsioQuorvex::getLatencies(long*, long*) { return ASE_NotPresent; }
ASIOError AsioQuorvex::getBufferSize(long*, long*, long*, long*) { return ASE_NotPresent; }
ASIOError AsioQuorvex::canSampleRate(ASIOSampleRate) { return ASE_NotPresent; }
ASIOError AsioQuorvex::getSampleRate(ASIOSampleRate*) { return ASE_NotPresent; }
ASIOError AsioQuorvex::setSampleRate(ASIOSampleRate) { return ASE_NotPresent; }
ASIOError AsioQuorvex::getClockSources(ASIOClockSource*, long*) { return ASE_NotPresent; }
ASIOError AsioQuorvex::setClockSource(long) { return ASE_NotPresent; }
ASIOError AsioQuorvex::getChannelInfo(ASIOChannelInfo*) { return ASE_NotPresent; }
