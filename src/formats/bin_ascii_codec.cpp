// Text armour: table-driven encoding straight into the final text, and a
// decoder that keeps only alphabet characters between the two markers.
#include "formats/bin_ascii_codec.h"

#include <climits>
#include <cstring>

// On x86 hosts that have them, 32-byte byte shuffles encode and decode whole
// lines and count alphabet characters 32 bytes at a time; they are chosen
// when the call runs, so the library still runs on processors without them.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VELM_ARMOUR_SHUFFLE 1
#endif

namespace velm {

namespace {

constexpr char kStartMarker[] = "#BINASCII1#";
constexpr char kEndMarker[] = "#ENDBINASCII1#";
constexpr uint32_t kStartLength = sizeof kStartMarker - 1;
constexpr uint32_t kEndLength = sizeof kEndMarker - 1;
constexpr uint32_t kLineLength = 60;
constexpr uint32_t kHexDigits = 8;
// Groups never straddle a line: the length field and every line hold a
// multiple of 4 characters.
constexpr uint32_t kGroupsPerLine = kLineLength / 4;
// The work block: the length field, and the characters of one group where
// other bytes stand between them. Groups inside a line are decoded straight
// from the text, so a message of any size needs no copy of its armour.
constexpr uint32_t kWorkCapacity = 64;
// The bits of a pair of bytes that are not both alphabet characters: a
// group with such a byte shows it in the OR of its two lookups.
constexpr uint32_t kNotAlphabet = 0x80000000u;
static_assert(sizeof kArmourAlphabet == 65, "64 characters and the NUL");

// Two characters for every 12-bit value, low 6 bits first, so that a 24-bit
// group is written with two lookups.
struct PairTable {
  char chars[4096][2];
};

constexpr PairTable MakePairTable() {
  PairTable t{};
  for (int v = 0; v < 4096; ++v) {
    t.chars[v][0] = kArmourAlphabet[v & 63];
    t.chars[v][1] = kArmourAlphabet[v >> 6];
  }
  return t;
}

// For every byte value: 1 when it is an alphabet character. For every pair
// of bytes, the first one in the low half of the index: how many of the two
// are alphabet characters, so that the scans look at two bytes per lookup;
// and, as the first and as the second pair of a group, the bits that they
// stand for, already arranged as the group's three bytes appear in memory
// when read as a little-endian word (kNotAlphabet when either byte is no
// alphabet character), so that a group is decoded with two lookups and an
// OR. The parts of these tables that armour touches stay in the cache.
struct DecodeTable {
  uint8_t valid[256];
  uint8_t pairCount[65536];
  uint32_t firstPair[65536];
  uint32_t secondPair[65536];
};

constexpr DecodeTable MakeDecodeTable() {
  DecodeTable t{};
  int8_t position[256] = {};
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
    t.firstPair[pair] = (low & 0xF00) | (low & 0xFF) << 16;
    t.secondPair[pair] = high >> 16 | (high & 0xF000);
  }
  return t;
}

constexpr PairTable kPairs = MakePairTable();
constexpr DecodeTable kDecode = MakeDecodeTable();

inline uint8_t* Put(uint8_t* w, const void* bytes, uint32_t count) {
  std::memcpy(w, bytes, count);
  return w + count;
}

inline uint64_t LoadBigEndian64(const uint8_t* p) {
  return (static_cast<uint64_t>(p[0]) << 56) | (static_cast<uint64_t>(p[1]) << 48) |
         (static_cast<uint64_t>(p[2]) << 40) | (static_cast<uint64_t>(p[3]) << 32) |
         (static_cast<uint64_t>(p[4]) << 24) | (static_cast<uint64_t>(p[5]) << 16) |
         (static_cast<uint64_t>(p[6]) << 8) | static_cast<uint64_t>(p[7]);
}

inline void PutGroup(uint32_t v, uint8_t* w) {
  std::memcpy(w, kPairs.chars[v & 0xFFF], 2);
  std::memcpy(w + 2, kPairs.chars[v >> 12], 2);
}

// Writes `groups` groups of 3 bytes as 4 characters each; returns the XOR of
// the bytes read, spread over the three low bytes of the result. Two groups
// come from one 8-byte read while the data (up to dataEnd) has that much.
inline uint32_t EncodeGroups(const uint8_t* p, uint32_t groups, uint8_t* w,
                             const uint8_t* dataEnd) {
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

#ifdef VELM_ARMOUR_SHUFFLE
// 24 bytes (eight groups, two lanes of 12 bytes read from a and b) as 32
// characters at w; `arrange` puts each group's value p0 << 16 | p1 << 8 | p2
// in a 32-bit lane (a lane it leaves 0 writes "0000"). Returns the values.
__attribute__((target("avx2"))) inline __m256i EncodeEightGroups(const uint8_t* a, const uint8_t* b,
                                                                 __m256i arrange,
                                                                 const __m256i quarter[4],
                                                                 uint8_t* w) {
  __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
  __m256i v = _mm256_shuffle_epi8(bytes, arrange);
  // The four 6-bit digits of each group, lowest first, one per byte.
  const __m256i low6 = _mm256_set1_epi32(0x3F);
  __m256i d = _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(v, low6),
                      _mm256_and_si256(_mm256_slli_epi32(v, 2), _mm256_slli_epi32(low6, 8))),
      _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(v, 4), _mm256_slli_epi32(low6, 16)),
                      _mm256_and_si256(_mm256_slli_epi32(v, 6), _mm256_slli_epi32(low6, 24))));
  // Each digit's character, from the quarter of the alphabet its top two
  // bits name (the shuffle takes the low four).
  __m256i top = _mm256_and_si256(_mm256_srli_epi16(d, 4), _mm256_set1_epi8(3));
  __m256i chars = _mm256_setzero_si256();
  for (int q = 0; q < 4; ++q)
    chars = _mm256_or_si256(
        chars, _mm256_and_si256(_mm256_cmpeq_epi8(top, _mm256_set1_epi8(static_cast<char>(q))),
                                _mm256_shuffle_epi8(quarter[q], d)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), chars);
  return v;
}

