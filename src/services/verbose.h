// The two rules by which a call's verbose flag makes it print its progress
// lines; the families of exported functions differ, and each keeps its own.
#ifndef VELM_SERVICES_VERBOSE_H
#define VELM_SERVICES_VERBOSE_H

#include <cstdint>

namespace velm {

// The attachment functions (and the extraction of a bundle) talk only when
// the flag is 1; every other function whenever it is not 0. The rules part
// for every other value, which callers do pass.
inline bool TalksWhenOne(int32_t verbose) {
  return verbose == 1;
}
inline bool TalksWhenNotZero(int32_t verbose) {
  return verbose != 0;
}

}  // namespace velm

#endif
