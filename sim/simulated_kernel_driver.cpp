/*
 * Plays the kernel driver's part: it lists device interfaces, opens and closes handles, and
 * answers control codes from stored replies or from installed handlers, logging requests so that a
 * test can read them back. One lock guards this state; the arrival hook, the handlers and the
 * clock are called without it, because they may call back in or wait for a thread that does. A
 * pulled device is modelled by a count, vanishes_: each open handle remembers the count at its
 * open and is dead once the two differ.
 */
#include "sim/simulated_kernel_driver.h"

#include <algorithm>
#include <cstring>

#include "device/control_codes.h"
#include "sim/hardware_clock.h"
#include "sim/shared_memory_areas.h"

namespace sim {

namespace {

std::vector<uint8_t> wordBytes(uint32_t value) {
  std::vector<uint8_t> bytes(sizeof(value));
  memcpy(bytes.data(), &value, sizeof(value));
  return bytes;
}

}  // namespace

// 0 is the mark for "never", so a delay of 0 or less gives 0 instead of the present moment.
// Multiplying before dividing keeps fractions of a second: at 10,000,000 ticks a second, 250 ms
// adds 2,500,000, while 250 / 1000 alone would be 0.
int64_t counterAfterMs(long ms) {
  if (ms <= 0) return 0;
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return now.QuadPart + frequency.QuadPart * ms / 1000;
}

bool counterReached(int64_t counter) {
  if (counter == 0) return false;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart >= counter;
}

SimulatedKernelDriver& SimulatedKernelDriver::instance() {
  // The initialiser runs once, even with several threads, and callers get the pointer after both
  // attachments are made. Those are handed the object itself, since calling instance() from inside
  // would re-enter the initialisation.
  static SimulatedKernelDriver* driver = [] {
    SimulatedKernelDriver* created = new SimulatedKernelDriver();  // outlives every caller
    SharedMemoryAreas::instance().installOn(*created);
    attachHardwareClock(*created);
    return created;
  }();
  return *driver;
}

SimulatedKernelDriver::SimulatedKernelDriver() { resetLocked(); }

std::string SimulatedKernelDriver::defaultPath() {
  return "\\\\?\\ROOT#MEDIA#0000#{6eb9ab90-b331-4508-b903-48aaa26ea4f1}";
}

void SimulatedKernelDriver::reset() {
  {
    std::lock_guard<SrwLock> lock(mutex_);
    resetLocked();
    SharedMemoryAreas::instance().reset();
  }
  // Outside the lock: the clock joins its timer thread, and its handlers take the lock.
  HardwareClock::instance().reset();
}

// Needs mutex_ held, except in the constructor, where no other thread has the object yet.
// handlers_ is left alone, so handlers installed at creation survive a reset.
void SimulatedKernelDriver::resetLocked() {
  paths_ = {defaultPath()};
  listSizeResult_ = CR_SUCCESS;
  listResult_ = CR_SUCCESS;
  openError_ = 0;
  arrivalHook_ = nullptr;
  replies_.clear();
  replies_[IOCTL_ASIO_GET_BUFFER_SIZE].bytes = wordBytes(256);
  replies_[IOCTL_ASIO_GET_SAMPLE_RATE].bytes = wordBytes(48000);
  replies_[IOCTL_ASIO_GET_PID].bytes = wordBytes(2);
  ChannelCounts counts{12, 14};
  replies_[IOCTL_ASIO_GET_CHANNELS].bytes.assign(reinterpret_cast<uint8_t*>(&counts),
                                                 reinterpret_cast<uint8_t*>(&counts + 1));
  exchanges_.clear();
  openedPaths_.clear();
  openRequests_.clear();
  openCount_ = closeCount_ = unknownHandleCloses_ = 0;
  listSizeQueries_ = createFileCalls_ = 0;
  // Handles still open stay open, and dead ones work again, because each is given the present
  // count. vanishes_ itself is not set back.
  for (auto& handle : openHandles_) handle.second = vanishes_;
  vanished_ = false;
  returnQpc_ = 0;
}

void SimulatedKernelDriver::vanish(long returnAfterMs) {
  markVanished(returnAfterMs);
  // Outside the lock: the clock joins its timer thread, which may be marking the same vanish.
  HardwareClock::instance().forgetDevice();
}

// Leaves the clock alone, so no thread is waited for. Raising vanishes_ kills the handles open now
// until a reset: one opened at count 0 stays dead at count 1 even when the device returns, while a
// new open records 1 and works.
void SimulatedKernelDriver::markVanished(long returnAfterMs) {
  std::lock_guard<SrwLock> lock(mutex_);
  ++vanishes_;
  vanished_ = true;
  returnQpc_ = counterAfterMs(returnAfterMs);
}

bool SimulatedKernelDriver::vanished() const {
  std::lock_guard<SrwLock> lock(mutex_);
  return vanishedLocked();
}

// vanished_ stays true after the return; the device counts as present again once the counter
// reaches returnQpc_, with no timer to clear the flag.
bool SimulatedKernelDriver::vanishedLocked() const {
  return vanished_ && !counterReached(returnQpc_);
}

void SimulatedKernelDriver::setInterfacePaths(std::vector<std::string> paths) {
  std::lock_guard<SrwLock> lock(mutex_);
  paths_ = std::move(paths);
}

void SimulatedKernelDriver::failListSize(CONFIGRET result) {
  std::lock_guard<SrwLock> lock(mutex_);
  listSizeResult_ = result;
}

void SimulatedKernelDriver::failList(CONFIGRET result) {
  std::lock_guard<SrwLock> lock(mutex_);
  listResult_ = result;
}

void SimulatedKernelDriver::failOpen(DWORD error) {
  std::lock_guard<SrwLock> lock(mutex_);
  openError_ = error;
}

void SimulatedKernelDriver::setReply(DWORD code, ControlReply reply) {
  std::lock_guard<SrwLock> lock(mutex_);
  replies_[code] = std::move(reply);
}

void SimulatedKernelDriver::setWordReply(DWORD code, uint32_t value) {
  ControlReply reply;
  reply.bytes = wordBytes(value);
  setReply(code, reply);
}

// Changes the stored reply in place, so its bytes remain; setReply replaces the whole entry.
void SimulatedKernelDriver::failCode(DWORD code, DWORD error) {
  std::lock_guard<SrwLock> lock(mutex_);
  replies_[code].fails = true;
  replies_[code].error = error;
}

void SimulatedKernelDriver::setChannels(uint32_t inputs, uint32_t outputs) {
  ChannelCounts counts{static_cast<int32_t>(inputs), static_cast<int32_t>(outputs)};
  ControlReply reply;
  reply.bytes.assign(reinterpret_cast<uint8_t*>(&counts), reinterpret_cast<uint8_t*>(&counts + 1));
  setReply(IOCTL_ASIO_GET_CHANNELS, reply);
}

void SimulatedKernelDriver::setArrivalHook(std::function<void(DWORD code)> hook) {
  std::lock_guard<SrwLock> lock(mutex_);
  arrivalHook_ = std::move(hook);
}

// An empty handler removes the entry. A request already under way runs its own copy, so the
// replaced handler may still be running when this returns.
void SimulatedKernelDriver::setControlHandler(DWORD code, ControlHandler handler) {
  std::lock_guard<SrwLock> lock(mutex_);
  if (handler) {
    handlers_[code] = std::move(handler);
  } else {
    handlers_.erase(code);
  }
}

ControlReply SimulatedKernelDriver::reply(DWORD code) const {
  std::lock_guard<SrwLock> lock(mutex_);
  auto found = replies_.find(code);
  return found != replies_.end() ? found->second : ControlReply{};
}

std::vector<Exchange> SimulatedKernelDriver::exchanges() const {
  std::lock_guard<SrwLock> lock(mutex_);
  return exchanges_;
}

std::vector<DWORD> SimulatedKernelDriver::exchangedCodes() const {
  std::lock_guard<SrwLock> lock(mutex_);
  std::vector<DWORD> codes;
  for (const Exchange& exchange : exchanges_) codes.push_back(exchange.code);
  return codes;
}

void SimulatedKernelDriver::clearExchanges() {
  std::lock_guard<SrwLock> lock(mutex_);
  exchanges_.clear();
}

std::vector<std::string> SimulatedKernelDriver::openedPaths() const {
  std::lock_guard<SrwLock> lock(mutex_);
  return openedPaths_;
}

std::vector<OpenRequest> SimulatedKernelDriver::openRequests() const {
  std::lock_guard<SrwLock> lock(mutex_);
  return openRequests_;
}

int SimulatedKernelDriver::openCount() const {
  std::lock_guard<SrwLock> lock(mutex_);
  return openCount_;
}

int SimulatedKernelDriver::closeCount() const {
  std::lock_guard<SrwLock> lock(mutex_);
  return closeCount_;
}

int SimulatedKernelDriver::openHandleCount() const {
  std::lock_guard<SrwLock> lock(mutex_);
  return static_cast<int>(openHandles_.size());
}

int SimulatedKernelDriver::unknownHandleCloses() const {
  std::lock_guard<SrwLock> lock(mutex_);
  return unknownHandleCloses_;
}

int SimulatedKernelDriver::listSizeQueries() const {
  std::lock_guard<SrwLock> lock(mutex_);
  return listSizeQueries_;
}

int SimulatedKernelDriver::createFileCalls() const {
  std::lock_guard<SrwLock> lock(mutex_);
  return createFileCalls_;
}

// The configuration manager's multi-string: each path with its terminator, then one more zero;
// a vanished device has none.
std::string SimulatedKernelDriver::interfaceListLocked() const {
  // The default path alone gives 58 characters and two zeros, 60 in all; an empty list is a single
  // zero, size 1.
  std::string list;
  if (!vanishedLocked()) {
    for (const std::string& path : paths_) {
      list += path;
      list += '\0';
    }
  }
  list += '\0';
  return list;
}

CONFIGRET SimulatedKernelDriver::getInterfaceListSize(PULONG length, LPGUID, ULONG) {
  std::lock_guard<SrwLock> lock(mutex_);
  ++listSizeQueries_;
  if (listSizeResult_ != CR_SUCCESS) {
    *length = 0;
    return listSizeResult_;
  }
  *length = static_cast<ULONG>(interfaceListLocked().size());
  return CR_SUCCESS;
}

CONFIGRET SimulatedKernelDriver::getInterfaceList(LPGUID, PZZSTR buffer, ULONG length, ULONG) {
  std::lock_guard<SrwLock> lock(mutex_);
  if (listResult_ != CR_SUCCESS) return listResult_;
  std::string list = interfaceListLocked();
  // The list is built afresh, so a path added since the size query can make it longer than the
  // caller's buffer; nothing is copied then.
  if (list.size() > length) return CR_BUFFER_SMALL;
  memcpy(buffer, list.data(), list.size());
  return CR_SUCCESS;
}

HANDLE SimulatedKernelDriver::createFile(LPCSTR path,
                                         DWORD access,
                                         DWORD shareMode,
                                         DWORD disposition,
                                         DWORD flagsAndAttributes) {
  std::lock_guard<SrwLock> lock(mutex_);
  ++createFileCalls_;
  // Logged before the checks, so failed opens appear here too, while openedPaths_ and openCount_
  // cover the successful ones.
  openRequests_.push_back({path, access, shareMode, disposition, flagsAndAttributes});
  bool known = !vanishedLocked() && std::find(paths_.begin(), paths_.end(), path) != paths_.end();
  if (openError_ != 0 || !known) {
    SetLastError(openError_ != 0 ? openError_ : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE device = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!device) return INVALID_HANDLE_VALUE;
  openHandles_[device] = vanishes_;
  openedPaths_.push_back(path);
  ++openCount_;
  return device;
}

BOOL SimulatedKernelDriver::deviceIoControl(HANDLE device,
                                            DWORD code,
                                            LPVOID input,
                                            DWORD inputSize,
                                            LPVOID output,
                                            DWORD outputSize,
                                            LPDWORD bytesReturned,
                                            LPOVERLAPPED) {
  std::unique_lock<SrwLock> lock(mutex_);
  // The hook runs unlocked on a copy, so it may call this object or replace itself. The handle is
  // looked up afterwards, so a close or a vanish made by the hook already decides this request.
  if (arrivalHook_) {
    std::function<void(DWORD)> hook = arrivalHook_;
    lock.unlock();
    hook(code);
    lock.lock();
  }
  auto open = openHandles_.find(device);
  if (open == openHandles_.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const bool dead = open->second != vanishes_;
  // Requests that are refused below, on a dead handle or by a set failure, are logged as well; one
  // on an unknown handle has already left without a record.
  Exchange exchange{code, {}, outputSize};
  if (input && inputSize) {
    const uint8_t* bytes = static_cast<const uint8_t*>(input);
    exchange.input.assign(bytes, bytes + inputSize);
  }
  exchanges_.push_back(exchange);
  if (dead) {
    SetLastError(kRemovedDeviceError);
    return FALSE;
  }

  // A failure comes before the handler, so a refused code does not reach it. A code with neither
  // reply nor handler gets an empty entry here and succeeds with no bytes.
  const ControlReply reply = replies_[code];
  if (reply.fails) {
    SetLastError(reply.error);
    return FALSE;
  }
  auto handler = handlers_.find(code);
  if (handler != handlers_.end()) {
    // Copied because the map may change once the lock is released.
    ControlHandler handle = handler->second;
    lock.unlock();
    return handle(exchange, output, outputSize, bytesReturned);
  }
  // An output that is too small gets the first bytes and the call still succeeds: a 4-byte reply
  // into 2 bytes copies 2. With lengthSet the reported length is replyLength, whatever was copied.
  DWORD copied = static_cast<DWORD>(std::min<size_t>(reply.bytes.size(), outputSize));
  if (output && copied) memcpy(output, reply.bytes.data(), copied);
  if (bytesReturned) *bytesReturned = reply.lengthSet ? reply.replyLength : copied;
  return TRUE;
}

BOOL SimulatedKernelDriver::closeDevice(HANDLE device) {
  std::lock_guard<SrwLock> lock(mutex_);
  // Erasing first makes a second close of the same handle an unknown one, so CloseHandle is not
  // called on a value that may by then belong to another object. Dead handles close normally.
  if (!openHandles_.erase(device)) {
    ++unknownHandleCloses_;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ++closeCount_;
  return CloseHandle(device);
}

}  // namespace sim