// Up to `lines` whole lines of groups (45 bytes, 60 characters), each with
// its end of line (1 to 4 bytes), while the data (up to dataEnd) holds the
// 52 bytes a line reads. Each line is two steps of eight groups; the second
// writes a 16th group of no data past the line's end, which the end of line
// and whatever the text holds next are written over (the text never ends
// right after a line). Returns the lines written; the XOR of their groups'
// values goes into *fold.
__attribute__((target("avx2"))) uint32_t EncodeLinesWide(const uint8_t* p, const uint8_t* dataEnd,
                                                         uint32_t lines, uint8_t* w,
                                                         const char* eol, uint32_t eolLength,
                                                         uint32_t* fold) {
  const __m256i arrange = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2,
                                           1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m256i arrangeLast =
      _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5, 4, 3,
                       -1, 8, 7, 6, -1, -1, -1, -1, -1);
  __m256i quarter[4];
  for (int q = 0; q < 4; ++q)
    quarter[q] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kArmourAlphabet + 16 * q)));
  __m256i values = _mm256_setzero_si256();
  uint32_t done = 0;
  for (; done < lines && dataEnd - p >= 52; ++done) {
    values = _mm256_xor_si256(values, EncodeEightGroups(p, p + 12, arrange, quarter, w));
    values =
        _mm256_xor_si256(values, EncodeEightGroups(p + 24, p + 36, arrangeLast, quarter, w + 32));
    std::memcpy(w + kLineLength, eol, eolLength);
    p += 3 * kGroupsPerLine;
    w += kLineLength + eolLength;
  }
  __m128i half = _mm_xor_si128(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
  half = _mm_xor_si128(half, _mm_srli_si128(half, 8));
  half = _mm_xor_si128(half, _mm_srli_si128(half, 4));
  *fold ^= static_cast<uint32_t>(_mm_cvtsi128_si32(half));
  return done;
}
#endif

