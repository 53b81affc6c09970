/*
 * Obtains a driver object from the class factory by a direct call, initialises it and holds its
 * one reference until release() or destruction. createBuffers() needs that reference, so it must
 * come before release().
 */
#include "bench/driver_session.h"

#include <objbase.h>

#include "driver/guids.h"

namespace bench {

DriverSession::DriverSession() {
  IClassFactory* factory = nullptr;
  if (FAILED(DllGetClassObject(CLSID_AsioQuorvex, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)))) {
    return;
  }
  factory->CreateInstance(nullptr, CLSID_AsioQuorvex, reinterpret_cast<void**>(&driver_));
  factory->Release();
  // Skipped when no object was created, which leaves valid() false.
  if (driver_) initialized_ = driver_->init(nullptr) == ASIOTrue;
}

DriverSession::~DriverSession() { release(); }

void DriverSession::release() {
  if (driver_) driver_->Release();
  // Cleared so that the destructor does not release a second time.
  driver_ = nullptr;
}

ASIOError DriverSession::createBuffers(const Layout& layout, CallbackKind kind) {
  // Inputs come first and numbering restarts for outputs: 2 in and 1 out give input 0, input 1,
  // output 0.
  bufferInfos_.clear();
  for (int direction = 0; direction < 2; ++direction) {
    bool isInput = direction == 0;
    int count = isInput ? layout.inputs : layout.outputs;
    for (int channel = 0; channel < count; ++channel) {
      bufferInfos_.push_back(ASIOBufferInfo{isInput ? ASIOTrue : ASIOFalse, channel, {}});
    }
  }
  return driver_->createBuffers(bufferInfos_.data(), static_cast<long>(bufferInfos_.size()),
                                layout.frames, hostCallbacks(kind));
}

}  // namespace bench
