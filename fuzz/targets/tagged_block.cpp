// Blocks and text messages made here by today's encryptors, with and without
// key identities and integrity tags, then damaged as the input says: a
// decryption that reports its data verified gives the data that was sealed.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "../fuzz_support.h"
#include "../fuzz_target.h"
#include "exports/published.h"
#include "services/alloc.h"
#include "velmorix.h"

namespace tagged_block_fuzz {

using velm_fuzz::Bytes;

// The input, front to back:
//   byte 0      what the block is made of, kFlags below
//   byte 1, 2   the user key's and the master key's pad position, in 32 bytes
//   byte 3      the number of damage steps (at most kMostSteps)
//   4 bytes     each damage step, see Damage
//   the rest    the data (binary) or the message text (text)
enum : uint8_t {
  kMasterIdentity = 1,  // the master key carries an identity
  kUserIdentity = 2,    // the user key carries one
  kNoTag = 4,           // the tag record cleared, as a writer before tags left it
  kMasterReissued = 8,  // the master key file then holds another identity than its blocks
  kUserReissued = 16,   // and the user key file
  kText = 32,           // a text message through its armour, not a binary block
};
constexpr std::size_t kFront = 4, kStep = 4, kMostSteps = 8;
// Room for the data and both layers' pad in the fixture keys' pads.
constexpr std::size_t kMostData = 2048;

Bytes Identity(const char* who) {
  return velm_fuzz::PadBytes(who, static_cast<int32_t>(velm::kKeyIdSize));
}

// The current year's master and user key at the given positions, with the
// identities of the flags (another one when `reissued`).
void WriteKeys(uint8_t flags, int32_t userAt, int32_t masterAt, bool reissued) {
  velm_fuzz::Sandbox& box = velm_fuzz::Sandbox::Get();
  const int32_t year = velm_fuzz::CurrentYear();
  const struct {
    const char* name;
    int32_t at;
    uint8_t hasId, newId;
  } keys[] = {{"Master", masterAt, kMasterIdentity, kMasterReissued},
              {velm_fuzz::kUserKey, userAt, kUserIdentity, kUserReissued}};
  for (const auto& k : keys) {
    velm_fuzz::KeyFilePlan plan;
    plan.name = k.name;
    plan.year = year;
    plan.padPosition = k.at;
    const bool other = reissued && (flags & k.newId) != 0;
    // A reissued key without an identity before gets one, and one with an
    // identity another.
    if ((flags & k.hasId) != 0 || other)
      plan.identity = Identity(((flags & k.hasId) != 0 && other) ? "reissued" : k.name);
    velm_fuzz::WriteBytes(box.WritableKeyPath(k.name, year).string(),
                          velm_fuzz::KeyFileBytes(plan));
  }
}

// The master header's tag record cleared under the user pad: the master
// header is the first thing the user layer encrypts, from its position.
void ClearTag(Bytes* block, int32_t userAt) {
  const Bytes pad = velm_fuzz::PadBytes(velm_fuzz::kUserKey, velm_fuzz::kPadLength);
  // The tag record: 24 bytes from the 24th byte of reserved.
  const std::size_t record = offsetof(velm::KeyHeader, reserved) + 24;
  for (std::size_t i = record; i < record + 24; ++i)
    (*block)[velm::kKeyHeaderSize + i] = pad[(static_cast<std::size_t>(userAt) + i) %
                                             static_cast<std::size_t>(velm_fuzz::kPadLength)];
}

// One damage step: kind, a 16-bit place, a value. Flip the byte's bits,
// cut the block there, put a byte in there, or end the block with a line end.
void Damage(Bytes* block, const uint8_t* step) {
  const std::size_t at = static_cast<std::size_t>(step[1]) << 8 | step[2];
  switch (step[0] % 4) {
    case 0:
      if (!block->empty()) (*block)[at % block->size()] ^= step[3];
      break;
    case 1:
      block->resize(at % (block->size() + 1));
      break;
    case 2:
      block->insert(block->begin() + static_cast<std::ptrdiff_t>(at % (block->size() + 1)),
                    step[3]);
      break;
    default:
      block->push_back('\r');
      block->push_back('\n');
      break;
  }
}

// Writes the two keys back as the sandbox made them, for the targets after
// this one.
struct KeysRestored {
  ~KeysRestored() {
    const int32_t year = velm_fuzz::CurrentYear();
    for (const char* name : {"Master", velm_fuzz::kUserKey})
      velm_fuzz::WriteBytes(velm_fuzz::Sandbox::Get().WritableKeyPath(name, year).string(),
                            velm_fuzz::KeyFileBytes(*velm_fuzz::FindFixtureKey(name, year)));
  }
};

struct Opened {
  int32_t status = VELM_OK;
  Bytes data;
  bool tagged = false;  // when the status is VELM_OK
};

// Decrypts a block, or the text message that armours it, with the keys.
Opened Open(const Bytes& block, bool text, const std::string& keys) {
  Opened o;
  if (text) {
    Bytes message;
    VELM_FUZZ_CHECK(velm_fuzz::ArmourOf(block, &message));
    message.push_back(0);
    char* plain = nullptr;
    o.status = decrypterMem2(reinterpret_cast<const char*>(message.data()), &plain, keys.c_str());
    VELM_FUZZ_CHECK((o.status == VELM_OK) == (plain != nullptr));
    if (plain != nullptr) o.data.assign(plain, plain + std::strlen(plain));
    VelmDisposePtr(plain);
  } else {
    // The first 224 bytes are converted in place: a copy.
    Bytes work = block;
    void* plain = nullptr;
    int32_t length = -1;
    o.status = decrypterbinaireMem2(work.data(), static_cast<int32_t>(work.size()), &plain, &length,
                                    keys.c_str(), 0);
    if (o.status == VELM_OK) {
      VELM_FUZZ_CHECK(length >= 0 && static_cast<std::size_t>(length) + 448 <= block.size());
      o.data.assign(static_cast<uint8_t*>(plain), static_cast<uint8_t*>(plain) + length);
    }
    VelmDisposePtr(plain);
  }
  if (o.status == VELM_OK) {
    bool tagged = false;
    VELM_FUZZ_CHECK(velm::BlockIsTagged(keys.c_str(), block.data(), &tagged) == VELM_OK);
    o.tagged = tagged;
  }
  return o;
}

}  // namespace tagged_block_fuzz