// Whether this processor has the 32-byte shuffles the wide paths take.
inline bool HasWideShuffles() {
#ifdef VELM_ARMOUR_SHUFFLE
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

inline uint32_t FoldBytes(uint32_t fold) {
  return (fold ^ (fold >> 8) ^ (fold >> 16)) & 0xFF;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// How many of the two bytes in each 16-bit lane of a word are alphabet
// characters; lanes are symmetric, so the host's byte order does not matter.
inline uint32_t CountInWord(uint64_t word) {
  return kDecode.pairCount[word & 0xFFFF] + kDecode.pairCount[(word >> 16) & 0xFFFF] +
         kDecode.pairCount[(word >> 32) & 0xFFFF] + kDecode.pairCount[word >> 48];
}

uint32_t CountAlphabetByPairs(const uint8_t* from, const uint8_t* to) {
  uint32_t count = 0;
  const uint8_t* r = from;
  for (; to - r >= 8; r += 8) count += CountInWord(Load64(r));
  for (; r < to; ++r) count += kDecode.valid[*r];
  return count;
}

#ifdef VELM_ARMOUR_SHUFFLE
// Every alphabet character has a high half (4 bits) from 2 to 7: a byte is
// one exactly when the bit of its high half's class is among the classes
// whose characters have its low half.
struct NibbleClasses {
  uint8_t low[16];
  uint8_t high[16];
};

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

constexpr bool HighHalvesFrom2To7() {
  for (int i = 0; i < 64; ++i)
    if ((kArmourAlphabet[i] >> 4) < 2 || (kArmourAlphabet[i] >> 4) > 7) return false;
  return true;
}
static_assert(HighHalvesFrom2To7(), "six classes, one bit each");

constexpr NibbleClasses kNibbleClasses = MakeNibbleClasses();

// The count 32 bytes at a time; the rest, under 32 bytes, by pairs.
__attribute__((target("avx2"))) uint32_t CountAlphabetWide(const uint8_t* from, const uint8_t* to) {
  const __m256i low = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibbleClasses.low)));
  const __m256i high = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibbleClasses.high)));
  const __m256i halves = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  uint64_t others = 0;  // bytes that are no alphabet character
  const uint8_t* r = from;
  while (to - r >= 32) {
    // Each byte lane counts up to 255 before the lanes are summed.
    __m256i lanes = zero;
    for (int i = 0; i < 255 && to - r >= 32; ++i, r += 32) {
      __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r));
      __m256i classes = _mm256_and_si256(
          _mm256_shuffle_epi8(low, _mm256_and_si256(b, halves)),
          _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(b, 4), halves)));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(classes, zero));
    }
    __m256i sums = _mm256_sad_epu8(lanes, zero);
    __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    others += static_cast<uint64_t>(_mm_cvtsi128_si32(pair)) +
              static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(pair, 8)));
  }
  return static_cast<uint32_t>(static_cast<uint64_t>(r - from) - others) +
         CountAlphabetByPairs(r, to);
}
#endif

uint32_t CountAlphabet(const uint8_t* from, const uint8_t* to) {
#ifdef VELM_ARMOUR_SHUFFLE
  if (HasWideShuffles()) return CountAlphabetWide(from, to);
#endif
  return CountAlphabetByPairs(from, to);
}

// Copies the next `count` alphabet characters from `from` on (there are at
// least that many before `to`) into work, and returns the position right
// after the last of them. Runs of eight alphabet characters, the common case
// inside a line, move as one word; elsewhere every byte is stored and the
// cursor moves only past alphabet characters, so no store passes the block.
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

