// The question whether this processor has the 32-byte vectors of the wide
// methods, asked in code built without their flags.
#include "services/byte_vectors.h"

namespace velm {

bool HasWideVectors() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace velm
