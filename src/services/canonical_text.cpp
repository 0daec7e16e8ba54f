// Local text (Windows-1252, CR LF) to the canonical form (Mac letters, CR line
// ends) and back: two byte tables and one pass each way.
#include <array>
#include <cstring>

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
  const uint8_t pairs[][2] = {{0x88, 0xE0}, {0x89, 0xE2}, {0x8D, 0xE7}, {0x8E, 0xE9},
                              {0x8F, 0xE8}, {0x90, 0xEA}, {0x91, 0xEB}, {0x94, 0xEE},
                              {0x95, 0xEF}, {0x99, 0xF4}, {0x9D, 0xF9}, {0x9F, 0xFB},
                              {0xA1, 0xB0}, {0xCE, 0x8C}, {0xCF, 0x9C}};
  for (const auto& p : pairs) m.to[p[0]] = p[1];
  return m;
}

constexpr ByteMap kToCanonical = LocalToCanonical();
constexpr ByteMap kFromCanonical = CanonicalToLocal();

}  // namespace

Status Environment::TextToCanonical(uint8_t** buffer, int32_t* length) {
  uint32_t n = static_cast<uint32_t>(*length);
  if (n == 0) return VELM_OK;
  uint8_t* text = *buffer;
  uint32_t lineFeeds = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b = text[i];
    lineFeeds += b == kLF;
    text[i] = kToCanonical.to[b];
  }
  if (lineFeeds == 0) return VELM_OK;
  uint8_t* out = NewPtr(n - lineFeeds);
  if (out == nullptr) return VELM_ERR_MEMORY;
  // Copy the runs between line feeds; LF maps to itself, so it is still there.
  uint8_t* w = out;
  const uint8_t* r = text;
  const uint8_t* end = text + n;
  while (r < end) {
    const uint8_t* lf = static_cast<const uint8_t*>(std::memchr(r, kLF, static_cast<size_t>(end - r)));
    const uint8_t* stop = lf ? lf : end;
    std::memcpy(w, r, static_cast<size_t>(stop - r));
    w += stop - r;
    r = lf ? lf + 1 : end;
  }
  DisposePtr(buffer, 0);
  *buffer = out;
  *length = static_cast<int32_t>(n - lineFeeds);
  return VELM_OK;
}

Status Environment::TextFromCanonical(uint8_t** buffer, int32_t* length) {
  uint32_t n = static_cast<uint32_t>(*length);
  uint8_t* text = *buffer;
  uint32_t returns = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b = text[i];
    returns += b == kCR;
    text[i] = kFromCanonical.to[b];
  }
  const char* eol = GetEol();
  uint32_t eolLength = static_cast<uint32_t>(std::strlen(eol));
  uint64_t newLength = static_cast<uint64_t>(n) + static_cast<uint64_t>(eolLength - 1) * returns;
  // The local text must stay within the 32-bit lengths of the system.
  if (newLength > INT32_MAX) return VELM_ERR_MEMORY;
  uint8_t* out = NewPtr(static_cast<uint32_t>(newLength));
  if (out == nullptr) return VELM_ERR_MEMORY;
  uint8_t* w = out;
  const uint8_t* r = text;
  const uint8_t* end = text + n;
  while (r < end) {
    const uint8_t* cr = static_cast<const uint8_t*>(std::memchr(r, kCR, static_cast<size_t>(end - r)));
    const uint8_t* stop = cr ? cr : end;
    std::memcpy(w, r, static_cast<size_t>(stop - r));
    w += stop - r;
    if (cr == nullptr) break;
    std::memcpy(w, eol, eolLength);
    w += eolLength;
    r = cr + 1;
  }
  DisposePtr(buffer, 0);
  *buffer = out;
  *length = static_cast<int32_t>(newLength);
  return VELM_OK;
}

}  // namespace velm
