// The simulated companion kernel driver. It sits behind the driver's kernel seam (the
// configuration-manager list queries, CreateFileA of the device path, DeviceIoControl and
// CloseHandle of the device) and speaks the control-code table the real kernel driver speaks.
//
// Tests configure it (which interfaces are present, how the open fails, the reply of each
// control code) and read back what the driver did: every exchange in order, and every open and
// close, so a leaked or doubly closed device handle shows. Device handles are real Win32 handles
// (unnamed events), so a handle the driver mixes up with another kind fails as it would on
// Windows.
//
// The device can vanish, as a pulled cable makes it: every request on a handle open at that
// moment fails with kRemovedDeviceError from then on, the interface list is empty and opens fail
// as with no device present. It may come back after a while; the old handles stay dead.
#pragma once

#include <windows.h>
#include <cfgmgr32.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/srw_lock.h"

namespace sim {

class HardwareClock;

// The error of every request on a handle of a device that vanished.
constexpr DWORD kRemovedDeviceError = ERROR_DEVICE_REMOVED;

// The performance counter ms milliseconds from now, for a device that comes back then; 0 (never)
// for ms 0.
int64_t counterAfterMs(long ms);
// Whether a time from counterAfterMs has come; never for 0.
bool counterReached(int64_t counter);

// One DeviceIoControl call as the kernel driver saw it.
struct Exchange {
  DWORD code;
  std::vector<uint8_t> input;
  DWORD outputSize;
};

// One CreateFileA of a device path, with the arguments that decide how it is opened.
struct OpenRequest {
  std::string path;
  DWORD access;
  DWORD shareMode;
  DWORD disposition;
  DWORD flagsAndAttributes;
};

// How the kernel driver answers one control code.
struct ControlReply {
  bool fails = false;
  DWORD error = 0;             // GetLastError when it fails
  std::vector<uint8_t> bytes;  // copied to the caller's output buffer, at most its size
  bool lengthSet = false;      // report replyLength as bytes returned instead of bytes.size()
  DWORD replyLength = 0;
};

// A part of the simulated hardware that answers a control code itself (the shared-memory areas,
// the hardware clock). It runs outside the simulator's lock, after failure injection had its
// say, and has DeviceIoControl's contract.
using ControlHandler = std::function<
    BOOL(const Exchange& request, LPVOID output, DWORD outputSize, LPDWORD bytesReturned)>;

class SimulatedKernelDriver {
 public:
  static SimulatedKernelDriver& instance();

  // Back to one present interface with the default path and the default replies, both
  // shared-memory areas reported where they are mapped, and the hardware clock silent at its
  // defaults. Handles the driver still holds stay valid and counted.
  void reset();

  // --- Configuration ---
  void setInterfacePaths(std::vector<std::string> paths);
  void failListSize(CONFIGRET result);
  void failList(CONFIGRET result);
  void failOpen(DWORD error);  // CreateFileA of the device path fails with this error; 0: opens
  void setReply(DWORD code, ControlReply reply);
  void setWordReply(DWORD code, uint32_t value);
  void failCode(DWORD code, DWORD error);
  void setChannels(uint32_t inputs, uint32_t outputs);
  // Installs (or, with an empty handler, removes) the handler of one code; reset keeps handlers.
  void setControlHandler(DWORD code, ControlHandler handler);
  // Runs first in every DeviceIoControl, outside the lock, with the code: a test lines host
  // threads up at a control code with it. Empty: none; reset removes it.
  void setArrivalHook(std::function<void(DWORD code)> hook);

  static std::string defaultPath();

  // --- Requests ---
  // The device vanishes now: the hardware clock falls silent and drops the driver's events, the
  // open handles' requests fail, the interface list is empty. It comes back after returnAfterMs
  // (0: never; reset brings it back, too).
  void vanish(long returnAfterMs);

  // --- Observations ---
  bool vanished() const;                 // gone and not back yet
  ControlReply reply(DWORD code) const;  // the configured reply of a code
  std::vector<Exchange> exchanges() const;
  std::vector<DWORD> exchangedCodes() const;
  void clearExchanges();
  std::vector<std::string> openedPaths() const;
  std::vector<OpenRequest> openRequests() const;  // every CreateFileA, also the failed ones
  int openCount() const;
  int closeCount() const;
  int openHandleCount() const;
  int unknownHandleCloses() const;  // closes of handles it never handed out or already closed
  int listSizeQueries() const;
  int createFileCalls() const;

  // --- The seam's entry points ---
  CONFIGRET getInterfaceListSize(PULONG length, LPGUID interfaceClass, ULONG flags);
  CONFIGRET getInterfaceList(LPGUID interfaceClass, PZZSTR buffer, ULONG length, ULONG flags);
  HANDLE createFile(LPCSTR path,
                    DWORD access,
                    DWORD shareMode,
                    DWORD disposition,
                    DWORD flagsAndAttributes);
  BOOL deviceIoControl(HANDLE device,
                       DWORD code,
                       LPVOID input,
                       DWORD inputSize,
                       LPVOID output,
                       DWORD outputSize,
                       LPDWORD bytesReturned,
                       LPOVERLAPPED overlapped);
  BOOL closeDevice(HANDLE device);

 private:
  friend class HardwareClock;

  SimulatedKernelDriver();
  void resetLocked();
  std::string interfaceListLocked() const;
  // The part of a vanish that the hardware clock does from its timer thread, holding its lock.
  void markVanished(long returnAfterMs);
  bool vanishedLocked() const;

  mutable SrwLock mutex_;
  std::vector<std::string> paths_;
  CONFIGRET listSizeResult_ = CR_SUCCESS;
  CONFIGRET listResult_ = CR_SUCCESS;
  DWORD openError_ = 0;
  std::map<DWORD, ControlReply> replies_;
  std::map<DWORD, ControlHandler> handlers_;
  std::function<void(DWORD)> arrivalHook_;
  std::vector<Exchange> exchanges_;
  std::vector<std::string> openedPaths_;
  std::vector<OpenRequest> openRequests_;
  // Each open handle with the number of vanishes before its open: one opened before the latest
  // vanish is dead. A vanish, which the clock's timer thread may make, then allocates nothing.
  std::map<HANDLE, unsigned> openHandles_;
  unsigned vanishes_ = 0;
  bool vanished_ = false;
  int64_t returnQpc_ = 0;  // when a vanished device is back; 0: never
  int openCount_ = 0;
  int closeCount_ = 0;
  int unknownHandleCloses_ = 0;
  int listSizeQueries_ = 0;
  int createFileCalls_ = 0;
};

}  // namespace sim
