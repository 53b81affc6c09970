/*
 * Plays an ASIO host that makes a random run of calls on one driver object and logs every
 * expectation that does not hold. step() first answers a pending reset, then draws an operation by
 * weight and hands it to the method that makes up its arguments. That method calls the driver
 * through run(), which brackets the call for the guard and counts it, and then checks the result
 * and often what was written. Calls that change the stream are also reported to the shared
 * StreamMonitor on entry and on return.
 */
#include "soak/random_host.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "driver/guids.h"
#include "soak/progress.h"
#include "support/driver_fixture.h"

namespace {

// Many out parameters are filled with these before a call, so a marker still in place shows that
// the driver did not write there. As a 32-bit long kMarker is -559038737, which no count, latency
// or buffer size can be.
constexpr long kMarker = static_cast<long>(0xDEADBEEF);
constexpr unsigned char kMarkerByte = 0xAB;

// Operations and their weights in a thousand: queries most, state changes often enough to
// meet each other and the faults.
struct WeightedOperation {
  Operation operation;
  uint32_t weight;
};

constexpr WeightedOperation kWeights[] = {
    {Operation::getChannels, 55},
    {Operation::getLatencies, 40},
    {Operation::getBufferSize, 50},
    {Operation::canSampleRate, 40},
    {Operation::getSampleRate, 50},
    {Operation::setSampleRate, 30},
    {Operation::getClockSources, 30},
    {Operation::setClockSource, 20},
    {Operation::getSamplePosition, 60},
    {Operation::getChannelInfo, 80},
    {Operation::getDriverName, 15},
    {Operation::getDriverVersion, 10},
    {Operation::getErrorMessage, 10},
    {Operation::future, 30},
    {Operation::outputReady, 15},
    {Operation::queryInterface, 20},
    {Operation::addRefRelease, 15},
    {Operation::init, 40},
    {Operation::createBuffers, 110},
    {Operation::disposeBuffers, 50},
    {Operation::start, 70},
    {Operation::stop, 60},
    {Operation::controlPanel, 45},
    {Operation::idle, 40},
    {Operation::probe, 15},
};

constexpr uint32_t totalWeight() {
  uint32_t total = 0;
  for (const WeightedOperation& entry : kWeights) total += entry.weight;
  return total;
}
// step() subtracts weights from a draw below 1000, so the sum must be exact. With 990, the draws
// 990 to 999 would match no entry and fall to outputReady; with 1010, the last entry would lose 10
// of its 15 chances. Whoever raises one weight must lower another.
static_assert(totalWeight() == 1000);

// A rate and what canSampleRate and setSampleRate answer for it, where the rules decide it
// plainly; kAny where the answer rests on the rate the device reports (both take only that one,
// and the fault injector changes it and makes the device fail) or on how a value outside the
// integers is truncated.
constexpr long kAny = LONG_MIN;
// The answer is compared with kAny before it is used as an expectation, so kAny has to stay a
// value that no driver call returns.
struct RateCase {
  double rate;
  long answer;
};

const RateCase kRateCases[] = {
    {44100.0, kAny},
    {48000.0, kAny},
    {88200.0, kAny},
    {96000.0, kAny},
    {192000.0, kAny},
    {44100.5, kAny},
    {8000.0, ASE_NoClock},
    {11025.0, ASE_NoClock},
    {22050.0, ASE_NoClock},
    {32000.0, ASE_NoClock},
    {-1.0, kAny},
    {std::numeric_limits<double>::quiet_NaN(), kAny},
    {std::numeric_limits<double>::infinity(), kAny},
    {1e300, kAny},
};

// The calls after which the monitor cannot tell what the next buffer switch looks like.
bool changesTheStream(Operation operation) {
  // These five weigh 330 of the 1000 together, so a calm thread, which redraws them, keeps about
  // two draws in three. An operation added here must also report its entry and return to the
  // monitor, as these five do.
  return operation == Operation::init || operation == Operation::createBuffers ||
         operation == Operation::start || operation == Operation::stop ||
         operation == Operation::disposeBuffers;
}

// True for a size of 0. A driver that happened to write the marker byte itself would go unnoticed.
bool untouched(const void* bytes, size_t size) {
  const unsigned char* data = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != kMarkerByte) return false;
  }
  return true;
}

}  // namespace

// Takes no reference on the driver: the caller's own must last as long as this host. The monitor
// is the one instance of the process, so hosts on different threads report to the same one.
RandomHost::RandomHost(IASIO* driver, int slot, uint32_t seed, ViolationLog& log, RunGuard& guard)
    : driver_(driver),
      slot_(slot),
      random_(seed),
      log_(log),
      guard_(guard),
      monitor_(StreamMonitor::instance()) {}

// The body runs on the calling thread between enter and leave, and its long is handed back; bodies
// around calls without a result return 0L. Waits and probes pass through here as well, so the
// counters tell operations of the mix and not single driver calls: a probe counts once although it
// calls the driver several times.
template <typename Body>
long RandomHost::run(Operation operation, Body body) {
  guard_.enter(slot_, operationName(operation));
  long result = body();
  guard_.leave(slot_);
  ++operations_;
  soak_progress::countOperation();
  return result;
}

