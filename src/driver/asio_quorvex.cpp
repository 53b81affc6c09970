// The driver object's life, identity, and the calls that drive its stream.
#include "driver/asio_quorvex.h"

#include <cstring>
#include <new>

#include "common/gbk_texts.h"
#include "common/trace.h"
#include "device/device_requests.h"
#include "driver/channel_names.h"
#include "driver/guids.h"
#include "panel/panel_status.h"
#include "streaming/buffer_layout.h"
#include "streaming/host_stream.h"
#include "streaming/stream_control.h"

namespace {

// Driver objects alive in the process: the panel hears that the driver is gone when the last goes.
std::atomic<long> liveDriverObjects{0};

StreamControl& streamControl() { return StreamControl::instance(); }

// What a host could pass that has no layout or would crash it: refused before anything changes.
// Sizes above the largest one offered reach past the areas the kernel driver maps.
bool acceptsRequest(const ASIOBufferInfo* bufferInfos,
                    long numChannels,
                    long bufferSize,
                    const ASIOCallbacks* callbacks) {
  if (bufferSize <= 0 || bufferSize > static_cast<long>(kMaxBufferFrames)) return false;
  if (!callbacks || !callbacks->asioMessage) return false;
  return bufferInfos || numChannels <= 0;
}

}  // namespace

IUnknown* AsioQuorvex::create(IUnknown* outer, HRESULT* status) {
  HostCallbacks* callbacks = HostCallbacks::create();
  if (!callbacks) return nullptr;
  HostStream* stream = HostStream::create(*callbacks);
  AsioQuorvex* driver =
      stream ? new (std::nothrow) AsioQuorvex(outer, status, *callbacks, *stream) : nullptr;
  if (!driver) {
    if (stream) stream->release();
    callbacks->release();
    return nullptr;
  }
  return driver->innerUnknown();
}

void AsioQuorvex::releaseEndedThreads() { streamControl().releaseEndedThreads(); }

AsioQuorvex::AsioQuorvex(IUnknown* outer,
                         HRESULT* status,
                         HostCallbacks& callbacks,
                         HostStream& stream)
    : CUnknown("ASIOQUORVEX", outer, status),
      callbacks_(callbacks),
      stream_(stream),
      panel_(callbacks) {
  fillChannelNameTable(channelNameTable);
  ++liveDriverObjects;
}

AsioQuorvex::~AsioQuorvex() {
  traceMessage("asio destructor called.\n");
  // From here on nothing reaches this object's host, and no start or createBuffers takes hold.
  stream_.closeForGood();
  // Another object's stream (this one probed the device, or was switched away from) goes on.
  if (!streamControl().ownedByAnother(stream_)) stop();
  const bool lastObject = --liveDriverObjects == 0;
  streamControl().detach(stream_, lastObject);
  stream_.disposeBuffers(HostCallbacks::Awaiting::readers);
  if (lastObject) sendPanelStatus(streamControl().bufferFrames(), false, false, true);
  panel_.shutDown();
  stream_.release();
  callbacks_.release();
}

HRESULT STDMETHODCALLTYPE AsioQuorvex::QueryInterface(REFIID iid, void** object) {
  return outerUnknown->QueryInterface(iid, object);
}

ULONG STDMETHODCALLTYPE AsioQuorvex::AddRef() { return outerUnknown->AddRef(); }

ULONG STDMETHODCALLTYPE AsioQuorvex::Release() { return outerUnknown->Release(); }

HRESULT STDMETHODCALLTYPE AsioQuorvex::InnerQueryInterface(REFIID iid, void** object) {
  if (IsEqualIID(iid, CLSID_AsioQuorvex)) {
    return handOutInterface(static_cast<IASIO*>(this), object);
  }
  return CUnknown::InnerQueryInterface(iid, object);
}

ASIOBool AsioQuorvex::init(void*) {
  traceMessage("asio init.\n");
  if (isInitialized) return ASIOTrue;

  // Only a stream of this object's own, or none: another object's stream goes on.
  if (!streamControl().ownedByAnother(stream_)) stop();
  if (!requestDevice({TRACE_TEXT_CANNOT_OPEN_DEVICE, nullptr}, DriverFailure::deviceUnavailable,
                     [](HANDLE) { return true; })) {
    return ASIOFalse;
  }
  isInitialized = true;
  traceMessage("Init Ok!\n");
  return ASIOTrue;
}

void AsioQuorvex::getDriverName(char* name) { memcpy(name, "Quorvex ASIO", 13); }

long AsioQuorvex::getDriverVersion() { return 1; }

void AsioQuorvex::getErrorMessage(char* string) { errorMessage.copyTo(string); }

