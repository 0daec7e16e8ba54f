// Armour decoding of any text: the statuses and out arguments the decoder
// promises, and for a text that decodes, the same bytes armoured again.
#include <cstring>

#include "../fuzz_support.h"
#include "../fuzz_target.h"
#include "formats/bin_ascii_codec.h"

VELM_FUZZ_TARGET(codec_decode) {
  velm::Environment env;
  env.Init(0);
  velm::BinAsciiCodec codec;
  codec.Init(&env);

  uint8_t* out = reinterpret_cast<uint8_t*>(&env);  // must be replaced
  int32_t length = -12345;
  velm::Status s = codec.Decode(data, static_cast<uint32_t>(size), &out, &length);
  VELM_FUZZ_CHECK(s == VELM_OK || s == VELM_ERR_CHECK || s == VELM_ERR_FORMAT);
  if (s == VELM_ERR_FORMAT) {
    VELM_FUZZ_CHECK(out == nullptr);
    return;
  }
  VELM_FUZZ_CHECK(out != nullptr);
  VELM_FUZZ_CHECK(length >= 0);
  // The declared length cannot pass what the characters of the input hold.
  VELM_FUZZ_CHECK(static_cast<std::size_t>(length) <= size);
  velm_fuzz::Touch(out, static_cast<std::size_t>(length));

  if (s == VELM_OK) {
    uint8_t* text = nullptr;
    int32_t textLength = 0;
    VELM_FUZZ_CHECK(codec.Encode(out, static_cast<uint32_t>(length), &text, &textLength) ==
                    VELM_OK);
    uint8_t* again = nullptr;
    int32_t againLength = 0;
    VELM_FUZZ_CHECK(codec.Decode(text, static_cast<uint32_t>(textLength), &again, &againLength) ==
                    VELM_OK);
    VELM_FUZZ_CHECK(againLength == length);
    VELM_FUZZ_CHECK(std::memcmp(again, out, static_cast<std::size_t>(length)) == 0);
    env.DisposePtr(&again, 0);
    env.DisposePtr(&text, 0);
  }
  env.DisposePtr(&out, 0);
}
