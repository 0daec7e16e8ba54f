// The wide armour method: 32-byte byte shuffles encode and decode whole lines
// and count alphabet characters; built with its own flags, run only when chosen.
#include "formats/armour_method.h"

#if defined(__AVX2__)

#include <immintrin.h>

#include <cstring>

#include "formats/armour_tables.h"

namespace velm {

namespace {

// A line is two steps of eight groups, 12 data bytes in each 16-byte half of
// a register; the second step's last group stands past the line's end.
constexpr uint32_t kStepGroups = 8;
static_assert(kGroupsPerLine == 2 * kStepGroups - 1, "a line is two steps, the last one short");
// The data bytes a line's last load reaches, and the characters its two
// steps read (the line's and 4 past it).
constexpr uint32_t kLineReachBytes = 3 * 12 + 16;
static_assert(kLineReachBytes == kLineBytes + 7, "the last load reaches 7 bytes past the line");
constexpr uint32_t kLineReachChars = 2 * 4 * kStepGroups;
// Decoding stores 7 bytes past a line's 45: the lines leave this many groups
// to the word method, whose bytes give the room.
constexpr uint32_t kSpareGroups = 3;
static_assert(3 * kSpareGroups >= kLineReachBytes - kLineBytes, "room for the store past a line");

inline __m256i Broadcast16(const uint8_t* table) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

// The XOR of the eight 32-bit lanes.
inline uint32_t FoldLanes(__m256i values) {
  __m128i half = _mm_xor_si128(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
  half = _mm_xor_si128(half, _mm_srli_si128(half, 8));
  half = _mm_xor_si128(half, _mm_srli_si128(half, 4));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(half));
}

// 24 bytes (eight groups, two lanes of 12 bytes read from a and b) as 32
// characters at w; `arrange` puts each group's value p0 << 16 | p1 << 8 | p2
// in a 32-bit lane (a lane it leaves 0 writes "0000"). Returns the values.
inline __m256i EncodeEightGroups(const uint8_t* a, const uint8_t* b, __m256i arrange,
                                 const __m256i quarter[4], uint8_t* w) {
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

// The second step writes a 16th group of no data past the line's end, which
// the end of line (1 to 4 bytes) and whatever the text holds next are
// written over (the text never ends right after a line). Lines are taken
// while the data holds the bytes a line's loads reach.
uint32_t EncodeLinesWide(const uint8_t* p, const uint8_t* dataEnd, uint32_t groups, uint8_t* w,
                         const char* eol, uint32_t eolLength, uint32_t* fold) {
  if (eolLength < 1 || eolLength > 4) return 0;
  const uint32_t lines = groups / kGroupsPerLine;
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
  for (; done < lines && static_cast<uint64_t>(dataEnd - p) >= kLineReachBytes; ++done) {
    values = _mm256_xor_si256(values, EncodeEightGroups(p, p + 12, arrange, quarter, w));
    values =
        _mm256_xor_si256(values, EncodeEightGroups(p + 24, p + 36, arrangeLast, quarter, w + 32));
    std::memcpy(w + kLineLength, eol, eolLength);
    p += kLineBytes;
    w += kLineLength + eolLength;
  }
  *fold ^= FoldLanes(values);
  return done;
}

// The count 32 bytes at a time; the rest, under 32 bytes, by pairs.
uint32_t CountAlphabetWide(const uint8_t* from, const uint8_t* to) {
  const __m256i low = Broadcast16(kNibbleClasses.low);
  const __m256i high = Broadcast16(kNibbleClasses.high);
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

struct WideDecoder {
  __m256i lowClasses, highClasses, halves, base, skips, seven, two, rowTwo;
  __m256i pairWeights, groupWeights, outOrder;
};

// Eight groups (32 characters at c) as 24 bytes, stored as 16 at o and 16 at
// o + 12 (the 4 bytes past each 12 are written over later). Characters
// outside the alphabet among the bytes `keep` marks show in *bad; returns
// the groups' values, 3 bytes each, in the 32-bit lanes `keep` marks.
inline __m256i DecodeEightGroups(const WideDecoder& t, const uint8_t* c, __m256i keep, uint8_t* o,
                                 __m256i* bad) {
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

// Each line taken is 60 alphabet characters in a row, read while the text
// holds the characters a line's steps reach; the lines stop before one with
// any other byte, which the word method then takes. The spare groups after
// the last line taken put an alphabet character past each line's end.
uint32_t DecodeLinesWide(const uint8_t** reader, const uint8_t* to, uint32_t groups, uint8_t* o,
                         uint32_t* fold) {
  if (groups < kGroupsPerLine + kSpareGroups) return 0;
  const uint32_t lines = (groups - kSpareGroups) / kGroupsPerLine;
  WideDecoder t;
  t.lowClasses = Broadcast16(kNibbleClasses.low);
  t.highClasses = Broadcast16(kNibbleClasses.high);
  t.halves = _mm256_set1_epi8(0x0F);
  t.base = Broadcast16(kRowValues.base);
  t.skips = Broadcast16(kRowValues.skips);
  t.seven = _mm256_set1_epi8(7);
  t.two = _mm256_set1_epi8(2);
  t.rowTwo = Broadcast16(kRowValues.rowTwo);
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
  for (; done < lines && static_cast<uint64_t>(to - r) >= kLineReachChars; ++done) {
    __m256i bad = _mm256_setzero_si256();
    const __m256i first = DecodeEightGroups(t, r, all, o, &bad);
    const __m256i second =
        DecodeEightGroups(t, r + 4 * kStepGroups, firstSeven, o + 3 * kStepGroups, &bad);
    if (!_mm256_testz_si256(bad, bad)) break;
    values = _mm256_xor_si256(values, _mm256_xor_si256(first, second));
    r += kLineLength;
    o += kLineBytes;
    while (kDecode.valid[*r] == 0) ++r;
  }
  *fold ^= FoldLanes(values);
  *reader = r;
  return done;
}

}  // namespace

const ArmourMethod kWideArmour = {EncodeLinesWide, DecodeLinesWide, CountAlphabetWide};

}  // namespace velm

#else

namespace velm {

const ArmourMethod kWideArmour = {nullptr, nullptr, nullptr};

}  // namespace velm

#endif