// For answers that rest on the state of the device, the other host or an injected fault: the
// result need only be among those the operation may give at all. Where the arguments alone settle
// the answer, expectExactly is the stricter check.
void RandomHost::expectAllowed(Operation operation, const char* arguments, long result) {
  if (isAllowedResult(operation, result)) return;
  log_.addf("host %d: %s(%s) gave %s, which it may never give", slot_, operationName(operation),
            arguments, resultName(result).c_str());
}

void RandomHost::expectExactly(Operation operation,
                               const char* arguments,
                               long result,
                               long expected) {
  if (result == expected) return;
  log_.addf("host %d: %s(%s) gave %s, expected %s", slot_, operationName(operation), arguments,
            resultName(result).c_str(), resultName(expected).c_str());
}

// The caller works out the condition; the text describes the breach, not the expectation, since it
// is logged only when the condition is false.
void RandomHost::expectThat(bool holds,
                            Operation operation,
                            const char* arguments,
                            const char* what) {
  if (holds) return;
  log_.addf("host %d: %s(%s): %s", slot_, operationName(operation), arguments, what);
}

void RandomHost::step() {
  // A reset takes the whole step and comes before the phase count, so a phase does not grow
  // shorter while resets are answered.
  if (monitor_.takeResetRequest()) {
    restartAfterReset();
    return;
  }
  // A phase covers the step that draws it and as many more as the number drawn: with 10, the
  // counter reads 10 down to 1 on the next ten steps, and the step that finds 0 draws anew. Calm
  // and busy phases are equally likely.
  if (phaseStepsLeft_-- <= 0) {
    calm_ = random_.perMille(500);
    phaseStepsLeft_ = random_.between(10, 60);
  }
  // A calm thread mostly waits, as a streaming host does between its callbacks.
  if (calm_ && random_.perMille(300)) return idle();
  Operation operation;
  // Draws again until the operation suits the phase. A host that believes it is streaming drops 95
  // of 100 start draws, which leaves a few to meet a stream that already runs; in a calm phase no
  // start gets through.
  do {
    uint32_t draw = random_.below(1000);
    operation = Operation::outputReady;
    // Walks the weights as adjoining ranges. A draw of 70 is past the 55 of getChannels, becomes
    // 15, and falls within the 40 of getLatencies. Since the weights sum to 1000, a draw below
    // 1000 finds its entry and the outputReady set above does not stand.
    for (const WeightedOperation& entry : kWeights) {
      if (draw < entry.weight) {
        operation = entry.operation;
        break;
      }
      draw -= entry.weight;
    }
  } while ((calm_ && changesTheStream(operation)) ||
           (operation == Operation::start && believesStreaming_ && random_.perMille(950)));
  switch (operation) {
    case Operation::queryInterface:
      return queryInterface();
    case Operation::addRefRelease:
      return addRefRelease();
    case Operation::init:
      return init();
    case Operation::getDriverName:
      return getDriverName();
    case Operation::getDriverVersion:
      return getDriverVersion();
    case Operation::getErrorMessage:
      return getErrorMessage();
    case Operation::start:
      return start();
    case Operation::stop:
      return stop();
    case Operation::getChannels:
      return getChannels();
    case Operation::getLatencies:
      return getLatencies();
    case Operation::getBufferSize:
      return getBufferSize();
    case Operation::canSampleRate:
      return canSampleRate();
    case Operation::getSampleRate:
      return getSampleRate();
    case Operation::setSampleRate:
      return setSampleRate();
    case Operation::getClockSources:
      return getClockSources();
    case Operation::setClockSource:
      return setClockSource();
    case Operation::getSamplePosition:
      return getSamplePosition();
    case Operation::getChannelInfo:
      return getChannelInfo();
    case Operation::createBuffers:
      return createBuffers();
    case Operation::disposeBuffers:
      return disposeBuffers();
    case Operation::controlPanel:
      return controlPanel();
    case Operation::future:
      return future();
    case Operation::outputReady:
      return outputReady();
    case Operation::idle:
      return idle();
    case Operation::probe:
      return probeSecondObject();
    case Operation::count:
      break;
  }
}