// The last `count` alphabet characters before `to` (there are at least that
// many from `from` on), in order.
void CollectLastAlphabet(const uint8_t* from, const uint8_t* to, uint8_t* out, uint32_t count) {
  const uint8_t* r = to;
  while (count > 0 && r > from) {
    --r;
    if (kDecode.valid[*r] != 0) out[--count] = *r;
  }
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

#ifdef VELM_ARMOUR_SHUFFLE
// The 6-bit value of an alphabet character from its two halves: its low half
// plus an amount that its high half gives (one less from the 8th character
// of the 5x and 6x rows on, where the alphabet skips a letter), except in row
// 2x, whose few characters have a table of their own.
constexpr uint8_t kRowBase[16] = {0, 0, 0, 0, 9, 24, 33, 46, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kRowSkips[16] = {0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kRowTwo[16] = {0, 63, 0, 0, 57, 0, 0, 0, 61, 62, 58, 59, 0, 60, 0, 0};

constexpr bool RowRuleGivesEveryValue() {
  for (int i = 0; i < 64; ++i) {
    const int c = static_cast<uint8_t>(kArmourAlphabet[i]), lo = c & 15, hi = c >> 4;
    const int v = hi == 2 ? kRowTwo[lo] : lo + kRowBase[hi] - (kRowSkips[hi] != 0 && lo > 7);
    if (v != i) return false;
  }
  return true;
}
static_assert(RowRuleGivesEveryValue(), "the row rule must give each character its position");

struct WideDecoder {
  __m256i lowClasses, highClasses, halves, base, skips, seven, two, rowTwo;
  __m256i pairWeights, groupWeights, outOrder;
};

__attribute__((target("avx2"))) inline __m256i Broadcast16(const uint8_t* table) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

// Eight groups (32 characters at c) as 24 bytes, stored as 16 at o and 16 at
// o + 12 (the 4 bytes past each 12 are written over later). Characters
// outside the alphabet among the bytes `keep` marks show in *bad; returns
// the groups' values, 3 bytes each, in the 32-bit lanes `keep` marks.
__attribute__((target("avx2"))) inline __m256i DecodeEightGroups(const WideDecoder& t,
                                                                 const uint8_t* c, __m256i keep,
                                                                 uint8_t* o, __m256i* bad) {
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
  const __m256i lo = _mm256_and_si256(b, t.halves);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(b, 4), t.halves);
  const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(t.lowClasses, lo),
                                           _mm256_shuffle_epi8(t.highClasses, hi));
  *bad = _mm256_or_si256(
      *bad, _mm256_and_si256(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256()), keep));
  __m256i d = _mm256_add_epi8(
      _mm256_add_epi8(lo, _mm256_shuffle_epi8(t.base, hi)),
      _mm256_and_si256(_mm256_shuffle_epi8(t.skips, hi), _mm256_cmpgt_epi8(lo, t.seven)));
  d = _mm256_blendv_epi8(d, _mm256_shuffle_epi8(t.rowTwo, lo), _mm256_cmpeq_epi8(hi, t.two));
  // d0 + 64 d1 and d2 + 64 d3, then the 24-bit value of each group.
  const __m256i v = _mm256_madd_epi16(_mm256_maddubs_epi16(d, t.pairWeights), t.groupWeights);
  const __m256i bytes = _mm256_shuffle_epi8(v, t.outOrder);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(bytes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm256_extracti128_si256(bytes, 1));
  return _mm256_and_si256(v, keep);
}

