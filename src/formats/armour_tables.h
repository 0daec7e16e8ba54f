// The lookup tables of the armour methods, made from the alphabet when the
// library is compiled, and the line geometry they are built for.
#ifndef VELM_FORMATS_ARMOUR_TABLES_H
#define VELM_FORMATS_ARMOUR_TABLES_H

#include <cstdint>

namespace velm {

// The 64 characters of the armour body, each standing for its position.
inline constexpr char kArmourAlphabet[] =
    "0123456789ABCDEFGHIJKLMNPQRSTUVXYZabcdefhijklmpqrstuvwxyz$*+-()!";

// An armour line: 60 characters, 15 groups of 4, 45 data bytes. Groups never
// straddle a line: the length field and every line hold a multiple of 4.
inline constexpr uint32_t kLineLength = 60;
inline constexpr uint32_t kGroupsPerLine = kLineLength / 4;
inline constexpr uint32_t kLineBytes = 3 * kGroupsPerLine;
static_assert(kLineLength % 4 == 0, "a line holds whole groups");
// The length field and the check value: 8 hex digits each.
inline constexpr uint32_t kHexDigits = 8;
static_assert(kHexDigits % 4 == 0, "the length field holds whole groups");

// The bits of a pair of bytes that are not both alphabet characters: a
// group with such a byte shows it in the OR of its two lookups.
inline constexpr uint32_t kNotAlphabet = 0x80000000u;

// Two characters for every 12-bit value, low 6 bits first, so that a 24-bit
// group is written with two lookups.
struct PairTable {
  char chars[4096][2];
};

// The decoder's lookups. `valid` holds, for every byte value, 1 when it is an
// alphabet character. The pair tables are indexed by two bytes, the first in
// the low half of the index. `pairCount` counts the alphabet characters of the
// pair, so that the scans look at two bytes per lookup. The first and second
// pair tables of a group hold the bits the pair stands for, already arranged
// as the group's three bytes lie in memory when read as a little-endian word;
// kNotAlphabet marks a pair with a byte outside the alphabet. A group is then
// decoded with two lookups and an OR. The parts that armour touches stay in
// the cache.
struct DecodeTable {
  uint8_t valid[256];
  uint8_t pairCount[65536];
  uint32_t firstPair[65536];
  uint32_t secondPair[65536];
};

// Every alphabet character has a high half (4 bits) from 2 to 7: a byte is
// one exactly when the bit of its high half's class is among the classes
// whose characters have its low half. 16 entries each, for byte shuffles.
struct NibbleClasses {
  uint8_t low[16];
  uint8_t high[16];
};

// The 6-bit value of an alphabet character from its two halves: its low half
// plus an amount that its high half gives (one less from the 8th character
// of the 5x and 6x rows on, where the alphabet skips a letter), except in row
// 2x, whose few characters have a table of their own.
struct RowValues {
  uint8_t base[16];
  uint8_t skips[16];
  uint8_t rowTwo[16];
};

extern const PairTable kPairs;
extern const DecodeTable kDecode;
extern const NibbleClasses kNibbleClasses;
extern const RowValues kRowValues;

}  // namespace velm

#endif
