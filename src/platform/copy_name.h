// Names the platform's queries hand to a caller's buffer: whole or not at all,
// on both hosts.
#ifndef VELM_PLATFORM_COPY_NAME_H
#define VELM_PLATFORM_COPY_NAME_H

#include <cstddef>
#include <cstring>

namespace velm {
namespace platform {

// Copies `name` with its NUL into `out` (capacity bytes). False, nothing
// copied, when it does not fit: a cut name would name another file.
inline bool CopyName(const char* name, char* out, std::size_t capacity) {
  std::size_t n = std::strlen(name);
  if (n + 1 > capacity) return false;
  std::memcpy(out, name, n + 1);
  return true;
}

}  // namespace platform
}  // namespace velm

#endif
