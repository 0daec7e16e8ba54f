// A small file system for the full-disk cases: the one the suite mounts for
// the test user (VELM_TEST_SMALL_FS), emptied before and after each use, or a
// tmpfs mounted here when running as root; none on Windows.
#ifndef VELM_TESTS_SMALL_FS_H
#define VELM_TESTS_SMALL_FS_H

#include <cstdint>
#include <string>

namespace velm_test {

class SmallFs {
 public:
  SmallFs();
  ~SmallFs();
  SmallFs(const SmallFs&) = delete;
  SmallFs& operator=(const SmallFs&) = delete;

  // Empty when none could be had; Why() then says why.
  const std::string& Root() const { return root_; }
  const std::string& Why() const { return why_; }
  // A fresh, empty folder on it, as a library path ending with "/".
  std::string Folder(const std::string& name) const;
  // Bytes that files can still take, a multiple of the block size.
  int64_t FreeBytes() const;
  int64_t BlockSize() const;
  // Takes room with a filler file in `folder` until only `leave` bytes are
  // free (rounded down to blocks); false when that cannot be reached.
  bool LeaveFree(const std::string& folder, int64_t leave) const;

 private:
  void Empty() const;

  std::string root_;
  std::string why_;
  bool mountedHere_ = false;
};

}  // namespace velm_test

#endif
