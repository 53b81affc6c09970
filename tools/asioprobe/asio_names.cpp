/*
 * Turns ASIO error codes and sample types into text for output. Both functions search a constant
 * table of number and name pairs, and fall back to the bare number when it has no entry.
 */
#include "asio_names.h"

namespace {

struct NamedValue {
  long value;
  const char* name;
};

constexpr NamedValue kErrors[] = {
    {ASE_OK, "ASE_OK"},
    {ASE_SUCCESS, "ASE_SUCCESS"},
    {ASE_NotPresent, "ASE_NotPresent"},
    {ASE_HWMalfunction, "ASE_HWMalfunction"},
    {ASE_InvalidParameter, "ASE_InvalidParameter"},
    {ASE_InvalidMode, "ASE_InvalidMode"},
    {ASE_SPNotAdvancing, "ASE_SPNotAdvancing"},
    {ASE_NoClock, "ASE_NoClock"},
    {ASE_NoMemory, "ASE_NoMemory"},
};

// The sample types of the ASIO standard, by their numbers.
constexpr NamedValue kSampleTypes[] = {
    {0, "Int16MSB"},     {1, "Int24MSB"},    {2, "Int32MSB"},     {3, "Float32MSB"},
    {4, "Float64MSB"},   {8, "Int32MSB16"},  {9, "Int32MSB18"},   {10, "Int32MSB20"},
    {11, "Int32MSB24"},  {16, "Int16LSB"},   {17, "Int24LSB"},    {18, "Int32LSB"},
    {19, "Float32LSB"},  {20, "Float64LSB"}, {24, "Int32LSB16"},  {25, "Int32LSB18"},
    {26, "Int32LSB20"},  {27, "Int32LSB24"}, {32, "DSDInt8LSB1"}, {33, "DSDInt8MSB1"},
    {40, "DSDInt8NER8"},
};

// Taking the array by reference lets N follow from the table, so rows can be added without a
// count. The first match wins; null means no entry, which callers must check.
template <size_t N>
const char* nameOf(const NamedValue (&table)[N], long value) {
  for (const NamedValue& named : table) {
    if (named.value == value) return named.name;
  }
  return nullptr;
}

}  // namespace

std::string describeAsioError(ASIOError error) {
  const char* name = nameOf(kErrors, error);
  std::string number = std::to_string(error);
  // The number is shown in either case, so a code without a name can still be looked up.
  return name ? std::string(name) + " (" + number + ")" : "error " + number + " (unknown)";
}

std::string sampleTypeName(ASIOSampleType type) {
  const char* name = nameOf(kSampleTypes, type);
  // Types 5 to 7, for example, have no row and come out as "type 5" and so on.
  return name ? name : "type " + std::to_string(type);
}
