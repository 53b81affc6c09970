// AsioQuorvex: the driver object a host creates through COM and drives through IASIO.
//
// Fields that another thread reads (the audio thread, the panel pipe thread) are atomics; the
// rest belong to the host's calling thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "com/unknown.h"
#include "common/asio.h"
#include "common/handles.h"
#include "device/control_codes.h"
#include "device/device_handle.h"
#include "panel/pipe_server.h"
#include "streaming/position_sequence.h"

constexpr int kMaxChannels = 128;
constexpr int kChannelNameTableSize = 50;

// The host's buffers of one direction, in the order createBuffers made them.
struct DirectionBuffers {
  void* buffers[kMaxChannels][2] = {};    // the two halves of each created buffer
  int32_t channelMap[kMaxChannels] = {};  // the hardware channel of each created buffer
  std::atomic<int32_t> activeCount{0};    // valid entries of buffers and channelMap
};

// The system time of the latest buffer switch, in nanoseconds, as two halves written in turn.
struct AtomicTimeStamp {
  std::atomic<unsigned long> hi{0};
  std::atomic<unsigned long> lo{0};
};

class AsioQuorvex : public IASIO, public CUnknown {
 public:
  AsioQuorvex(IUnknown* outer, HRESULT* status);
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

  // Closes the held device handle and opens the device afresh; true when it is open.
  bool reopenDevice();

  // --- Kernel device and notification events ---
  SharedDeviceHandle deviceHandle;
  std::atomic<HANDLE> notifyEvents[3] = {};  // what the kernel driver signals; not owning
  SharedEvent createdEvents[3];              // the same events, owned: each is closed once
  SharedEvent replacedEvents[3];  // a second start's predecessors, until the kernel driver and
                                  // the audio thread have moved on to their successors
  // Ends the audio thread's wait when stop wants it to look at isRunning; never given to the
  // kernel driver, so a wake-up is never taken for a finished half. Created by start, closed by
  // stop.
  SharedEvent audioThreadWake;

  // --- Lifecycle ---
  bool isInitialized = false;
  std::atomic<bool> isRunning{false};
  std::atomic<ASIOCallbacks*> hostCallbacks{nullptr};
  // Starts of this object so far: a stop that a start overtook leaves the stream to it.
  std::atomic<uint32_t> streamStarts{0};

  // --- Panel link ---
  SharedThread pipeReadThreadHandle GUARDED_BY(pipeThreadLock);
  // set to stop the recorded pipe thread at once
  SharedEvent pipeReadThreadStop GUARDED_BY(pipeThreadLock);
  // reset while it is inside the host's asioMessage
  SharedEvent pipeReadThreadOutsideHost GUARDED_BY(pipeThreadLock);
  // a stopped pipe thread not yet seen to end
  SharedThread stoppingPipeThread GUARDED_BY(pipeThreadLock);
  std::atomic<bool> panelLinkActive{false};

  // --- Sample clock ---
  // samplePosition and systemTimeStamp are written under positionSequence, as one pair.
  std::atomic<double> samplePosition{0.0};
  std::atomic<double> sampleRate{44100.0};
  ASIOTime asioTimeRecord = {};
  AtomicTimeStamp systemTimeStamp;
  PositionSequence positionSequence;

  // --- Buffers in the kernel driver's shared memory ---
  DirectionBuffers input;
  DirectionBuffers output;
  SharedMemoryInfo sharedMemoryInfo = {};
  std::atomic<long> bufferFrames{256};
  std::atomic<long> currentHalf{0};
  std::atomic<bool> timeInfoEnabled{false};
  std::atomic<bool> timeCodeReadEnabled{false};

  // --- Identity and queries ---
  char errorMessage[128] = {};
  bool channelCountStale = true;
  long cachedInputCount = 0;
  long cachedOutputCount = 0;
  const char* channelNameTable[kChannelNameTableSize];

  DirectionBuffers& buffersOf(bool isInput) { return isInput ? input : output; }
};

static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<ASIOCallbacks*>::is_always_lock_free);