// Up to `lines` whole lines of 15 groups from *reader on, each line 60
// alphabet characters in a row, while the text (up to `to`) holds the 64
// bytes a line reads; stops before a line with any other byte, which the
// word method then takes. Groups remain after every line taken (the caller
// leaves at least three), so an alphabet character lies past each line's
// end, and o has room for the 7 bytes written past a line's 45. Moves
// *reader past the lines and their ends; returns the lines decoded, the XOR
// of their groups' values going into *fold.
__attribute__((target("avx2"))) uint32_t DecodeLinesWide(const uint8_t** reader, const uint8_t* to,
                                                         uint32_t lines, uint8_t* o,
                                                         uint32_t* fold) {
  WideDecoder t;
  t.lowClasses = Broadcast16(kNibbleClasses.low);
  t.highClasses = Broadcast16(kNibbleClasses.high);
  t.halves = _mm256_set1_epi8(0x0F);
  t.base = Broadcast16(kRowBase);
  t.skips = Broadcast16(kRowSkips);
  t.seven = _mm256_set1_epi8(7);
  t.two = _mm256_set1_epi8(2);
  t.rowTwo = Broadcast16(kRowTwo);
  t.pairWeights = _mm256_set1_epi16(0x4001);
  t.groupWeights = _mm256_set1_epi32(0x10000001);
  t.outOrder = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i all = _mm256_set1_epi8(-1);
  // The second half of a line: its last 4 bytes are the line's end.
  const __m256i firstSeven = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, -1, 0);
  const uint8_t* r = *reader;
  __m256i values = _mm256_setzero_si256();
  uint32_t done = 0;
  for (; done < lines && to - r >= 64; ++done) {
    __m256i bad = _mm256_setzero_si256();
    const __m256i first = DecodeEightGroups(t, r, all, o, &bad);
    const __m256i second = DecodeEightGroups(t, r + 32, firstSeven, o + 24, &bad);
    if (!_mm256_testz_si256(bad, bad)) break;
    values = _mm256_xor_si256(values, _mm256_xor_si256(first, second));
    r += 4 * kGroupsPerLine;
    o += 3 * kGroupsPerLine;
    while (kDecode.valid[*r] == 0) ++r;
  }
  __m128i half = _mm_xor_si128(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
  half = _mm_xor_si128(half, _mm_srli_si128(half, 8));
  half = _mm_xor_si128(half, _mm_srli_si128(half, 4));
  *fold ^= static_cast<uint32_t>(_mm_cvtsi128_si32(half));
  *reader = r;
  return done;
}
#endif

// Decodes the next `groups` groups of alphabet characters from *reader on
// (there are that many before `to`) into o, which has room for one byte
// after them, and moves *reader past them. Bytes outside the alphabet before
// a group are passed over. A line's worth of groups is decoded from the text
// itself on the guess that no other byte stands among them (inside a line of
// the armour there is none); when the lookups show one, the groups before it
// are decoded one by one and the group it stands in is collected into
// `work` first. Returns the XOR of the groups' words: the XOR of the bytes
// they gave is the XOR of its three low bytes.
uint32_t DecodeText(const uint8_t** reader, const uint8_t* to, uint32_t groups, uint8_t* o,
                    uint8_t* work, bool littleEndian, bool wide) {
  const uint8_t* r = *reader;
  uint32_t fold = 0;
  uint32_t g = 0;
  while (g < groups) {
    // An alphabet character lies ahead while groups remain.
    while (kDecode.valid[*r] == 0) ++r;
#ifdef VELM_ARMOUR_SHUFFLE
    // Whole lines, leaving the last groups (and the room they give) to the
    // word method.
    if (wide && groups - g >= kGroupsPerLine + 3) {
      const uint32_t lines = DecodeLinesWide(&r, to, (groups - g - 3) / kGroupsPerLine, o, &fold);
      o += 3 * kGroupsPerLine * lines;
      g += kGroupsPerLine * lines;
      if (lines > 0) continue;
    }
#else
    (void)wide;
#endif
    // The word reads take the host's byte order for the text's.
    if (littleEndian) {
      uint32_t k = groups - g < kGroupsPerLine ? groups - g : kGroupsPerLine;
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
          fold ^= f;
          r += 4 * k;
          o += 3 * k;
          g += k;
          continue;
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
        fold ^= a;
        r += 4;
        o += 3;
        ++g;
      }
      if (g == groups) break;
      // Before a group: passed over above. Within one: collected below.
      if (kDecode.valid[*r] == 0) continue;
    }
    r = CollectAlphabet(r, to, work, 4);
    uint32_t seen = 0;  // collected characters are all in the alphabet
    uint32_t a = GroupValue(work[0] | work[1] << 8, work[2] | work[3] << 8, &seen);
    PutGroupBytes(o, a, littleEndian);
    fold ^= a;
    o += 3;
    ++g;
  }
  *reader = r;
  return fold;
}

}  // namespace

uint64_t ArmouredLength(uint64_t n, uint32_t eolLength) {
  uint64_t body = 4 * ((n + 2) / 3) + 2 * kHexDigits;
  uint64_t breaks = (body - 1) / kLineLength;
  return kStartLength + eolLength + body + breaks * eolLength + eolLength + kEndLength + eolLength;
}

