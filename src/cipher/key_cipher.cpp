// The pad cipher: key headers between disk and host order, pad takes that advance
// the key file, one layer of encryption and decryption with its tag, key comments and names.
#include "cipher/key_cipher.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include "platform/platform.h"
#include "services/alloc.h"
#include "services/header_records.h"
#include "velmorix.h"

namespace velm {

namespace {

constexpr char kMakerWord[] = "ORVANE";
constexpr uint32_t kMakerBlockSize = 20;
constexpr int32_t kMakerNumber = 10;
constexpr char kCommentHead[] = "$VELMORIX initial, clef v";
constexpr char kCommentError[] = "Erreur Clef";
// The largest data a layer takes: its block must stay within 32-bit lengths.
constexpr uint32_t kMaxLayerData = static_cast<uint32_t>(INT32_MAX) - kKeyHeaderSize;
// Pad bytes read and combined at a time when decrypting.
constexpr uint32_t kPadSlice = 1u << 20;

// Appends a NUL-terminated text at line + *at and keeps the line terminated.
void Append(Environment* env, char* line, int32_t* at, const char* text) {
  int32_t n = static_cast<int32_t>(std::strlen(text));
  env->BlockMove(text, line + *at, n + 1);
  *at += n;
}

}  // namespace

// Eight bytes at a stride, four at a time: the compiler makes vector code of it.
void XorBytes(uint8_t* dst, const uint8_t* a, const uint8_t* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    uint64_t x[4], y[4];
    std::memcpy(x, a + i, 32);
    std::memcpy(y, b + i, 32);
    x[0] ^= y[0];
    x[1] ^= y[1];
    x[2] ^= y[2];
    x[3] ^= y[3];
    std::memcpy(dst + i, x, 32);
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(dst + i, &x, 8);
  }
  for (; i < n; ++i) dst[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

void XorBytes3(uint8_t* dst, const uint8_t* a, const uint8_t* b, const uint8_t* c, std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    uint64_t x[4], y[4], z[4];
    std::memcpy(x, a + i, 32);
    std::memcpy(y, b + i, 32);
    std::memcpy(z, c + i, 32);
    x[0] ^= y[0] ^ z[0];
    x[1] ^= y[1] ^ z[1];
    x[2] ^= y[2] ^ z[2];
    x[3] ^= y[3] ^ z[3];
    std::memcpy(dst + i, x, 32);
  }
  for (; i < n; ++i) dst[i] = static_cast<uint8_t>(a[i] ^ b[i] ^ c[i]);
}

Status KeyCipher::Init(Environment* env) {
  env_ = env;
  return VELM_OK;
}

Status KeyCipher::Dispose() {
  return VELM_OK;
}

Status KeyCipher::GetMakerInfo(void*, void*, uint8_t** outBlock, int32_t* outNumber, char* text) {
  env_->BlockMove(kMakerWord, text, static_cast<int32_t>(sizeof kMakerWord));
  uint8_t* block = env_->NewPtr(kMakerBlockSize);
  *outBlock = block;
  if (block == nullptr) return VELM_ERR_MEMORY;
  env_->BlockMove(kMakerWord, block, static_cast<int32_t>(sizeof kMakerWord - 1));
  *outNumber = kMakerNumber;
  return VELM_OK;
}

namespace {

// The checks of a walk of `count` pad bytes from `pos` over a pad of
// `padLength` bytes, made before any byte is read: VELM_OK, VELM_ERR_PAD_RANGE
// for a position or length out of range, VELM_ERR_GENERAL for bytes out of
// reach; *end is where the walk
// ends. `fileSize`, when not negative, is the key file's length, which must
// hold every byte of the walk.
Status CheckPadWalk(int32_t padLength, int32_t pos, int32_t count, int64_t fileSize, int32_t* end) {
  *end = pos;
  // A key without pad bytes cannot supply any: refused like a pad out of
  // range rather than read without end.
  if (padLength < 0 || pos < 0 || pos > padLength || (count > 0 && padLength == 0))
    return VELM_ERR_PAD_RANGE;
  if (count <= 0) return VELM_OK;
  // A position at the pad's end is pad byte 0: it must not be taken for a
  // byte past the file range when the pad is that long.
  if (pos == padLength) pos = 0;
  // Pad bytes past the 32-bit file range are out of reach.
  if (pos > INT32_MAX - kKeyHeaderSize) return VELM_ERR_GENERAL;
  // A walk that wraps reads the pad to its end, then from byte 0.
  const int64_t last = count >= padLength - pos ? padLength : static_cast<int64_t>(pos) + count;
  if (fileSize >= 0 && fileSize < kKeyHeaderSize + last) return VELM_ERR_GENERAL;
  *end = static_cast<int32_t>((static_cast<int64_t>(pos) + count) % padLength);
  return VELM_OK;
}

}  // namespace

Status KeyCipher::CheckPadRange(const KeyHeader& header, int32_t position, int32_t count,
                                int64_t fileSize) {
  int32_t end = 0;
  return CheckPadWalk(header.padLength, position, count, fileSize, &end);
}

Status PadStream::Open(DataFile* keyFile, int32_t padLength, int32_t position) {
  file_ = keyFile;
  padLength_ = padLength;
  position_ = position == padLength ? 0 : position;
  return keyFile->Open(kOpenRead);
}

Status PadStream::Read(uint8_t* out, uint32_t count) {
  while (count > 0) {
    if (position_ > INT32_MAX - kKeyHeaderSize || padLength_ <= 0) return VELM_ERR_GENERAL;
    uint32_t c = static_cast<uint32_t>(padLength_ - position_);
    if (count < c) c = count;
    if (file_->SetPos(kKeyHeaderSize + position_) != VELM_OK ||
        file_->Read(out, static_cast<int32_t>(c)) != VELM_OK)
      return VELM_ERR_GENERAL;
    out += c;
    count -= c;
    position_ += static_cast<int32_t>(c);
    if (position_ >= padLength_) position_ = 0;
  }
  return VELM_OK;
}

void PadStream::Close() {
  if (file_ != nullptr) file_->Close();
  file_ = nullptr;
}

bool PadReuseAllowed() {
  char value[8];
  return platform::GetEnvironmentText(VELM_ENV_ALLOW_PAD_REUSE, value, sizeof value) &&
         std::strcmp(value, "1") == 0;
}

int64_t KeyCipher::FreshPadBytes(const KeyHeader& header) {
  if (header.padLength <= 0 || header.padPosition < 0 || header.padPosition > header.padLength)
    return 0;
  const int64_t left = static_cast<int64_t>(header.padLength) - header.padPosition;
  return left > 0 ? left - 1 : 0;
}

// The header is written through the take: not a pointer to const.
Status KeyCipher::TakePad(uint8_t* header,  // NOLINT(readability-non-const-parameter)
                          int32_t count, DataFile* keyFile) {
  const PadTake take = {keyFile, count, header};
  PadShortage shortage;
  return TakePads(&take, 1, PadReuseAllowed(), &shortage);
}

namespace {

// The most keys one encryption takes from: the master and the user key.
constexpr int32_t kMaxTakes = 2;

}  // namespace

Status KeyCipher::TakePads(const PadTake* takes, int32_t n, bool reuse, PadShortage* shortage) {
  if (n < 1 || n > kMaxTakes) return VELM_ERR_GENERAL;
  // A second lock of a file this call already holds would wait for ever,
  // and both layers of one message must never come from one pad.
  for (int32_t i = 1; i < n; ++i)
    if (platform::SameFile(takes[0].keyFile->Path(), takes[i].keyFile->Path()))
      return VELM_ERR_USER_NAME;

  // Each key file's lock is held only while the headers advance: from the
  // first header read until the last rewritten header is on stable
  // storage, so that no two encryptions, in threads or processes, are
  // handed the same pad range, and none passes its check on a range
  // another is taking.
  Status s = VELM_OK;
  int32_t locked = 0;
  for (; locked < n; ++locked) {
    if (takes[locked].keyFile->Lock() != VELM_OK) {
      s = VELM_ERR_GENERAL;
      break;
    }
  }
  // The headers are worked on in copies of our own: a take's `header`
  // need not be aligned for them.
  KeyHeader h[kMaxTakes];
  int32_t end[kMaxTakes] = {0};
  int32_t read = 0;
  for (; s == VELM_OK && read < n; ++read) {
    const PadTake& take = takes[read];
    s = take.keyFile->Open(kOpenRead);
    if (s != VELM_OK) {
      shortage->take = read;
      break;
    }
    take.keyFile->SetPos(0);
    // A key file cut short inside its header leaves the rest of the fields
    // as spaces, as in a fresh block, not as the caller's former bytes.
    std::memset(take.header, 0x20, kKeyHeaderSize);
    s = take.keyFile->Read(take.header, kKeyHeaderSize);
    int32_t size = -1;
    if (take.keyFile->GetSize(&size) != VELM_OK) size = -1;
    take.keyFile->Close();
    std::memcpy(&h[read], take.header, sizeof h[read]);
    HeaderFromDisk(&h[read]);
    end[read] = h[read].padPosition;
    // A pad range out of reach is refused before the key is touched: the
    // key file must hold every byte of it.
    Status walk = CheckPadWalk(h[read].padLength, h[read].padPosition, take.count,
                               size < 0 ? 0 : size, &end[read]);
    if (walk == VELM_ERR_PAD_RANGE || s == VELM_OK) s = walk;
    if (s == VELM_OK && reuse && take.count > FreshPadBytes(h[read])) shortage->reused = read;
    if (s == VELM_OK && !reuse && take.count > FreshPadBytes(h[read])) {
      shortage->wraps = true;
      shortage->left = static_cast<int64_t>(h[read].padLength) - h[read].padPosition;
      shortage->needed = take.count;
      s = VELM_ERR_PAD_RANGE;
    }
    if (s != VELM_OK) shortage->take = read;
  }

  for (int32_t i = 0; s == VELM_OK && i < n; ++i) {
    DataFile* keyFile = takes[i].keyFile;
    shortage->take = i;
    s = keyFile->Open(kOpenUpdate);
    if (s != VELM_OK) break;
    keyFile->SetPos(0);
    int32_t uses = static_cast<int32_t>(static_cast<uint32_t>(h[i].useCount) + 1u);
    KeyHeader disk = h[i];
    disk.padPosition = end[i];
    disk.useCount = uses < 0 ? 0 : uses;
    h[i].useCount = disk.useCount;
    HeaderToDisk(&disk);
    s = keyFile->Write(&disk, kKeyHeaderSize);
    // The advance must survive a crash once a message has left with these
    // pad bytes: it is on stable storage before the key is given up.
    if (s == VELM_OK) s = keyFile->Sync();
    if (keyFile->Close() != VELM_OK) s = VELM_ERR_GENERAL;
  }
  while (locked > 0) takes[--locked].keyFile->Unlock();
  if (s == VELM_OK) shortage->take = -1;

  for (int32_t i = 0; i < read; ++i) {
    HeaderToDisk(&h[i]);
    std::memcpy(takes[i].header, &h[i], sizeof h[i]);
  }
  return s;
}

Status KeyCipher::ReadPad(uint8_t* destination, int32_t count, DataFile* keyFile, int32_t position,
                          int32_t advance) {
  KeyHeader h;
  Status s;
  if (advance == kPadAdvance) {
    s = TakePad(destination, count, keyFile);
    if (s != VELM_OK) return s;
    std::memcpy(&h, destination, sizeof h);
    HeaderFromDisk(&h);
  } else {
    s = keyFile->Open(kOpenRead);
    if (s != VELM_OK) return s;
    keyFile->SetPos(0);
    s = keyFile->Read(destination, kKeyHeaderSize);
    keyFile->Close();
    std::memcpy(&h, destination, sizeof h);
    HeaderFromDisk(&h);
    h.padPosition = position;
    int32_t end = 0;
    Status walk = CheckPadWalk(h.padLength, position, count, -1, &end);
    if (walk == VELM_ERR_PAD_RANGE || s == VELM_OK) s = walk;
    // The header handed back keeps the key file's own position.
    if (s != VELM_OK) return s;
  }
  if (count <= 0) return VELM_OK;
  // The range from the header's position is this call's own: with an
  // advance, the rewritten header on disk already lies past it, so no other
  // encryption can be handed these bytes, and they are read after the lock
  // is released without any risk of sharing them.
  PadStream pad;
  s = pad.Open(keyFile, h.padLength, advance == kPadAdvance ? h.padPosition : position);
  if (s == VELM_OK) s = pad.Read(destination + kKeyHeaderSize, static_cast<uint32_t>(count));
  pad.Close();
  return s == VELM_OK ? VELM_OK : VELM_ERR_GENERAL;
}

namespace {

// The data XOR the pad of the range whose header (disk form) leads `block`,
// behind it; on failure the whole block holds spaces, never data combined
// with pad bytes.
Status CombineTaken(KeyCipher* cipher, uint8_t* block, const uint8_t* data, uint32_t n,
                    DataFile* keyFile) {
  KeyHeader h;
  std::memcpy(&h, block, sizeof h);
  cipher->HeaderFromDisk(&h);
  // The range is this call's own: the rewritten header on disk already
  // lies past it, so no other encryption can be handed these bytes, and
  // they are read without the key's lock.
  PadStream pad;
  Status s = pad.Open(keyFile, h.padLength, h.padPosition);
  if (s == VELM_OK) s = pad.Read(block + kKeyHeaderSize, n);
  pad.Close();
  if (s == VELM_OK) {
    XorBytes(block + kKeyHeaderSize, block + kKeyHeaderSize, data, n);
    return VELM_OK;
  }
  std::memset(block, 0x20, n + kKeyHeaderSize);
  return VELM_ERR_GENERAL;
}

}  // namespace

Status KeyCipher::Encrypt(const uint8_t* data, uint32_t n, uint8_t** out, int32_t* outLength,
                          DataFile* keyFile) {
  // A block whose length would pass the 32-bit range is refused before the
  // key file is touched.
  if (n > kMaxLayerData) {
    *out = nullptr;
    *outLength = 0;
    return VELM_ERR_MEMORY;
  }
  *outLength = static_cast<int32_t>(n + kKeyHeaderSize);
  // The block comes first: a call without memory takes no pad. Its header
  // bytes are spaces as in a fresh block: a key file cut short inside its
  // header leaves the rest of them as they were.
  uint8_t* block = env_->NewPtrUnfilled(n + kKeyHeaderSize);
  if (block == nullptr) {
    *out = nullptr;
    return VELM_ERR_MEMORY;
  }
  std::memset(block, 0x20, kKeyHeaderSize);
  Status s = TakePad(block, static_cast<int32_t>(n), keyFile);
  if (s == VELM_OK)
    s = CombineTaken(this, block, data, n, keyFile);
  else  // a failed take leaves no pad byte in the block
    std::memset(block, 0x20, n + kKeyHeaderSize);
  *out = block;
  return s;
}

Status KeyCipher::ReadTagKey(const uint8_t* userHeader, DataFile* userKey, int64_t userData,
                             uint8_t key[kBlockTagKeySize]) {
  KeyHeader u;
  std::memcpy(&u, userHeader, sizeof u);
  HeaderFromDisk(&u);
  if (u.padLength <= 0 || u.padPosition < 0 || u.padPosition > u.padLength || userData < 0)
    return VELM_ERR_PAD_RANGE;
  const int64_t at = (static_cast<int64_t>(u.padPosition) + userData) % u.padLength;
  PadStream pad;
  Status s = pad.Open(userKey, u.padLength, static_cast<int32_t>(at));
  if (s == VELM_OK) s = pad.Read(key, kBlockTagKeySize);
  pad.Close();
  return s == VELM_OK ? VELM_OK : VELM_ERR_GENERAL;
}

void SealMasterHeader(const uint8_t* masterHeader, BlockTag* tag, uint8_t* sealed) {
  uint8_t bytes[kBlockTagSize];
  tag->Finish(bytes);
  KeyHeader h;
  std::memcpy(&h, masterHeader, sizeof h);
  WriteBlockTag(&h, bytes);
  std::memcpy(sealed, &h, sizeof h);
}

Status KeyCipher::SealTaken(const uint8_t* data, uint32_t n, const uint8_t* masterHeader,
                            DataFile* masterKey, const uint8_t* userHeader, DataFile* userKey,
                            uint8_t* block, uint8_t* work, uint32_t slice) {
  KeyHeader m, u;
  std::memcpy(&m, masterHeader, sizeof m);
  std::memcpy(&u, userHeader, sizeof u);
  HeaderFromDisk(&m);
  HeaderFromDisk(&u);
  Status s = slice >= static_cast<uint32_t>(kKeyHeaderSize) ? VELM_OK : VELM_ERR_GENERAL;
  // The tag's key first: the tag is made as the data goes under the pads.
  uint8_t tagKey[kBlockTagKeySize];
  BlockTag tag;
  if (s == VELM_OK)
    s = ReadTagKey(userHeader, userKey, static_cast<int64_t>(n) + kKeyHeaderSize, tagKey);
  if (s == VELM_OK) tag.Start(tagKey);
  Environment::Wipe(tagKey, sizeof tagKey);
  // Both ranges are this call's own: the rewritten headers on disk already
  // lie past them, so they are read without the keys' locks.
  PadStream master, user;
  if (s == VELM_OK) s = master.Open(masterKey, m.padLength, m.padPosition);
  if (s == VELM_OK) s = user.Open(userKey, u.padLength, u.padPosition);
  std::memcpy(block, userHeader, kKeyHeaderSize);
  // The user pad's first bytes cover the master header, which takes the
  // tag once the data is done.
  uint8_t cover[kKeyHeaderSize];
  if (s == VELM_OK) s = user.Read(cover, kKeyHeaderSize);
  uint8_t* out = block + 2 * kKeyHeaderSize;
  for (uint32_t done = 0; s == VELM_OK && done < n;) {
    const uint32_t c = n - done < slice ? n - done : slice;
    s = master.Read(work, c);
    if (s == VELM_OK) s = user.Read(work + slice, c);
    if (s == VELM_OK) {
      tag.Update(data + done, c);
      XorBytes3(out + done, data + done, work, work + slice, c);
    }
    done += c;
  }
  uint8_t sealed[kKeyHeaderSize];
  SealMasterHeader(masterHeader, &tag, sealed);
  if (s == VELM_OK) XorBytes(block + kKeyHeaderSize, cover, sealed, kKeyHeaderSize);
  master.Close();
  user.Close();
  Environment::Wipe(cover, sizeof cover);
  Environment::Wipe(work, 2 * static_cast<std::size_t>(slice));
  if (s == VELM_OK) return VELM_OK;
  std::memset(block, 0x20, static_cast<std::size_t>(n) + 2 * kKeyHeaderSize);
  return VELM_ERR_GENERAL;
}

Status KeyCipher::ReadPadSlices(uint8_t* work, uint32_t slice, DataFile* keyFile, int32_t position,
                                const uint8_t* data, uint8_t* output, uint32_t length) {
  // One ReadPad also for no data: it checks the key file and the position.
  uint32_t done = 0;
  int64_t pos = position;
  for (;;) {
    const uint32_t c = length - done < slice ? length - done : slice;
    Status s =
        ReadPad(work, static_cast<int32_t>(c), keyFile, static_cast<int32_t>(pos), kPadAtPosition);
    if (s != VELM_OK) return s;
    XorBytes(output + done, work + kKeyHeaderSize, data + done, c);
    done += c;
    if (done == length) break;
    // The next slice begins where this one ended in the pad, which is used
    // cyclically; the first read has checked its length.
    KeyHeader h;
    std::memcpy(&h, work, sizeof h);
    HeaderFromDisk(&h);
    pos = (pos + c) % h.padLength;
  }
  return VELM_OK;
}

Status KeyCipher::Decrypt(uint8_t* block, uint32_t n, uint8_t** out, int32_t* outLength) {
  return DecryptLayer(block, n, nullptr, out, outLength);
}

Status KeyCipher::DecryptInPlace(uint8_t* block, uint32_t n, int32_t* outLength) {
  uint8_t* out = nullptr;
  Status s = DecryptLayer(block, n, block, &out, outLength);
  // The header and the tail of the layer are spaces too, as in the block a
  // failing Decrypt hands out.
  if (s != VELM_OK)
    std::memset(block, 0x20, n);
  else  // the end of the layer that stays behind the data
    Environment::Wipe(block + *outLength, kKeyHeaderSize);
  return s;
}

bool KeyCipher::SameIdentityAsKeyFile(const KeyHeader& block, DataFile* keyFile) {
  KeyHeader own;
  // A key file whose header cannot be read is judged by the pad's reading.
  std::memset(&own, 0, sizeof own);
  if (ReadHeader(&own, keyFile) != VELM_OK) return true;
  return SameKeyIdentity(block, own);
}

Status KeyCipher::DecryptLayer(uint8_t* block, uint32_t n, uint8_t* output, uint8_t** out,
                               int32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  if (n < static_cast<uint32_t>(kKeyHeaderSize)) return VELM_ERR_FORMAT;
  if (n > static_cast<uint32_t>(INT32_MAX)) return VELM_ERR_MEMORY;

  // Converted in place: the caller's header stays in host order.
  HeaderFromDisk(reinterpret_cast<KeyHeader*>(block));
  KeyHeader h;
  std::memcpy(&h, block, sizeof h);
  if (h.keyType != kKeyType) return VELM_ERR_KEY_TYPE;
  DataFile* keyFile = env_->KeyFileFor(&h);
  std::memcpy(block, &h, sizeof h);  // KeyFileFor may lower lengths in the header

  const uint32_t length = n - kKeyHeaderSize;
  *outLength = static_cast<int32_t>(length);
  Status s = VELM_OK;
  // Every byte is written by the XOR below, or by the fill on failure. In
  // place, each pad slice goes 224 bytes before the data it comes from,
  // which the XOR has read by then.
  if (output == nullptr) output = env_->NewPtrUnfilled(length);
  if (output == nullptr) {
    s = VELM_ERR_MEMORY;
  } else if (keyFile == nullptr || keyFile->Exists() != VELM_OK ||
             !SameIdentityAsKeyFile(h, keyFile)) {
    // No key file, or another key under the block's key name: no pad byte
    // of it is read.
    s = VELM_ERR_NO_KEY_FOR_BLOCK;
  } else {
    // The pad comes through a work block of one slice at a time: the slice
    // read is combined while it is in the cache, and a block of megabytes
    // needs no second block of its size.
    const uint32_t slice = length < kPadSlice ? length : kPadSlice;
    uint8_t* work = env_->NewPtrUnfilled(slice + kKeyHeaderSize);
    if (work == nullptr) {
      s = VELM_ERR_MEMORY;
    } else {
      std::memset(work, 0x20, kKeyHeaderSize);  // as in Encrypt
      s = ReadPadSlices(work, slice, keyFile, h.padPosition, block + kKeyHeaderSize, output,
                        length);
      env_->ReleaseWiped(work, slice + kKeyHeaderSize);
    }
  }
  // Whatever failed, the block handed out holds spaces only.
  if (output != nullptr && s != VELM_OK) std::memset(output, 0x20, length);
  if (keyFile != nullptr) {
    keyFile->Dispose();
    DeleteObject(keyFile);
  }
  *out = output;
  return s;
}

Status KeyCipher::ReadHeader(KeyHeader* header, DataFile* keyFile) {
  Status s = keyFile->Open(kOpenRead);
  if (s != VELM_OK) return s;
  keyFile->SetPos(0);
  s = keyFile->Read(header, kKeyHeaderSize);
  HeaderFromDisk(header);
  keyFile->Close();
  return s;
}

void KeyCipher::HeaderFromDisk(KeyHeader* header) {
  ConvertKeyHeaderOrder(env_, header);
}

void KeyCipher::HeaderToDisk(KeyHeader* header) {
  if (env_->IsLittleEndian() == 1) HeaderFromDisk(header);
}

Status KeyCipher::GetKeyComment(char* line, DataFile* keyFile) {
  int32_t at = 0;
  Append(env_, line, &at, kCommentError);
  Append(env_, line, &at, env_->GetEol());

  KeyHeader h;
  Status s = ReadHeader(&h, keyFile);
  if (s != VELM_OK) return s;
  if (h.keyNameLength <= 0) return VELM_OK;

  char name[kKeyNameCapacity + 1];
  int32_t n = h.keyNameLength > kKeyNameCapacity ? kKeyNameCapacity : h.keyNameLength;
  env_->BlockMove(h.keyName, name, n);
  name[n] = '\0';

  at = 0;
  Append(env_, line, &at, kCommentHead);
  at += env_->NumToString(h.keyType, line + at);
  Append(env_, line, &at, " ");
  Append(env_, line, &at, name);
  Append(env_, line, &at, ".");
  at +=
      env_->NumToString(static_cast<int32_t>(static_cast<uint32_t>(h.keyYear) - 1900u), line + at);
  Append(env_, line, &at, " MID ");
  at += env_->NumToString(h.useCount, line + at);
  Append(env_, line, &at, env_->GetEol());
  return VELM_OK;
}

Status KeyCipher::GetKeyName(KeyHeader* header, uint32_t length, char* name) {
  if (length < static_cast<uint32_t>(kKeyHeaderSize)) return VELM_ERR_FORMAT;
  HeaderFromDisk(header);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(header);
  int32_t n;
  std::memcpy(&n, bytes + offsetof(KeyHeader, keyNameLength), sizeof n);
  // A negative length names nothing: the name is empty.
  if (n < 0) n = 0;
  if (n > kKeyNameCapacity) n = kKeyNameCapacity;
  env_->BlockMove(bytes + offsetof(KeyHeader, keyName), name, n);
  name[n] = '\0';
  return VELM_OK;
}

}  // namespace velm

