#include "support/panel_peers.h"

const char PanelServer::kPipeName[] = "\\\\.\\pipe\\QuorvexASIOToPannel";
const char PanelClient::kPipeName[] = "\\\\.\\pipe\\QuorvexPannelToASIO";

PanelServer::PanelServer() : stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  // Started in the body and not in the initializer list: thread_ is declared before lock_,
  // changed_ and records_, which serve() needs constructed.
  thread_ = std::thread([this] { serve(); });
  std::lock_guard<SrwLock> hold(lock_);
  changed_.waitFor(lock_, INFINITE, [this] { return listening_ || failed_; });
}

PanelServer::~PanelServer() {
  // The event is manual-reset, so it stays set and the thread notices it at whichever wait it
  // reaches next.
  SetEvent(stop_.get());
  thread_.join();
}

std::vector<PipeBytes> PanelServer::records() const {
  std::lock_guard<SrwLock> hold(lock_);
  return records_;
}

bool PanelServer::waitForRecords(size_t count, DWORD timeoutMs) const {
  std::lock_guard<SrwLock> hold(lock_);
  // The count alone is not enough: a record is filed before the next instance exists, and a client
  // connecting in that gap would find no pipe.
  return changed_.waitFor(lock_, timeoutMs, [&] { return records_.size() >= count && listening_; });
}

bool PanelServer::dropClient() { return DisconnectNamedPipe(instance_.load()); }

