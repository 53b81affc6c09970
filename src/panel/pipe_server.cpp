#include "panel/pipe_server.h"

#include "driver/asio_quorvex.h"

std::atomic<AsioQuorvex*> panelDriverInstance{nullptr};

void waitForPipeThreadEnd(AsioQuorvex* driver) {
  UniqueThread thread = driver->pipeReadThreadHandle.take();
  if (thread) WaitForSingleObject(thread.get(), INFINITE);
}