void RandomHost::queryInterface() {
  static const IID kOtherInterface = {
      0x12345678, 0x9abc, 0xdef0, {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0}};
  // Choices 0 and 4 ask for the same interface, but 4 passes a null out pointer and must get
  // E_POINTER. Choices 2 and 3 are interfaces the object must refuse, one well known and one made
  // up.
  const uint32_t choice = random_.below(5);
  const IID& iid = choice == 0 || choice == 4 ? CLSID_AsioQuorvex
                   : choice == 1              ? IID_IUnknown
                   : choice == 2              ? IID_IClassFactory
                                              : kOtherInterface;
  const char* names[] = {"CLSID_AsioQuorvex", "IID_IUnknown", "IID_IClassFactory", "other iid",
                         "CLSID_AsioQuorvex, null"};
  // Starts as a non-null value, so that a refusal which leaves the pointer alone can be told from
  // one that clears it.
  void* object = reinterpret_cast<void*>(static_cast<uintptr_t>(0xDEADBEEF));
  long result = run(Operation::queryInterface, [&] {
    return static_cast<long>(driver_->QueryInterface(iid, choice == 4 ? nullptr : &object));
  });
  switch (choice) {
    case 0:
    case 1:
      expectExactly(Operation::queryInterface, names[choice], result, S_OK);
      if (result == S_OK && object) {
        if (choice == 0) {
          expectThat(object == driver_, Operation::queryInterface, names[choice],
                     "handed out another IASIO pointer than the object's");
        }
        // A successful QueryInterface added a reference. Without this release each such call would
        // leave one behind, and the object's count could not come down to zero at the end of the
        // run.
        static_cast<IUnknown*>(object)->Release();
      }
      break;
    case 2:
    case 3:
      expectExactly(Operation::queryInterface, names[choice], result, E_NOINTERFACE);
      expectThat(object == nullptr, Operation::queryInterface, names[choice],
                 "left the out pointer set after E_NOINTERFACE");
      break;
    default:
      expectExactly(Operation::queryInterface, names[choice], result, E_POINTER);
      break;
  }
}

// Both counts leave the body by reference, because run() hands back a single long. They are
// compared as lower bounds and not exactly, since the other thread may hold a reference of its own
// for a moment.
void RandomHost::addRefRelease() {
  ULONG added = 0;
  ULONG released = 0;
  run(Operation::addRefRelease, [&] {
    added = driver_->AddRef();
    released = driver_->Release();
    return 0L;
  });
  // Both threads hold the one reference the run created, so the count never falls below 1.
  expectThat(added >= 2 && released >= 1, Operation::addRefRelease, "",
             "reference count fell to the host's own reference or below");
}

void RandomHost::init() {
  // Null, the address of this object and -1: none of them is a real window handle, and init may
  // answer only with one of its allowed results whichever it gets.
  void* systemHandle = random_.pick<void*>({nullptr, this, reinterpret_cast<void*>(-1)});
  // The monitor hears of the call before the driver does and again once it is back, so the whole
  // time in which the stream may change lies between the two. The token ties the return to its
  // entry; start, stop, createBuffers and disposeBuffers follow the same order.
  StreamMonitor::CallToken token = monitor_.initEntered();
  long result = run(Operation::init, [&] { return driver_->init(systemHandle); });
  monitor_.initReturned(token, result);
  expectAllowed(Operation::init, "sysHandle", result);
}

void RandomHost::getDriverName() {
  char name[64];
  memset(name, kMarkerByte, sizeof(name));
  run(Operation::getDriverName, [&] {
    driver_->getDriverName(name);
    return 0L;
  });
  // The name has 12 characters, so 13 bytes with its zero. The other 51 of the 64 must still hold
  // the marker, which catches a driver that pads the buffer or clears it.
  expectThat(memcmp(name, "Quorvex ASIO", 13) == 0 && untouched(name + 13, sizeof(name) - 13),
             Operation::getDriverName, "name",
             "did not write exactly \"Quorvex ASIO\" and its zero");
}

void RandomHost::getDriverVersion() {
  long version = run(Operation::getDriverVersion, [&] { return driver_->getDriverVersion(); });
  expectAllowed(Operation::getDriverVersion, "", version);
}

void RandomHost::getErrorMessage() {
  // Larger than the 125 bytes allowed, so a message up to 35 bytes too long still lands inside the
  // array and is reported by the check. The marker fill holds no zero that could pass for the
  // terminator.
  char text[160];
  memset(text, kMarkerByte, sizeof(text));
  run(Operation::getErrorMessage, [&] {
    driver_->getErrorMessage(text);
    return 0L;
  });
  // The latest failure's line, within the 124 characters and zero a host's buffer holds.
  expectThat(memchr(text, '\0', 125) != nullptr, Operation::getErrorMessage, "text",
             "the message has no terminating zero within 125 bytes");
}

void RandomHost::start() {
  StreamMonitor::CallToken token = monitor_.startEntered();
  long result = run(Operation::start, [&] { return driver_->start(); });
  monitor_.startReturned(token, result);
  // What this host believes comes from its own calls alone: a stop by the other host does not
  // clear it. It steers the draw in step() and the answer of streamForTheEnd(), and no check of a
  // result rests on it.
  believesStreaming_ = result == ASE_OK;
  expectAllowed(Operation::start, "", result);
}

void RandomHost::stop() {
  StreamMonitor::CallToken token = monitor_.stopEntered();
  long result = run(Operation::stop, [&] { return driver_->stop(); });
  monitor_.stopReturned(token);
  believesStreaming_ = false;
  // Stopping must succeed whether or not a stream runs, because either host may have stopped it a
  // moment earlier.
  expectExactly(Operation::stop, "", result, ASE_OK);
}

