// Poly1305 in plain integer arithmetic: the accumulator in 44-bit limbs where
// the compiler has a 128-bit product, in 26-bit limbs elsewhere (i686).
#include "cipher/poly1305.h"

#include <cstring>

#include "platform/platform.h"
#include "services/byte_vectors.h"

namespace velm {

namespace {

// The one choice of the scalar form: three 44-bit limbs need 64x64-bit
// products; five 26-bit limbs need only 32x32-bit ones, which a 32-bit
// processor has.
#if defined(__SIZEOF_INT128__)
constexpr bool kLimbs44 = true;
#else
constexpr bool kLimbs44 = false;
#endif

constexpr std::size_t kBlock = 16;
// Runs of full blocks shorter than this stay with the scalar form: the
// lanes' setup and final fold cost about this much.
constexpr std::size_t kLanesFrom = 256;

constexpr uint32_t kMask26 = 0x3FFFFFF;
constexpr uint64_t kMask44 = 0xFFFFFFFFFFF;
constexpr uint64_t kMask42 = 0x3FFFFFFFFFF;

inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t Le64(const uint8_t* p) {
  return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// --- five 26-bit limbs -----------------------------------------------------------

// out = a * r mod 2^130 - 5, limbs carried to 26 bits (limb 1 may hold a
// few more). a's limbs may hold up to 2^28, r's must be clamped or carried.
void MulMod26(const uint32_t a[5], const uint32_t r[5], uint32_t out[5]) {
  const uint64_t r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3], r4 = r[4];
  const uint64_t s1 = r1 * 5, s2 = r2 * 5, s3 = r3 * 5, s4 = r4 * 5;
  const uint64_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4];
  uint64_t d0 = a0 * r0 + a1 * s4 + a2 * s3 + a3 * s2 + a4 * s1;
  uint64_t d1 = a0 * r1 + a1 * r0 + a2 * s4 + a3 * s3 + a4 * s2;
  uint64_t d2 = a0 * r2 + a1 * r1 + a2 * r0 + a3 * s4 + a4 * s3;
  uint64_t d3 = a0 * r3 + a1 * r2 + a2 * r1 + a3 * r0 + a4 * s4;
  uint64_t d4 = a0 * r4 + a1 * r3 + a2 * r2 + a3 * r1 + a4 * r0;
  d1 += d0 >> 26;
  d2 += d1 >> 26;
  d3 += d2 >> 26;
  d4 += d3 >> 26;
  uint64_t h0 = (d0 & kMask26) + (d4 >> 26) * 5;
  out[0] = static_cast<uint32_t>(h0 & kMask26);
  out[1] = static_cast<uint32_t>((d1 & kMask26) + (h0 >> 26));
  out[2] = static_cast<uint32_t>(d2 & kMask26);
  out[3] = static_cast<uint32_t>(d3 & kMask26);
  out[4] = static_cast<uint32_t>(d4 & kMask26);
}

// h = (h + block) * r for each 16-byte block; hibit is 2^128 in limb 4's
// place, or 0 for the padded last block.
void Blocks26(uint64_t* h64, const uint64_t* r64, const uint8_t* m, std::size_t n, uint32_t hibit) {
  uint32_t h[5], r[5];
  for (int i = 0; i < 5; ++i) {
    h[i] = static_cast<uint32_t>(h64[i]);
    r[i] = static_cast<uint32_t>(r64[i]);
  }
  for (; n >= kBlock; n -= kBlock, m += kBlock) {
    h[0] += Le32(m) & kMask26;
    h[1] += (Le32(m + 3) >> 2) & kMask26;
    h[2] += (Le32(m + 6) >> 4) & kMask26;
    h[3] += (Le32(m + 9) >> 6) & kMask26;
    h[4] += (Le32(m + 12) >> 8) | hibit;
    MulMod26(h, r, h);
  }
  for (int i = 0; i < 5; ++i) h64[i] = h[i];
}

// h fully carried and reduced below 2^130 - 5, as four 32-bit words.
void Final26(const uint64_t* h64, uint32_t out[4]) {
  uint32_t h0 = static_cast<uint32_t>(h64[0]), h1 = static_cast<uint32_t>(h64[1]),
           h2 = static_cast<uint32_t>(h64[2]), h3 = static_cast<uint32_t>(h64[3]),
           h4 = static_cast<uint32_t>(h64[4]);
  uint32_t c;
  for (int pass = 0; pass < 2; ++pass) {
    c = h1 >> 26;
    h1 &= kMask26;
    h2 += c;
    c = h2 >> 26;
    h2 &= kMask26;
    h3 += c;
    c = h3 >> 26;
    h3 &= kMask26;
    h4 += c;
    c = h4 >> 26;
    h4 &= kMask26;
    h0 += c * 5;
    c = h0 >> 26;
    h0 &= kMask26;
    h1 += c;
  }
  // h - p, kept when it does not go below 0.
  uint32_t g0 = h0 + 5;
  c = g0 >> 26;
  g0 &= kMask26;
  uint32_t g1 = h1 + c;
  c = g1 >> 26;
  g1 &= kMask26;
  uint32_t g2 = h2 + c;
  c = g2 >> 26;
  g2 &= kMask26;
  uint32_t g3 = h3 + c;
  c = g3 >> 26;
  g3 &= kMask26;
  uint32_t g4 = h4 + c - (1u << 26);
  const uint32_t keep = (g4 >> 31) - 1;  // all ones when h >= p
  h0 = (h0 & ~keep) | (g0 & keep);
  h1 = (h1 & ~keep) | (g1 & keep);
  h2 = (h2 & ~keep) | (g2 & keep);
  h3 = (h3 & ~keep) | (g3 & keep);
  h4 = (h4 & ~keep) | (g4 & keep);
  out[0] = h0 | (h1 << 26);
  out[1] = (h1 >> 6) | (h2 << 20);
  out[2] = (h2 >> 12) | (h3 << 14);
  out[3] = (h3 >> 18) | (h4 << 8);
}

// --- three 44-bit limbs ------------------------------------------------------------

#if defined(__SIZEOF_INT128__)
using U128 = unsigned __int128;

void Blocks44(uint64_t* h, const uint64_t* r, const uint8_t* m, std::size_t n, uint64_t hibit) {
  const uint64_t r0 = r[0], r1 = r[1], r2 = r[2];
  // Limbs 1 and 2 of r wrap past 2^130 into limb 0 times 5, and the 44-bit
  // radix leaves 2 bits over, hence 20.
  const uint64_t s1 = r1 * 20, s2 = r2 * 20;
  uint64_t h0 = h[0], h1 = h[1], h2 = h[2];
  for (; n >= kBlock; n -= kBlock, m += kBlock) {
    const uint64_t t0 = Le64(m), t1 = Le64(m + 8);
    h0 += t0 & kMask44;
    h1 += ((t0 >> 44) | (t1 << 20)) & kMask44;
    h2 += ((t1 >> 24) & kMask42) | hibit;
    const U128 d0 =
        static_cast<U128>(h0) * r0 + static_cast<U128>(h1) * s2 + static_cast<U128>(h2) * s1;
    U128 d1 = static_cast<U128>(h0) * r1 + static_cast<U128>(h1) * r0 + static_cast<U128>(h2) * s2;
    U128 d2 = static_cast<U128>(h0) * r2 + static_cast<U128>(h1) * r1 + static_cast<U128>(h2) * r0;
    h0 = static_cast<uint64_t>(d0) & kMask44;
    d1 += static_cast<uint64_t>(d0 >> 44);
    h1 = static_cast<uint64_t>(d1) & kMask44;
    d2 += static_cast<uint64_t>(d1 >> 44);
    h2 = static_cast<uint64_t>(d2) & kMask42;
    h0 += static_cast<uint64_t>(d2 >> 42) * 5;
    h1 += h0 >> 44;
    h0 &= kMask44;
  }
  h[0] = h0;
  h[1] = h1;
  h[2] = h2;
}

void Final44(const uint64_t* h, uint32_t out[4]) {
  uint64_t h0 = h[0], h1 = h[1], h2 = h[2], c;
  for (int pass = 0; pass < 2; ++pass) {
    c = h1 >> 44;
    h1 &= kMask44;
    h2 += c;
    c = h2 >> 42;
    h2 &= kMask42;
    h0 += c * 5;
    c = h0 >> 44;
    h0 &= kMask44;
    h1 += c;
  }
  uint64_t g0 = h0 + 5;
  c = g0 >> 44;
  g0 &= kMask44;
  uint64_t g1 = h1 + c;
  c = g1 >> 44;
  g1 &= kMask44;
  const uint64_t g2 = h2 + c - (uint64_t{1} << 42);
  const uint64_t keep = (g2 >> 63) - 1;  // all ones when h >= p
  h0 = (h0 & ~keep) | (g0 & keep);
  h1 = (h1 & ~keep) | (g1 & keep);
  h2 = (h2 & ~keep) | (g2 & keep);
  const uint64_t w0 = h0 | (h1 << 44), w1 = (h1 >> 20) | (h2 << 24);
  out[0] = static_cast<uint32_t>(w0);
  out[1] = static_cast<uint32_t>(w0 >> 32);
  out[2] = static_cast<uint32_t>(w1);
  out[3] = static_cast<uint32_t>(w1 >> 32);
}

// The accumulator between the two forms, for the lanes.
void To26(const uint64_t* h, uint32_t out[5]) {
  uint64_t t = h[0];
  out[0] = static_cast<uint32_t>(t & kMask26);
  t = (t >> 26) + (h[1] << 18);
  out[1] = static_cast<uint32_t>(t & kMask26);
  t >>= 26;
  out[2] = static_cast<uint32_t>(t & kMask26);
  t = (t >> 26) + (h[2] << 10);
  out[3] = static_cast<uint32_t>(t & kMask26);
  out[4] = static_cast<uint32_t>(t >> 26);
}

void From26(const uint32_t a[5], uint64_t* h) {
  uint64_t t = a[0] + (static_cast<uint64_t>(a[1]) << 26);
  h[0] = t & kMask44;
  t = (t >> 44) + (static_cast<uint64_t>(a[2]) << 8) + (static_cast<uint64_t>(a[3]) << 34);
  h[1] = t & kMask44;
  h[2] = (t >> 44) + (static_cast<uint64_t>(a[4]) << 16);
}
#endif

void Blocks(Poly1305::State* st, const uint8_t* m, std::size_t n, bool last) {
#if defined(__SIZEOF_INT128__)
  if (kLimbs44) {
    Blocks44(st->h, st->r, m, n, last ? 0 : uint64_t{1} << 40);
    return;
  }
#endif
  Blocks26(st->h, st->r, m, n, last ? 0 : 1u << 24);
}

Poly1305Lanes ChosenLanes() {
  static const Poly1305Lanes chosen =
      kPoly1305WideLanes != nullptr && HasWideVectors() ? kPoly1305WideLanes : nullptr;
  return chosen;
}

// n bytes of full blocks, the longer runs through the lanes.
void FullBlocks(Poly1305::State* st, const uint8_t* m, std::size_t n) {
  const Poly1305Lanes lanes = ChosenLanes();
  if (lanes != nullptr && n >= kLanesFrom) {
    if (!st->havePowers) {
      for (int i = 1; i < 8; ++i) MulMod26(st->powers[i - 1], st->powers[0], st->powers[i]);
      st->havePowers = true;
    }
    const std::size_t run = n - n % kPoly1305WideStep;
    uint32_t h[5];
#if defined(__SIZEOF_INT128__)
    if (kLimbs44) To26(st->h, h);
#endif
    if (!kLimbs44)
      for (int i = 0; i < 5; ++i) h[i] = static_cast<uint32_t>(st->h[i]);
    lanes(h, st->powers, m, run);
#if defined(__SIZEOF_INT128__)
    if (kLimbs44) From26(h, st->h);
#endif
    if (!kLimbs44)
      for (int i = 0; i < 5; ++i) st->h[i] = h[i];
    m += run;
    n -= run;
  }
  if (n > 0) Blocks(st, m, n, false);
}

}  // namespace

