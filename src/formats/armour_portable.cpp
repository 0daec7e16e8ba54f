// The portable armour method: groups written with two table lookups each and
// read as words, on any processor; the other method leaves it the odd lines.
#include <cstring>

#include "formats/armour_method.h"
#include "formats/armour_tables.h"

namespace velm {

namespace {

inline uint64_t LoadBigEndian64(const uint8_t* p) {
  return (static_cast<uint64_t>(p[0]) << 56) | (static_cast<uint64_t>(p[1]) << 48) |
         (static_cast<uint64_t>(p[2]) << 40) | (static_cast<uint64_t>(p[3]) << 32) |
         (static_cast<uint64_t>(p[4]) << 24) | (static_cast<uint64_t>(p[5]) << 16) |
         (static_cast<uint64_t>(p[6]) << 8) | static_cast<uint64_t>(p[7]);
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

inline void PutGroup(uint32_t v, uint8_t* w) {
  std::memcpy(w, kPairs.chars[v & 0xFFF], 2);
  std::memcpy(w + 2, kPairs.chars[v >> 12], 2);
}

// How many of the two bytes in each 16-bit lane of a word are alphabet
// characters; lanes are symmetric, so the host's byte order does not matter.
inline uint32_t CountInWord(uint64_t word) {
  return kDecode.pairCount[word & 0xFFFF] + kDecode.pairCount[(word >> 16) & 0xFFFF] +
         kDecode.pairCount[(word >> 32) & 0xFFFF] + kDecode.pairCount[word >> 48];
}

// The bytes of a group of four characters, given as two pairs in the index
// order of the pair tables, as a little-endian word: the first output byte
// lowest. kNotAlphabet shows in *seen when one of them is no alphabet
// character (the word is of no use then).
inline uint32_t GroupValue(uint32_t firstPair, uint32_t secondPair, uint32_t* seen) {
  uint32_t word = kDecode.firstPair[firstPair] | kDecode.secondPair[secondPair];
  *seen |= word;
  return word;
}

// The three bytes of a group, most significant first. On a little-endian
// host they go out as one word; its fourth byte lies in the room after the
// groups or is overwritten by the next group.
inline void PutGroupBytes(uint8_t* o, uint32_t word, bool littleEndian) {
  if (littleEndian) {
    std::memcpy(o, &word, 4);
  } else {
    o[0] = static_cast<uint8_t>(word);
    o[1] = static_cast<uint8_t>(word >> 8);
    o[2] = static_cast<uint8_t>(word >> 16);
  }
}

// A group read as a little-endian word.
inline uint32_t WordGroup(uint32_t chars, uint32_t* seen) {
  return GroupValue(chars & 0xFFFF, chars >> 16, seen);
}

}  // namespace

// Two groups come from one 8-byte read while the data has that much.
uint32_t EncodeGroups(const uint8_t* p, uint32_t groups, uint8_t* w, const uint8_t* dataEnd) {
  uint64_t wide = 0;
  uint32_t g = 0;
  for (; g + 2 <= groups && dataEnd - p >= 8; g += 2) {
    uint64_t x = LoadBigEndian64(p);
    wide ^= x;
    PutGroup(static_cast<uint32_t>(x >> 40), w);
    PutGroup(static_cast<uint32_t>(x >> 16) & 0xFFFFFF, w + 4);
    p += 6;
    w += 8;
  }
  // Only the two 24-bit lanes of each read belong to its groups.
  uint32_t fold = static_cast<uint32_t>((wide >> 40) ^ (wide >> 16)) & 0xFFFFFF;
  for (; g < groups; ++g) {
    uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    fold ^= v;
    PutGroup(v, w);
    p += 3;
    w += 4;
  }
  return fold;
}

uint32_t CountAlphabetByPairs(const uint8_t* from, const uint8_t* to) {
  uint32_t count = 0;
  const uint8_t* r = from;
  for (; to - r >= 8; r += 8) count += CountInWord(Load64(r));
  for (; r < to; ++r) count += kDecode.valid[*r];
  return count;
}

// Runs of eight alphabet characters, the common case inside a line, move as
// one word; elsewhere every byte is stored and the cursor moves only past
// alphabet characters, so no store passes the block.
const uint8_t* CollectAlphabet(const uint8_t* from, const uint8_t* to, uint8_t* work,
                               uint32_t count) {
  uint8_t* w = work;
  uint8_t* const workEnd = work + count;
  const uint8_t* r = from;
  for (; to - r >= 8 && workEnd - w >= 8; r += 8) {
    uint64_t word = Load64(r);
    if (CountInWord(word) == 8) {
      std::memcpy(w, &word, 8);
      w += 8;
      continue;
    }
    for (int k = 0; k < 8; ++k) {
      uint8_t b = r[k];
      *w = b;
      w += kDecode.valid[b];
    }
  }
  // The last characters one by one, stopping right after the last of them.
  for (; w < workEnd; ++r) {
    uint8_t b = *r;
    *w = b;
    w += kDecode.valid[b];
  }
  return r;
}

void CollectLastAlphabet(const uint8_t* from, const uint8_t* to, uint8_t* out, uint32_t count) {
  const uint8_t* r = to;
  while (count > 0 && r > from) {
    --r;
    if (kDecode.valid[*r] != 0) out[--count] = *r;
  }
}

// A line's worth of groups is decoded from the text itself on the guess that
// no other byte stands among them (inside a line of the armour there is
// none); when the lookups show one, the groups before it are decoded one by
// one and the group it stands in is collected into `work` first. The word
// reads take the host's byte order for the text's.
uint32_t DecodeGroups(const uint8_t** reader, const uint8_t* to, uint32_t groups, uint8_t* o,
                      uint8_t* work, bool littleEndian, uint32_t* fold) {
  const uint8_t* r = *reader;
  uint32_t g = 0;
  if (littleEndian) {
    const uint32_t k = groups < kGroupsPerLine ? groups : kGroupsPerLine;
    if (static_cast<uint64_t>(to - r) >= 4u * k) {
      uint32_t seen = 0, f = 0;
      for (uint32_t i = 0; i < k; ++i) {
        uint32_t chars;
        std::memcpy(&chars, r + 4 * i, 4);
        uint32_t a = WordGroup(chars, &seen);
        f ^= a;
        PutGroupBytes(o + 3 * i, a, true);
      }
      if ((seen & kNotAlphabet) == 0) {
        *fold ^= f;
        *reader = r + 4 * k;
        return k;
      }
    }
    // Another byte stands within those groups: the whole groups before it.
    while (g < groups && to - r >= 4) {
      uint32_t chars;
      std::memcpy(&chars, r, 4);
      uint32_t seen = 0;
      uint32_t a = WordGroup(chars, &seen);
      if ((seen & kNotAlphabet) != 0) break;
      PutGroupBytes(o, a, true);
      *fold ^= a;
      r += 4;
      o += 3;
      ++g;
    }
    // Before a group the byte is the caller's to pass over; within one, the
    // group is collected below.
    if (g == groups || kDecode.valid[*r] == 0) {
      *reader = r;
      return g;
    }
  }
  r = CollectAlphabet(r, to, work, 4);
  uint32_t seen = 0;  // collected characters are all in the alphabet
  uint32_t a = GroupValue(work[0] | work[1] << 8, work[2] | work[3] << 8, &seen);
  PutGroupBytes(o, a, littleEndian);
  *fold ^= a;
  *reader = r;
  return g + 1;
}

const ArmourMethod kPortableArmour = {nullptr, nullptr, CountAlphabetByPairs};

}  // namespace velm
