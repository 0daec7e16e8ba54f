// A fuzz target without the fuzzing engine: runs it on the files and folders
// named on the command line (a corpus, a crash input), so that any build can
// replay them.
#include <cstdio>
#include <filesystem>

#include "fuzz_support.h"
#include "fuzz_target.h"

int main(int argc, char** argv) {
  if (velm_fuzz::Targets().empty()) return 2;
  std::size_t inputs = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path where(argv[i]);
    // libFuzzer's own options may be passed along; they name no input here.
    if (argv[i][0] == '-') continue;
    std::vector<std::filesystem::path> files = velm_fuzz::InputFiles(where);
    if (files.empty()) {
      std::fprintf(stderr, "no input at %s\n", argv[i]);
      return 2;
    }
    for (const auto& file : files) {
      velm_fuzz::Bytes input = velm_fuzz::ReadBytes(file.string());
      for (const velm_fuzz::Target& t : velm_fuzz::Targets())
        velm_fuzz::RunOne(t, input.data(), input.size());
      ++inputs;
    }
  }
  std::printf("%s: replayed %zu input(s)\n", velm_fuzz::Targets().front().name, inputs);
  return 0;
}
