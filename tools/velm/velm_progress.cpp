// The quiet switch and the progress line of long work.
#include "velm_progress.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/tools.h"

namespace velm_shell {

namespace {
bool quiet = false;
constexpr int64_t kMiB = 1024 * 1024;
}  // namespace

void SetQuiet(bool value) {
  quiet = value;
}

bool Quiet() {
  return quiet;
}

Progress::Progress(const std::string& label, int64_t total)
    : label_(label),
      total_(total),
      enabled_(!quiet && total > 0 && velm::tools::IsTerminal(stderr)),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() {
  if (!shown_) return;
  // Spaces rather than a terminal's erase sequence, which not every console knows.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
  std::fflush(stderr);
}

void Progress::Update(int64_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // Short work shows nothing; long work redraws a few times a second.
  if (now - start_ < std::chrono::seconds(1)) return;
  if (shown_ && now - last_ < std::chrono::milliseconds(200) && done < total_) return;
  last_ = now;
  shown_ = true;
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, ": %d%% (%lld MiB of %lld MiB)",
                static_cast<int>(done * 100 / total_), static_cast<long long>(done / kMiB),
                static_cast<long long>((total_ + kMiB - 1) / kMiB));
  std::string line = "velm: " + label_ + numbers;
  const std::size_t width = line.size();
  if (line.size() < width_) line.append(width_ - line.size(), ' ');
  width_ = std::max(width_, width);
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
}

int64_t FileSizeOr(const std::string& path, int64_t otherwise) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? otherwise : static_cast<int64_t>(size);
}

}  // namespace velm_shell
