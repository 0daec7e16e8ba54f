// Whole reads of an input file or standard input, writes to standard output,
// and the library's progress lines kept off standard output.
#include "input_output.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "diagnostics.h"
#include "paths.h"
#include "platform/tools.h"
#include "velmorix.h"

namespace velm_shell {

namespace fs = std::filesystem;

bool InputIsReadable(const std::string& path) {
  if (path == "-") return true;
  if (!PathExists(path)) {
    FailText(path, "no such file");
    return false;
  }
  if (!IsRegularFile(path)) {
    FailText(path, "not a file");
    return false;
  }
  return true;
}

bool ReadInput(const std::string& path, std::vector<uint8_t>* data) {
  data->clear();
  std::FILE* in = stdin;
  if (!InputIsReadable(path)) return false;
  if (path != "-") {
    in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
      Fail(path, VELM_ERR_GENERAL);
      return false;
    }
  }
  // A file is read straight into a buffer of its size (one byte more, so that
  // the read that fills it also meets the end); standard input, and a file
  // that grows meanwhile, double the buffer as they go.
  constexpr std::size_t kLimit = 0x7FFFFFFFu;
  std::size_t expected = 0;
  if (in != stdin) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec) expected = size > kLimit ? kLimit + 1 : static_cast<std::size_t>(size);
  }
  bool ok = expected <= kLimit;
  if (!ok) Fail(path, VELM_ERR_MEMORY);
  std::size_t have = 0;
  if (ok) data->resize(expected > 0 ? expected + 1 : 65536);
  while (ok) {
    if (have == data->size()) data->resize(data->size() * 2);
    const std::size_t got = std::fread(data->data() + have, 1, data->size() - have, in);
    have += got;
    if (have > kLimit) {
      ok = false;
      Fail(path, VELM_ERR_MEMORY);
    } else if (got == 0) {
      if (std::ferror(in)) {
        ok = false;
        Fail(path, VELM_ERR_READ);
      }
      break;
    }
  }
  data->resize(ok ? have : 0);
  if (in != stdin) std::fclose(in);
  return ok;
}

bool WriteStdout(const void* data, std::size_t size) {
  if ((size > 0 && std::fwrite(data, 1, size, stdout) != size) || std::fflush(stdout) != 0) {
    FailText("-", "standard output could not be written");
    return false;
  }
  return true;
}

ProgressToStderr::ProgressToStderr(bool active) {
  if (active) saved_ = velm::tools::RedirectStdoutToStderr();
}

ProgressToStderr::~ProgressToStderr() {
  velm::tools::RestoreStdout(saved_);
}

}  // namespace velm_shell
