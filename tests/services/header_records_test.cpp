// The identity and tag records of the header's unread bytes: their bytes and
// places, headers without them, the fingerprint text, and the comparison of
// a block's header with its key file's.
#include "services/header_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace velm {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(const KeyHeader& h) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&h);
  return Bytes(p, p + sizeof h);
}

// A header whose every byte differs from its neighbours: a record written at
// a wrong place, or a byte it should leave, shows.
KeyHeader Distinct() {
  KeyHeader h;
  uint8_t* p = reinterpret_cast<uint8_t*>(&h);
  for (std::size_t i = 0; i < sizeof h; ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
  return h;
}

const uint8_t kId[kKeyIdSize] = {0x4F, 0x2A, 0x9C, 0x11, 0x0B, 0x7E, 0xD3, 0xA5,
                                 0x77, 0x10, 0xE2, 0xC4, 0x19, 0xAB, 0x03, 0xFF};
const uint8_t kTag[kBlockTagSize] = {0xA8, 0x06, 0x1D, 0xC1, 0x30, 0x51, 0x36, 0xC6,
                                     0xC2, 0x2B, 0x8B, 0xAF, 0x0C, 0x01, 0x27, 0xA9};

TEST(HeaderRecordsTest, RecordsTakeTheirBytesAndNoOthers) {
  const KeyHeader before = Distinct();
  KeyHeader h = before;
  WriteKeyIdentity(&h, kId);
  WriteBlockTag(&h, kTag);

  Bytes expected = BytesOf(before);
  const Bytes identity = {'V', 'K', 'I', 'D', 1, 0, 0, 0};
  const Bytes tag = {'V', 'T', 'A', 'G', 1, 0, 0, 0};
  std::copy(identity.begin(), identity.end(), expected.begin() + 100);
  std::copy(kId, kId + kKeyIdSize, expected.begin() + 108);
  std::copy(tag.begin(), tag.end(), expected.begin() + 124);
  std::copy(kTag, kTag + kBlockTagSize, expected.begin() + 132);
  EXPECT_EQ(BytesOf(h), expected);

  uint8_t id[kKeyIdSize] = {}, got[kBlockTagSize] = {};
  ASSERT_EQ(ReadKeyIdentity(h, id), HeaderRecord::kPresent);
  EXPECT_EQ(Bytes(id, id + kKeyIdSize), Bytes(kId, kId + kKeyIdSize));
  ASSERT_EQ(ReadBlockTag(h, got), HeaderRecord::kPresent);
  EXPECT_EQ(Bytes(got, got + kBlockTagSize), Bytes(kTag, kTag + kBlockTagSize));

  // Each record is read from its own place: one without the other.
  KeyHeader onlyTag = before;
  WriteBlockTag(&onlyTag, kTag);
  EXPECT_EQ(ReadKeyIdentity(onlyTag, id), HeaderRecord::kAbsent);
  KeyHeader onlyId = before;
  WriteKeyIdentity(&onlyId, kId);
  EXPECT_EQ(ReadBlockTag(onlyId, got), HeaderRecord::kAbsent);
}

// Headers as older keys and other writers leave them, and records of a later
// layout: nothing is read from them and the caller's buffer stays as it was.
TEST(HeaderRecordsTest, HeadersWithoutTheRecordsReadAsAbsentOrNewer) {
  KeyHeader written = Distinct();
  WriteKeyIdentity(&written, kId);
  WriteBlockTag(&written, kTag);
  // Each change is made to the record that starts at reserved byte `at`.
  const struct {
    const char* what;
    std::function<void(KeyHeader*, std::size_t)> make;
    HeaderRecord expected;
  } cases[] = {
      {"zeros, as keys issued before hold",
       [](KeyHeader* h, std::size_t) { std::memset(h, 0, sizeof *h); }, HeaderRecord::kAbsent},
      {"spaces", [](KeyHeader* h, std::size_t) { std::memset(h, ' ', sizeof *h); },
       HeaderRecord::kAbsent},
      {"other bytes", [](KeyHeader* h, std::size_t) { *h = Distinct(); }, HeaderRecord::kAbsent},
      {"marker's first byte changed", [](KeyHeader* h, std::size_t at) { h->reserved[at] ^= 0x20; },
       HeaderRecord::kAbsent},
      {"marker's last byte changed",
       [](KeyHeader* h, std::size_t at) { h->reserved[at + 3] ^= 0x01; }, HeaderRecord::kAbsent},
      {"the other record's marker",
       [](KeyHeader* h, std::size_t at) {
         std::memcpy(h->reserved + at, at == 0 ? "VTAG" : "VKID", 4);
       },
       HeaderRecord::kAbsent},
      {"version 2", [](KeyHeader* h, std::size_t at) { h->reserved[at + 4] = 2; },
       HeaderRecord::kNewer},
      {"version 0", [](KeyHeader* h, std::size_t at) { h->reserved[at + 4] = 0; },
       HeaderRecord::kNewer},
      {"a flag byte set", [](KeyHeader* h, std::size_t at) { h->reserved[at + 7] = 1; },
       HeaderRecord::kNewer},
  };
  for (const auto& c : cases) {
    for (std::size_t at : {std::size_t{0}, std::size_t{24}}) {
      KeyHeader h = written;
      c.make(&h, at);
      uint8_t buffer[16];
      std::memset(buffer, 0x5A, sizeof buffer);
      const HeaderRecord got = at == 0 ? ReadKeyIdentity(h, buffer) : ReadBlockTag(h, buffer);
      EXPECT_EQ(got, c.expected) << c.what << ", record at reserved byte " << at;
      EXPECT_EQ(Bytes(buffer, buffer + 16), Bytes(16, 0x5A))
          << c.what << ", record at reserved byte " << at;
    }
  }
}

TEST(HeaderRecordsTest, FingerprintIsTheIdentifierInGroupsOfFourHexDigits) {
  const struct {
    Bytes id;
    const char* text;
  } cases[] = {
      {Bytes(kId, kId + kKeyIdSize), "4F2A 9C11 0B7E D3A5 7710 E2C4 19AB 03FF"},
      {Bytes(16, 0), "0000 0000 0000 0000 0000 0000 0000 0000"},
      {Bytes(16, 0xFF), "FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32,
        0x10},
       "0123 4567 89AB CDEF FEDC BA98 7654 3210"},
  };
  for (const auto& c : cases) {
    char text[kFingerprintCapacity + 8];
    std::memset(text, '#', sizeof text);
    FormatFingerprint(c.id.data(), text);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(std::strlen(text) + 1, kFingerprintCapacity);
    EXPECT_EQ(text[kFingerprintCapacity], '#') << "nothing written past the capacity";
  }
}

