// Canonical text of any bytes back to local text, against a plain reading of
// the two conversion tables; and the way back for texts it can take.
#include <cstring>
#include <vector>

#include "../fuzz_support.h"
#include "../fuzz_target.h"
#include "services/environment.h"

VELM_FUZZ_TARGET(text_from_canonical) {
  velm::Environment env;
  env.Init(0);
  uint8_t* text = env.NewPtr(static_cast<uint32_t>(size));
  VELM_FUZZ_CHECK(text != nullptr);
  if (size > 0) std::memcpy(text, data, size);
  int32_t length = static_cast<int32_t>(size);
  VELM_FUZZ_CHECK(env.TextFromCanonical(&text, &length) == VELM_OK);

  const velm_fuzz::Bytes input(data, data + size);
  const velm_fuzz::Bytes expected = velm_fuzz::ReferenceFromCanonical(input);
  VELM_FUZZ_CHECK_EQ(length, expected.size());
  VELM_FUZZ_CHECK(velm_fuzz::Bytes(text, text + length) == expected);

  // A canonical text without LF and without bytes that the way to canonical
  // form changes comes back whole; any text comes back as the tables say.
  bool reversible = true;
  for (uint8_t b : input) reversible = reversible && !velm_fuzz::ChangesToCanonical(b);
  VELM_FUZZ_CHECK(env.TextToCanonical(&text, &length) == VELM_OK);
  VELM_FUZZ_CHECK(velm_fuzz::Bytes(text, text + length) ==
                  velm_fuzz::ReferenceToCanonical(expected));
  if (reversible) VELM_FUZZ_CHECK(velm_fuzz::Bytes(text, text + length) == input);
  env.DisposePtr(&text, 0);
}