namespace velm {

Status ReceivedTag::Start(KeyCipher* cipher, Environment* env, const uint8_t* userHeader,
                          int64_t userData, const uint8_t* masterHeader) {
  KeyHeader m;
  std::memcpy(&m, masterHeader, sizeof m);
  const HeaderRecord record = ReadBlockTag(m, carried_);
  if (record == HeaderRecord::kNewer) return VELM_ERR_CHECK;
  // Each key file is found as the layer's decryption finds it, from a copy
  // of the header it is given (KeyFileFor may lower its lengths).
  KeyHeader h;
  std::memcpy(&h, record == HeaderRecord::kPresent ? userHeader : masterHeader, sizeof h);
  cipher->HeaderFromDisk(&h);
  DataFile* key = h.keyType == kKeyType ? env->KeyFileFor(&h) : nullptr;
  Status s = key == nullptr ? VELM_ERR_NO_KEY_FOR_BLOCK : VELM_OK;
  if (s == VELM_OK && record == HeaderRecord::kPresent) {
    uint8_t tagKey[kBlockTagKeySize];
    s = cipher->ReadTagKey(userHeader, key, userData, tagKey);
    if (s == VELM_OK) {
      tag_.Start(tagKey);
      tagged_ = true;
    }
    Environment::Wipe(tagKey, sizeof tagKey);
  } else if (s == VELM_OK) {
    KeyHeader own;
    std::memset(&own, 0, sizeof own);
    cipher->HeaderFromDisk(&m);
    s = cipher->ReadHeader(&own, key);
    // Another key under the layer's name is told as such, as the layer's
    // own decryption tells it, before the copy is judged damaged.
    if (s == VELM_OK && !SameKeyIdentity(m, own)) s = VELM_ERR_NO_KEY_FOR_BLOCK;
    if (s == VELM_OK && !MadeFromKeyFile(m, own)) s = VELM_ERR_CHECK;
  }
  if (key != nullptr) {
    key->Dispose();
    DeleteObject(key);
  }
  return s;
}

Status ReceivedTag::Finish() {
  if (!tagged_) return VELM_OK;
  uint8_t made[kBlockTagSize];
  tag_.Finish(made);
  return TagsEqual(made, carried_) ? VELM_OK : VELM_ERR_CHECK;
}

}  // namespace velm
