// Poly1305's wide method: eight blocks at a time in 32-byte integer vectors
// of 26-bit limbs; built with its own flags, run only when chosen.
#include "cipher/poly1305.h"

#if defined(__AVX2__)

#include <immintrin.h>

namespace velm {

namespace {

// Two accumulators of four lanes each take the eight blocks of every 128
// bytes, so that each one's multiply and carry overlap the other's. The loads
// below put blocks 0, 2, 1, 3 of each 64 bytes in lanes 0 to 3; the last round
// multiplies the first accumulator's lanes by r^8, r^6, r^7, r^5 and the
// second's by r^4, r^2, r^3, r^1 (powers[k] is r^(k+1)).
constexpr int kFirstLast[4] = {7, 5, 6, 4};
constexpr int kSecondLast[4] = {3, 1, 2, 0};

struct Limbs {
  __m256i v[5];
};

inline __m256i Mask26() {
  return _mm256_set1_epi64x(0x3FFFFFF);
}

// The five limbs of four blocks, with 2^128 set.
inline Limbs LoadBlocks(const uint8_t* m) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 32));
  const __m256i lo = _mm256_unpacklo_epi64(a, b);
  const __m256i hi = _mm256_unpackhi_epi64(a, b);
  const __m256i mask = Mask26();
  Limbs out;
  out.v[0] = _mm256_and_si256(lo, mask);
  out.v[1] = _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask);
  out.v[2] =
      _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask);
  out.v[3] = _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask);
  out.v[4] = _mm256_or_si256(_mm256_srli_epi64(hi, 40), _mm256_set1_epi64x(1 << 24));
  return out;
}

// a * r per lane, carried once through the limbs (limb 1 may exceed 26
// bits by a little); s holds r's limbs 1 to 4 times 5.
inline Limbs MulCarry(const Limbs& a, const __m256i r[5], const __m256i s[5]) {
  const __m256i* x = a.v;
  __m256i d0 = _mm256_mul_epu32(x[0], r[0]);
  __m256i d1 = _mm256_mul_epu32(x[0], r[1]);
  __m256i d2 = _mm256_mul_epu32(x[0], r[2]);
  __m256i d3 = _mm256_mul_epu32(x[0], r[3]);
  __m256i d4 = _mm256_mul_epu32(x[0], r[4]);
  d0 = _mm256_add_epi64(d0, _mm256_mul_epu32(x[1], s[4]));
  d1 = _mm256_add_epi64(d1, _mm256_mul_epu32(x[1], r[0]));
  d2 = _mm256_add_epi64(d2, _mm256_mul_epu32(x[1], r[1]));
  d3 = _mm256_add_epi64(d3, _mm256_mul_epu32(x[1], r[2]));
  d4 = _mm256_add_epi64(d4, _mm256_mul_epu32(x[1], r[3]));
  d0 = _mm256_add_epi64(d0, _mm256_mul_epu32(x[2], s[3]));
  d1 = _mm256_add_epi64(d1, _mm256_mul_epu32(x[2], s[4]));
  d2 = _mm256_add_epi64(d2, _mm256_mul_epu32(x[2], r[0]));
  d3 = _mm256_add_epi64(d3, _mm256_mul_epu32(x[2], r[1]));
  d4 = _mm256_add_epi64(d4, _mm256_mul_epu32(x[2], r[2]));
  d0 = _mm256_add_epi64(d0, _mm256_mul_epu32(x[3], s[2]));
  d1 = _mm256_add_epi64(d1, _mm256_mul_epu32(x[3], s[3]));
  d2 = _mm256_add_epi64(d2, _mm256_mul_epu32(x[3], s[4]));
  d3 = _mm256_add_epi64(d3, _mm256_mul_epu32(x[3], r[0]));
  d4 = _mm256_add_epi64(d4, _mm256_mul_epu32(x[3], r[1]));
  d0 = _mm256_add_epi64(d0, _mm256_mul_epu32(x[4], s[1]));
  d1 = _mm256_add_epi64(d1, _mm256_mul_epu32(x[4], s[2]));
  d2 = _mm256_add_epi64(d2, _mm256_mul_epu32(x[4], s[3]));
  d3 = _mm256_add_epi64(d3, _mm256_mul_epu32(x[4], s[4]));
  d4 = _mm256_add_epi64(d4, _mm256_mul_epu32(x[4], r[0]));
  // Two carry chains side by side (0 to 1 and 3 to 4, then 1 to 2 and 4 to
  // 0, then 2 to 3 and 0 to 1) keep the dependent steps few.
  const __m256i mask = Mask26();
  __m256i c0 = _mm256_srli_epi64(d0, 26), c3 = _mm256_srli_epi64(d3, 26);
  d0 = _mm256_and_si256(d0, mask);
  d3 = _mm256_and_si256(d3, mask);
  d1 = _mm256_add_epi64(d1, c0);
  d4 = _mm256_add_epi64(d4, c3);
  __m256i c1 = _mm256_srli_epi64(d1, 26), c4 = _mm256_srli_epi64(d4, 26);
  d1 = _mm256_and_si256(d1, mask);
  d4 = _mm256_and_si256(d4, mask);
  d2 = _mm256_add_epi64(d2, c1);
  d0 = _mm256_add_epi64(d0, _mm256_add_epi64(c4, _mm256_slli_epi64(c4, 2)));
  __m256i c2 = _mm256_srli_epi64(d2, 26);
  c0 = _mm256_srli_epi64(d0, 26);
  d2 = _mm256_and_si256(d2, mask);
  d0 = _mm256_and_si256(d0, mask);
  d3 = _mm256_add_epi64(d3, c2);
  d1 = _mm256_add_epi64(d1, c0);
  c3 = _mm256_srli_epi64(d3, 26);
  d3 = _mm256_and_si256(d3, mask);
  d4 = _mm256_add_epi64(d4, c3);
  Limbs out;
  out.v[0] = d0;
  out.v[1] = d1;
  out.v[2] = d2;
  out.v[3] = d3;
  out.v[4] = d4;
  return out;
}

