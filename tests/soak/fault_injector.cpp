#include "soak/fault_injector.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "device/control_codes.h"
#include "sim/shared_memory_areas.h"
#include "soak/progress.h"

namespace {

constexpr DWORD kControlCodes[] = {
    IOCTL_ASIO_START,
    IOCTL_ASIO_STOP,
    IOCTL_ASIO_SET_EVENTS,
    IOCTL_ASIO_GET_BUFFER_SIZE,
    IOCTL_ASIO_GET_CHANNELS,
    IOCTL_ASIO_GET_SAMPLE_RATE,
    IOCTL_ASIO_GET_SHARED_MEMORY,
    IOCTL_ASIO_GET_PID,
};

// Upper limit on faults in force at the same time, which keeps some of the simulated world intact.
constexpr size_t kMostActive = 3;

sim::ControlReply wordReply(uint32_t value) {
  sim::ControlReply reply;
  reply.bytes.resize(sizeof(value));
  memcpy(reply.bytes.data(), &value, sizeof(value));
  return reply;
}

// The byte count may be smaller than the struct, to build a truncated reply, but never larger,
// since the bytes are copied out of a local. With 4 only the input count is sent.
sim::ControlReply channelReply(int32_t inputs, int32_t outputs, size_t bytes) {
  ChannelCounts counts{inputs, outputs};
  sim::ControlReply reply;
  reply.bytes.assign(reinterpret_cast<uint8_t*>(&counts),
                     reinterpret_cast<uint8_t*>(&counts) + bytes);
  return reply;
}

}  // namespace

const char* faultKindName(FaultKind kind) {
  // Indexed by the enumerator's number, so the names must follow the order of FaultKind.
  static const char* const kNames[kFaultKindCount] = {
      "refused control code",
      "odd reply",
      "vanished device",
      "second interface",
      "failed open",
      "failed list",
      "missing area",
      "stalled clock",
      "hardware stop",
      "hardware stop after halves",
      "loopback",
      "panel came or went",
      "dropped status write",
      "panel connection",
  };
  return kNames[static_cast<int>(kind)];
}

uint64_t FaultFigures::total() const {
  uint64_t sum = 0;
  for (uint64_t count : injected) sum += count;
  return sum;
}

FaultInjector::FaultInjector(uint32_t seed, StreamMonitor& monitor)
    : random_(seed),
      monitor_(monitor),
      kernel_(sim::SimulatedKernelDriver::instance()),
      clock_(sim::HardwareClock::instance()) {}

// The thread works on this object through a bare pointer and has to end before the members go.
FaultInjector::~FaultInjector() { stopAndRestore(); }

void FaultInjector::start() {
  // The panel application runs or not when the episode begins, and comes or goes meanwhile.
  if (random_.perMille(500)) panelApplication_ = std::make_unique<PanelServer>();
  // Manual reset and not signalled; it must exist before the thread starts, which waits on it at
  // once.
  stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, loop, this, 0, nullptr);
}

void FaultInjector::stopAndRestore() {
  // Makes a second call harmless, as when the destructor follows an explicit stop.
  if (!thread_) return;
  SetEvent(stop_);
  // Only after this wait may the list be touched from here, since the loop erases from it and adds
  // to it without a lock.
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  CloseHandle(stop_);
  thread_ = stop_ = nullptr;
  for (const ActiveFault& fault : active_) undo(fault);
  active_.clear();
}

DWORD WINAPI FaultInjector::loop(void* parameter) {
  FaultInjector* injector = static_cast<FaultInjector*>(parameter);
  for (;;) {
    // The wait is both the pause between passes and the stop signal. Anything but a time-out ends
    // the thread.
    DWORD waited = WaitForSingleObject(injector->stop_, injector->random_.between(5, 30));
    if (waited != WAIT_TIMEOUT) return 0;
    ULONGLONG now = GetTickCount64();
    auto& active = injector->active_;
    for (auto it = active.begin(); it != active.end();) {
      // A fault ends at the first pass after its time: one due after 10 ms lasts 25 ms if the next
      // wake comes then. Those with until set to 0 go at the next pass.
      if (it->until > now) {
        ++it;
        continue;
      }
      injector->undo(*it);
      it = active.erase(it);
    }
    // About three passes in ten try a fault, and a try can still come to nothing when its target
    // is taken.
    if (active.size() < kMostActive && injector->random_.perMille(300)) injector->injectOne();
  }
}

