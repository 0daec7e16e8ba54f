// The identity and tag records of a key header's unread bytes: writing,
// reading, the fingerprint text and the comparison with a key file's header.
#include "services/header_records.h"

#include <cstring>

namespace velm {

namespace {

// Where each record starts in `reserved`, and its parts.
constexpr std::size_t kIdentityAt = 0;
// The identity record takes bytes 0 to 23 of `reserved` (4 + 4 + 16), so 24 is the first free
// byte; the tag record then ends at 48.
constexpr std::size_t kTagAt = 24;
constexpr std::size_t kMarkerSize = 4;
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kPayloadAt = 8;
constexpr std::size_t kRecordSize = kPayloadAt + 16;
constexpr uint8_t kVersion = 1;
constexpr char kIdentityMarker[kMarkerSize + 1] = "VKID";
constexpr char kTagMarker[kMarkerSize + 1] = "VTAG";

static_assert(kPayloadAt + kKeyIdSize == kRecordSize && kPayloadAt + kBlockTagSize == kRecordSize,
              "both records are a marker, a version, three zero bytes and 16 bytes");
static_assert(kIdentityAt + kRecordSize <= kTagAt, "the records do not overlap");
static_assert(kTagAt + kRecordSize <= sizeof(KeyHeader{}.reserved), "the records fit");
static_assert(offsetof(KeyHeader, reserved) == 100, "the records' offsets in the header");

// `payload` must hold 16 bytes and `at` must be one of the two record offsets checked above, since
// nothing is checked here at run time.
void Write(KeyHeader* header, std::size_t at, const char* marker, const uint8_t* payload) {
  uint8_t* record = header->reserved + at;
  std::memcpy(record, marker, kMarkerSize);
  record[kVersionAt] = kVersion;
  // Clears bytes 5 to 7 (8 - 4 - 1 = 3 bytes). Whatever the header held there before would make
  // Read answer kNewer.
  std::memset(record + kVersionAt + 1, 0, kPayloadAt - kVersionAt - 1);
  std::memcpy(record + kPayloadAt, payload, kRecordSize - kPayloadAt);
}

// The marker is tested before the version, so foreign bytes come out as kAbsent and only a marked
// record can be kNewer. `payload` is written last, so a caller's buffer keeps its content on both
// other answers.
HeaderRecord Read(const KeyHeader& header, std::size_t at, const char* marker, uint8_t* payload) {
  const uint8_t* record = header.reserved + at;
  if (std::memcmp(record, marker, kMarkerSize) != 0) return HeaderRecord::kAbsent;
  if (record[kVersionAt] != kVersion || record[5] != 0 || record[6] != 0 || record[7] != 0)
    return HeaderRecord::kNewer;
  std::memcpy(payload, record + kPayloadAt, kRecordSize - kPayloadAt);
  return HeaderRecord::kPresent;
}

bool SameBytes(const void* a, const void* b, std::size_t n) {
  return std::memcmp(a, b, n) == 0;
}

}  // namespace

void WriteKeyIdentity(KeyHeader* header, const uint8_t id[kKeyIdSize]) {
  Write(header, kIdentityAt, kIdentityMarker, id);
}

HeaderRecord ReadKeyIdentity(const KeyHeader& header, uint8_t id[kKeyIdSize]) {
  return Read(header, kIdentityAt, kIdentityMarker, id);
}

void WriteBlockTag(KeyHeader* header, const uint8_t tag[kBlockTagSize]) {
  Write(header, kTagAt, kTagMarker, tag);
}

HeaderRecord ReadBlockTag(const KeyHeader& header, uint8_t tag[kBlockTagSize]) {
  return Read(header, kTagAt, kTagMarker, tag);
}

void FormatFingerprint(const uint8_t id[kKeyIdSize], char text[kFingerprintCapacity]) {
  static const char kDigits[] = "0123456789ABCDEF";
  char* w = text;
  for (std::size_t i = 0; i < kKeyIdSize; ++i) {
    // The space goes before bytes 2, 4, up to 14, seven in all: 32 digits, 7 spaces and the NUL
    // fill the 40 characters exactly.
    if (i > 0 && i % 2 == 0) *w++ = ' ';
    *w++ = kDigits[id[i] >> 4];
    *w++ = kDigits[id[i] & 0xF];
  }
  *w = '\0';
}

bool MadeFromKeyFile(const KeyHeader& block, const KeyHeader& keyFile) {
  if (block.keyType != keyFile.keyType || block.keyYear != keyFile.keyYear ||
      block.padLength != keyFile.padLength)
    return false;
  if (!SameBytes(block.keyName, keyFile.keyName, sizeof block.keyName) ||
      !SameBytes(block.extraBytes, keyFile.extraBytes, sizeof block.extraBytes))
    return false;
  // Only the answer of ReadBlockTag matters; the tag bytes read are not used. A kNewer record is
  // skipped in the comparison just like a present one.
  uint8_t tag[kBlockTagSize];
  // A block's own tag record stands where the key file has other bytes; a
  // damaged or missing one leaves that place to be compared like the rest.
  if (ReadBlockTag(block, tag) == HeaderRecord::kAbsent)
    return SameBytes(block.reserved, keyFile.reserved, sizeof block.reserved);
  // 24 + 24 = 48, so bytes 0 to 23 and 48 to 123 are compared and the 24 between them are left
  // out.
  constexpr std::size_t kAfterTag = kTagAt + kRecordSize;
  return SameBytes(block.reserved, keyFile.reserved, kTagAt) &&
         SameBytes(block.reserved + kAfterTag, keyFile.reserved + kAfterTag,
                   sizeof block.reserved - kAfterTag);
}

bool SameKeyIdentity(const KeyHeader& block, const KeyHeader& keyFile) {
  const uint8_t* a = block.reserved + kIdentityAt;
  const uint8_t* b = keyFile.reserved + kIdentityAt;
  // One marker on either side is enough to demand equality. The comparison covers all 24 bytes, so
  // the same identifier under another version counts as different.
  const bool marked =
      SameBytes(a, kIdentityMarker, kMarkerSize) || SameBytes(b, kIdentityMarker, kMarkerSize);
  return !marked || SameBytes(a, b, kRecordSize);
}

}  // namespace velm