Poly1305::~Poly1305() {
  platform::Wipe(&state_, sizeof state_);
}

void Poly1305::Start(const uint8_t key[kPoly1305KeySize]) {
  std::memset(&state_, 0, sizeof state_);
  // r with the bits the algorithm clears, in 26-bit limbs (the lanes' form).
  uint32_t* r26 = state_.powers[0];
  r26[0] = Le32(key) & 0x3FFFFFF;
  r26[1] = (Le32(key + 3) >> 2) & 0x3FFFF03;
  r26[2] = (Le32(key + 6) >> 4) & 0x3FFC0FF;
  r26[3] = (Le32(key + 9) >> 6) & 0x3F03FFF;
  r26[4] = (Le32(key + 12) >> 8) & 0x00FFFFF;
  if (kLimbs44) {
    const uint64_t t0 = Le64(key), t1 = Le64(key + 8);
    state_.r[0] = t0 & 0xFFC0FFFFFFF;
    state_.r[1] = ((t0 >> 44) | (t1 << 20)) & 0xFFFFFC0FFFF;
    state_.r[2] = (t1 >> 24) & 0x00FFFFFFC0F;
  } else {
    for (int i = 0; i < 5; ++i) state_.r[i] = r26[i];
  }
  for (int i = 0; i < 4; ++i) state_.s[i] = Le32(key + 16 + 4 * i);
}