void RandomHost::getChannels() {
  long inputs = kMarker, outputs = kMarker;
  // Each pointer is made null on its own, so the driver also meets calls with just one of the two
  // missing. The variable behind a null pointer keeps its marker, which lets the checks below read
  // both in every case.
  long* inputsArgument = maybeNull(&inputs);
  long* outputsArgument = maybeNull(&outputs);
  char arguments[64];
  snprintf(arguments, sizeof(arguments), "%s, %s", inputsArgument ? "&in" : "null",
           outputsArgument ? "&out" : "null");
  long result = run(Operation::getChannels,
                    [&] { return driver_->getChannels(inputsArgument, outputsArgument); });
  if (!inputsArgument || !outputsArgument) {
    expectExactly(Operation::getChannels, arguments, result, ASE_InvalidParameter);
  } else {
    expectAllowed(Operation::getChannels, arguments, result);
  }
  // Holds for every failure, not only for null pointers: the driver has to know both counts before
  // it writes the first.
  if (result != ASE_OK) {
    expectThat(inputs == kMarker && outputs == kMarker, Operation::getChannels, arguments,
               "wrote a count although it failed");
  }
}

void RandomHost::getLatencies() {
  long input = kMarker, output = kMarker;
  long* inputArgument = maybeNull(&input);
  long* outputArgument = maybeNull(&output);
  char arguments[64];
  snprintf(arguments, sizeof(arguments), "%s, %s", inputArgument ? "&in" : "null",
           outputArgument ? "&out" : "null");
  long result = run(Operation::getLatencies,
                    [&] { return driver_->getLatencies(inputArgument, outputArgument); });
  bool refused = !inputArgument || !outputArgument;
  // Stricter than getChannels: with both pointers given, the latencies must be answered in any
  // state of the driver, even while the device fails. Their values are not compared.
  expectExactly(Operation::getLatencies, arguments, result,
                refused ? ASE_InvalidParameter : ASE_OK);
  if (refused) {
    expectThat(input == kMarker && output == kMarker, Operation::getLatencies, arguments,
               "wrote a latency although it failed");
  }
}

void RandomHost::getBufferSize() {
  long values[4] = {kMarker, kMarker, kMarker, kMarker};
  long* arguments[4];
  bool anyNull = false;
  // Collects the arguments for the log. The longest text, four times null with commas between, is
  // 22 characters and its zero, well within 64.
  char text[64] = "";
  for (int i = 0; i < 4; ++i) {
    arguments[i] = maybeNull(&values[i], 25);
    anyNull = anyNull || !arguments[i];
    strcat(text, arguments[i] ? (i ? ", &v" : "&v") : (i ? ", null" : "null"));
  }
  long result = run(Operation::getBufferSize, [&] {
    return driver_->getBufferSize(arguments[0], arguments[1], arguments[2], arguments[3]);
  });
  if (anyNull) {
    expectExactly(Operation::getBufferSize, text, result, ASE_InvalidParameter);
  } else {
    expectAllowed(Operation::getBufferSize, text, result);
  }
  if (result == ASE_OK) {
    // values[2] is the preferred size, which is not held to a number here; the least, the greatest
    // and the granularity are fixed.
    expectThat(values[0] == 32 && values[1] == 2048 && values[3] == 16, Operation::getBufferSize,
               text, "answered other limits than 32, 2048 and granularity 16");
  } else {
    expectThat(values[0] == kMarker && values[1] == kMarker && values[2] == kMarker &&
                   values[3] == kMarker,
               Operation::getBufferSize, text, "wrote a size although it failed");
  }
}

// Mixes arbitrary rates in quarter steps, such as 96000.5, with multiples of the two base rates.
// The factor may be negative or zero, so 44100 times -1, 0 and 4 gives -44100, 0 and 176400.
double RandomHost::pickRate() {
  switch (random_.below(3)) {
    case 0:
      return random_.below(400000) + random_.below(4) * 0.25;
    case 1:
      return 44100.0 * random_.between(-2, 6);
    default:
      return 48000.0 * random_.between(-2, 6);
  }
}

void RandomHost::canSampleRate() {
  const bool fromTable = random_.perMille(600);
  const RateCase& entry = kRateCases[random_.below(std::size(kRateCases))];
  const double rate = fromTable ? entry.rate : pickRate();
  char arguments[48];
  // Text for the log only. 1e300 would take 301 digits before the point; snprintf cuts it to the
  // 47 characters that fit and still ends it with a zero.
  snprintf(arguments, sizeof(arguments), "%.2f", rate);
  long result = run(Operation::canSampleRate, [&] { return driver_->canSampleRate(rate); });
  // canSampleRate asks the device first, which the fault injector makes fail.
  if (fromTable && entry.answer != kAny && result != ASE_HWMalfunction) {
    expectExactly(Operation::canSampleRate, arguments, result, entry.answer);
  } else {
    expectAllowed(Operation::canSampleRate, arguments, result);
  }
}

