// Canonical text over texts long enough for the word-wide passes: every
// length and alignment of letters, LF and CR against a byte-by-byte model.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "services/environment.h"
#include "support/temp_dir.h"

namespace velm {
namespace {

using velm_test::Bytes;

// The conversions as the tables state them, one byte at a time.
uint8_t ToCanonicalByte(uint8_t b) {
  static const uint8_t kFrom[] = {0x8C, 0x92, 0x9C, 0xB0, 0xE0, 0xE2, 0xE7, 0xE8,
                                  0xE9, 0xEA, 0xEB, 0xEE, 0xEF, 0xF4, 0xF9, 0xFB};
  static const uint8_t kTo[] = {0xCE, 0x27, 0xCF, 0xA1, 0x88, 0x89, 0x8D, 0x8F,
                                0x8E, 0x90, 0x91, 0x94, 0x95, 0x99, 0x9D, 0x9F};
  for (std::size_t i = 0; i < sizeof kFrom; ++i)
    if (kFrom[i] == b) return kTo[i];
  return b;
}

uint8_t FromCanonicalByte(uint8_t b) {
  static const uint8_t kFrom[] = {0x88, 0x89, 0x8D, 0x8E, 0x8F, 0x90, 0x91, 0x94,
                                  0x95, 0x99, 0x9D, 0x9F, 0xA1, 0xCE, 0xCF};
  static const uint8_t kTo[] = {0xE0, 0xE2, 0xE7, 0xE9, 0xE8, 0xEA, 0xEB, 0xEE,
                                0xEF, 0xF4, 0xF9, 0xFB, 0xB0, 0x8C, 0x9C};
  for (std::size_t i = 0; i < sizeof kFrom; ++i)
    if (kFrom[i] == b) return kTo[i];
  return b;
}

Bytes ModelToCanonical(const Bytes& in) {
  Bytes out;
  for (uint8_t b : in)
    if (b != 10) out.push_back(ToCanonicalByte(b));
  return out;
}

Bytes ModelFromCanonical(const Bytes& in) {
  Bytes out;
  for (uint8_t b : in) {
    if (b == 13) {
      out.push_back(13);
      out.push_back(10);
    } else {
      out.push_back(FromCanonicalByte(b));
    }
  }
  return out;
}

// Texts in which letters, LF, CR and plain ASCII come at every offset of a
// word, with or without a line end as the very last byte.
Bytes MakeText(std::size_t length, uint32_t seed, int lineEndEvery) {
  static const uint8_t kPalette[] = {'a',  'Z',  ' ',  0xE9, 0x8E, 0x92, 0xCE, 0xFB,
                                     0x9F, 0x00, 0x7F, 0x80, 0xFF, 0x0D, 0x0A, '.'};
  Bytes text(length);
  uint32_t state = seed;
  for (std::size_t i = 0; i < length; ++i) {
    state = state * 1103515245u + 12345u;
    uint32_t r = state >> 8;
    if (lineEndEvery > 0 && r % static_cast<uint32_t>(lineEndEvery) == 0)
      text[i] = (r >> 8) % 2 ? 0x0A : 0x0D;
    else if (r % 5 == 0)
      text[i] = kPalette[(r >> 4) % sizeof kPalette];
    else
      text[i] = static_cast<uint8_t>('a' + (r >> 4) % 26);
  }
  return text;
}

class CanonicalWordsTest : public ::testing::Test {
 protected:
  void SetUp() override { env.Init(0); }

  Bytes Convert(bool toCanonical, const Bytes& input) {
    uint8_t* block = env.NewPtr(static_cast<uint32_t>(input.size()));
    if (!input.empty()) std::memcpy(block, input.data(), input.size());
    int32_t length = static_cast<int32_t>(input.size());
    Status s =
        toCanonical ? env.TextToCanonical(&block, &length) : env.TextFromCanonical(&block, &length);
    EXPECT_EQ(s, VELM_OK);
    Bytes out(block, block + length);
    env.DisposePtr(&block, 0);
    return out;
  }

