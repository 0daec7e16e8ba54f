// libFuzzer's entry: the one target linked into this executable.
#include <cstdio>
#include <cstdlib>

#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const velm_fuzz::Target* target = [] {
    if (velm_fuzz::Targets().size() != 1) {
      std::fprintf(stderr, "a fuzz executable holds exactly one target\n");
      std::abort();
    }
    return &velm_fuzz::Targets().front();
  }();
  velm_fuzz::RunOne(*target, data, size);
  return 0;
}
