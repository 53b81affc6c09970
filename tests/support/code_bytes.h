// Writing machine code a byte or a word at a time, for the thunks the tests patch in.
#pragma once

#include <cstring>
#include <initializer_list>

// Puts `word` at `at`, in the processor's byte order, and moves `at` past it.
template <typename Word>
inline void putWord(unsigned char*& at, Word word) {
  memcpy(at, &word, sizeof(word));
  at += sizeof(word);
}

// Puts `bytes` at `at`, in order, and moves `at` past them.
inline void putBytes(unsigned char*& at, std::initializer_list<unsigned char> bytes) {
  for (unsigned char byte : bytes) *at++ = byte;
}
