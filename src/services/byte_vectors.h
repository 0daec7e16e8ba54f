// Sixteen bytes side by side in the machine's vector registers, for the
// passes that look at every byte of a large text or file.
#ifndef VELM_SERVICES_BYTE_VECTORS_H
#define VELM_SERVICES_BYTE_VECTORS_H

#include <cstdint>
#include <cstring>

namespace velm {

// Where the machine has no vector registers (a 32-bit build for any x86),
// the compiler would take the vectors a byte at a time: the passes use
// their plain form there instead.
#if defined(__SSE2__) || defined(__ARM_NEON)
constexpr bool kBytesInVectors = true;
#else
constexpr bool kBytesInVectors = false;
#endif

// Whether this processor has the 32-byte integer vectors that the wide
// methods (the armour's, Poly1305's) are built for. Defined out of line, in
// code built for every processor of the family: the wide methods' own files
// are built with flags that may let the compiler use those vectors anywhere.
bool HasWideVectors();

using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Mask16 = int8_t __attribute__((vector_size(16)));  // what a comparison gives

// Through memory: no vector is passed by value, which would change the
// calling convention where there are no vector registers.
inline void Splat(uint8_t b, Bytes16* v) {
  std::memset(v, b, sizeof *v);
}

inline void LoadBytes(const uint8_t* p, Bytes16* v) {
  std::memcpy(v, p, sizeof *v);
}

inline bool AnySet(const Mask16& m) {
  uint64_t w[2];
  std::memcpy(w, &m, sizeof w);
  return (w[0] | w[1]) != 0;
}

}  // namespace velm

#endif