void RandomHost::setSampleRate() {
  const bool fromTable = random_.perMille(600);
  const RateCase& entry = kRateCases[random_.below(std::size(kRateCases))];
  const double rate = fromTable ? entry.rate : pickRate();
  char arguments[48];
  snprintf(arguments, sizeof(arguments), "%.2f", rate);
  monitor_.setSampleRateEntered();
  long result = run(Operation::setSampleRate, [&] { return driver_->setSampleRate(rate); });
  monitor_.setSampleRateReturned();
  // ASE_HWMalfunction is not excused here as it is in canSampleRate: 8000 must give ASE_NoClock
  // even while the injector makes the device fail. The driver therefore has to refuse such a rate
  // before a device error can decide the answer.
  if (fromTable && entry.answer != kAny) {
    expectExactly(Operation::setSampleRate, arguments, result, entry.answer);
  } else {
    expectAllowed(Operation::setSampleRate, arguments, result);
  }
}

void RandomHost::getSampleRate() {
  double rate;
  memset(&rate, kMarkerByte, sizeof(rate));
  double* argument = maybeNull(&rate);
  const char* arguments = argument ? "&rate" : "null";
  long result = run(Operation::getSampleRate, [&] { return driver_->getSampleRate(argument); });
  if (!argument) {
    expectExactly(Operation::getSampleRate, arguments, result, ASE_InvalidParameter);
  } else {
    expectAllowed(Operation::getSampleRate, arguments, result);
  }
  if (result == ASE_OK) {
    // Accepts whole numbers from 0 up to 2 to the power of 32, the limit itself excluded. A NaN
    // fails the first comparison, and 44100.5 differs from its floor.
    expectThat(rate >= 0.0 && rate == std::floor(rate) && rate < 4294967296.0,
               Operation::getSampleRate, arguments, "answered a rate that no device reports");
  } else {
    expectThat(untouched(&rate, sizeof(rate)), Operation::getSampleRate, arguments,
               "wrote a rate although it failed");
  }
}

void RandomHost::getClockSources() {
  ASIOClockSource clocks[2];
  memset(clocks, kMarkerByte, sizeof(clocks));
  // The driver must lower the 5 to the 1 source it has. The second record stays marked, so that
  // writing beyond the first shows up even though the count would seem to permit it.
  long count = 5;
  ASIOClockSource* clocksArgument = maybeNull(clocks);
  long* countArgument = maybeNull(&count);
  char arguments[48];
  snprintf(arguments, sizeof(arguments), "%s, %s", clocksArgument ? "clocks" : "null",
           countArgument ? "&5" : "null");
  long result = run(Operation::getClockSources,
                    [&] { return driver_->getClockSources(clocksArgument, countArgument); });
  if (!clocksArgument || !countArgument) {
    expectExactly(Operation::getClockSources, arguments, result, ASE_InvalidParameter);
    expectThat(count == 5 && untouched(clocks, sizeof(clocks)), Operation::getClockSources,
               arguments, "wrote although it failed");
    return;
  }
  expectExactly(Operation::getClockSources, arguments, result, ASE_OK);
  const ASIOClockSource& clock = clocks[0];
  // The name is 8 letters and a zero, 9 bytes in all; the rest of the field and the whole second
  // record must still hold the marker.
  expectThat(count == 1 && clock.index == 0 && clock.associatedChannel == -1 &&
                 clock.associatedGroup == -1 && clock.isCurrentSource == ASIOTrue &&
                 memcmp(clock.name, "Internal", 9) == 0 &&
                 untouched(clock.name + 9, sizeof(clock.name) - 9) &&
                 untouched(&clocks[1], sizeof(clocks[1])),
             Operation::getClockSources, arguments,
             "did not answer exactly the one clock \"Internal\"");
}

void RandomHost::setClockSource() {
  // Index 0, the one source that getClockSources lists, fills three of the eight places, so both
  // answers come up often. The two limits of long catch a range check that overflows.
  const long index = random_.pick<long>({0, 0, 0, 1, -1, 2, LONG_MAX, LONG_MIN});
  char arguments[24];
  snprintf(arguments, sizeof(arguments), "%ld", index);
  long result = run(Operation::setClockSource, [&] { return driver_->setClockSource(index); });
  expectExactly(Operation::setClockSource, arguments, result, index == 0 ? ASE_OK : ASE_NotPresent);
}

void RandomHost::getSamplePosition() {
  ASIOSamples position;
  ASIOTimeStamp stamp;
  ASIOSamples* positionArgument = maybeNull(&position);
  ASIOTimeStamp* stampArgument = maybeNull(&stamp);
  char arguments[48];
  snprintf(arguments, sizeof(arguments), "%s, %s", positionArgument ? "&pos" : "null",
           stampArgument ? "&stamp" : "null");
  long result = run(Operation::getSamplePosition,
                    [&] { return driver_->getSamplePosition(positionArgument, stampArgument); });
  // Both pointers given is all it takes for success, with or without a running stream. Only the
  // result is judged, as the position moves while the call is made.
  expectExactly(Operation::getSamplePosition, arguments, result,
                positionArgument && stampArgument ? ASE_OK : ASE_InvalidParameter);
}

