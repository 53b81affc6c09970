#include "driver/channel_names.h"

#include <initializer_list>

namespace {

const char* const kInputNames[12] = {"MIC1", "MIC2", "OTG3", "OTG4", "IN5",  "IN6",
                                     "IN7",  "IN8",  "IN9",  "IN10", "IN11", "IN12"};
const char* const kOutputNames[14] = {"OUT1", "OUT2", "OUT3",  "OUT4",  "OUT5",  "OUT6",  "OUT7",
                                      "OUT8", "OUT9", "OUT10", "OUT11", "OUT12", "OUT13", "OUT14"};

}  // namespace

void fillChannelNameTable(const char* (&table)[50]) {
  int next = 0;
  for (int outputs : {12, 14}) {
    for (const char* name : kInputNames) table[next++] = name;
    for (int i = 0; i < outputs; ++i) table[next++] = kOutputNames[i];
  }
}
