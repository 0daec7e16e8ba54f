// The small file system of the full-disk cases, found or mounted.
#include "support/small_fs.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace velm_test {

namespace fs = std::filesystem;

// Finds or mounts a file system small enough to fill, and prepares how much room is left on it.
// The constructor takes the folder named by the environment or, as root, mounts a 64 KiB tmpfs; on
// failure root_ stays empty and why_ holds the reason. Folder then gives a clean place to work and
// LeaveFree uses up the space around it.
SmallFs::SmallFs() {
#ifdef _WIN32
  why_ = "no small file system can be mounted on Windows";
#else
  if (const char* given = std::getenv("VELM_TEST_SMALL_FS"); given != nullptr && *given != '\0') {
    root_ = given;
    Empty();
    return;
  }
  if (geteuid() != 0) {
    why_ = "not root and VELM_TEST_SMALL_FS not set (run the suite as root, as make test does)";
    return;
  }
  char pattern[] = "/tmp/velm-small-fs-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    why_ = "no folder to mount on";
    return;
  }
  if (mount("tmpfs", pattern, "tmpfs", 0, "size=64k") != 0) {
    why_ = "mount of a tmpfs refused";
    // The folder was made just above, so a refused mount must not leave it behind.
    rmdir(pattern);
    return;
  }
  root_ = pattern;
  mountedHere_ = true;
#endif
}

void SmallFs::Empty() const {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root_, ec)) fs::remove_all(e.path(), ec);
}

SmallFs::~SmallFs() {
  // The file system is shared by the cases, one after the other.
  if (!root_.empty()) Empty();
#ifndef _WIN32
  // Only a mount made by the constructor is undone, and before rmdir, which can't remove a mount
  // point.
  if (mountedHere_) {
    umount(root_.c_str());
    rmdir(root_.c_str());
  }
#endif
}

std::string SmallFs::Folder(const std::string& name) const {
  fs::path p = fs::path(root_) / name;
  std::error_code ec;
  fs::remove_all(p, ec);
  fs::create_directories(p);
  return p.string() + "/";
}

int64_t SmallFs::FreeBytes() const {
#ifdef _WIN32
  return 0;
#else
  struct statvfs st;
  if (statvfs(root_.c_str(), &st) != 0) return -1;
  // f_bavail counts blocks of f_frsize bytes that unprivileged users may still take.
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
#endif
}

int64_t SmallFs::BlockSize() const {
#ifdef _WIN32
  return 0;
#else
  struct statvfs st;
  if (statvfs(root_.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.f_frsize);
#endif
}

bool SmallFs::LeaveFree(const std::string& folder, int64_t leave) const {
  // With blocks of 4096, leave 10000 rounds down to 8192; if 65536 bytes are free, the filler
  // takes 57344.
  const int64_t take = FreeBytes() - leave / BlockSize() * BlockSize();
  if (take < 0) return false;
  std::FILE* f = std::fopen((folder + "filler").c_str(), "wb");
  if (f == nullptr) return false;
  std::vector<char> zeros(static_cast<std::size_t>(take), 'f');
  bool ok = std::fwrite(zeros.data(), 1, zeros.size(), f) == zeros.size();
  // fclose comes first so that it runs even after a failed write; it also flushes, so a full disk
  // may show only here.
  ok = std::fclose(f) == 0 && ok;
  return ok && FreeBytes() == leave / BlockSize() * BlockSize();
}

}  // namespace velm_test
