// AsioQuorvex: the driver object a host creates through COM and drives through IASIO.
//
// Life: the class factory makes it (create) with its stream and the host's callbacks record, both
// shared by reference count with the driver's threads; the last Release destroys it. The
// destructor hands the callbacks back for good first, so that nothing reaches the host for this
// object once it has begun, stops a stream it owns, tells the panel when the process's last
// object goes, and waits for no thread without bound: a thread inside a host callback returns
// into state it holds a reference to.
// Threads: every IASIO method runs on the host's calling thread (hosts call from several, and
// from inside the driver's callbacks on the audio and pipe threads); each is a short sequence of
// calls on the components below, which keep their own state consistent. The object keeps no state
// that another thread reads, beyond the components.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "common/asio.h"
#include "common/host_callbacks.h"
#include "device/device_link.h"
#include "driver/com_object.h"
#include "driver/error_message.h"
#include "panel/panel_link.h"

class HostStream;

class AsioQuorvex : public IASIO, public CUnknown {
 public:
  // A new object's inner unknown, or null when no memory could be obtained.
  static IUnknown* create(IUnknown* outer, HRESULT* status);
  // DllCanUnloadNow: what the process holds of an audio thread that has ended goes.
  static void releaseEndedThreads();

  ~AsioQuorvex() override;

  // IUnknown: answered by the controlling unknown.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** object) override;

  // IASIO
  ASIOBool init(void* sysHandle) override;
  void getDriverName(char* name) override;
  long getDriverVersion() override;
  void getErrorMessage(char* string) override;
  ASIOError start() override;
  ASIOError stop() override;
  ASIOError getChannels(long* numInputChannels, long* numOutputChannels) override;
  ASIOError getLatencies(long* inputLatency, long* outputLatency) override;
  ASIOError getBufferSize(long* minSize,
                          long* maxSize,
                          long* preferredSize,
                          long* granularity) override;
  ASIOError canSampleRate(ASIOSampleRate rate) override;
  ASIOError getSampleRate(ASIOSampleRate* rate) override;
  ASIOError setSampleRate(ASIOSampleRate rate) override;
  ASIOError getClockSources(ASIOClockSource* clocks, long* numSources) override;
  ASIOError setClockSource(long reference) override;
  ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
  ASIOError getChannelInfo(ASIOChannelInfo* info) override;
  ASIOError createBuffers(ASIOBufferInfo* bufferInfos,
                          long numChannels,
                          long bufferSize,
                          ASIOCallbacks* callbacks) override;
  ASIOError disposeBuffers() override;
  ASIOError controlPanel() override;
  ASIOError future(long selector, void* opt) override;
  ASIOError outputReady() override;

 private:
  AsioQuorvex(IUnknown* outer, HRESULT* status, HostCallbacks& callbacks, HostStream& stream);

  // The device's rate, asked over a freshly opened handle; false, traced, when it cannot be.
  bool readDeviceRate(uint32_t* rate);
  // One device request of a host call (DeviceLink::request). A failure is also the one that
  // getErrorMessage names: the device out of reach, or `refusal` when it refused the request.
  template <typename Request>
  bool requestDevice(const DeviceRequestTexts& texts, DriverFailure refusal, Request&& request) {
    const DeviceRequestResult result = device_.request(texts, static_cast<Request&&>(request));
    if (!result) {
      errorMessage.set(result.opened ? refusal : DriverFailure::deviceUnavailable, GetLastError());
    }
    return result.made;
  }

  // getChannels' answer, once the device gave one: read and written by any host thread.
  class ChannelCountCache {
   public:
    // False until store(); then the stored counts.
    bool read(long* inputs, long* outputs) const {
      if (!known_.load(std::memory_order_acquire)) return false;
      const uint64_t counts = counts_.load(std::memory_order_relaxed);
      *inputs = static_cast<int32_t>(counts >> 32);
      *outputs = static_cast<int32_t>(counts & 0xFFFFFFFFu);
      return true;
    }
    void store(int32_t inputs, int32_t outputs) {
      counts_.store(uint64_t{static_cast<uint32_t>(inputs)} << 32 | static_cast<uint32_t>(outputs),
                    std::memory_order_relaxed);
      known_.store(true, std::memory_order_release);
    }

   private:
    std::atomic<uint64_t> counts_{0};  // inputs in the high half, outputs in the low, as one
    std::atomic<bool> known_{false};   // counts_ holds the device's answer
  };

  HostCallbacks& callbacks_;   // the host's callbacks record; one reference held
  HostStream& stream_;         // buffers, clock, events of this object's stream; one reference
  DeviceLink device_;          // each device request's own handle; the latest kept
  PanelLink panel_;            // this object's place in the process's panel service
  bool isInitialized = false;  // init has succeeded once
  std::atomic<double> sampleRate{44100.0};  // the latest rate the device reported or was set
  ErrorMessage errorMessage;                // getErrorMessage's text: the latest failure
  ChannelCountCache channelCounts_;         // getChannels asks the device until it answered
  const char* channelNameTable[50];         // both models' channel names (channel_names.h)
};