// A block's header is its key file's header with another position and count
// (and, for the master layer, its tag); any other difference is damage or
// another key.
TEST(HeaderRecordsTest, MadeFromKeyFileTellsCopiesFromDamageAndOtherKeys) {
  KeyHeader keyFile = Distinct();
  keyFile.keyType = 1;
  keyFile.keyYear = 2027;
  keyFile.extraLength = 99;
  keyFile.keyNameLength = 6;
  std::memcpy(keyFile.keyName, "Master", 6);
  keyFile.padLength = 1 << 20;
  WriteKeyIdentity(&keyFile, kId);

  KeyHeader copy = keyFile;
  copy.padPosition = 12345;
  copy.useCount = 8;
  KeyHeader tagged = copy;
  WriteBlockTag(&tagged, kTag);

  const struct {
    const char* what;
    const KeyHeader& from;
    std::function<void(KeyHeader*)> change;
    bool made;
  } cases[] = {
      {"a copy", copy, [](KeyHeader*) {}, true},
      {"a copy with its tag", tagged, [](KeyHeader*) {}, true},
      {"lengths the key file lookup lowered", tagged,
       [](KeyHeader* h) {
         h->extraLength = 32;
         h->keyNameLength = 5;
       },
       true},
      {"a tag of a later layout", tagged, [](KeyHeader* h) { h->reserved[28] = 2; }, true},
      {"key type", copy, [](KeyHeader* h) { h->keyType = 2; }, false},
      {"year", copy, [](KeyHeader* h) { h->keyYear = 2026; }, false},
      {"a name byte past the name", copy, [](KeyHeader* h) { h->keyName[30] ^= 1; }, false},
      {"pad length", copy, [](KeyHeader* h) { h->padLength += 1; }, false},
      {"extra byte", tagged, [](KeyHeader* h) { h->extraBytes[31] ^= 1; }, false},
      {"identifier", tagged, [](KeyHeader* h) { h->reserved[8 + 15] ^= 1; }, false},
      {"byte after the tag record", tagged, [](KeyHeader* h) { h->reserved[48] ^= 1; }, false},
      {"last reserved byte", tagged, [](KeyHeader* h) { h->reserved[123] ^= 1; }, false},
      // A tagged block whose marker was damaged must not pass for an
      // untagged copy.
      {"tag marker damaged", tagged, [](KeyHeader* h) { h->reserved[24] ^= 1; }, false},
      {"tag place changed in an untagged copy", copy, [](KeyHeader* h) { h->reserved[40] ^= 1; },
       false},
  };
  for (const auto& c : cases) {
    KeyHeader block = c.from;
    c.change(&block);
    EXPECT_EQ(MadeFromKeyFile(block, keyFile), c.made) << c.what;
  }
}

}  // namespace
}  // namespace velm