// What a fault alters: a control code's reply, the interface list, the open, the list queries or
// one area. Two faults never alter the same thing, so undoing one restores what was there.
DWORD FaultInjector::targetOf(FaultKind kind, DWORD code) {
  // The small numbers must differ from each other and from the control codes, which serve as their
  // own targets. Kinds that alter the same thing share one number.
  switch (kind) {
    case FaultKind::failedCode:
    case FaultKind::oddReply:
      return code;
    case FaultKind::vanishedDevice:
    case FaultKind::secondInterface:
      return 1;
    case FaultKind::failedOpen:
      return 2;
    case FaultKind::failedList:
      return 3;
    case FaultKind::missingArea:
      // Gives 4 for the output area and 5 for the input area, so both can be missing at once; the
      // next free number is 6.
      return 4 + code;
    case FaultKind::stalledClock:
      return 6;
    case FaultKind::hardwareStop:
    case FaultKind::stopAfterHalves:
      return 7;
    case FaultKind::loopback:
      return 8;
    case FaultKind::panelComesOrGoes:
    case FaultKind::droppedStatus:
      return 9;
    case FaultKind::panelConnection:
      return 10;
    case FaultKind::count:
      break;
  }
  return 0;
}

bool FaultInjector::busy(DWORD target) const {
  return std::any_of(active_.begin(), active_.end(),
                     [&](const ActiveFault& fault) { return fault.target == target; });
}

void FaultInjector::injectOne() {
  const FaultKind kind = static_cast<FaultKind>(random_.below(kFaultKindCount));
  ActiveFault fault{kind, 0, 0, GetTickCount64() + random_.between(1, 60), {}};
  switch (kind) {
    case FaultKind::failedCode:
    case FaultKind::oddReply:
      fault.code = kControlCodes[random_.below(std::size(kControlCodes))];
      break;
    case FaultKind::missingArea:
      fault.code = random_.below(2);
      break;
    default:
      break;
  }
  fault.target = targetOf(kind, fault.code);
  if (busy(fault.target)) return;

  switch (kind) {
    case FaultKind::failedCode:
      fault.saved = kernel_.reply(fault.code);
      kernel_.failCode(fault.code,
                       random_.pick<DWORD>({ERROR_GEN_FAILURE, ERROR_NOT_READY,
                                            ERROR_DEVICE_NOT_CONNECTED, ERROR_INVALID_FUNCTION}));
      break;
    case FaultKind::oddReply:
      fault.saved = kernel_.reply(fault.code);
      switch (fault.code) {
        case IOCTL_ASIO_GET_BUFFER_SIZE:
          kernel_.setReply(fault.code, wordReply(random_.pick<uint32_t>({0, 1, 4096, 0xFFFFFFFF})));
          break;
        case IOCTL_ASIO_GET_SAMPLE_RATE:
          // Rates a device may report; the clock paces its halves by this one at START.
          kernel_.setReply(fault.code,
                           wordReply(random_.pick<uint32_t>({0, 44100, 96000, 192000})));
          break;
        case IOCTL_ASIO_GET_PID:
          kernel_.setReply(fault.code, wordReply(random_.pick<uint32_t>({0, 1, 7, 0xFFFFFFFF})));
          break;
        case IOCTL_ASIO_GET_CHANNELS: {
          sim::ControlReply reply;
          switch (random_.below(4)) {
            case 0:
              reply.lengthSet = true;
              break;  // succeeds with no bytes
            case 1:
              reply = channelReply(12, 14, 4);
              break;
            case 2:
              reply = channelReply(0, 0, 8);
              break;
            default:
              reply = channelReply(300, -1, 8);
              break;
          }
          kernel_.setReply(fault.code, reply);
          break;
        }
        default:
          return;  // the codes with no reply of their own have no odd value
      }
      break;
    case FaultKind::vanishedDevice:
      kernel_.setInterfacePaths({});
      break;
    case FaultKind::secondInterface:
      kernel_.setInterfacePaths({"\\\\?\\ROOT#MEDIA#0001#{6eb9ab90-b331-4508-b903-48aaa26ea4f1}",
                                 sim::SimulatedKernelDriver::defaultPath()});
      break;
    case FaultKind::failedOpen:
      kernel_.failOpen(random_.pick<DWORD>({ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}));
      break;
    case FaultKind::failedList:
      if (random_.perMille(500)) {
        kernel_.failListSize(CR_FAILURE);
      } else {
        kernel_.failList(CR_BUFFER_SMALL);
      }
      break;
    case FaultKind::missingArea:
#if defined(_WIN64)
      sim::SharedMemoryAreas::instance().setAddress(fault.code != 0, sim::AreaAddress::Zero);
#else
      // The low half alone is zero: out of this 32-bit process's reach as well.
      sim::SharedMemoryAreas::instance().setAddress(
          fault.code != 0, random_.pick({sim::AreaAddress::Zero, sim::AreaAddress::LowHalfZero}));
#endif
      break;
    case FaultKind::stalledClock:
      clock_.setStall(true);
      break;
    case FaultKind::hardwareStop:
      if (!clock_.signalEvent(2)) return;  // no events held: nothing streams to stop
      fault.until = 0;
      break;
    case FaultKind::stopAfterHalves:
      clock_.setStopAfterHalves(random_.between(1, 40));
      break;
    case FaultKind::loopback:
      clock_.setLoopback(true);
      break;
    case FaultKind::panelComesOrGoes:
      fault.code = panelApplication_ ? 0 : 1;  // 1: it starts for a while, 0: it quits
      panelApplication_ = fault.code ? std::make_unique<PanelServer>() : nullptr;
      break;
    case FaultKind::droppedStatus:
      if (!panelApplication_ || !panelApplication_->dropClient()) return;
      fault.until = 0;
      break;
    case FaultKind::panelConnection:
      // Counted first: the driver may ask for the reset before connect returns.
      monitor_.panelConnectionMade();
      panelConnection_ = std::make_unique<PanelClient>();
      if (!panelConnection_->connect(random_.between(1, 30))) {
        panelConnection_.reset();  // no pipe thread serves now
        return;
      }
      break;
    case FaultKind::count:
      return;
  }
  ++figures_.injected[static_cast<int>(kind)];
  soak_progress::countFault();
  active_.push_back(fault);
  // Where the driver's trace is read beside the soak's, this says what the world did.
  OutputDebugStringA((std::string("soak injects: ") + faultKindName(kind) + "\n").c_str());
}

