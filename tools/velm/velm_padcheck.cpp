// Layer lengths worked out the way the library builds its layers, the state
// of both key files read before the library advances either, and the watch
// that lets the key folder's lock go once they have advanced.
#include "velm_padcheck.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "exports/export_common.h"
#include "formats/recipient_block.h"
#include "platform/tools.h"
#include "services/alloc.h"
#include "services/data_file.h"
#include "services/environment.h"
#include "velm_cli.h"
#include "velm_keyfile.h"
#include "velm_progress.h"
#include "velmorix.h"

namespace velm_shell {

namespace {

constexpr std::size_t kChunk = 1 << 20;
// The shell's lock of a key folder, in its key subfolder.
constexpr char kKeyFolderLock[] = ".velm.lock";

// The canonical length of `n` bytes, converted by the library's own
// conversion in a scratch block (the conversion goes byte by byte, so pieces
// add up to the whole).
int64_t CanonicalLength(velm::Environment* env, uint8_t* scratch, const uint8_t* data,
                        std::size_t n) {
  int32_t length = static_cast<int32_t>(n);
  std::memcpy(scratch, data, n);
  env->TextToCanonical(&scratch, &length);
  return length;
}

}  // namespace

std::string Grouped(int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

bool TextBodyLength(const std::string& path, const std::string& shown,
                    const std::vector<uint8_t>* text, const std::string& to, const std::string& cc,
                    const std::string& bcc, bool listsConverted, int64_t* length) {
  velm::Environment* env = velm::NewObject<velm::Environment>();
  uint8_t* block = nullptr;
  int32_t blockLength = 0;
  if (env != nullptr) env->Init(0);
  uint8_t* scratch = env != nullptr ? env->NewPtrUnfilled(kChunk) : nullptr;
  bool ok =
      scratch != nullptr && velm::AddRecipientBlock(env, nullptr, 0, &block, &blockLength,
                                                    to.c_str(), cc.c_str(), bcc.c_str()) == VELM_OK;
  if (!ok) {
    if (env != nullptr) env->Release(scratch);
    velm::DeleteObject(env);
    return Fail(shown, VELM_ERR_MEMORY) == kExitOk;
  }
  int64_t total = listsConverted ? 0 : blockLength;
  if (listsConverted) {
    for (int32_t at = 0; at < blockLength; at += static_cast<int32_t>(kChunk))
      total += CanonicalLength(
          env, scratch, block + at,
          std::min<std::size_t>(kChunk, static_cast<std::size_t>(blockLength - at)));
  }
  env->Release(block);
  if (text != nullptr) {
    for (std::size_t at = 0; at < text->size(); at += kChunk)
      total +=
          CanonicalLength(env, scratch, text->data() + at, std::min(kChunk, text->size() - at));
  } else if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
    std::vector<uint8_t> piece(kChunk);
    Progress progress(shown + ": reading", FileSizeOr(path, 0));
    std::size_t got;
    int64_t seen = 0;
    while ((got = std::fread(piece.data(), 1, piece.size(), in)) > 0) {
      total += CanonicalLength(env, scratch, piece.data(), got);
      progress.Update(seen += static_cast<int64_t>(got));
    }
    ok = !std::ferror(in);
    std::fclose(in);
    if (!ok) Fail(shown, VELM_ERR_READ);
  } else {
    ok = false;
    Fail(shown, VELM_ERR_GENERAL);
  }
  env->Release(scratch);
  velm::DeleteObject(env);
  *length = total;
  return ok;
}

namespace {

struct KeyCheck {
  std::string path;  // host path of the key file the library will take
  velm::KeyHeader header{};
};

// The key file `name` of the year as the library finds it; false after
// printing why it cannot serve an encryption.
bool UsableKey(velm::Environment* env, const std::string& keyFolder, const std::string& name,
               const std::string& role, KeyCheck* key) {
  char tag[16] = {0};
  env->GetYearTag(tag);
  velm::DataFile* f = nullptr;
  key->path = KeySubfolder(keyFolder) + name + "." + tag;
  if (velm::NewKeyDataFile(env, keyFolder.c_str(), name.c_str(), tag, &f) != VELM_OK) {
    FailText(key->path, "the key file's path is too long");
    return false;
  }
  const std::string libraryPath = f->Path();
  key->path = KeySubfolder(keyFolder) + libraryPath.substr(libraryPath.find_last_of("\\/") + 1);
  const bool exists = f->Exists() == VELM_OK;
  velm::DeleteDataFile(&f);
  if (!exists) {
    FailText(key->path, "no such key file (" + role + " of " + std::to_string(CurrentYear()) +
                            "); nothing was encrypted, no key advanced (" +
                            std::to_string(VELM_ERR_NOT_FOUND) + ")");
    return false;
  }
  if (!ReadKeyHeader(key->path, &key->header)) {
    FailText(key->path, "not a key file (shorter than a key header)");
    return false;
  }
  if (key->header.keyType != velm::kKeyType) {
    Fail(key->path, VELM_ERR_KEY_TYPE);
    return false;
  }
  if (!PadFieldsInRange(key->header)) {
    Fail(key->path, VELM_ERR_PAD_RANGE);
    return false;
  }
  // The library would fail on this key only after the other had advanced;
  // and root writes a read-only file, so the shell refuses it itself.
  if (!velm::tools::OwnerMayWrite(key->path)) {
    FailText(key->path,
             "the key file is read-only: a key for decrypting only (an imported "
             "colleague's key) never encrypts; encrypt with your own key (-u)");
    return false;
  }
  return true;
}

}  // namespace

int CheckKeysBeforeEncrypting(const std::string& input, const std::string& keyFolder,
                              const std::string& user, int64_t dataLength, bool allowReuse,
                              KeyFolderLock* held) {
  if (user.find_first_of("/\\") != std::string::npos) {
    FailText(user, "is a path, not a user name (a user key is named without its folder)");
    return kExitUsage;
  }
  // The headers are read and advanced under the lock; the library's own lock
  // of each key file covers only its own advance.
  const std::string lockPath = KeySubfolder(keyFolder) + kKeyFolderLock;
  const bool locked = held->lock.Acquire(lockPath);
  velm::Environment* env = velm::NewObject<velm::Environment>();
  if (env == nullptr) return Fail(input, VELM_ERR_MEMORY);
  env->Init(0);
  KeyCheck master, mine;
  const bool usable = UsableKey(env, keyFolder, velm::kMasterKeyName, "the master key", &master) &&
                      UsableKey(env, keyFolder, user, "the key of the user " + user, &mine);
  velm::DeleteObject(env);
  if (!usable) return kExitFailure;
  // Both layers from one pad would take its bytes twice in one message.
  if (velm::tools::SameFile(master.path, mine.path)) {
    FailText(user, "is the master key (" + master.path +
                       "); encrypt with a user key; nothing was encrypted, no key advanced");
    return kExitUsage;
  }
  if (!locked)
    return FailText(lockPath,
                    "the key folder cannot be locked; nothing was encrypted, no key "
                    "advanced");
  held->userKeyPath = mine.path;
  held->userHeader = mine.header;

  // A layer takes one pad byte for each byte it encrypts: the master layer
  // the data, the user layer the master layer, which is the data behind a
  // key header.
  const KeyCheck* keys[] = {&master, &mine};
  for (int layer = 0; layer < 2; ++layer) {
    const KeyCheck* key = keys[layer];
    const int64_t needed = dataLength + layer * int64_t{velm::kKeyHeaderSize};
    const int64_t left = PadBytesUnused(key->header);
    // A layer that took the pad to its very end would leave the position
    // back at 0, where a used pad looks like a fresh one: the last byte stays.
    if (needed == 0 || needed < left) continue;
    std::string what = "key " + KeyFileName(HeaderName(key->header), key->header.keyYear) +
                       " has " + Grouped(left) +
                       " bytes left before its pad wraps; this encryption needs " + Grouped(needed);
    if (needed == left) what += ", and the pad's last byte stays unused";
    if (!allowReuse)
      return FailText(input, what + " (" + std::to_string(VELM_ERR_PAD_RANGE) +
                                 "); nothing was encrypted, no key advanced");
    Warn(input + ": " + what + ": pad bytes are used again (--allow-pad-reuse)");
  }
  return kExitOk;
}

namespace {

// The header fields an advance changes.
bool SameReservation(const velm::KeyHeader& a, const velm::KeyHeader& b) {
  return a.useCount == b.useCount && a.padPosition == b.padPosition;
}

}  // namespace

ReleaseOnceReserved::ReleaseOnceReserved(KeyFolderLock* held) : held_(held) {
  try {
    watcher_ = std::thread(&ReleaseOnceReserved::Watch, this);
  } catch (const std::system_error&) {
    // Without a watcher the lock is simply held until the call returns.
  }
}

ReleaseOnceReserved::~ReleaseOnceReserved() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    done_ = true;
  }
  returned_.notify_one();
  if (watcher_.joinable()) watcher_.join();
  held_->lock.Release();
}

void ReleaseOnceReserved::Watch() {
  std::unique_lock<std::mutex> guard(mutex_);
  while (!returned_.wait_for(guard, std::chrono::milliseconds(1), [this] { return done_; })) {
    velm::KeyHeader now, again;
    // A header read while the library writes it may be half old, half new:
    // a move counts once two reads in a row agree on it.
    if (!ReadKeyHeader(held_->userKeyPath, &now) || SameReservation(now, held_->userHeader) ||
        !ReadKeyHeader(held_->userKeyPath, &again) || !SameReservation(now, again))
      continue;
    held_->lock.Release();
    return;
  }
}

}  // namespace velm_shell