void Poly1305::Update(const uint8_t* data, std::size_t length) {
  State* st = &state_;
  if (st->buffered > 0) {
    std::size_t take = kBlock - st->buffered;
    if (take > length) take = length;
    std::memcpy(st->buffer + st->buffered, data, take);
    st->buffered += static_cast<uint32_t>(take);
    data += take;
    length -= take;
    if (st->buffered < kBlock) return;
    Blocks(st, st->buffer, kBlock, false);
    st->buffered = 0;
  }
  const std::size_t full = length & ~(kBlock - 1);
  if (full > 0) FullBlocks(st, data, full);
  if (length > full) {
    std::memcpy(st->buffer, data + full, length - full);
    st->buffered = static_cast<uint32_t>(length - full);
  }
}

void Poly1305::Finish(uint8_t tag[kPoly1305TagSize]) {
  State* st = &state_;
  if (st->buffered > 0) {
    // The last partial block ends with a 1 byte, then zeros.
    st->buffer[st->buffered] = 1;
    std::memset(st->buffer + st->buffered + 1, 0, kBlock - st->buffered - 1);
    Blocks(st, st->buffer, kBlock, true);
  }
  uint32_t h[4];
#if defined(__SIZEOF_INT128__)
  if (kLimbs44) Final44(st->h, h);
#endif
  if (!kLimbs44) Final26(st->h, h);
  // tag = (h + s) mod 2^128
  uint64_t f = 0;
  for (int i = 0; i < 4; ++i) {
    f += static_cast<uint64_t>(h[i]) + st->s[i];
    PutLe32(tag + 4 * i, static_cast<uint32_t>(f));
    f >>= 32;
  }
  platform::Wipe(h, sizeof h);
  platform::Wipe(st, sizeof *st);
}

bool TagsEqual(const uint8_t a[kPoly1305TagSize], const uint8_t b[kPoly1305TagSize]) {
  uint32_t differ = 0;
  for (std::size_t i = 0; i < kPoly1305TagSize; ++i) differ |= static_cast<uint32_t>(a[i] ^ b[i]);
  return differ == 0;
}

}  // namespace velm
