// Temporary folders and file helpers shared by the unit tests.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace velm_test {

Bytes ToBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Builds a name from a random number, a clock stamp and a counter shared by the whole process; the
// stamp stays the same across rounds, the other two are drawn anew.
TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    fs::path p =
        fs::temp_directory_path() / ("velm-" + std::to_string(rd()) + "-" + std::to_string(stamp) +
                                     "-" + std::to_string(counter++));
    std::error_code ec;
    // Returns false without an error when the folder already exists, so a taken name leads to
    // another round and root_ is a folder this object created itself.
    if (fs::create_directory(p, ec)) {
      root_ = p;
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files must not keep their folder alive.
  for (auto it = fs::recursive_directory_iterator(root_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ec);
}

// Callers append names such as Clefs\Master directly to this string, so the final separator must
// stay.
std::string TempDir::Folder() const {
  std::string s = root_.string();
  s += static_cast<char>(fs::path::preferred_separator);
  return s;
}

std::string TempDir::Path(const std::string& name) const {
  return (root_ / name).string();
}

void WriteFile(const std::string& path, const Bytes& data) {
  fs::path p(path);
  // A bare name such as letter.txt has no parent to create and lands in the current folder.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // A fatal failure returns from this function only; the calling test goes on unless it checks for
  // it.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void WriteFile(const std::string& path, const std::string& data) {
  WriteFile(path, ToBytes(data));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file and an empty one give the same result; FileExists tells them apart.
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void MakeReadOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
  // Mode r+b neither creates nor truncates, so the probe leaves the content intact.
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  const bool writable = f != nullptr;
  if (writable) std::fclose(f);
  ASSERT_FALSE(writable) << path
                         << " still opens for writing: run the tests as an unprivileged user";
}

}  // namespace velm_test
