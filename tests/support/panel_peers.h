// Small control-panel peers over the driver's real named pipes.
//
// PanelServer plays the panel application's side of \\.\pipe\QuorvexASIOToPannel: it records the
// bytes of every connection (the driver writes one status record per connection) and can drop a
// connected client on demand. PanelClient plays the panel's side of \\.\pipe\QuorvexPannelToASIO:
// it connects, writes bytes, holds its end open or closes it. HungPanel plays a panel application
// that has hung (or whose UI thread is busy): it accepts every connection to
// \\.\pipe\QuorvexASIOToPannel and never reads.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/handles.h"
#include "support/srw_lock.h"

using PipeBytes = std::vector<uint8_t>;

// Polls the condition every millisecond until it holds or the time is up; true when it held.
template <typename Condition>
bool waitUntil(Condition condition, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(1);
  }
}

class PanelServer {
 public:
  static const char kPipeName[];

  // Starts serving; returns once the first pipe instance waits for a client, or could not be
  // created (then nothing is ever recorded).
  PanelServer();
  ~PanelServer();
  PanelServer(const PanelServer&) = delete;
  PanelServer& operator=(const PanelServer&) = delete;

  // The bytes received on each finished connection, in order (empty for one dropped early).
  std::vector<PipeBytes> records() const;

  // Waits until count connections have finished and a fresh instance waits for the next client;
  // false on time-out.
  bool waitForRecords(size_t count, DWORD timeoutMs = 5000) const;

  // Disconnects the client of the current instance, from the calling thread (a driver that
  // opened the pipe then fails its write); false when no client is connected.
  bool dropClient();

 private:
  enum class Io { done, failed, stopped };

  void serve();
  // Reads what the connected client writes until it closes its end.
  Io readConnection(HANDLE pipe, HANDLE ioEvent, PipeBytes& bytes);
  // Waits for a pending request, or for the stop (the request is then cancelled).
  Io finishIo(HANDLE pipe, OVERLAPPED& overlapped, DWORD* transferred);

  UniqueEvent stop_;
  std::thread thread_;
  mutable SrwLock lock_;
  mutable SrwCondition changed_;
  std::vector<PipeBytes> records_;
  bool listening_ = false;
  bool failed_ = false;  // an instance could not be created; the server has ended
  std::atomic<HANDLE> instance_{INVALID_HANDLE_VALUE};  // the instance being served
};

class HungPanel {
 public:
  // Starts serving; returns once the first pipe instance waits for a client (or could not be
  // created: then no client can connect).
  HungPanel();
  // Closes every connection, which ends a write still pending on one.
  ~HungPanel();
  HungPanel(const HungPanel&) = delete;
  HungPanel& operator=(const HungPanel&) = delete;

  // Connections accepted so far.
  int connections() const { return connections_.load(); }

 private:
  void serve();

  UniqueEvent stop_;
  UniqueEvent listening_;  // set once the first instance waits for a client
  std::atomic<int> connections_{0};
  std::thread thread_;  // owns the instances, each kept open and unread until the end
};

class PanelClient {
 public:
  static const char kPipeName[];

  PanelClient() = default;
  ~PanelClient() { close(); }
  PanelClient(const PanelClient&) = delete;
  PanelClient& operator=(const PanelClient&) = delete;

  // Connects as soon as the driver's pipe has a free instance; false on time-out. The handle is
  // opened for overlapped I/O.
  bool connect(DWORD timeoutMs = 2000);
  // Starts an overlapped write of the bytes; true when it completed at once, false when it is
  // pending (its event is writeEvent()) or failed (GetLastError).
  bool startWrite(const PipeBytes& bytes);
  HANDLE writeEvent() const { return writeEvent_.get(); }
  void close();

  HANDLE handle() const { return pipe_.get(); }
  bool connected() const { return pipe_.valid(); }

 private:
  UniquePipe pipe_;
  UniqueEvent writeEvent_;
  OVERLAPPED write_ = {};
  PipeBytes writing_;  // the bytes of the latest write, kept while it may be pending
};
