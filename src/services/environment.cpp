// The per-call services object. Canonical text conversion lives in
// canonical_text.cpp.
#include "services/environment.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "services/alloc.h"
#include "services/byte_vectors.h"
#include "services/data_file.h"

namespace velm {

namespace {
constexpr int32_t kExtraCapacity = 32;

// Blocks from this size on are kept for reuse within the call. They are made
// with room to spare, so that a block a little larger than the one released
// (a layer adds its key header to the data) still fits; where the address
// space is plentiful, with room for half as much again, so that the armour
// of a message (4/3 of it and its line ends) takes over a released layer.
// Pages of the room that are never written cost no memory.
constexpr uint32_t kReuseFrom = 4u << 20;
constexpr uint32_t kRoomGranule = 2u << 20;
constexpr uint32_t kRoomToSpare = 2u << 20;
constexpr bool kRoomForArmour = sizeof(void*) >= 8;

uint32_t CapacityFor(uint32_t size) {
  uint64_t want = static_cast<uint64_t>(size) + kRoomToSpare;
  if (kRoomForArmour) want += size / 2;
  uint64_t room = (want + kRoomGranule - 1) / kRoomGranule * kRoomGranule;
  return room > UINT32_MAX ? size : static_cast<uint32_t>(room);
}

// A kept block serves a request of at least half its capacity, so that a
// large block never stays resident for a much smaller one.
bool Suits(uint32_t capacity, uint32_t size) {
  return capacity >= size && size >= capacity / 2;
}
}  // namespace

Environment::~Environment() {
  DropSpares();
}

Status Environment::Init(int32_t) {
  keyFolder_[0] = '\0';
  keyFolderTooLong_ = false;
  return VELM_OK;
}

uint8_t* Environment::NewPtr(uint32_t size) {
  uint8_t* block = NewPtrUnfilled(size);
  if (block != nullptr) std::memset(block, 0x20, size);
  return block;
}

uint8_t* Environment::NewPtrUnfilled(uint32_t size) {
  uint8_t* block = nullptr;
  if (size >= kReuseFrom) {
    block = NewLargeBlock(size);
  } else {
    block = static_cast<uint8_t*>(HeapAlloc(size));
    Forget(block);
  }
  if (block != nullptr) fault::MarkUnfilled(block, size);
  return block;
}

uint8_t* Environment::NewLargeBlock(uint32_t size) {
  int best = -1;
  for (int i = 0; i < spareCount_; ++i)
    if (Suits(spare_[i].capacity, size) && (best < 0 || spare_[i].capacity < spare_[best].capacity))
      best = i;
  LargeBlock taken;
  if (best >= 0) {
    taken = spare_[best];
    spare_[best] = spare_[--spareCount_];
  } else {
    // Kept blocks that cannot serve this one go back first: keeping them
    // must never add to what the call holds at once.
    DropSpares();
    taken.capacity = CapacityFor(size);
    taken.block = static_cast<uint8_t*>(HeapAlloc(taken.capacity));
    if (taken.block == nullptr) return nullptr;
    Forget(taken.block);
  }
  // A block beyond the slots is simply not kept when it is released.
  if (liveCount_ < kLiveSlots) live_[liveCount_++] = taken;
  return taken.block;
}

void Environment::Forget(const uint8_t* block) {
  // An address the heap hands out again is a new block: whatever was known
  // of an earlier block there no longer holds.
  if (block == nullptr) return;
  for (int i = 0; i < liveCount_; ++i)
    if (live_[i].block == block) live_[i--] = live_[--liveCount_];
}

void Environment::DropSpares() {
  while (spareCount_ > 0) HeapFree(spare_[--spareCount_].block);
}

void Environment::DisposePtr(uint8_t** block, uint32_t) {
  if (block == nullptr) return;
  for (int i = 0; i < liveCount_; ++i) {
    if (live_[i].block != *block) continue;
    LargeBlock kept = live_[i];
    live_[i] = live_[--liveCount_];
    if (spareCount_ < kSpareSlots)
      spare_[spareCount_++] = kept;
    else
      HeapFree(kept.block);
    *block = nullptr;
    return;
  }
  HeapFree(*block);
  *block = nullptr;
}

void Environment::Wipe(void* block, uint64_t length) {
  platform::Wipe(block, static_cast<std::size_t>(length));
}

void Environment::WipeWhole(void* block) {
  platform::WipeHeapBlock(block);
}

int32_t Environment::BlockMove(const void* source, void* destination, int32_t count) {
  if (count > 0) std::memcpy(destination, source, static_cast<std::size_t>(count));
  return count;
}

int32_t Environment::NumToString(int32_t value, char* buffer) {
  return std::sprintf(buffer, "%d", static_cast<int>(value));
}

DataFile* Environment::OpenKeyFile(const char* name) {
  if (keyFolderTooLong_) return nullptr;
  DataFile* file = nullptr;
  return NewKeyDataFile(this, keyFolder_, name, nullptr, &file) == VELM_OK ? file : nullptr;
}

int32_t Environment::TakeBytes(const void* buffer, int32_t bufferLength, void* destination,
                               int32_t count, int32_t* cursor) {
  // Widened so that a huge count cannot wrap the bound check.
  int64_t end = static_cast<int64_t>(*cursor) + count;
  if (count < 0 || *cursor < 0 || end > bufferLength) return 0;
  if (destination != nullptr)
    BlockMove(static_cast<const uint8_t*>(buffer) + *cursor, destination, count);
  *cursor = static_cast<int32_t>(end);
  return count;
}

void Environment::PutBytes(const void* source, int32_t count, void* buffer, int32_t* cursor,
                           int32_t pass) {
  if (pass == 1) BlockMove(source, static_cast<uint8_t*>(buffer) + *cursor, count);
  *cursor += count;
}

DataFile* Environment::KeyFileFor(KeyHeader* header) {
  if (header->keyType != kKeyType) return nullptr;
  if (header->extraLength > kExtraCapacity) header->extraLength = kExtraCapacity;
  if (header->keyNameLength > kKeyNameTextCapacity) header->keyNameLength = kKeyNameTextCapacity;
  char name[kKeyNameTextCapacity + 1 + 1 + 12];
  if (!ReceivedKeyName(*header, name)) return nullptr;
  const int32_t n = static_cast<int32_t>(std::strlen(name));
  name[n] = '.';
  // A received header may hold any year: the difference wraps in 32 bits
  // rather than overflow.
  NumToString(static_cast<int32_t>(static_cast<uint32_t>(header->keyYear) - 1900u), name + n + 1);
  return OpenKeyFile(name);
}

void Environment::LongToHex(uint32_t value, char** cursor) {
  static const char kDigits[] = "0123456789ABCDEF";
  char* out = *cursor;
  for (int i = 7; i >= 0; --i) {
    out[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  *cursor = out + 8;
}

uint32_t Environment::HexToLong(const char** cursor) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(*cursor);
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    uint32_t b = in[i];
    uint32_t d = b < 65 ? b - 48 : b - 55;
    value = value * 16 + d;
  }
  *cursor += 8;
  return value;
}

namespace {

constexpr int32_t kWindow = 64;  // bytes of starts sifted at a time

bool MatchesAt(const uint8_t* at, const char* pattern, int32_t p) {
  return *at == static_cast<uint8_t>(pattern[0]) &&
         std::memcmp(at, pattern, static_cast<std::size_t>(p)) == 0;
}

}  // namespace

int32_t Environment::FindString(const void* data, int32_t length, const char* pattern) {
  const int32_t p = static_cast<int32_t>(std::strlen(pattern));
  if (length - p < 0) return -1;
  if (p == 0) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const int32_t last = length - p;  // the last start
  int32_t at = 0;
  if (kBytesInVectors) {
    // The decrypted data of a large file is searched whole: starts are
    // sifted a window at a time by the pattern's first and last bytes
    // together, which random data matches once in 65,536 places, and only
    // a window that holds such a start is compared byte by byte.
    Bytes16 first, end;
    Splat(static_cast<uint8_t>(pattern[0]), &first);
    Splat(static_cast<uint8_t>(pattern[p - 1]), &end);
    for (; last - at >= kWindow - 1; at += kWindow) {
      Mask16 any{};
      for (int32_t k = 0; k < kWindow; k += 16) {
        Bytes16 a, b;
        LoadBytes(bytes + at + k, &a);
        LoadBytes(bytes + at + k + p - 1, &b);
        any |= (a == first) & (b == end);
      }
      if (!AnySet(any)) continue;
      for (int32_t i = at; i < at + kWindow; ++i)
        if (MatchesAt(bytes + i, pattern, p)) return i;
    }
  }
  while (at <= last) {
    const void* hit = std::memchr(bytes + at, pattern[0], static_cast<std::size_t>(last - at) + 1);
    if (hit == nullptr) return -1;
    at = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - bytes);
    if (MatchesAt(bytes + at, pattern, p)) return at;
    ++at;
  }
  return -1;
}

