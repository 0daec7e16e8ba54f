// The temporary names of the shell's files and folders, the same on both
// hosts: a prefix, 16 random hex digits, and a free one found by trying.
#include "platform/temp_names.h"

#include "platform/tools.h"

namespace velm {
namespace tools {

std::string RandomSuffix() {
  unsigned char bytes[8];
  if (!RandomBytes(bytes, sizeof bytes)) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

std::string MakeFreshName(const std::string& folder, const std::string& prefix, const char* tail,
                          const std::function<int(const std::string&)>& make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string suffix = RandomSuffix();
    if (suffix.empty()) return {};
    std::string path = folder + prefix + suffix + tail;
    const int made = make(path);
    if (made == 0) return path;
    if (made < 0) return {};
  }
  return {};
}

}  // namespace tools
}  // namespace velm
