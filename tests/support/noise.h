// Data that looks random and is the same on every host and in every run, for
// the tests that encrypt, damage or cut it.
#ifndef VELM_TESTS_NOISE_H
#define VELM_TESTS_NOISE_H

#include <cstddef>
#include <cstdint>

#include "support/temp_dir.h"

namespace velm_test {

// `n` bytes, each the low byte of one xorshift32 step. The state starts at
// seed * 2654435761 + offset, so that near seeds still give unlike data. A
// test keeps its own offset, and with it the data its cases were written for.
inline Bytes Noise(std::size_t n, uint32_t seed, uint32_t offset = 1) {
  Bytes d(n);
  uint32_t x = seed * 2654435761u + offset;
  for (auto& b : d) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return d;
}

}  // namespace velm_test

#endif
