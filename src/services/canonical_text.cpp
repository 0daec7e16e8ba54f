// Local text (Windows-1252, CR LF) to the canonical form (Mac letters, CR line
// ends) and back: two byte tables, a first pass in place and a copy into the
// new block, both a word at a time.
#include <array>
#include <cstring>

#include "services/byte_vectors.h"
#include "services/environment.h"

namespace velm {

namespace {

constexpr uint8_t kLF = 10;
constexpr uint8_t kCR = 13;

struct ByteMap {
  std::array<uint8_t, 256> to;
};

constexpr ByteMap Identity() {
  ByteMap m{};
  for (int i = 0; i < 256; ++i) m.to[i] = static_cast<uint8_t>(i);
  return m;
}

constexpr ByteMap LocalToCanonical() {
  ByteMap m = Identity();
  const uint8_t pairs[][2] = {{0x8C, 0xCE}, {0x92, 0x27}, {0x9C, 0xCF}, {0xB0, 0xA1},
                              {0xE0, 0x88}, {0xE2, 0x89}, {0xE7, 0x8D}, {0xE8, 0x8F},
                              {0xE9, 0x8E}, {0xEA, 0x90}, {0xEB, 0x91}, {0xEE, 0x94},
                              {0xEF, 0x95}, {0xF4, 0x99}, {0xF9, 0x9D}, {0xFB, 0x9F}};
  for (const auto& p : pairs) m.to[p[0]] = p[1];
  return m;
}

constexpr ByteMap CanonicalToLocal() {
  ByteMap m = Identity();
  const uint8_t pairs[][2] = {{0x88, 0xE0}, {0x89, 0xE2}, {0x8D, 0xE7}, {0x8E, 0xE9}, {0x8F, 0xE8},
                              {0x90, 0xEA}, {0x91, 0xEB}, {0x94, 0xEE}, {0x95, 0xEF}, {0x99, 0xF4},
                              {0x9D, 0xF9}, {0x9F, 0xFB}, {0xA1, 0xB0}, {0xCE, 0x8C}, {0xCF, 0x9C}};
  for (const auto& p : pairs) m.to[p[0]] = p[1];
  return m;
}

constexpr ByteMap kToCanonical = LocalToCanonical();
constexpr ByteMap kFromCanonical = CanonicalToLocal();

// Both tables change only bytes of 128 and above: an 8-byte word without
// such a byte passes unchanged, which lets the first pass take ordinary text
// eight bytes at a time.
constexpr bool ChangesOnlyHighBytes(const ByteMap& m) {
  for (int i = 0; i < 128; ++i)
    if (m.to[i] != i) return false;
  return true;
}
static_assert(ChangesOnlyHighBytes(kToCanonical) && ChangesOnlyHighBytes(kFromCanonical),
              "the word-wide passes skip words of bytes below 128");

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kLowBits = 0x7F7F7F7F7F7F7F7Full;

// Eight bytes as a little-endian word and back, whatever the host's order:
// byte k of memory is bits 8k to 8k + 7, so the lowest mark is the first.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline uint64_t Load(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

inline void Store(uint8_t* p, uint64_t word) {
  std::memcpy(p, &word, 8);
}
#else
inline uint64_t Load(const uint8_t* p) {
  uint64_t word = 0;
  for (int k = 7; k >= 0; --k) word = word << 8 | p[k];
  return word;
}

inline void Store(uint8_t* p, uint64_t word) {
  for (int k = 0; k < 8; ++k) p[k] = static_cast<uint8_t>(word >> (8 * k));
}
#endif

// The place (0 to 7) of the lowest marked byte of a word with a mark.
inline uint32_t FirstMark(uint64_t marks) {
#if defined(__GNUC__)
  return static_cast<uint32_t>(__builtin_ctzll(marks)) >> 3;
#else
  uint32_t k = 0;
  while ((marks & 0x80) == 0) {
    marks >>= 8;
    ++k;
  }
  return k;
#endif
}

// The place (0 to 7) of the highest marked byte of a word with a mark.
inline uint32_t LastMark(uint64_t marks) {
#if defined(__GNUC__)
  return static_cast<uint32_t>(63 - __builtin_clzll(marks)) >> 3;
#else
  uint32_t k = 7;
  while ((marks >> (8 * k)) == 0) --k;
  return k;
#endif
}

// The high bit of exactly those bytes of `word` that equal `byte`.
inline uint64_t BytesEqual(uint64_t word, uint8_t byte) {
  uint64_t x = word ^ (kOnes * byte);
  return ~(((x & kLowBits) + kLowBits) | x) & kHighBits;
}

inline uint32_t CountMarks(uint64_t marks) {
  return static_cast<uint32_t>(((marks >> 7) * kOnes) >> 56);
}

// The first pass towards the local text, in place: every byte through the table,
// and the count of `mark` bytes.
uint32_t MapAndCount(uint8_t* text, uint32_t n, const ByteMap& map, uint8_t mark) {
  uint32_t count = 0;
  uint32_t i = 0;
  for (; n - i >= 8; i += 8) {
    uint64_t word = Load(text + i);
    count += CountMarks(BytesEqual(word, mark));
    // Only bytes of 128 and above can change; in text they are few.
    for (uint64_t high = word & kHighBits; high != 0; high &= high - 1) {
      uint8_t* b = text + i + FirstMark(high);
      *b = map.to[*b];
    }
  }
  for (; i < n; ++i) {
    count += text[i] == mark;
    text[i] = map.to[text[i]];
  }
  return count;
}

// Canonical text in one pass, in place: every byte through the table and
// every LF left out; returns the length kept. The write position never
// passes the read position, so a word is always loaded before anything is
// stored over it, and a word without LF is stored whole.
uint32_t MapWithoutLineFeeds(uint8_t* text, uint32_t n, const ByteMap& map) {
  uint32_t r = 0;
  uint32_t w = 0;
  for (; n - r >= 8; r += 8) {
    uint64_t word = Load(text + r);
    // Only bytes of 128 and above can change; in text they are few.
    for (uint64_t high = word & kHighBits; high != 0; high &= high - 1) {
      const uint32_t shift = 8 * FirstMark(high);
      const uint64_t mapped = map.to[(word >> shift) & 0xFF];
      word = (word & ~(uint64_t{0xFF} << shift)) | mapped << shift;
    }
    // Each LF is taken out of the word from the highest down, so that the
    // places of those below it stay as they are; the bytes freed at the top
    // are stored over by the next word.
    uint32_t taken = 0;
    for (uint64_t marks = BytesEqual(word, kLF); marks != 0; ++taken) {
      const uint64_t below = (uint64_t{1} << (8 * LastMark(marks))) - 1;
      word = (word & below) | ((word >> 8) & ~below);
      marks &= below;
    }
    Store(text + w, word);
    w += 8 - taken;
  }
  for (; r < n; ++r) {
    const uint8_t b = map.to[text[r]];
    if (b != kLF) text[w++] = b;
  }
  return w;
}

// Copies n bytes with the end-of-line text in place of every CR. For the
// text CR LF a word at a time: the word is stored whole, and for each CR an
// LF is stored after it and the bytes after the CR one place further on;
// what passes the word's own bytes is stored over by the next word.
void CopyWithLineEnds(const uint8_t* r, uint32_t n, uint32_t returns, uint8_t* w, const char* eol,
                      uint32_t eolLength) {
  const uint8_t* const end = r + n;
  if (eolLength == 2 && eol[0] == kCR && eol[1] == kLF) {
    const uint8_t* const wEnd = w + n + returns;
    while (end - r >= 16 && wEnd - w >= 24) {
      uint64_t word = Load(r);
      Store(w, word);
      uint32_t added = 0;
      for (uint64_t marks = BytesEqual(word, kCR); marks != 0; marks &= marks - 1) {
        uint32_t k = FirstMark(marks);
        w[k + added + 1] = kLF;
        Store(w + k + added + 2, Load(r + k + 1));
        ++added;
      }
      r += 8;
      w += 8 + added;
    }
  }
  for (; r < end; ++r) {
    if (*r != kCR) {
      *w++ = *r;
    } else {
      std::memcpy(w, eol, eolLength);
      w += eolLength;
    }
  }
}

}  // namespace

uint32_t Environment::CanonicalLengthOf(const uint8_t* text, uint32_t n) {
  uint32_t feeds = 0;
  uint32_t r = 0;
  if (kBytesInVectors) {
    // Each byte of the sum counts the LFs of its lane, 255 vectors at most.
    Bytes16 lf;
    Splat(kLF, &lf);
    while (n - r >= 16) {
      Bytes16 sum{};
      const uint32_t vectors = (n - r) / 16 < 255 ? (n - r) / 16 : 255;
      for (const uint32_t stop = r + 16 * vectors; r < stop; r += 16) {
        Bytes16 v;
        LoadBytes(text + r, &v);
        sum -= reinterpret_cast<Bytes16>(v == lf);
      }
      uint64_t w[2];
      std::memcpy(w, &sum, sizeof w);
      for (uint64_t x : w) {
        x = (x & 0x00FF00FF00FF00FFull) + ((x >> 8) & 0x00FF00FF00FF00FFull);
        feeds += static_cast<uint32_t>((x * 0x0001000100010001ull) >> 48);
      }
    }
  }
  for (const uint8_t* p = text + r; p < text + n; ++p) {
    p = static_cast<const uint8_t*>(std::memchr(p, kLF, static_cast<std::size_t>(text + n - p)));
    if (p == nullptr) break;
    ++feeds;
  }
  return n - feeds;
}

bool Environment::IsCanonicalText(const uint8_t* text, uint32_t n) {
  uint32_t i = 0;
  for (; n - i >= 8 && n >= 8; i += 8) {
    const uint64_t word = Load(text + i);
    if (BytesEqual(word, kLF) != 0) return false;
    // Only bytes of 128 and above can change; in text they are few.
    for (uint64_t high = word & kHighBits; high != 0; high &= high - 1) {
      const uint8_t b = text[i + FirstMark(high)];
      if (kToCanonical.to[b] != b) return false;
    }
  }
  for (; i < n; ++i)
    if (text[i] == kLF || kToCanonical.to[text[i]] != text[i]) return false;
  return true;
}

Status Environment::TextToCanonical(uint8_t** buffer, int32_t* length) {
  uint32_t n = static_cast<uint32_t>(*length);
  if (n == 0) return VELM_OK;
  // The text only shrinks: it stays in the caller's block, which keeps its
  // size, and no second block of the text is needed. What it leaves behind
  // at the block's end is the end of the text: wiped, as the caller wipes
  // only the canonical length.
  const uint32_t w = MapWithoutLineFeeds(*buffer, n, kToCanonical);
  Wipe(*buffer + w, n - w);
  *length = static_cast<int32_t>(w);
  return VELM_OK;
}

uint32_t Environment::LocalTextInto(uint8_t* text, uint32_t n, uint8_t* out) {
  const uint32_t returns = MapAndCount(text, n, kFromCanonical, kCR);
  const char* eol = GetEol();
  const uint32_t eolLength = static_cast<uint32_t>(std::strlen(eol));
  CopyWithLineEnds(text, n, returns, out, eol, eolLength);
  return n + (eolLength - 1) * returns;
}

Status Environment::TextFromCanonical(uint8_t** buffer, int32_t* length) {
  uint32_t n = static_cast<uint32_t>(*length);
  uint8_t* text = *buffer;
  uint32_t returns = MapAndCount(text, n, kFromCanonical, kCR);
  const char* eol = GetEol();
  uint32_t eolLength = static_cast<uint32_t>(std::strlen(eol));
  uint64_t newLength = static_cast<uint64_t>(n) + static_cast<uint64_t>(eolLength - 1) * returns;
  // The local text must stay within the 32-bit lengths of the system.
  if (newLength > INT32_MAX) return VELM_ERR_MEMORY;
  uint8_t* out = NewPtrUnfilled(static_cast<uint32_t>(newLength));  // the copy writes every byte
  if (out == nullptr) return VELM_ERR_MEMORY;
  CopyWithLineEnds(text, n, returns, out, eol, eolLength);
  Wipe(text, n);  // a decrypted text: only its copy stays
  DisposePtr(buffer, 0);
  *buffer = out;
  *length = static_cast<int32_t>(newLength);
  return VELM_OK;
}

}  // namespace velm
