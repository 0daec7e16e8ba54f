// One file named by a path, opened as a binary stdio stream; every operation
// answers with a status code.
#ifndef VELM_SERVICES_DATA_FILE_H
#define VELM_SERVICES_DATA_FILE_H

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "services/environment.h"

namespace velm {

// The modes of DataFile::Open, which callers pass by number across the
// object's table of operations.
constexpr int32_t kOpenUpdate = 0;  // "r+b": the file must exist
constexpr int32_t kOpenRead = 1;    // "rb"
constexpr int32_t kOpenCreate = 2;  // "w+b": created or emptied

class DataFile final {
 public:
  DataFile() = default;
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  ~DataFile();

  // Operations in slot order.
  virtual Status Init(Environment* env);
  virtual Status Dispose();
  // kOpenUpdate, kOpenRead or kOpenCreate.
  virtual Status Open(int32_t mode);
  virtual Status GetSize(int32_t* size);
  virtual Status SetPos(int32_t position);
  virtual Status Read(void* buffer, int32_t count);
  // VELM_ERR_GENERAL unless every byte reached the file (the stream is flushed).
  virtual Status Write(const void* buffer, int32_t count);
  // VELM_ERR_GENERAL when the final flush or the close fails.
  virtual Status Close();
  virtual Status Exists();
  virtual Status Delete();
  virtual Status IsOpen();
  virtual Status MapError(int32_t code);

  // The path: at most 255 characters. A longer one is refused with
  // VELM_ERR_GENERAL and leaves the path empty, so nothing opens under a cut name.
  Status SetPath(const char* path);
  // Appends to the path, joined with nothing between. VELM_ERR_GENERAL past 255.
  Status AppendPath(const char* text);
  const char* Path() const { return path_; }

  // From now on only a regular file counts as this object's file (Open and
  // Exists fail otherwise, without blocking); with `followLinks` false, not
  // one reached through a symbolic link as the path's last component.
  void RequireRegular(bool followLinks);

  // Pushes what was written, and the length, through to stable storage; not
  // the times. VELM_OK or VELM_ERR_GENERAL.
  Status Sync();
  // Exclusive advisory lock on the file, held until Unlock. VELM_OK or
  // VELM_ERR_GENERAL. It does not stop reads or writes through this or other objects.
  Status Lock();
  void Unlock();

 private:
  Environment* env_ = nullptr;
  char path_[kPathCapacity] = {0};
  int16_t open_ = 0;
  std::FILE* stream_ = nullptr;
  platform::FileRule rule_ = platform::FileRule::kAny;
  platform::FileLock* lock_ = nullptr;
};

// Ends a target opened with kOpenCreate after its writes: closes it and, when it was
// not written whole (`status` not VELM_OK from a write or any step since it was
// opened, or a failed final flush or close), removes it, so that no target
// stays cut short under its name. Returns `status`, or `writeFailure` when
// only the close failed.
Status CloseTarget(DataFile* target, Status status, Status writeFailure);

}  // namespace velm

#endif