PanelServer::Io PanelServer::finishIo(HANDLE pipe, OVERLAPPED& overlapped, DWORD* transferred) {
  const HANDLE wakeUps[2] = {stop_.get(), overlapped.hEvent};
  // When both events are set, the lowest index is reported, so a stop wins over a finished
  // request.
  if (WaitForMultipleObjects(2, wakeUps, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
    CancelIo(pipe);
    // Cancelling does not end the request at once. This waits until the system has let go of the
    // OVERLAPPED and the read buffer, which live on the callers' stacks.
    GetOverlappedResult(pipe, &overlapped, transferred, TRUE);
    return Io::stopped;
  }
  return GetOverlappedResult(pipe, &overlapped, transferred, FALSE) ? Io::done : Io::failed;
}

PanelServer::Io PanelServer::readConnection(HANDLE pipe, HANDLE ioEvent, PipeBytes& bytes) {
  for (;;) {
    uint8_t chunk[256];
    OVERLAPPED overlapped = {};
    overlapped.hEvent = ioEvent;
    DWORD got = 0;
    Io io = Io::failed;
    // A read that completes at once also goes through finishIo, because the byte count is taken
    // from GetOverlappedResult.
    if (ReadFile(pipe, chunk, sizeof(chunk), nullptr, &overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
      io = finishIo(pipe, overlapped, &got);
    }
    // The client closing its end (or being dropped) ends the connection.
    if (io != Io::done) return io == Io::stopped ? Io::stopped : Io::done;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
}

void PanelServer::serve() {
  UniqueEvent ioEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  for (;;) {
    UniquePipe pipe(CreateNamedPipeA(kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1024, 1024,
                                     0, nullptr));
    if (!pipe) {
      std::lock_guard<SrwLock> hold(lock_);
      failed_ = true;
      changed_.notifyAll();
      return;
    }
    instance_ = pipe.get();
    OVERLAPPED overlapped = {};
    overlapped.hEvent = ioEvent.get();
    DWORD unused = 0;
    BOOL started = ConnectNamedPipe(pipe.get(), &overlapped);
    DWORD connectError = started ? ERROR_SUCCESS : GetLastError();
    // Listening once the connect request is out: a client dropped before it would leave the
    // request waiting for another client.
    {
      std::lock_guard<SrwLock> hold(lock_);
      listening_ = true;
    }
    changed_.notifyAll();
    // Other codes need no wait: ERROR_PIPE_CONNECTED, for one, means that the client came between
    // the creation of the pipe and the connect request.
    if (connectError == ERROR_IO_PENDING &&
        finishIo(pipe.get(), overlapped, &unused) == Io::stopped) {
      return;
    }
    // A client is connected now, or has come and gone; what it wrote can still be read.
    {
      std::lock_guard<SrwLock> hold(lock_);
      listening_ = false;
    }
    PipeBytes bytes;
    Io read = readConnection(pipe.get(), ioEvent.get(), bytes);
    DisconnectNamedPipe(pipe.get());
    instance_ = INVALID_HANDLE_VALUE;
    // The pipe allows a single instance, so this handle must be closed before the loop can create
    // the next one.
    pipe.reset();
    {
      std::lock_guard<SrwLock> hold(lock_);
      records_.push_back(std::move(bytes));
    }
    changed_.notifyAll();
    if (read == Io::stopped) return;
  }
}

HungPanel::HungPanel()
    : stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      listening_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  thread_ = std::thread([this] { serve(); });
  WaitForSingleObject(listening_.get(), INFINITE);
}

HungPanel::~HungPanel() {
  SetEvent(stop_.get());
  thread_.join();
}

void HungPanel::serve() {
  UniqueEvent connectEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::vector<UniquePipe> accepted;
  for (;;) {
    // No buffer: a client's write completes only as the panel reads it, which it never does.
    UniquePipe pipe(CreateNamedPipeA(PanelServer::kPipeName,
                                     PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                     PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr));
    if (!pipe) break;
    OVERLAPPED overlapped = {};
    overlapped.hEvent = connectEvent.get();
    ResetEvent(connectEvent.get());
    const bool connected =
        ConnectNamedPipe(pipe.get(), &overlapped) || GetLastError() == ERROR_PIPE_CONNECTED;
    const bool pending = !connected && GetLastError() == ERROR_IO_PENDING;
    SetEvent(listening_.get());
    if (pending) {
      const HANDLE wakeUps[2] = {stop_.get(), connectEvent.get()};
      if (WaitForMultipleObjects(2, wakeUps, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
        CancelIo(pipe.get());
        DWORD unused = 0;
        GetOverlappedResult(pipe.get(), &overlapped, &unused, TRUE);
        break;
      }
    } else if (!connected) {
      break;
    }
    ++connections_;
    accepted.push_back(std::move(pipe));
  }
  SetEvent(listening_.get());
  WaitForSingleObject(stop_.get(), INFINITE);
}

bool PanelClient::connect(DWORD timeoutMs) {
  close();
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    pipe_.reset(CreateFileA(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr));
    if (pipe_) return true;
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    // No instance yet: the driver's thread has not created it. Busy: wait for a free one.
    if (GetLastError() == ERROR_PIPE_BUSY) {
      // The time passed is above 0 here, which matters because 0 would select the pipe's default
      // time-out. A free instance is not reserved for the caller, so the loop tries to open it
      // again.
      WaitNamedPipeA(kPipeName, static_cast<DWORD>(deadline - now));
    } else {
      Sleep(1);
    }
  }
}

bool PanelClient::startWrite(const PipeBytes& bytes) {
  if (!writeEvent_) writeEvent_.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  // The system reads the buffer until the write ends, so the bytes are copied here. An earlier
  // write must have finished before this is called again.
  writing_ = bytes;
  write_ = {};
  write_.hEvent = writeEvent_.get();
  return WriteFile(pipe_.get(), writing_.data(), static_cast<DWORD>(writing_.size()), nullptr,
                   &write_);
}

void PanelClient::close() {
  if (!pipe_) return;
  // A write still pending ends with the handle; its completion is awaited before the OVERLAPPED
  // and the bytes go.
  CancelIo(pipe_.get());
  DWORD unused = 0;
  if (writeEvent_) GetOverlappedResult(pipe_.get(), &write_, &unused, TRUE);
  pipe_.reset();
}