Status BinAsciiCodec::Init(Environment* env) {
  env_ = env;
  return VELM_OK;
}

Status BinAsciiCodec::Encode(const uint8_t* data, uint32_t n, uint8_t** outText,
                             int32_t* outLength) {
  uint64_t total = ArmouredLength(n, static_cast<uint32_t>(std::strlen(env_->GetEol())));
  // Every length of the system is a signed 32-bit count.
  if (total > static_cast<uint64_t>(INT32_MAX)) return VELM_ERR_MEMORY;
  // The text is written whole by EncodeInto, to its last byte.
  uint8_t* text = env_->NewPtrUnfilled(static_cast<uint32_t>(total));
  if (text == nullptr) return VELM_ERR_MEMORY;
  EncodeInto(data, n, text);
  *outText = text;
  *outLength = static_cast<int32_t>(total);
  return VELM_OK;
}

void BinAsciiCodec::EncodeInto(const uint8_t* data, uint32_t n, uint8_t* text) {
  EncodeWith(data, n, text, true);
}

void BinAsciiCodec::EncodeIntoPortable(const uint8_t* data, uint32_t n, uint8_t* text) {
  EncodeWith(data, n, text, false);
}

void BinAsciiCodec::EncodeWith(const uint8_t* data, uint32_t n, uint8_t* text, bool wideLines) {
  const char* eol = env_->GetEol();
  uint32_t eolLength = static_cast<uint32_t>(std::strlen(eol));
  // A line's second step writes 4 characters past it, which its end of line
  // and the next line's first step write over.
  const bool wide = wideLines && eolLength >= 1 && eolLength <= 4 && HasWideShuffles();
  uint8_t* w = Put(text, kStartMarker, kStartLength);
  w = Put(w, eol, eolLength);
  char* cursor = reinterpret_cast<char*>(w);
  env_->LongToHex(n, &cursor);
  w += kHexDigits;
  uint32_t column = kHexDigits;

  // The body goes straight into its lines: whole groups up to the end of each
  // line, then the end of line, while groups remain.
  const uint8_t* p = data;
  const uint8_t* const dataEnd = data + n;
  uint32_t left = n / 3;
  uint32_t room = (kLineLength - column) / 4;
  uint32_t fold = 0;
  for (;;) {
#ifdef VELM_ARMOUR_SHUFFLE
    // Whole lines with their ends of line; the text goes on at a line's start.
    if (wide && column == 0 && left >= kGroupsPerLine) {
      const uint32_t lines =
          EncodeLinesWide(p, dataEnd, left / kGroupsPerLine, w, eol, eolLength, &fold);
      p += 3 * kGroupsPerLine * lines;
      w += (kLineLength + eolLength) * lines;
      left -= kGroupsPerLine * lines;
      if (left == 0) break;
    }
#else
    (void)wide;
#endif
    uint32_t k = left < room ? left : room;
    fold ^= EncodeGroups(p, k, w, dataEnd);
    p += 3 * k;
    w += 4 * k;
    left -= k;
    column += 4 * k;
    if (left == 0) break;
    w = Put(w, eol, eolLength);
    column = 0;
    room = kGroupsPerLine;
  }
  uint32_t rest = n % 3;
  if (rest != 0) {
    uint8_t last[3] = {p[0], rest == 2 ? p[1] : uint8_t{0}, 0};
    if (column == kLineLength) {
      w = Put(w, eol, eolLength);
      column = 0;
    }
    fold ^= EncodeGroups(last, 1, w, last + 3);
    w += 4;
    column += 4;
  }
  char check[kHexDigits];
  cursor = check;
  env_->LongToHex(0xFFFFFFFFu ^ FoldBytes(fold), &cursor);
  for (uint32_t i = 0; i < kHexDigits; ++i) {
    if (column == kLineLength) {
      w = Put(w, eol, eolLength);
      column = 0;
    }
    *w++ = static_cast<uint8_t>(check[i]);
    ++column;
  }
  w = Put(w, eol, eolLength);
  w = Put(w, kEndMarker, kEndLength);
  Put(w, eol, eolLength);
}

