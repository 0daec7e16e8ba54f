// A block header and a key file header of any bytes, with and without
// identity and tag records: what each record reads as, written records read
// back in place of nothing else, and the comparison of block and key file.
#include "services/header_records.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "../fuzz_support.h"
#include "../fuzz_target.h"
#include "services/environment.h"

namespace header_records_fuzz {

using velm::HeaderRecord;
using velm::KeyHeader;

// The two records' places in `reserved`, spelled out here from the layout.
constexpr std::size_t kIdentityAt = 0, kTagAt = 24, kRecordSize = 24;

// A header from the input at `from`, the bytes past the input's end zero.
KeyHeader HeaderFrom(const uint8_t* data, std::size_t size, std::size_t from) {
  KeyHeader h;
  std::memset(&h, 0, sizeof h);
  if (from < size) std::memcpy(&h, data + from, std::min(sizeof h, size - from));
  return h;
}

// What a record must read as, worked out from its bytes.
HeaderRecord Expected(const KeyHeader& h, std::size_t at, const char* marker) {
  const uint8_t* r = h.reserved + at;
  if (std::memcmp(r, marker, 4) != 0) return HeaderRecord::kAbsent;
  return r[4] == 1 && r[5] == 0 && r[6] == 0 && r[7] == 0 ? HeaderRecord::kPresent
                                                          : HeaderRecord::kNewer;
}

void CheckRead(const KeyHeader& h) {
  uint8_t id[velm::kKeyIdSize], tag[velm::kBlockTagSize];
  std::memset(id, 0xA5, sizeof id);
  std::memset(tag, 0xA5, sizeof tag);
  const HeaderRecord gotId = velm::ReadKeyIdentity(h, id);
  const HeaderRecord gotTag = velm::ReadBlockTag(h, tag);
  VELM_FUZZ_CHECK(gotId == Expected(h, kIdentityAt, "VKID"));
  VELM_FUZZ_CHECK(gotTag == Expected(h, kTagAt, "VTAG"));
  // The record's 16 bytes, or nothing written at all.
  const uint8_t untouched[16] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5,
                                 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
  VELM_FUZZ_CHECK(
      std::memcmp(id, gotId == HeaderRecord::kPresent ? h.reserved + 8 : untouched, 16) == 0);
  VELM_FUZZ_CHECK(
      std::memcmp(tag, gotTag == HeaderRecord::kPresent ? h.reserved + 32 : untouched, 16) == 0);
}

// Fields a block and its key file share, compared field by field.
bool SameKeyFields(const KeyHeader& block, const KeyHeader& keyFile) {
  if (block.keyType != keyFile.keyType || block.keyYear != keyFile.keyYear ||
      block.padLength != keyFile.padLength ||
      std::memcmp(block.keyName, keyFile.keyName, sizeof block.keyName) != 0 ||
      std::memcmp(block.extraBytes, keyFile.extraBytes, sizeof block.extraBytes) != 0)
    return false;
  const bool tagged = Expected(block, kTagAt, "VTAG") != HeaderRecord::kAbsent;
  for (std::size_t i = 0; i < sizeof block.reserved; ++i) {
    if (tagged && i >= kTagAt && i < kTagAt + kRecordSize) continue;
    if (block.reserved[i] != keyFile.reserved[i]) return false;
  }
  return true;
}

}  // namespace header_records_fuzz

VELM_FUZZ_TARGET(header_records) {
  using namespace header_records_fuzz;
  const KeyHeader block = HeaderFrom(data, size, 0);
  const KeyHeader keyFile = HeaderFrom(data, size, sizeof(KeyHeader));
  CheckRead(block);
  CheckRead(keyFile);
  VELM_FUZZ_CHECK(velm::MadeFromKeyFile(block, keyFile) == SameKeyFields(block, keyFile));

  // The byte-order conversion of every reader leaves the records as they are.
  velm::Environment env;
  env.Init(0);
  KeyHeader converted = block;
  velm::ConvertKeyHeaderOrder(&env, &converted);
  VELM_FUZZ_CHECK(std::memcmp(converted.reserved, block.reserved, sizeof block.reserved) == 0);

  // Records written from the key file's bytes read back, and change only
  // their own 48 bytes of the block header.
  uint8_t id[velm::kKeyIdSize], tag[velm::kBlockTagSize];
  std::memcpy(id, keyFile.reserved + 60, sizeof id);
  std::memcpy(tag, keyFile.reserved + 90, sizeof tag);
  KeyHeader written = block;
  velm::WriteKeyIdentity(&written, id);
  velm::WriteBlockTag(&written, tag);
  const uint8_t* before = reinterpret_cast<const uint8_t*>(&block);
  const uint8_t* after = reinterpret_cast<const uint8_t*>(&written);
  for (std::size_t i = 0; i < sizeof(KeyHeader); ++i)
    if (i < 100 || i >= 100 + 2 * kRecordSize) VELM_FUZZ_CHECK(before[i] == after[i]);
  uint8_t readId[velm::kKeyIdSize], readTag[velm::kBlockTagSize];
  VELM_FUZZ_CHECK(velm::ReadKeyIdentity(written, readId) == HeaderRecord::kPresent);
  VELM_FUZZ_CHECK(velm::ReadBlockTag(written, readTag) == HeaderRecord::kPresent);
  VELM_FUZZ_CHECK(std::memcmp(readId, id, sizeof id) == 0);
  VELM_FUZZ_CHECK(std::memcmp(readTag, tag, sizeof tag) == 0);

  // A block made from a key file with that identity, its position and count
  // moved on and its tag written, is a copy of it; one more changed byte in
  // what the key carries is not.
  KeyHeader keyWithId = block;
  velm::WriteKeyIdentity(&keyWithId, id);
  KeyHeader copy = keyWithId;
  copy.padPosition ^= 0x1234;
  copy.useCount ^= 1;
  velm::WriteBlockTag(&copy, tag);
  VELM_FUZZ_CHECK(velm::MadeFromKeyFile(copy, keyWithId));
  const std::size_t flip = size > 0 ? data[size - 1] % 124 : 0;
  if (flip < kTagAt || flip >= kTagAt + kRecordSize) {
    copy.reserved[flip] ^= 0x01;
    VELM_FUZZ_CHECK(!velm::MadeFromKeyFile(copy, keyWithId));
  }

  // The fingerprint: 39 characters, groups of four hex digits, the id's bytes.
  char text[velm::kFingerprintCapacity];
  velm::FormatFingerprint(id, text);
  VELM_FUZZ_CHECK_EQ(std::strlen(text), 39);
  for (std::size_t i = 0; i < velm::kKeyIdSize; ++i) {
    const std::size_t at = 5 * (i / 2) + 2 * (i % 2);
    char pair[3] = {text[at], text[at + 1], '\0'};
    VELM_FUZZ_CHECK_EQ(std::strtoul(pair, nullptr, 16), id[i]);
    VELM_FUZZ_CHECK(std::strchr("0123456789ABCDEF", pair[0]) != nullptr && pair[0] != '\0');
    VELM_FUZZ_CHECK(std::strchr("0123456789ABCDEF", pair[1]) != nullptr && pair[1] != '\0');
    if (i % 2 == 1 && i + 1 < velm::kKeyIdSize) VELM_FUZZ_CHECK(text[at + 2] == ' ');
  }
}
