// One file by path on a binary stdio stream; outcomes pass through MapError.
#include "services/data_file.h"

#include <climits>
#include <cstring>

#include "platform/platform.h"

namespace velm {

namespace {
const char* StdioMode(int32_t mode) {
  switch (mode) {
    case kOpenUpdate:
      return "r+b";
    case kOpenRead:
      return "rb";
    case kOpenCreate:
      return "w+b";
    default:
      return nullptr;
  }
}
}  // namespace

DataFile::~DataFile() {
  // Objects are deleted by their creator after Close; a stream or lock left
  // behind on an early exit must not outlive the call.
  if (stream_ != nullptr) std::fclose(stream_);
  Unlock();
}

Status DataFile::Init(Environment* env) {
  env_ = env;
  open_ = 0;
  return VELM_OK;
}

Status DataFile::Dispose() {
  return VELM_OK;
}

Status DataFile::Open(int32_t mode) {
  if (open_ == 1) return MapError(0);
  const char* stdio = StdioMode(mode);
  if (stdio == nullptr) return MapError(-1);
  stream_ = platform::OpenFile(path_, stdio, rule_);
  if (stream_ == nullptr) return MapError(-1);
  // No stream buffer: files are read and written in whole blocks, and a
  // buffer would keep pad bytes and plain text in memory released unwiped.
  std::setvbuf(stream_, nullptr, _IONBF, 0);
  open_ = 1;
  return MapError(0);
}

Status DataFile::GetSize(int32_t* size) {
  if (open_ != 1 || std::fseek(stream_, 0, SEEK_END) != 0) return MapError(-1);
  long end = std::ftell(stream_);
  // Files of 2 GiB or more are outside the 32-bit sizes of the system.
  if (end < 0 || end > INT32_MAX) return MapError(-1);
  *size = static_cast<int32_t>(end);
  return MapError(0);
}

Status DataFile::SetPos(int32_t position) {
  if (open_ != 1 || position < 0) return MapError(-1);
  return MapError(std::fseek(stream_, static_cast<long>(position), SEEK_SET) == 0 ? 0 : -1);
}

Status DataFile::Read(void* buffer, int32_t count) {
  if (count == 0) return MapError(0);
  if (open_ != 1 || count < 0) return MapError(-1);
  std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(count), stream_);
  return MapError(got == static_cast<std::size_t>(count) ? 0 : -1);
}

Status DataFile::Write(const void* buffer, int32_t count) {
  if (count == 0) return MapError(0);
  if (open_ != 1 || count < 0) return MapError(-1);
  std::size_t put = std::fwrite(buffer, 1, static_cast<std::size_t>(count), stream_);
  // The stream holds back the tail of what it was given: only a flush shows
  // whether the bytes reached the file (a full disk answers there).
  if (put != static_cast<std::size_t>(count) || std::fflush(stream_) != 0) return MapError(-1);
  return MapError(0);
}

Status DataFile::Close() {
  if (open_ != 1) return MapError(0);
  int rc = std::fclose(stream_);
  stream_ = nullptr;
  open_ = 0;
  return MapError(rc == 0 ? 0 : -1);
}

Status DataFile::Exists() {
  if (path_[0] == '\0') return MapError(-1);
  std::FILE* f = platform::OpenFile(path_, "rb", rule_);
  if (f == nullptr) return MapError(-1);
  std::fclose(f);
  return MapError(0);
}

Status DataFile::Delete() {
  if (path_[0] == '\0') return MapError(0);
  std::FILE* f = platform::OpenFile(path_, "r+b");
  if (f == nullptr) return MapError(0);
  std::fclose(f);
  return MapError(platform::RemoveFile(path_) == 0 ? 0 : -1);
}

Status DataFile::IsOpen() {
  return open_ == 1 ? VELM_OK : VELM_ERR_NOT_OPEN;
}

Status DataFile::MapError(int32_t code) {
  int16_t low = static_cast<int16_t>(code & 0xFFFF);
  if (low == 0) return VELM_OK;
  if (low == VELM_ERR_NOT_FOUND) return VELM_ERR_NOT_FOUND;
  return VELM_ERR_GENERAL;
}

Status DataFile::SetPath(const char* path) {
  path_[0] = '\0';
  return AppendPath(path);
}

Status DataFile::AppendPath(const char* text) {
  std::size_t have = std::strlen(path_);
  std::size_t add = std::strlen(text);
  if (have + add >= sizeof path_) {
    // Never a cut path: that would name another file.
    path_[0] = '\0';
    return VELM_ERR_GENERAL;
  }
  std::memcpy(path_ + have, text, add + 1);
  return VELM_OK;
}

Status CloseTarget(DataFile* target, Status status, Status writeFailure) {
  const bool closed = target->Close() == VELM_OK;
  if (status == VELM_OK && !closed) status = writeFailure;
  if (status != VELM_OK) target->Delete();
  return status;
}

void DataFile::RequireRegular(bool followLinks) {
  rule_ = followLinks ? platform::FileRule::kRegular : platform::FileRule::kRegularNotLinked;
}

Status DataFile::Sync() {
  if (open_ != 1) return VELM_ERR_GENERAL;
  return platform::SyncFileData(stream_) == 0 ? VELM_OK : VELM_ERR_GENERAL;
}

Status DataFile::Lock() {
  if (lock_ != nullptr) return VELM_OK;
  lock_ = platform::LockFile(path_);
  return lock_ != nullptr ? VELM_OK : VELM_ERR_GENERAL;
}

void DataFile::Unlock() {
  platform::UnlockFile(lock_);
  lock_ = nullptr;
}

}  // namespace velm