// Apart from the saved replies, this sets fixed normal values: one default interface, no stall, no
// loopback, mapped areas. An episode has to begin in that state for undo to restore it.
void FaultInjector::undo(const ActiveFault& fault) {
  OutputDebugStringA((std::string("soak undoes: ") + faultKindName(fault.kind) + "\n").c_str());
  switch (fault.kind) {
    case FaultKind::failedCode:
    case FaultKind::oddReply:
      kernel_.setReply(fault.code, fault.saved);
      break;
    case FaultKind::vanishedDevice:
    case FaultKind::secondInterface:
      kernel_.setInterfacePaths({sim::SimulatedKernelDriver::defaultPath()});
      break;
    case FaultKind::failedOpen:
      kernel_.failOpen(0);
      break;
    case FaultKind::failedList:
      // Both are cleared because the record does not say which of the two queries was made to
      // fail.
      kernel_.failListSize(CR_SUCCESS);
      kernel_.failList(CR_SUCCESS);
      break;
    case FaultKind::missingArea:
      sim::SharedMemoryAreas::instance().setAddress(fault.code != 0, sim::AreaAddress::Mapped);
      break;
    case FaultKind::stalledClock:
      clock_.setStall(false);
      break;
    case FaultKind::hardwareStop:
      break;
    case FaultKind::stopAfterHalves:
      clock_.setStopAfterHalves(0);
      break;
    case FaultKind::loopback:
      clock_.setLoopback(false);
      break;
    case FaultKind::panelComesOrGoes:
      // Code 1 had started the panel, so it quits now; code 0 had ended it, so it comes back.
      panelApplication_ = fault.code ? nullptr : std::make_unique<PanelServer>();
      break;
    case FaultKind::droppedStatus:
      break;
    case FaultKind::panelConnection:
      panelConnection_.reset();
      break;
    case FaultKind::count:
      break;
  }
}
