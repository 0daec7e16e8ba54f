// A fresh folder per test, removed afterwards, with small file helpers.
#ifndef VELM_TESTS_TEMP_DIR_H
#define VELM_TESTS_TEMP_DIR_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velm_test {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder as a library path, ending with the separator.
  std::string Folder() const;
  // Path of a file inside the folder ("a/b" allowed).
  std::string Path(const std::string& name) const;
  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
};

void WriteFile(const std::string& path, const Bytes& data);
void WriteFile(const std::string& path, const std::string& data);
Bytes ReadFile(const std::string& path);  // empty when missing
bool FileExists(const std::string& path);

// Makes a file really read-only for this process, whatever the privileges:
// a test that calls it fails when the file still opens for writing (as it
// does for root; `make test` runs the suites as an unprivileged user). Call
// it as ASSERT_NO_FATAL_FAILURE(MakeReadOnly(path)) so that the test stops
// there instead of going on with a writable file.
void MakeReadOnly(const std::string& path);

}  // namespace velm_test

#endif