void RandomHost::getChannelInfo() {
  ASIOChannelInfo info;
  memset(&info, kMarkerByte, sizeof(info));
  const uint32_t kind = random_.below(100);
  // Of 100 draws, 70 take a low channel, 15 a higher valid one and 15 a value from the list, where
  // 127 is the last valid channel and 128 the first refused.
  info.channel = kind < 70   ? random_.between(0, 13)
                 : kind < 85 ? random_.between(14, 127)
                             : random_.pick<long>({127, 128, -1, LONG_MIN, LONG_MAX, 1000});
  // The 7 is neither of the two ASIO constants, and the driver must get by with it as well.
  info.isInput = random_.pick<ASIOBool>({ASIOTrue, ASIOFalse, 7});
  ASIOChannelInfo* argument = maybeNull(&info, 30);
  char arguments[48];
  snprintf(arguments, sizeof(arguments), "channel %ld, isInput %ld%s", info.channel, info.isInput,
           argument ? "" : ", null");
  long result = run(Operation::getChannelInfo, [&] { return driver_->getChannelInfo(argument); });
  if (!argument) {
    expectExactly(Operation::getChannelInfo, arguments, result, ASE_InvalidParameter);
    return;
  }
  // The channel and isInput stand in front of isActive and carry the question, so they no longer
  // hold the marker. Only the bytes from isActive on can tell whether the driver wrote.
  const size_t requestBytes = offsetof(ASIOChannelInfo, isActive);
  if (info.channel < 0 || info.channel >= 128) {
    expectExactly(Operation::getChannelInfo, arguments, result, ASE_InvalidParameter);
    expectThat(
        untouched(reinterpret_cast<char*>(&info) + requestBytes, sizeof(info) - requestBytes),
        Operation::getChannelInfo, arguments, "wrote into the record of a refused channel");
    return;
  }
  expectAllowed(Operation::getChannelInfo, arguments, result);
  if (result == ASE_OK) {
    expectThat(info.type == ASIOSTInt32LSB && info.channelGroup == 0 &&
                   (info.isActive == ASIOTrue || info.isActive == ASIOFalse) &&
                   memchr(info.name, 0, sizeof(info.name)) != nullptr,
               Operation::getChannelInfo, arguments,
               "answered a record with another type, group or state, or an unterminated name");
  } else if (result == ASE_HWMalfunction) {
    expectThat(info.type == ASIOSTInt32LSB, Operation::getChannelInfo, arguments,
               "the sample type was not written before the device was asked");
  }
}

void RandomHost::createBuffers() {
  long count;
  const uint32_t shape = random_.below(100);
  // Half the calls ask for 1 to 4 channels and a quarter for 5 to 26. The rest probes the edges:
  // none, a negative count, a full direction, one record beyond it, and both directions full.
  if (shape < 5) {
    count = 0;
  } else if (shape < 55) {
    count = random_.between(1, 4);
  } else if (shape < 80) {
    count = random_.between(5, 26);
  } else if (shape < 85) {
    count = 128;  // the most of one direction
  } else if (shape < 90) {
    count = 129;  // one too many
  } else if (shape < 93) {
    count = -1;
  } else if (shape < 97) {
    count = random_.between(27, 256);
  } else {
    count = 256;  // the most of both directions
  }

  // All records share one direction here. With 129 the last record wraps to channel 0, so every
  // channel number is valid and only the limit of 128 per direction is broken.
  if (count == 128 || count == 129) {
    const ASIOBool isInput = random_.pick<ASIOBool>({ASIOTrue, ASIOFalse});
    for (long i = 0; i < count; ++i) records_[i] = {isInput, i % 128, {nullptr, nullptr}};
  } else if (count == 256) {
    // Names each channel once: the first 128 records are inputs 0 to 127, the next 128 are outputs
    // 0 to 127.
    for (long i = 0; i < count; ++i) records_[i] = {i < 128, i % 128, {nullptr, nullptr}};
  } else {
    for (long i = 0; i < count; ++i) {
      // A record has 7 chances in 100 of naming channel 128 or -1. Over 10 records, 0.93 to the
      // tenth is about 0.48, so roughly half of such lists hold a bad channel. The same channel
      // may also come up twice.
      const uint32_t kind = random_.below(100);
      const long channel = kind < 85   ? random_.between(0, 13)
                           : kind < 90 ? 127
                           : kind < 94 ? 128
                           : kind < 97 ? -1
                                       : random_.between(0, 127);
      records_[i] = {random_.pick<ASIOBool>({ASIOTrue, ASIOFalse, 2}), channel, {nullptr, nullptr}};
    }
  }

  const uint32_t sizeKind = random_.below(100);
  // Sixty in 100 sizes are multiples of 16, such as 16 x 30 = 480, and 12 are powers of two. Three
  // break the granularity, for which any allowed result will do; the last 25 lie outside 1 to 2048
  // and must be refused.
  const long bufferSize = sizeKind < 60   ? 16 * random_.between(2, 128)
                          : sizeKind < 72 ? random_.pick<long>({32, 64, 128, 256, 512, 1024, 2048})
                          : sizeKind < 75
                              ? random_.pick<long>({1, 17, 31, 100})
                              : random_.pick<long>({0, -1, 2049, 4096, LONG_MAX, LONG_MIN});
  callCreateBuffers(count, bufferSize, random_.perMille(20), random_.perMille(30),
                    random_.perMille(500));
}

