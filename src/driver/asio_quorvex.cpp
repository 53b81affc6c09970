// The driver object's life, identity and the device reopen step.
#include "driver/asio_quorvex.h"

#include <cstring>

#include "com/guids.h"
#include "common/gbk_texts.h"
#include "common/trace.h"
#include "device/device_discovery.h"
#include "driver/channel_names.h"
#include "panel/panel_status.h"
#include "panel/pipe_server.h"
#include "streaming/audio_thread.h"
#include "streaming/stream_owner.h"

namespace {

// Driver objects alive in the process: the panel hears that the driver is gone when the last goes.
std::atomic<long> liveDriverObjects{0};

}  // namespace

AsioQuorvex::AsioQuorvex(IUnknown* outer, HRESULT* status)
    : CUnknown("ASIOQUORVEX", outer, status) {
  fillChannelNameTable(channelNameTable);
  ++liveDriverObjects;
}

AsioQuorvex::~AsioQuorvex() {
  traceMessage("asio destructor called.\n");
  // Another object's stream (this one probed the device, or was switched away from) goes on.
  if (mayEndStream(this)) stop();
  detachAudioThread(this);
  disposeBuffers();
  if (--liveDriverObjects == 0) sendPanelStatus(false, false, true);
  // The pipe thread stops looping and no longer calls the host; then it is waited for, since
  // it reads this object until it ends.
  panelLinkActive = false;
  hostCallbacks = nullptr;
  waitForPipeThreadEnd(this);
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

bool AsioQuorvex::reopenDevice() {
  deviceHandle.close();
  HANDLE device = openKernelDevice(1);
  if (!KernelDeviceTraits::isHandle(device)) return false;
  deviceHandle.reset(device);
  return true;
}

ASIOBool AsioQuorvex::init(void*) {
  traceMessage("asio init.\n");
  panelLinkActive = true;
  if (isInitialized) return ASIOTrue;

  // Only a stream of this object's own, or none: another object's stream goes on.
  if (mayEndStream(this)) stop();
  if (!reopenDevice()) {
    traceMessage(TRACE_TEXT_CANNOT_OPEN_DEVICE);
    return ASIOFalse;
  }
  isInitialized = true;
  traceMessage("Init Ok!\n");
  return ASIOTrue;
}

void AsioQuorvex::getDriverName(char* name) { memcpy(name, "Quorvex ASIO", 13); }

long AsioQuorvex::getDriverVersion() { return 1; }

void AsioQuorvex::getErrorMessage(char* string) { strcpy(string, errorMessage); }

ASIOError AsioQuorvex::future(long selector, void*) {
  switch (selector) {
    case kAsioEnableTimeCodeRead:
      timeCodeReadEnabled = true;
      return ASE_NotPresent;
    case kAsioDisableTimeCodeRead:
      timeCodeReadEnabled = false;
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