int32_t Environment::FindStringBack(const void* data, int32_t length, const char* pattern) {
  int32_t p = static_cast<int32_t>(std::strlen(pattern));
  if (length - p < 0) return -1;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (int32_t at = length - p; at >= 0; --at)
    if (std::memcmp(bytes + at, pattern, static_cast<std::size_t>(p)) == 0) return at;
  return -1;
}

namespace {
// One routine serves both byte-order directions: the reversal is its own inverse.
int32_t ReverseWord(Environment* env, void* word) {
  if (env->IsLittleEndian() != 1) return 0;
  uint8_t* b = static_cast<uint8_t*>(word);
  uint8_t t0 = b[0], t1 = b[1];
  b[0] = b[3];
  b[1] = b[2];
  b[2] = t1;
  b[3] = t0;
  return 4;
}
}  // namespace

int32_t Environment::ToBigEndian32(void* word) {
  return ReverseWord(this, word);
}
int32_t Environment::FromBigEndian32(void* word) {
  return ReverseWord(this, word);
}

int32_t Environment::SwapBigEndian16(void* half) {
  if (IsLittleEndian() != 1) return 0;
  uint8_t* b = static_cast<uint8_t*>(half);
  uint8_t t = b[0];
  b[0] = b[1];
  b[1] = t;
  return 2;
}

const char* Environment::GetEol() {
  eol_[0] = '\r';
  eol_[1] = '\n';
  eol_[2] = '\0';
  return eol_;
}

int32_t Environment::IsLittleEndian() {
  uint32_t one = 1;
  uint8_t first;
  std::memcpy(&first, &one, 1);
  return first == 1 ? 1 : 0;
}

int32_t Environment::GetYearTag(char* buffer) {
  return FormatYearTag(platform::LocalYearsSince1900(), buffer);
}

int32_t Environment::SetKeyFolder(const char* path) {
  std::size_t n = std::strlen(path);
  // A folder too long to hold is not cut, which would name another folder:
  // key files are then refused until a folder that fits is set.
  keyFolderTooLong_ = n >= sizeof keyFolder_;
  if (keyFolderTooLong_)
    keyFolder_[0] = '\0';
  else
    std::memcpy(keyFolder_, path, n + 1);
  return static_cast<int32_t>(n + 1);
}

}  // namespace velm
