// A driver object as a host holds it: created through the library's class factory (as COM
// would), initialised, and given buffers for a chosen layout and buffer size.
#pragma once

#include <vector>

#include "bench/host.h"
#include "common/asio.h"

namespace bench {

struct Layout {
  int inputs;
  int outputs;
  long frames;

  int channels() const { return inputs + outputs; }
};

class DriverSession {
 public:
  // Creates and initialises the object; valid() tells whether both worked.
  DriverSession();
  ~DriverSession();
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;

  bool valid() const { return driver_ != nullptr && initialized_; }
  IASIO* driver() const { return driver_; }

  // createBuffers for inputs 0.. and outputs 0.. of the layout, with the host's callbacks.
  ASIOError createBuffers(const Layout& layout, CallbackKind kind);

  // Releases the object now; the session then holds none.
  void release();

 private:
  IASIO* driver_ = nullptr;
  bool initialized_ = false;
  std::vector<ASIOBufferInfo> bufferInfos_;
};

}  // namespace bench