ASIOError AsioQuorvex::start() {
  traceMessage("asio start.\n");
  // Whose stream it is comes first, under stream control's lock: a refused start leaves the
  // panel link where it is, since the panel's reset request is for the host whose stream runs.
  // A start before createBuffers takes the panel link and nothing else.
  uint32_t startsSeen = 0;
  const ASIOError taken = streamControl().take(stream_, &startsSeen);
  if (taken == ASE_HWMalfunction) {
    errorMessage.set(DriverFailure::anotherStreams, ERROR_SUCCESS);
    return taken;
  }
  panel_.serveStream();
  if (taken != ASE_OK) {
    errorMessage.set(DriverFailure::deviceStopped, ERROR_SUCCESS);
    return taken;
  }
  device_.close();
  if (ASIOError started = streamControl().start(stream_, startsSeen); started != ASE_OK) {
    errorMessage.set(DriverFailure::startRefused, GetLastError());
    return started;
  }
  // Streaming runs whatever becomes of the record: a host told that start failed would never
  // call stop. A failed send is traced where it fails.
  sendPanelStatus(streamControl().bufferFrames(), true, false, false);
  return ASE_OK;
}

ASIOError AsioQuorvex::stop() {
  traceMessage("asio stop.\n");
  streamControl().stop(stream_);
  device_.close();
  return ASE_OK;
}

ASIOError AsioQuorvex::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
  // A host that passes no record gets an error rather than a crash; neither record is written.
  if (!sPos || !tStamp) return ASE_InvalidParameter;
  stream_.readPosition(sPos, tStamp);
  return ASE_OK;
}

ASIOError AsioQuorvex::createBuffers(ASIOBufferInfo* bufferInfos,
                                     long numChannels,
                                     long bufferSize,
                                     ASIOCallbacks* callbacks) {
  if (!acceptsRequest(bufferInfos, numChannels, bufferSize, callbacks)) {
    return ASE_InvalidParameter;
  }
  SharedMemoryInfo areas = {};
  // The stream's buffer period is this size at the rate the device runs at, which the audio
  // thread's count of halves rests on: asked over the same handle, for a host that never asked
  // getSampleRate. A device that does not answer keeps the rate known before.
  uint32_t deviceRate = 0;
  if (!requestDevice({TRACE_TEXT_INVALID_HANDLE, "failed to set input buffers: 0x%x\n"},
                     DriverFailure::buffersRefused, [&](HANDLE device) {
                       if (!requestSharedMemory(device, &areas)) return false;
                       if (!requestSampleRate(device, &deviceRate)) deviceRate = 0;
                       return true;
                     })) {
    return ASE_HWMalfunction;
  }
  // Present means any of the 64 bits set; a present address with a zero low half is caught
  // per buffer.
  if (areas.dataInShareMemPointer == 0 || areas.dataOutShareMemPointer == 0) {
    errorMessage.set(DriverFailure::buffersRefused, ERROR_INVALID_ADDRESS);
    traceMessage("dataInShareMemPointer in NULL!!!\n");
    return ASE_HWMalfunction;
  }
  ASIOError laidOut = ASE_OK;
  // The areas carry another object's stream while it runs: nothing of it may change.
  const bool allowed = streamControl().unlessAnotherStreams(stream_, [&] {
    laidOut = stream_.layOutBuffers(areas, bufferInfos, numChannels, bufferSize, callbacks);
    streamControl().setBufferFrames(bufferSize);
  });
  if (!allowed) {
    errorMessage.set(DriverFailure::anotherStreams, ERROR_SUCCESS);
    traceMessage("asio createBuffers refused: another driver object streams.\n");
    return ASE_HWMalfunction;
  }
  if (laidOut != ASE_OK) return laidOut;
  stream_.askHostAboutTimeInfo(sampleRate);
  if (deviceRate > 0) stream_.notePeriodRate(static_cast<double>(deviceRate));
  return ASE_OK;
}

ASIOError AsioQuorvex::disposeBuffers() {
  // No switch may hand the host a buffer it gave back.
  if (stream_.running()) stop();
  // The host may free its callbacks, and what they use, once this returns: nothing calls them
  // any more (start answers ASE_NotPresent until the next createBuffers), and a call still in
  // the host on another thread (a reset request) has returned, or the bound has passed.
  stream_.disposeBuffers(HostCallbacks::Awaiting::everyCall);
  return ASE_OK;
}

ASIOError AsioQuorvex::controlPanel() {
  traceMessage("controlPanel.\n");
  switch (sendPanelStatus(streamControl().bufferFrames(), true, true, true)) {
    case PanelSendOutcome::pipeAbsent:
      traceMessage("Failed to connect to the pipe.\n");
      return ASE_InvalidParameter;
    case PanelSendOutcome::failed:
      return ASE_InvalidParameter;
    case PanelSendOutcome::sent:
      break;
  }
  // The panel's reset request stays with another object's running stream.
  panel_.servePanel([this] { return streamControl().ownedByAnother(stream_); });
  return ASE_OK;
}

ASIOError AsioQuorvex::future(long selector, void*) {
  switch (selector) {
    case kAsioEnableTimeCodeRead:
      stream_.setTimeCodeRead(true);
      return ASE_NotPresent;
    case kAsioDisableTimeCodeRead:
      stream_.setTimeCodeRead(false);
      return ASE_NotPresent;
    case kAsioSetInputMonitor:
    case kAsioCanInputMonitor:
    case kAsioCanTimeInfo:
    case kAsioCanTimeCode:
      return ASE_NotPresent;
    default:  // the gain, meter and transport selectors, and every unknown one
      return ASE_InvalidParameter;
  }
}

ASIOError AsioQuorvex::outputReady() { return ASE_OK; }