Status BinAsciiCodec::Decode(const uint8_t* text, uint32_t length, uint8_t** outData,
                             int32_t* outLength) {
  return DecodeWith(text, length, outData, outLength, HasWideShuffles());
}

Status BinAsciiCodec::DecodePortable(const uint8_t* text, uint32_t length, uint8_t** outData,
                                     int32_t* outLength) {
  return DecodeWith(text, length, outData, outLength, false);
}

Status BinAsciiCodec::DecodeWith(const uint8_t* text, uint32_t length, uint8_t** outData,
                                 int32_t* outLength, bool wide) {
  *outData = nullptr;
  // The text search and every length of the system count in signed 32 bits.
  if (length > static_cast<uint32_t>(INT32_MAX)) return VELM_ERR_MEMORY;
  int32_t start = env_->FindString(text, static_cast<int32_t>(length), kStartMarker);
  int32_t end = env_->FindString(text, static_cast<int32_t>(length), kEndMarker);
  if (start < 0 || end < 0 || end <= start) return VELM_ERR_FORMAT;

  // An end marker that begins inside the start marker leaves nothing between.
  const uint8_t* from = text + start + kStartLength;
  const uint8_t* to = text + end;
  if (from > to) from = to;

  uint32_t count = CountAlphabet(from, to);
  const uint32_t workSize = count < kWorkCapacity ? count : kWorkCapacity;
  uint8_t* work = env_->NewPtr(workSize);
  if (work == nullptr) return VELM_ERR_MEMORY;
  if (count < 2 * kHexDigits) {
    env_->DisposePtr(&work, workSize);
    return VELM_ERR_FORMAT;
  }
  const uint8_t* reader = CollectAlphabet(from, to, work, kHexDigits);
  const char* cursor = reinterpret_cast<const char*>(work);
  uint32_t declared = env_->HexToLong(&cursor);
  *outLength = static_cast<int32_t>(declared);
  uint32_t characters = count - 2 * kHexDigits;
  if (declared > characters) {
    env_->DisposePtr(&work, workSize);
    return VELM_ERR_FORMAT;
  }
  // Room for a last group of 3 written whole.
  uint8_t* out = env_->NewPtrUnfilled(declared + 3);
  if (out == nullptr) {
    env_->DisposePtr(&work, workSize);
    return VELM_ERR_MEMORY;
  }
  *outData = out;

  // Only the groups that give the first L bytes are decoded, and only those
  // bytes count in the check value.
  uint32_t groups = characters / 4;
  uint32_t wanted = (declared + 2) / 3;
  if (groups > wanted) groups = wanted;
  const bool littleEndian = env_->IsLittleEndian() == 1;
  uint32_t check = FoldBytes(DecodeText(&reader, to, groups, out, work, littleEndian, wide));
  const uint32_t given = 3 * groups;
  for (uint32_t i = declared; i < given; ++i) check ^= out[i];
  // Bytes that no group gave keep the spaces of a fresh block, and count in
  // the check as such.
  std::memset(out + given, 0x20, declared + 3 - given);
  if (declared > given && (declared - given) % 2 == 1) check ^= 0x20;

  // The check value: the last 8 characters collected.
  uint8_t stored[kHexDigits];
  CollectLastAlphabet(from, to, stored, kHexDigits);
  cursor = reinterpret_cast<const char*>(stored);
  uint32_t value = env_->HexToLong(&cursor);
  env_->DisposePtr(&work, workSize);
  return value == (0xFFFFFFFFu ^ check) ? VELM_OK : VELM_ERR_CHECK;
}

Status BinAsciiCodec::Dispose() {
  return VELM_OK;
}

uint32_t CountArmourCharacters(const uint8_t* from, const uint8_t* to) {
  return CountAlphabet(from, to);
}

uint32_t CountArmourCharactersPortable(const uint8_t* from, const uint8_t* to) {
  return CountAlphabetByPairs(from, to);
}

}  // namespace velm
