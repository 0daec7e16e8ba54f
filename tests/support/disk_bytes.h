// Big-endian numbers as key files hold them, and the seeded byte stream of
// fixture pads: shared by the tests, the fuzz targets and the benchmarks.
#ifndef VELM_TESTS_DISK_BYTES_H
#define VELM_TESTS_DISK_BYTES_H

#include <cstdint>

namespace velm_disk {

// Spelled out here rather than taken from the library, so that a fault in the
// library's byte order shows in the tests instead of being shared by them.
inline void PutBig(uint8_t* at, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

inline int32_t GetBig(const uint8_t* at) {
  return static_cast<int32_t>((static_cast<uint32_t>(at[0]) << 24) |
                              (static_cast<uint32_t>(at[1]) << 16) |
                              (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]));
}

// splitmix64: the same bytes for a seed on every platform and run.
inline uint64_t NextRandom(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace velm_disk

#endif