// Arguments without a flaw, for the times when a stream is wanted. Inputs and outputs alternate: a
// count of 5 gives input 0, output 0, input 1, output 1, input 2.
void RandomHost::createValidBuffers() {
  const long count = random_.between(1, 8);
  for (long i = 0; i < count; ++i) records_[i] = {i % 2 == 0, i / 2, {nullptr, nullptr}};
  callCreateBuffers(count, random_.pick<long>({128, 256, 512}), false, false,
                    random_.perMille(500));
}

void RandomHost::callCreateBuffers(long count,
                                   long bufferSize,
                                   bool nullRecords,
                                   bool nullCallbacks,
                                   bool answerTimeInfo) {
  char arguments[120];
  snprintf(arguments, sizeof(arguments), "%s, %ld, %ld, %s; time info %d",
           nullRecords ? "null" : "records", count, bufferSize,
           nullCallbacks ? "null" : "callbacks", answerTimeInfo ? 1 : 0);
  ASIOBufferInfo* recordsArgument = nullRecords ? nullptr : records_;
  ASIOCallbacks* callbacksArgument = nullCallbacks ? nullptr : monitor_.callbacks();

  StreamMonitor::CallToken token = monitor_.createBuffersEntered(answerTimeInfo);
  long result = run(Operation::createBuffers, [&] {
    return driver_->createBuffers(recordsArgument, count, bufferSize, callbacksArgument);
  });
  // Has to follow every createBuffersEntered, also after a failure. The answer says whether the
  // call ran alone, which decides below if the buffers may be read.
  bool alone = monitor_.createBuffersReturned(token, bufferSize, result);

  bool badChannel = false;
  int perDirection[2] = {0, 0};
  // A record is bad when its channel is outside 0 to 127 or when it is the 129th of its direction.
  // Any isInput other than 0 counts as an input. The loop does nothing for a count of 0 or -1.
  for (long i = 0; i < count; ++i) {
    const ASIOBufferInfo& record = records_[i];
    badChannel = badChannel || record.channelNum < 0 || record.channelNum > 127 ||
                 ++perDirection[record.isInput != 0] > 128;
  }
  // The order is part of the rule: parameters are judged before channels, so a size of 0 together
  // with channel 128 must give ASE_InvalidParameter and not ASE_HWMalfunction. Null records are
  // refused only when the count is above 0.
  if (nullCallbacks || (nullRecords && count > 0) || bufferSize <= 0 || bufferSize > 2048) {
    expectExactly(Operation::createBuffers, arguments, result, ASE_InvalidParameter);
  } else if (badChannel) {
    expectExactly(Operation::createBuffers, arguments, result, ASE_HWMalfunction);
  } else {
    expectAllowed(Operation::createBuffers, arguments, result);
  }
  // checkLayout reads through the pointers in records_, so it needs a call that succeeded, ran
  // alone and was given those records.
  if (result == ASE_OK && alone && !nullRecords) checkLayout(count, bufferSize);
}

// Expects one block per direction, with 32-bit samples, two halves per channel and the channels in
// order. At 256 samples a half is 1024 bytes and a channel 2048, so channel 5 lies 6144 bytes
// behind channel 2. The closing reads are volatile, so the compiler keeps them although nobody
// uses the values. The first mismatch ends the check, which leaves one line in the log per call.
void RandomHost::checkLayout(long count, long bufferSize) {
  const ASIOBufferInfo* first[2] = {nullptr, nullptr};
  const long halfBytes = 4 * bufferSize;
  for (long i = 0; i < count; ++i) {
    const ASIOBufferInfo& record = records_[i];
    const char* half0 = static_cast<const char*>(record.buffers[0]);
    const char* half1 = static_cast<const char*>(record.buffers[1]);
    char where[80];
    snprintf(where, sizeof(where), "record %ld, channel %ld, %s, size %ld", i, record.channelNum,
             record.isInput ? "input" : "output", bufferSize);
    if (!half0 || half1 != half0 + halfBytes) {
      log_.addf("host %d: createBuffers(%s): the two halves are not 4 x bufferSize bytes apart",
                slot_, where);
      return;
    }
    // A reference into first, so the assignment below stores the first record of each direction as
    // its base. A lower channel that comes later gives a negative distance, and a channel named
    // twice must get the same address.
    const ASIOBufferInfo*& base = first[record.isInput != 0];
    if (!base) base = &record;
    const long channels = record.channelNum - base->channelNum;
    if (half0 - static_cast<const char*>(base->buffers[0]) != 2 * halfBytes * channels) {
      log_.addf(
          "host %d: createBuffers(%s): the buffer is not 8 x bufferSize bytes per channel "
          "from the others",
          slot_, where);
      return;
    }
    // The host reads both ends of both halves, as it would while streaming.
    volatile const int32_t* samples = reinterpret_cast<const int32_t*>(half0);
    (void)samples[0];
    (void)samples[2 * bufferSize - 1];
  }
}

void RandomHost::disposeBuffers() {
  StreamMonitor::CallToken token = monitor_.disposeBuffersEntered();
  long result = run(Operation::disposeBuffers, [&] { return driver_->disposeBuffers(); });
  monitor_.disposeBuffersReturned(token);
  believesStreaming_ = false;
  // Succeeds even without buffers, since the other host may have disposed of them first.
  expectExactly(Operation::disposeBuffers, "", result, ASE_OK);
}

