// Shared steps of the exported functions: the call's Environment, naming
// files, reading a source whole and writing a target anew.
#include "exports/export_common.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "services/alloc.h"
#include "services/header_records.h"

namespace velm {

Status NewDataFile(Environment* env, const char* path, DataFile** file) {
  *file = nullptr;
  DataFile* f = NewObject<DataFile>();
  if (f == nullptr) return VELM_ERR_MEMORY;
  f->Init(env);
  Status s = f->SetPath(path);
  if (s != VELM_OK) {
    DeleteObject(f);
    return s;
  }
  *file = f;
  return VELM_OK;
}

void DeleteDataFile(DataFile** file) {
  if (*file == nullptr) return;
  (*file)->Dispose();
  DeleteObject(*file);
  *file = nullptr;
}

Status OpenSource(Environment* env, const char* path, const char* lengthLine, DataFile** file,
                  int32_t* size) {
  *size = 0;
  DataFile* f = nullptr;
  Status s = NewDataFile(env, path, &f);
  if (s == VELM_OK && f->Exists() != VELM_OK) s = VELM_ERR_GENERAL;
  if (s == VELM_OK) s = f->Open(kOpenUpdate);
  if (s == VELM_OK) {
    s = f->GetSize(size);
    if (lengthLine != nullptr) std::printf(lengthLine, static_cast<int>(*size));
  }
  if (s != VELM_OK && f != nullptr) {
    f->Close();
    DeleteDataFile(&f);
  }
  *file = f;
  return s;
}

Status ReadWholeFile(Environment* env, const char* path, const char* lengthLine, uint8_t** block,
                     int32_t* size) {
  *block = nullptr;
  DataFile* file = nullptr;
  Status s = OpenSource(env, path, lengthLine, &file, size);
  uint8_t* data = nullptr;
  if (s == VELM_OK) {
    // Read whole, or released unread.
    data = env->NewPtrUnfilled(static_cast<uint32_t>(*size));
    if (data == nullptr) s = VELM_ERR_MEMORY;
  }
  if (s == VELM_OK) {
    file->SetPos(0);
    s = file->Read(data, *size);
  }
  if (file != nullptr) file->Close();
  DeleteDataFile(&file);
  if (s != VELM_OK)
    env->ReleaseWiped(data, *size);
  else
    *block = data;
  return s;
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

uint32_t SliceFor(int32_t size) {
  if (size < kKeyHeaderSize) return static_cast<uint32_t>(kKeyHeaderSize);
  return static_cast<uint32_t>(size) < kFileSlice ? static_cast<uint32_t>(size) : kFileSlice;
}

Status CanonicalLength(DataFile* source, int32_t length, uint8_t* work, uint32_t slice,
                       int32_t* canonical, bool* already) {
  int32_t kept = 0;
  bool same = true;
  Status s = source->SetPos(0) == VELM_OK ? VELM_OK : VELM_ERR_GENERAL;
  for (uint32_t done = 0; s == VELM_OK && done < static_cast<uint32_t>(length);) {
    const uint32_t c =
        static_cast<uint32_t>(length) - done < slice ? static_cast<uint32_t>(length) - done : slice;
    s = ReadSome(source, work, c);
    // A canonical slice keeps its length.
    same = same && already != nullptr && Environment::IsCanonicalText(work, c);
    if (s == VELM_OK)
      kept += static_cast<int32_t>(same ? c : Environment::CanonicalLengthOf(work, c));
    done += c;
  }
  *canonical = kept;
  if (already != nullptr) *already = s == VELM_OK && same;
  return s;
}

Status ReadSome(DataFile* file, uint8_t* out, uint32_t count) {
  return file->Read(out, static_cast<int32_t>(count)) == VELM_OK ? VELM_OK : VELM_ERR_GENERAL;
}

Status OpenPad(KeyCipher* cipher, const uint8_t* header, DataFile* key, PadStream* pad) {
  KeyHeader h;
  std::memcpy(&h, header, sizeof h);
  cipher->HeaderFromDisk(&h);
  return pad->Open(key, h.padLength, h.padPosition) == VELM_OK ? VELM_OK : VELM_ERR_GENERAL;
}

MarkerSearch::Span MarkerSearch::Next(Environment* env, uint8_t* slice, uint32_t count, bool more) {
  Span span;
  span.held = heldLength_;
  span.bytes = slice - heldLength_;
  std::memcpy(span.bytes, held_, static_cast<std::size_t>(heldLength_));
  span.length = heldLength_ + static_cast<int32_t>(count);
  span.found = env->FindString(span.bytes, span.length, kRecipientStartMarker);
  span.go = span.length;
  if (span.found >= 0) {
    span.go = span.found;
  } else if (more) {
    heldLength_ = span.length < kHold ? span.length : kHold;
    span.go = span.length - heldLength_;
    std::memcpy(held_, span.bytes + span.go, static_cast<std::size_t>(heldLength_));
  }
  return span;
}

Status OpenReceivedLayer(Environment* env, KeyCipher* cipher, const uint8_t* header, int32_t length,
                         DataFile** key, PadStream* pad) {
  KeyHeader h;
  std::memcpy(&h, header, sizeof h);
  cipher->HeaderFromDisk(&h);
  if (h.keyType != kKeyType) return VELM_ERR_KEY_TYPE;
  *key = env->KeyFileFor(&h);
  if (*key == nullptr || (*key)->Exists() != VELM_OK) return VELM_ERR_NO_KEY_FOR_BLOCK;
  // The key file's own header and length, read as ReadPad reads them: what
  // a short file leaves unread stays spaces.
  uint8_t own[kKeyHeaderSize];
  std::memset(own, 0x20, sizeof own);
  Status s = (*key)->Open(kOpenRead);
  if (s != VELM_OK) return s;
  (*key)->SetPos(0);
  s = (*key)->Read(own, kKeyHeaderSize);
  int32_t size = 0;
  if ((*key)->GetSize(&size) != VELM_OK) size = 0;
  (*key)->Close();
  KeyHeader k;
  std::memcpy(&k, own, sizeof k);
  cipher->HeaderFromDisk(&k);
  // Another key under the block's key name: no pad byte of it is read.
  if (s == VELM_OK && !SameKeyIdentity(h, k)) return VELM_ERR_NO_KEY_FOR_BLOCK;
  Status range = KeyCipher::CheckPadRange(k, h.padPosition, length, size);
  if (range == VELM_ERR_PAD_RANGE || s == VELM_OK) s = range;
  if (s == VELM_OK && pad->Open(*key, k.padLength, h.padPosition) != VELM_OK) s = VELM_ERR_GENERAL;
  return s;
}

KeyCipher* NewCipher(Environment* env) {
  KeyCipher* cipher = NewObject<KeyCipher>();
  if (cipher != nullptr) cipher->Init(env);
  return cipher;
}

void DeleteCipher(KeyCipher** cipher) {
  if (*cipher == nullptr) return;
  (*cipher)->Dispose();
  DeleteObject(*cipher);
  *cipher = nullptr;
}

CallEnvironment::CallEnvironment() : env_(NewObject<Environment>()) {
  if (env_ != nullptr) env_->Init(0);
}

CallEnvironment::CallEnvironment(const char* keyFolder) : CallEnvironment() {
  if (env_ != nullptr) env_->SetKeyFolder(keyFolder);
}

CallEnvironment::~CallEnvironment() {
  DeleteObject(env_);
}

const char* CallEnvironment::YearTag() {
  if (tag_[0] == '\0') env_->GetYearTag(tag_);
  return tag_;
}

char* NewSuffixedName(const char* name, const char* suffix) {
  const std::size_t size = std::strlen(name) + std::strlen(suffix) + 1;
  char* text = static_cast<char*>(HeapAlloc(size));
  if (text != nullptr) std::snprintf(text, size, "%s%s", name, suffix);
  return text;
}

StreamedFile::~StreamedFile() {
  if (in != nullptr) in->Close();
  DeleteDataFile(&in);
  DeleteDataFile(&masterKey);
  DeleteDataFile(&userKey);
  DeleteCipher(&cipher);
  env_->ReleaseWiped(work, static_cast<int64_t>(workSize_));
}

Status StreamedFile::Open(const char* path, const char* lengthLine) {
  const Status s = OpenSource(env_, path, lengthLine, &in, &length);
  slice = SliceFor(length);
  return s;
}

Status StreamedFile::NewWork(uint64_t size) {
  workSize_ = size;
  work = env_->NewPtrUnfilled(static_cast<uint32_t>(size));
  return work == nullptr ? VELM_ERR_MEMORY : VELM_OK;
}

Status StreamedFile::MakeCipher() {
  cipher = NewCipher(env_);
  return cipher == nullptr ? VELM_ERR_GENERAL : VELM_OK;
}

int32_t Finish(int32_t status) {
  std::fflush(stdout);
  return status;
}

}  // namespace velm
