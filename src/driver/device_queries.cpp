// What a host asks before it creates buffers: channels, buffer sizes, latencies, sample rates,
// clock sources and channel names.
//
// Every operation that writes through a host pointer refuses a null one with
// ASE_InvalidParameter right after its first trace line, before it changes anything.
#include <cstring>

#include "common/gbk_texts.h"
#include "common/trace.h"
#include "device/device_requests.h"
#include "driver/asio_quorvex.h"
#include "streaming/host_stream.h"
#include "driver/channel_names.h"
#include "driver/double_truncation.h"
#include "driver/latency.h"
#include "driver/sample_rate_rules.h"
#include "streaming/buffer_layout.h"

namespace {

// The largest size is the one the shared areas are laid out for (kMaxBufferFrames).
constexpr long kMinBufferFrames = 32;
constexpr long kBufferGranularity = 16;

}  // namespace

bool AsioQuorvex::readDeviceRate(uint32_t* rate) {
  return requestDevice({TRACE_TEXT_INVALID_HANDLE "\n", "Failed to get  Samplerate Failed: %d\n"},
                       DriverFailure::queryRefused,
                       [rate](HANDLE device) { return requestSampleRate(device, rate); });
}

ASIOError AsioQuorvex::getChannels(long* numInputChannels, long* numOutputChannels) {
  traceMessage("get Channels.\n");
  if (!numInputChannels || !numOutputChannels) return ASE_InvalidParameter;
  if (channelCounts_.read(numInputChannels, numOutputChannels)) return ASE_OK;

  // Every failure below leaves the counts unknown, so the next call asks the device again.
  ChannelCounts counts;
  DWORD bytesReturned = 0;
  if (!requestDevice({"getChannels Quorvex Handle is Failed....",
                      "send IOCTL_ASIO_GET_CHANNELS failed!!!!! 0x%x\n"},
                     DriverFailure::queryRefused, [&](HANDLE device) {
                       return requestChannels(device, &counts, &bytesReturned);
                     })) {
    return ASE_HWMalfunction;
  }
  if (bytesReturned == 0) return ASE_HWMalfunction;

  // A short reply leaves the counts it did not reach at the zero they were cleared to.
  channelCounts_.store(counts.inputs, counts.outputs);
  *numInputChannels = counts.inputs;
  *numOutputChannels = counts.outputs;
  return ASE_OK;
}

ASIOError AsioQuorvex::getLatencies(long* inputLatency, long* outputLatency) {
  traceMessage("getLatencies.\n");
  if (!inputLatency || !outputLatency) return ASE_InvalidParameter;
  ChannelLatencies latencies = latenciesFor(sampleRate, stream_.frames());
  *inputLatency = latencies.input;
  *outputLatency = latencies.output;
  return ASE_OK;
}

ASIOError AsioQuorvex::getBufferSize(long* minSize,
                                     long* maxSize,
                                     long* preferredSize,
                                     long* granularity) {
  traceMessage("getBufferSize.\n");
  if (!minSize || !maxSize || !preferredSize || !granularity) return ASE_InvalidParameter;
  uint32_t preferred = 0;
  if (!requestDevice({TRACE_TEXT_INVALID_HANDLE "\n", "Failed to get buffer size Failed: %d\n"},
                     DriverFailure::queryRefused,
                     [&](HANDLE device) { return requestBufferSize(device, &preferred); })) {
    return ASE_HWMalfunction;
  }
  // The kernel driver's preference is passed on as it is; the host picks the size it creates.
  *minSize = kMinBufferFrames;
  *maxSize = static_cast<long>(kMaxBufferFrames);
  *preferredSize = static_cast<long>(preferred);
  *granularity = kBufferGranularity;
  return ASE_OK;
}

ASIOError AsioQuorvex::canSampleRate(ASIOSampleRate rate) {
  // The rate is chosen in the control panel: the one the device runs at is the one a host can
  // set, and so the only one offered.
  uint32_t deviceRate = 0;
  if (!readDeviceRate(&deviceRate)) return ASE_HWMalfunction;
  return acceptsRate(rate, deviceRate) ? ASE_OK : ASE_NoClock;
}

ASIOError AsioQuorvex::getSampleRate(ASIOSampleRate* rate) {
  traceMessage("getSampleRate.\n");
  if (!rate) return ASE_InvalidParameter;
  uint32_t deviceRate = 0;
  if (!readDeviceRate(&deviceRate)) return ASE_HWMalfunction;
  double deviceRateHz = static_cast<double>(deviceRate);
  sampleRate = deviceRateHz;
  stream_.noteDeviceRate(deviceRateHz);
  *rate = deviceRateHz;
  return ASE_OK;
}

ASIOError AsioQuorvex::setSampleRate(ASIOSampleRate rate) {
  uint32_t wholeRate = truncateToLow32Bits(rate);
  traceMessage("ASIO  set Samplerate:  %d", static_cast<int>(wholeRate));
  if (!isBaseRateMultiple(wholeRate)) return ASE_NoClock;
  // Nothing the kernel driver offers changes its rate: the control panel sets it. A host that
  // asks for another one is told so, rather than left to stream at a rate it did not expect.
  uint32_t deviceRate = 0;
  if (!readDeviceRate(&deviceRate)) return ASE_HWMalfunction;
  if (!acceptsRate(rate, deviceRate)) return ASE_NoClock;

  sampleRate = rate;
  stream_.announceRate(rate);
  HostCallbacks::Call(callbacks_).sampleRateDidChange(rate);
  return ASE_OK;
}

ASIOError AsioQuorvex::getClockSources(ASIOClockSource* clocks, long* numSources) {
  traceMessage("getClockSources.\n");
  if (!clocks || !numSources) return ASE_InvalidParameter;
  clocks[0].index = 0;
  clocks[0].associatedChannel = -1;
  clocks[0].associatedGroup = -1;
  clocks[0].isCurrentSource = ASIOTrue;
  memcpy(clocks[0].name, "Internal", sizeof("Internal"));
  *numSources = 1;
  return ASE_OK;
}

ASIOError AsioQuorvex::setClockSource(long reference) {
  traceMessage("setClockSource.\n");
  if (reference != 0) return ASE_NotPresent;
  stream_.announceClockSourceChange();
  return ASE_OK;
}

ASIOError AsioQuorvex::getChannelInfo(ASIOChannelInfo* info) {
  traceMessage("getChannelInfo.\n");
  if (!info) return ASE_InvalidParameter;
  if (info->channel < 0 || info->channel >= kMaxChannels) return ASE_InvalidParameter;

  info->type = ASIOSTInt32LSB;
  // The model is asked every time: the device behind the interface may have changed since.
  uint32_t model = 0;
  if (!requestDevice({TRACE_TEXT_INVALID_HANDLE "\n", "Failed to get  PID Failed: %d\n"},
                     DriverFailure::queryRefused,
                     [&](HANDLE device) { return requestPid(device, &model); })) {
    return ASE_HWMalfunction;
  }
  traceMessage("Quorvex Device PID is: %d\n", static_cast<int>(model));

  bool isInput = info->isInput != ASIOFalse;
  info->channelGroup = 0;
  info->isActive = stream_.hasBufferFor(isInput, info->channel) ? ASIOTrue : ASIOFalse;
  writeChannelName(channelNameTable, model, isInput, info->channel, info->name);
  return ASE_OK;
}