VELM_FUZZ_TARGET(tagged_block) {
  using namespace tagged_block_fuzz;
  if (size < kFront) return;
  const uint8_t flags = data[0];
  const int32_t userAt = data[1] * 32, masterAt = data[2] * 32;
  const std::size_t steps = std::min<std::size_t>(data[3], kMostSteps);
  if (size < kFront + steps * kStep) return;
  const uint8_t* damage = data + kFront;
  const uint8_t* plainData = damage + steps * kStep;
  const std::size_t plainSize = std::min(size - kFront - steps * kStep, kMostData);
  const bool text = (flags & kText) != 0;
  velm_fuzz::Sandbox& box = velm_fuzz::Sandbox::Get();
  const std::string keys = box.WritableKeyFolder();

  // Made by today's encryptors: a binary block, or the user layer of a text
  // message (its text without NULs, with one recipient).
  const KeysRestored restored;
  WriteKeys(flags, userAt, masterAt, false);
  Bytes block;
  Bytes sealed(plainData, plainData + plainSize);
  if (text) {
    std::replace(sealed.begin(), sealed.end(), uint8_t{0}, uint8_t{'0'});
    sealed.push_back(0);
    char* message = nullptr;
    const int32_t s = crypterMem2(reinterpret_cast<const char*>(sealed.data()), &message,
                                  velm_fuzz::kUserKey, keys.c_str(), "dupont", "", "");
    // A position too near a pad's end for the message is refused before
    // any key advances.
    if (s == VELM_ERR_PAD_RANGE) return;
    VELM_FUZZ_CHECK_EQ(s, VELM_OK);
    const Bytes text(message, message + std::strlen(message));
    VELM_FUZZ_CHECK(velm_fuzz::BlockOfArmour(text, &block));
    VelmDisposePtr(message);
  } else {
    void* out = nullptr;
    int32_t n = 0;
    const int32_t s = crypterbinaireMem2(sealed.data(), static_cast<int32_t>(sealed.size()), &out,
                                         &n, velm_fuzz::kUserKey, keys.c_str(), 0);
    if (s == VELM_ERR_PAD_RANGE) return;
    VELM_FUZZ_CHECK_EQ(s, VELM_OK);
    block.assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + n);
    VelmDisposePtr(out);
  }
  if ((flags & kNoTag) != 0) ClearTag(&block, userAt);

  // The key files as they were when the block was made (the encryption
  // advanced them; decryption reads the positions from the block).
  WriteKeys(flags, userAt, masterAt, false);
  const Opened whole = Open(block, text, keys);
  VELM_FUZZ_CHECK_EQ(whole.status, VELM_OK);
  VELM_FUZZ_CHECK(whole.tagged == ((flags & kNoTag) == 0));
  if (!text) VELM_FUZZ_CHECK(whole.data == Bytes(plainData, plainData + plainSize));

  Bytes damaged = block;
  for (std::size_t i = 0; i < steps; ++i) Damage(&damaged, damage + i * kStep);
  const bool reissued = (flags & (kMasterReissued | kUserReissued)) != 0;
  if (reissued) WriteKeys(flags, userAt, masterAt, true);
  const Opened got = Open(damaged, text, keys);
  VELM_FUZZ_CHECK(got.status == VELM_OK || got.status == VELM_ERR_GENERAL ||
                  got.status == VELM_ERR_FORMAT || got.status == VELM_ERR_CHECK ||
                  got.status == VELM_ERR_NO_KEY_FOR_BLOCK || got.status == VELM_ERR_KEY_TYPE ||
                  got.status == VELM_ERR_PAD_RANGE);
  // Verified data is the data that was sealed, however the block was damaged.
  if (got.status == VELM_OK && got.tagged) VELM_FUZZ_CHECK(got.data == whole.data);
  // A key file of another identity than the one that made the block opens
  // nothing of it.
  if (reissued && damaged == block) VELM_FUZZ_CHECK_EQ(got.status, VELM_ERR_NO_KEY_FOR_BLOCK);
  // The text reading refuses whatever the block reading refuses.
  if (text && got.status == VELM_OK) VELM_FUZZ_CHECK_EQ(Open(damaged, false, keys).status, VELM_OK);
}
