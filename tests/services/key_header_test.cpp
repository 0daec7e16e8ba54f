// The key header's one byte-order conversion, which the cipher and the shell
// both use: exactly the seven numeric words reversed, the same both ways.
#include "services/key_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

#include "services/environment.h"

namespace velm {
namespace {

TEST(KeyHeaderTest, ConversionReversesTheSevenNumericWordsAndNothingElse) {
  // Every byte distinct: a word reversed at a wrong place, or a byte field
  // touched, shows.
  uint8_t disk[kKeyHeaderSize];
  for (int i = 0; i < kKeyHeaderSize; ++i) disk[i] = static_cast<uint8_t>(i);
  KeyHeader h;
  std::memcpy(&h, disk, sizeof h);
  Environment env;
  env.Init(0);
  ASSERT_EQ(env.IsLittleEndian(), 1);  // both builds run on x86
  ConvertKeyHeaderOrder(&env, &h);

  // keyType, keyYear, extraLength, keyNameLength, padLength, padPosition, useCount.
  const std::set<int> numeric = {0, 4, 8, 44, 88, 92, 96};
  const uint8_t* got = reinterpret_cast<const uint8_t*>(&h);
  for (int i = 0; i < kKeyHeaderSize; ++i) {
    const int word = i - i % 4;
    const int expected = numeric.count(word) != 0 ? word + 3 - i % 4 : i;
    EXPECT_EQ(got[i], expected) << "byte " << i;
  }
  EXPECT_EQ(h.keyYear, 0x04050607);
  EXPECT_EQ(h.useCount, 0x60616263);

  ConvertKeyHeaderOrder(&env, &h);
  EXPECT_EQ(std::memcmp(&h, disk, sizeof h), 0) << "the conversion back gives the disk form";
}

}  // namespace
}  // namespace velm
