/*
 * Gives a channel its display name from the model number and direction. fillChannelNameTable lays
 * the names of both models end to end in one 50-entry table; writeChannelName looks the channel up
 * there and falls back to a numbered name when the model or channel has no entry. The table must
 * be filled before the first lookup.
 */
#include "driver/channel_names.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

const char* const kInputNames[12] = {"MIC1", "MIC2", "OTG3", "OTG4", "IN5",  "IN6",
                                     "IN7",  "IN8",  "IN9",  "IN10", "IN11", "IN12"};
const char* const kOutputNames[14] = {"OUT1", "OUT2", "OUT3",  "OUT4",  "OUT5",  "OUT6",  "OUT7",
                                      "OUT8", "OUT9", "OUT10", "OUT11", "OUT12", "OUT13", "OUT14"};

// Where one model's names sit in the table: its inputs from first, then its outputs.
struct ModelNames {
  int first;
  int inputs;
  int outputs;
};

// The first model has 12 outputs, so it uses only the first 12 of the 14 output names.
constexpr ModelNames kModelNames[2] = {{0, 12, 12}, {24, 12, 14}};
static_assert(kModelNames[1].first ==
                  kModelNames[0].first + kModelNames[0].inputs + kModelNames[0].outputs &&
              kModelNames[1].first + kModelNames[1].inputs + kModelNames[1].outputs == 50);

// The model's table entry for the channel, or null when the model or the channel has none.
const char* tableName(const char* const (&table)[50], uint32_t model, bool isInput, long channel) {
  if (model != 1 && model != 2) return nullptr;
  const ModelNames& names = kModelNames[model - 1];
  long count = isInput ? names.inputs : names.outputs;
  if (channel < 0 || channel >= count) return nullptr;
  // For model 2, output channel 3, this is 24 + 12 + 3 = 39, the entry that holds OUT4.
  return table[names.first + (isInput ? 0 : names.inputs) + channel];
}

}  // namespace

void fillChannelNameTable(const char* (&table)[50]) {
  int next = 0;
  for (const ModelNames& names : kModelNames) {
    for (int i = 0; i < names.inputs; ++i) table[next++] = kInputNames[i];
    for (int i = 0; i < names.outputs; ++i) table[next++] = kOutputNames[i];
  }
}

void writeChannelName(const char* const (&table)[50],
                      uint32_t model,
                      bool isInput,
                      long channel,
                      char (&name)[kChannelNameLength]) {
  memset(name, 0, sizeof(name));
  if (const char* known = tableName(table, model, isInput, channel)) {
    // The copy stops at least one short of the array, so the zeros set above end the name.
    memcpy(name, known, strnlen(known, sizeof(name) - 1));
  } else {
    // Numbers count from 1, so output channel 12 of model 1 becomes OUT 13. The sum is 64-bit
    // because long has 32 bits on Windows and the largest channel would overflow it.
    snprintf(name, sizeof(name), isInput ? "IN %lld" : "OUT %lld", channel + 1LL);
  }
}
