// What the shell says on standard error besides its errors: warnings that -q
// silences, and a progress line for long work when standard error is a terminal.
#ifndef VELM_TOOLS_VELM_PROGRESS_H
#define VELM_TOOLS_VELM_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace velm_shell {

// -q: no warnings and no progress line.
void SetQuiet(bool value);
bool Quiet();

// One line "velm: LABEL: 37% (380 MiB of 1024 MiB)" rewritten in place on
// standard error, shown only when that is a terminal, -q was not given and
// the work has run for over a second; cleared when the work ends.
class Progress {
 public:
  Progress(const std::string& label, int64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Update(int64_t done);

 private:
  std::string label_;
  int64_t total_;
  bool enabled_;
  bool shown_ = false;
  std::size_t width_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

// The size of a file, or `otherwise` when it cannot be read.
int64_t FileSizeOr(const std::string& path, int64_t otherwise);

}  // namespace velm_shell

#endif
