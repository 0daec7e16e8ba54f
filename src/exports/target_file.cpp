// Targets written by the exported calls: a file written beside its name and
// put in place whole, a file written anew, and the names taken from a source.
#include "exports/target_file.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "services/alloc.h"

namespace velm {

char* NewSuffixedName(const char* name, const char* suffix) {
  const std::size_t size = std::strlen(name) + std::strlen(suffix) + 1;
  char* text = static_cast<char*>(HeapAlloc(size));
  if (text != nullptr) std::snprintf(text, size, "%s%s", name, suffix);
  return text;
}

Status WriteNewFile(DataFile* file, const void* data, int32_t length) {
  file->Delete();
  Status s = file->Open(kOpenCreate);
  if (s != VELM_OK) return s;
  return CloseTarget(file, file->Write(data, length), VELM_ERR_GENERAL);
}

namespace {

// Room past a target's name for a file beside it: its folder, then a name
// of its own. Any target name that fits kPathCapacity has such a file.
constexpr char kSpareForm[] = "%.*s~velm%08X.tmp";
constexpr std::size_t kSpareCapacity = kPathCapacity + sizeof "~velm00000000.tmp";

// The next free-looking name beside `target`. The serials of a process
// follow one another from a start of its own; a name is taken only when no
// file has it, so that two calls never share a file whatever the start.
void NameBeside(const char* target, char* out) {
  static std::atomic<unsigned> next{static_cast<unsigned>(std::time(nullptr)) * 2654435761u ^
                                    static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&next))};
  const char* cut = target;
  for (const char* p = target; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') cut = p + 1;
  std::snprintf(out, kSpareCapacity, kSpareForm, static_cast<int>(cut - target), target,
                next.fetch_add(1));
}

constexpr int kNameAttempts = 1000;

}  // namespace

// An object of the library's allocator, as every other: a failing
// allocation is reported like theirs.
struct TargetBeside::Beside {
  platform::NewFile file;
  char name[kSpareCapacity] = {0};  // when the file has one
};

Status TargetBeside::Open(const char* target) {
  Discard();
  if (std::strlen(target) >= sizeof target_) return VELM_ERR_GENERAL;
  std::strcpy(target_, target);
  Beside* b = NewObject<Beside>();
  if (b == nullptr) return VELM_ERR_GENERAL;
  // A pipe or a device takes the bytes as they come, as it always did: its
  // reader would never see a file put in its place. Opened first: an open
  // for update, which the check below makes, would end a waiting reader's
  // input before any byte.
  int made = platform::OpenStreamTarget(target, &b->file);
  // A file that cannot be updated is not replaced either.
  if (made == 1 && platform::RefusesUpdate(target)) made = -1;
  // The folder is looked up once: the new file is made and named in it.
  if (made == 1 && !platform::OpenTargetFolder(target, &b->file)) made = -1;
  if (made == 1) made = platform::MakeUnnamedFile(target, &b->file) ? 0 : 1;
  for (int attempt = 0; attempt < kNameAttempts && made == 1; ++attempt) {
    NameBeside(target, b->name);
    made = platform::MakeNamedFile(b->name, &b->file);
  }
  if (made != 0) {
    platform::DropNewFile(&b->file, b->name);
    DeleteObject(b);
    return VELM_ERR_GENERAL;
  }
  // No stream buffer, as for every DataFile: it would keep plain text in
  // memory released unwiped.
  std::setvbuf(b->file.stream, nullptr, _IONBF, 0);
  file_ = b;
  return VELM_OK;
}

Status TargetBeside::Write(const void* data, int32_t count) {
  if (file_ == nullptr || count < 0) return VELM_ERR_GENERAL;
  const std::size_t n = static_cast<std::size_t>(count);
  return n == 0 || std::fwrite(data, 1, n, file_->file.stream) == n ? VELM_OK : VELM_ERR_GENERAL;
}

bool TargetBeside::Rewritable() const {
  if (file_ == nullptr) return false;
  const platform::NewFile& f = file_->file;
  // A held file is written from the length it had; a pipe or device and a
  // file open for appending take each byte once.
  return !f.through || (f.start >= 0 && !f.appending);
}

Status TargetBeside::Rewrite(int32_t offset, const void* data, int32_t count) {
  if (!Rewritable() || offset < 0 || count < 0) return VELM_ERR_GENERAL;
  std::FILE* f = file_->file.stream;
  const long long at = (file_->file.start >= 0 ? file_->file.start : 0) + offset;
  const std::size_t n = static_cast<std::size_t>(count);
  const bool done = at <= LONG_MAX && std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
                    std::fwrite(data, 1, n, f) == n;
  return std::fseek(f, 0, SEEK_END) == 0 && done ? VELM_OK : VELM_ERR_GENERAL;
}

Status TargetBeside::Commit() {
  if (file_ == nullptr) return VELM_ERR_GENERAL;
  int placed = 1;
  if (file_->file.through) {
    placed = std::fclose(file_->file.stream) == 0 ? 0 : -1;  // the last bytes may fail here
    file_->file.stream = nullptr;
  } else if (file_->file.named) {
    placed = platform::PlaceNewFile(&file_->file, file_->name, target_);
  } else {
    for (int attempt = 0; attempt < kNameAttempts && placed == 1; ++attempt) {
      NameBeside(target_, file_->name);
      placed = platform::PlaceNewFile(&file_->file, file_->name, target_);
    }
  }
  Discard();  // after 1 to the last: the file is still open
  return placed == 0 ? VELM_OK : VELM_ERR_GENERAL;
}

void TargetBeside::Discard() {
  if (file_ == nullptr) return;
  platform::DropNewFile(&file_->file, file_->name);
  DeleteObject(file_);
  file_ = nullptr;
}

}  // namespace velm