void RandomHost::controlPanel() {
  long result = run(Operation::controlPanel, [&] { return driver_->controlPanel(); });
  expectAllowed(Operation::controlPanel, "", result);
}

void RandomHost::future() {
  const long selector =
      random_.perMille(900) ? random_.between(-2, 13) : random_.pick<long>({LONG_MIN, LONG_MAX});
  // The address 1 cannot be read, so a driver that touches the option before it has judged the
  // selector crashes here.
  void* option = random_.pick<void*>({nullptr, this, reinterpret_cast<void*>(1)});
  char arguments[24];
  snprintf(arguments, sizeof(arguments), "%ld", selector);
  long result = run(Operation::future, [&] { return driver_->future(selector, option); });
  // These six selectors are known but not offered. Every other one, the limits of long included,
  // must be refused as invalid, so the two answers tell a missing feature from an unknown request.
  const bool notPresent = selector == kAsioEnableTimeCodeRead ||
                          selector == kAsioDisableTimeCodeRead ||
                          selector == kAsioSetInputMonitor || selector == kAsioCanInputMonitor ||
                          selector == kAsioCanTimeInfo || selector == kAsioCanTimeCode;
  expectExactly(Operation::future, arguments, result,
                notPresent ? ASE_NotPresent : ASE_InvalidParameter);
}

// A host mostly waits while it streams; the switches that come meanwhile meet no host call.
void RandomHost::idle() {
  const DWORD pause = random_.between(1, 40);
  // The wait goes through run() like a driver call, so the guard sees what the thread is doing and
  // the pause counts as an operation.
  run(Operation::idle, [&] {
    Sleep(pause);
    return 0L;
  });
}

void RandomHost::outputReady() {
  long result = run(Operation::outputReady, [&] { return driver_->outputReady(); });
  expectExactly(Operation::outputReady, "", result, ASE_OK);
}

// A second driver object of the process, as a host makes one to list the devices or fill a
// settings page while the first one streams. It never creates buffers or starts, so it must
// leave the first object's stream alone, from its init to its release.
void RandomHost::probeSecondObject() {
  // Taken before the second object exists; the comparison at the end comes after its release, so
  // creation, queries and release all lie between the two.
  const StreamMonitor::Progress before = monitor_.progress();
  run(Operation::probe, [&] {
    IASIO* probe = createDriverObject();
    if (!probe) {
      log_.addf("host %d: the class factory created no second driver object", slot_);
      return 0L;
    }
    const char* arguments = "second object";
    // The queries go on even if init failed, since each result is judged by itself against what
    // its operation may give.
    expectAllowed(Operation::init, arguments, probe->init(nullptr));
    long inputs = kMarker, outputs = kMarker;
    expectAllowed(Operation::getChannels, arguments, probe->getChannels(&inputs, &outputs));
    long sizes[4];
    expectAllowed(Operation::getBufferSize, arguments,
                  probe->getBufferSize(&sizes[0], &sizes[1], &sizes[2], &sizes[3]));
    ASIOSampleRate rate = 0.0;
    expectAllowed(Operation::getSampleRate, arguments, probe->getSampleRate(&rate));
    expectAllowed(Operation::canSampleRate, arguments, probe->canSampleRate(48000.0));
    ASIOChannelInfo info = {};
    info.channel = random_.between(0, 13);
    info.isInput = random_.pick<ASIOBool>({ASIOTrue, ASIOFalse});
    const long infoResult = probe->getChannelInfo(&info);
    expectAllowed(Operation::getChannelInfo, arguments, infoResult);
    expectThat(infoResult != ASE_OK || info.isActive == ASIOFalse, Operation::getChannelInfo,
               arguments, "a channel of an object that made no buffers is active");
    // Nobody else holds this object, so its one reference must be the last; anything above 0 would
    // mean that one of the queries kept a reference.
    const ULONG remaining = probe->Release();
    expectThat(remaining == 0, Operation::probe, arguments, "its release left references");
    return 0L;
  });
  monitor_.expectStreamGoesOn(before, monitor_.progress(), "a second object's probe");
}

void RandomHost::restartAfterReset() {
  // Some hosts dispose of the buffers without stopping first; disposeBuffers stops the stream.
  if (random_.perMille(700)) stop();
  disposeBuffers();
  createValidBuffers();
  start();
}

// False means that nothing was done here and the reset is still to be answered. The scope object
// lives until the return, so every call of the restart is made within it.
bool RandomHost::answerResetInside() {
  if (!random_.perMille(500)) return false;
  StreamMonitor::HostThreadScope hostThread;
  restartAfterReset();
  return true;
}

// Does not stop or dispose first, so createBuffers may meet a stream that still runs. The answer
// is true only if start gave ASE_OK; a failed createBuffers is logged where it is not allowed, and
// start is tried all the same.
bool RandomHost::streamForTheEnd() {
  createValidBuffers();
  start();
  return believesStreaming_;
}