inline void AddInto(Limbs* a, const Limbs& b) {
  for (int i = 0; i < 5; ++i) a->v[i] = _mm256_add_epi64(a->v[i], b.v[i]);
}

inline uint64_t SumLanes(__m256i v) {
  __m128i half = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  half = _mm_add_epi64(half, _mm_unpackhi_epi64(half, half));
  uint64_t sum;
  // A store rather than a move to a register: a 32-bit build has no 64-bit one.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&sum), half);
  return sum;
}

// The vectors of one power per lane, and those times 5.
inline void PowerVectors(const uint32_t powers[8][5], const int which[4], __m256i r[5],
                         __m256i s[5]) {
  for (int i = 0; i < 5; ++i) {
    r[i] = _mm256_setr_epi64x(powers[which[0]][i], powers[which[1]][i], powers[which[2]][i],
                              powers[which[3]][i]);
    s[i] = _mm256_mul_epu32(r[i], _mm256_set1_epi64x(5));
  }
}

void Lanes(uint32_t h[5], const uint32_t powers[8][5], const uint8_t* m, std::size_t n) {
  static constexpr int kEighth[4] = {7, 7, 7, 7};
  __m256i r8[5], s8[5];
  PowerVectors(powers, kEighth, r8, s8);
  // The accumulator so far joins the first block, so it is multiplied by r
  // once for every block that follows.
  Limbs a = LoadBlocks(m), b = LoadBlocks(m + 64);
  for (int i = 0; i < 5; ++i) a.v[i] = _mm256_add_epi64(a.v[i], _mm256_setr_epi64x(h[i], 0, 0, 0));
  for (std::size_t at = 128; at < n; at += 128) {
    a = MulCarry(a, r8, s8);
    b = MulCarry(b, r8, s8);
    AddInto(&a, LoadBlocks(m + at));
    AddInto(&b, LoadBlocks(m + at + 64));
  }
  __m256i rl[5], sl[5];
  PowerVectors(powers, kFirstLast, rl, sl);
  a = MulCarry(a, rl, sl);
  PowerVectors(powers, kSecondLast, rl, sl);
  AddInto(&a, MulCarry(b, rl, sl));
  uint64_t t[5];
  for (int i = 0; i < 5; ++i) t[i] = SumLanes(a.v[i]);
  // The eight lanes' limbs summed hold up to 2^30: carry them back to 26 bits.
  t[1] += t[0] >> 26;
  t[0] &= 0x3FFFFFF;
  t[2] += t[1] >> 26;
  t[1] &= 0x3FFFFFF;
  t[3] += t[2] >> 26;
  t[2] &= 0x3FFFFFF;
  t[4] += t[3] >> 26;
  t[3] &= 0x3FFFFFF;
  t[0] += (t[4] >> 26) * 5;
  t[4] &= 0x3FFFFFF;
  t[1] += t[0] >> 26;
  t[0] &= 0x3FFFFFF;
  for (int i = 0; i < 5; ++i) h[i] = static_cast<uint32_t>(t[i]);
}

}  // namespace

const Poly1305Lanes kPoly1305WideLanes = Lanes;

}  // namespace velm

#else

namespace velm {
const Poly1305Lanes kPoly1305WideLanes = nullptr;
}  // namespace velm

#endif
