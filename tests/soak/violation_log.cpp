/*
 * Every fault goes through add, which counts it under the lock but keeps only the first 40 texts;
 * the readers take the same lock and return copies.
 */
#include "soak/violation_log.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

void ViolationLog::add(const std::string& text) {
  std::lock_guard<SrwLock> lock(mutex_);
  // count_ still holds the number of earlier faults here, so the first to the tenth are printed.
  if (echo_ && count_ < kPrinted) {
    fprintf(stderr, "soak seed %u: %s\n", static_cast<unsigned>(seed_), text.c_str());
    fflush(stderr);
  }
  ++count_;
  // Marks the moment in the debug output, where the driver's own trace lines are.
  OutputDebugStringA(("soak fault: " + text + "\n").c_str());
  if (messages_.size() < kKept) messages_.push_back(text);
}

void ViolationLog::addf(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Cuts a longer message to 511 characters plus the terminator.
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  add(text);
}

int ViolationLog::count() const {
  std::lock_guard<SrwLock> lock(mutex_);
  return count_;
}

std::vector<std::string> ViolationLog::messages() const {
  std::lock_guard<SrwLock> lock(mutex_);
  return messages_;
}

std::string ViolationLog::report() const {
  std::lock_guard<SrwLock> lock(mutex_);
  char head[160];
  snprintf(head, sizeof(head), "%d fault(s) with seed %u (repeat: QUORVEX_SOAK_SEED=%u)\n", count_,
           static_cast<unsigned>(seed_), static_cast<unsigned>(seed_));
  std::string text = head;
  for (const std::string& message : messages_) text += "  " + message + "\n";
  // With 41 faults, 40 texts are listed and this line marks the one dropped.
  if (static_cast<size_t>(count_) > messages_.size()) text += "  ...\n";
  return text;
}
