// The armour's lookup tables, computed from the alphabet at compile time and
// checked against it there.
#include "formats/armour_tables.h"

namespace velm {

namespace {

// The loops below stop at position 63, so the closing NUL never becomes an alphabet character.
static_assert(sizeof kArmourAlphabet == 65, "64 characters and the NUL");

// The low 6 bits give the character written first: v = 1 becomes "10", v = 64 becomes "01".
constexpr PairTable MakePairTable() {
  PairTable t{};
  for (int v = 0; v < 4096; ++v) {
    t.chars[v][0] = kArmourAlphabet[v & 63];
    t.chars[v][1] = kArmourAlphabet[v >> 6];
  }
  return t;
}

constexpr DecodeTable MakeDecodeTable() {
  DecodeTable t{};
  int8_t position[256] = {};
  // 0 is a real position, that of '0', so other bytes need a negative mark.
  for (int c = 0; c < 256; ++c) position[c] = -1;
  for (int i = 0; i < 64; ++i) {
    uint8_t c = static_cast<uint8_t>(kArmourAlphabet[i]);
    t.valid[c] = 1;
    position[c] = static_cast<int8_t>(i);
  }
  for (int pair = 0; pair < 65536; ++pair) {
    int first = pair & 0xFF;
    int second = pair >> 8;
    t.pairCount[pair] = static_cast<uint8_t>(t.valid[first] + t.valid[second]);
    if (position[first] < 0 || position[second] < 0) {
      t.firstPair[pair] = kNotAlphabet;
      t.secondPair[pair] = kNotAlphabet;
      continue;
    }
    // 12 bits, the first character's lowest: bits 0 to 11 of the group's
    // 24-bit value as the first pair, bits 12 to 23 as the second. The
    // value's bytes go out most significant first.
    uint32_t bits = static_cast<uint32_t>(position[first] | position[second] << 6);
    uint32_t low = bits, high = bits << 12;
    // Bits 0 to 7 are the third output byte, bits 8 to 11 the low half of the second: "10" gives
    // bits = 1 and 0x10000, the bytes 0, 0, 1.
    t.firstPair[pair] = (low & 0xF00) | (low & 0xFF) << 16;
    // The second byte's high half stays at bits 12 to 15, clear of the first pair's bits, so an OR
    // joins the two.
    t.secondPair[pair] = high >> 16 | (high & 0xF000);
  }
  return t;
}

constexpr bool HighHalvesFrom2To7() {
  for (int i = 0; i < 64; ++i)
    if ((kArmourAlphabet[i] >> 4) < 2 || (kArmourAlphabet[i] >> 4) > 7) return false;
  return true;
}
static_assert(HighHalvesFrom2To7(), "six classes, one bit each");

// 'W' (0x57) is rejected: high[5] is 8, but low[7] holds only the bits of '7', 'G' and 'w', 2 + 4
// + 32.
constexpr NibbleClasses MakeNibbleClasses() {
  NibbleClasses t{};
  for (int i = 0; i < 64; ++i) {
    uint8_t c = static_cast<uint8_t>(kArmourAlphabet[i]);
    uint8_t bit = static_cast<uint8_t>(1u << ((c >> 4) - 2));
    t.high[c >> 4] = bit;
    t.low[c & 15] = static_cast<uint8_t>(t.low[c & 15] | bit);
  }
  return t;
}

// 0xFF in skips is -1 in byte arithmetic, which the wide decoder adds where the low half exceeds
// 7.
constexpr RowValues kRows = {
    {0, 0, 0, 0, 9, 24, 33, 46, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 63, 0, 0, 57, 0, 0, 0, 61, 62, 58, 59, 0, 60, 0, 0},
};

// 'X' (0x58) gives 8 + 24 - 1 = 31.
constexpr bool RowRuleGivesEveryValue() {
  for (int i = 0; i < 64; ++i) {
    const int c = static_cast<uint8_t>(kArmourAlphabet[i]), lo = c & 15, hi = c >> 4;
    const int v =
        hi == 2 ? kRows.rowTwo[lo] : lo + kRows.base[hi] - (kRows.skips[hi] != 0 && lo > 7);
    if (v != i) return false;
  }
  return true;
}
static_assert(RowRuleGivesEveryValue(), "the row rule must give each character its position");

}  // namespace

// The header's extern declarations give these constants external linkage; constexpr alone would
// keep them local to this file.
constexpr PairTable kPairs = MakePairTable();
constexpr DecodeTable kDecode = MakeDecodeTable();
constexpr NibbleClasses kNibbleClasses = MakeNibbleClasses();
constexpr RowValues kRowValues = kRows;

}  // namespace velm
