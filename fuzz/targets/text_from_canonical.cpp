// Canonical text of any bytes back to local text, against a plain reading of
// the two conversion tables; and the way back for texts it can take.
#include <cstring>
#include <vector>

#include "../fuzz_support.h"
#include "../fuzz_target.h"
#include "services/environment.h"

// Helpers live in a namespace of their own: the unit tests build every
// target into one program.
namespace text_from_canonical_fuzz {

// Canonical byte -> local byte, and local -> canonical; unlisted bytes stay.
const uint8_t kFromCanonical[][2] = {{0x88, 0xE0}, {0x89, 0xE2}, {0x8D, 0xE7}, {0x8E, 0xE9},
                                     {0x8F, 0xE8}, {0x90, 0xEA}, {0x91, 0xEB}, {0x94, 0xEE},
                                     {0x95, 0xEF}, {0x99, 0xF4}, {0x9D, 0xF9}, {0x9F, 0xFB},
                                     {0xA1, 0xB0}, {0xCE, 0x8C}, {0xCF, 0x9C}};
const uint8_t kToCanonical[][2] = {{0x8C, 0xCE}, {0x92, 0x27}, {0x9C, 0xCF}, {0xB0, 0xA1},
                                   {0xE0, 0x88}, {0xE2, 0x89}, {0xE7, 0x8D}, {0xE8, 0x8F},
                                   {0xE9, 0x8E}, {0xEA, 0x90}, {0xEB, 0x91}, {0xEE, 0x94},
                                   {0xEF, 0x95}, {0xF4, 0x99}, {0xF9, 0x9D}, {0xFB, 0x9F}};

template <std::size_t N>
int Lookup(const uint8_t (&table)[N][2], uint8_t b) {
  for (const auto& row : table)
    if (row[0] == b) return row[1];
  return -1;
}

}  // namespace text_from_canonical_fuzz

VELM_FUZZ_TARGET(text_from_canonical) {
  using namespace text_from_canonical_fuzz;
  velm::Environment env;
  env.Init(0);
  uint8_t* text = env.NewPtr(static_cast<uint32_t>(size));
  VELM_FUZZ_CHECK(text != nullptr);
  if (size > 0) std::memcpy(text, data, size);
  int32_t length = static_cast<int32_t>(size);
  VELM_FUZZ_CHECK(env.TextFromCanonical(&text, &length) == VELM_OK);

  std::vector<uint8_t> expected;
  bool reversible = true;
  for (std::size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    reversible = reversible && b != '\n' && Lookup(kToCanonical, b) < 0;
    if (b == '\r') {
      expected.push_back('\r');
      expected.push_back('\n');
    } else {
      int local = Lookup(kFromCanonical, b);
      expected.push_back(local < 0 ? b : static_cast<uint8_t>(local));
    }
  }
  VELM_FUZZ_CHECK(static_cast<std::size_t>(length) == expected.size());
  VELM_FUZZ_CHECK(std::vector<uint8_t>(text, text + length) == expected);

  // A canonical text without LF and without local letters comes back whole.
  VELM_FUZZ_CHECK(env.TextToCanonical(&text, &length) == VELM_OK);
  if (reversible) {
    VELM_FUZZ_CHECK(static_cast<std::size_t>(length) == size);
    VELM_FUZZ_CHECK(size == 0 || std::memcmp(text, data, size) == 0);
  }
  velm_fuzz::Touch(text, static_cast<std::size_t>(length));
  env.DisposePtr(&text, 0);
}
