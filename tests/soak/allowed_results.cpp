/*
 * Holds the printable name and the permitted results of each operation in one constant table, and
 * answers lookups from it. The operation's enumerator is the row index, so the rows must stay in
 * the order of the enum. isAllowedResult searches the row that allowedResults returns; resultName
 * works apart from the table and turns a result into text for a message.
 */
#include "soak/allowed_results.h"

#include <algorithm>
#include <cstdio>

#include "common/asio.h"

namespace {

// An empty result set permits nothing: isAllowedResult is then false for every value, so
// operations without a result have to be checked in another way.
struct OperationRule {
  const char* name;
  std::vector<long> results;
};

// Null host pointers give ASE_InvalidParameter in the queries, getSamplePosition and
// createBuffers; createBuffers also refuses a buffer size outside 1..2048 with it; start answers
// ASE_OK whenever streaming runs, so a failed panel write no longer makes it
// ASE_InvalidParameter.
const OperationRule kRules[kOperationCount] = {
    {"QueryInterface", {S_OK, E_NOINTERFACE, E_POINTER}},
    {"AddRef/Release", {}},
    {"init", {ASIOTrue, ASIOFalse}},
    {"getDriverName", {}},
    {"getDriverVersion", {1}},
    {"getErrorMessage", {}},
    {"start", {ASE_OK, ASE_NotPresent, ASE_HWMalfunction}},
    {"stop", {ASE_OK}},
    {"getChannels", {ASE_OK, ASE_HWMalfunction, ASE_InvalidParameter}},
    {"getLatencies", {ASE_OK, ASE_InvalidParameter}},
    {"getBufferSize", {ASE_OK, ASE_HWMalfunction, ASE_InvalidParameter}},
    {"canSampleRate", {ASE_OK, ASE_NoClock, ASE_HWMalfunction}},
    {"getSampleRate", {ASE_OK, ASE_HWMalfunction, ASE_InvalidParameter}},
    {"setSampleRate", {ASE_OK, ASE_NoClock, ASE_HWMalfunction}},
    {"getClockSources", {ASE_OK, ASE_InvalidParameter}},
    {"setClockSource", {ASE_OK, ASE_NotPresent}},
    {"getSamplePosition", {ASE_OK, ASE_InvalidParameter}},
    {"getChannelInfo", {ASE_OK, ASE_InvalidParameter, ASE_HWMalfunction}},
    {"createBuffers", {ASE_OK, ASE_HWMalfunction, ASE_NoMemory, ASE_InvalidParameter}},
    {"disposeBuffers", {ASE_OK}},
    {"controlPanel", {ASE_OK, ASE_InvalidParameter}},
    {"future", {ASE_NotPresent, ASE_InvalidParameter}},
    {"outputReady", {ASE_OK}},
    {"idle", {}},
    {"a second object's probe", {}},
};

}  // namespace

// Operation::count has no row; passing it would read past the table.
const char* operationName(Operation operation) { return kRules[static_cast<int>(operation)].name; }

const std::vector<long>& allowedResults(Operation operation) {
  // The reference points into the constant table and stays valid while the program runs.
  return kRules[static_cast<int>(operation)].results;
}

bool isAllowedResult(Operation operation, long result) {
  const std::vector<long>& results = allowedResults(operation);
  return std::find(results.begin(), results.end(), result) != results.end();
}

std::string resultName(long result) {
  switch (result) {
    case ASE_OK:
      return "ASE_OK";
    // This one, ASE_InvalidMode and ASE_SPNotAdvancing appear in no rule. They are named so that a
    // forbidden answer is still readable.
    case ASE_SUCCESS:
      return "ASE_SUCCESS";
    case ASE_NotPresent:
      return "ASE_NotPresent";
    case ASE_HWMalfunction:
      return "ASE_HWMalfunction";
    case ASE_InvalidParameter:
      return "ASE_InvalidParameter";
    case ASE_InvalidMode:
      return "ASE_InvalidMode";
    case ASE_SPNotAdvancing:
      return "ASE_SPNotAdvancing";
    case ASE_NoClock:
      return "ASE_NoClock";
    case ASE_NoMemory:
      return "ASE_NoMemory";
    default:
      break;
  }
  // Takes the COM results, among others: E_POINTER prints as "-2147467261 (0x80004003)", 24
  // characters, which fits with its null.
  char text[32];
  snprintf(text, sizeof(text), "%ld (0x%lx)", result, static_cast<unsigned long>(result));
  return text;
}