  Environment env;
};

TEST_F(CanonicalWordsTest, EveryLengthAndDensityMatchesTheTables) {
  for (int every : {0, 1, 2, 3, 7, 8, 9, 61}) {
    for (std::size_t length = 1; length <= 80; ++length) {
      for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(testing::Message()
                     << "every " << every << " length " << length << " seed " << seed);
        Bytes text = MakeText(length, seed * 7919u + static_cast<uint32_t>(length), every);
        ASSERT_EQ(Convert(true, text), ModelToCanonical(text));
        ASSERT_EQ(Convert(false, text), ModelFromCanonical(text));
        ASSERT_EQ(Environment::CanonicalLengthOf(text.data(), static_cast<uint32_t>(length)),
                  ModelToCanonical(text).size());
        // Canonical already exactly when the conversion changes nothing,
        // and the canonical form of any text is.
        ASSERT_EQ(Environment::IsCanonicalText(text.data(), static_cast<uint32_t>(length)),
                  ModelToCanonical(text) == text);
        const Bytes canonical = ModelToCanonical(text);
        ASSERT_TRUE(Environment::IsCanonicalText(canonical.data(),
                                                 static_cast<uint32_t>(canonical.size())));
      }
    }
  }
}

// The canonical length is counted sixteen bytes at a time in sums of 255
// vectors: texts of LFs alone, and of dense line ends, past those sums.
TEST_F(CanonicalWordsTest, CanonicalLengthOfLongTexts) {
  for (std::size_t length :
       {std::size_t{16 * 255 - 1}, std::size_t{16 * 255}, std::size_t{16 * 255 + 17},
        std::size_t{16 * 255 * 3 + 5}, std::size_t{1 << 20}}) {
    for (int every : {0, 1, 2, 61}) {
      SCOPED_TRACE(testing::Message() << "every " << every << " length " << length);
      Bytes text = every == 1 ? Bytes(length, 0x0A) : MakeText(length, 11, every);
      EXPECT_EQ(Environment::CanonicalLengthOf(text.data(), static_cast<uint32_t>(length)),
                ModelToCanonical(text).size());
    }
  }
}

TEST_F(CanonicalWordsTest, LineEndsAtTheEdgesOfTheText) {
  // A line end first, last, or filling the text: the copy must stop exactly
  // at the end of the new block.
  for (std::size_t length : {8u, 9u, 15u, 16u, 17u, 64u}) {
    for (uint8_t end : {uint8_t{0x0A}, uint8_t{0x0D}}) {
      SCOPED_TRACE(testing::Message() << "length " << length << " end " << int(end));
      Bytes text = MakeText(length, 3, 0);
      text.front() = end;
      text.back() = end;
      EXPECT_EQ(Convert(true, text), ModelToCanonical(text));
      EXPECT_EQ(Convert(false, text), ModelFromCanonical(text));
      Bytes all(length, end);
      EXPECT_EQ(Convert(true, all), ModelToCanonical(all));
      EXPECT_EQ(Convert(false, all), ModelFromCanonical(all));
    }
  }
}

TEST_F(CanonicalWordsTest, MailSizedTextRoundTrips) {
  // A mail of CR LF lines with accented letters: to canonical form and back
  // it comes out as it went in.
  Bytes text;
  const char* line =
      "D\xE9j\xE0 re\xE7u, tr\xE8s bien: \xEEle, c\x9C"
      "ur, 10\xB0 ou s\xFBr.\r\n";
  while (text.size() < 300000) text.insert(text.end(), line, line + std::strlen(line));
  Bytes canonical = Convert(true, text);
  EXPECT_EQ(canonical, ModelToCanonical(text));
  EXPECT_EQ(Convert(false, canonical), text);
}

}  // namespace
}  // namespace velm
