// Armour of any bytes: the exact text length and line layout, and the bytes
// back from the text, also after its line ends were changed in transport.
#include <cstring>
#include <vector>

#include "../fuzz_target.h"
#include "formats/bin_ascii_codec.h"

VELM_FUZZ_TARGET(codec_roundtrip) {
  velm::Environment env;
  env.Init(0);
  velm::BinAsciiCodec codec;
  codec.Init(&env);

  uint8_t* text = nullptr;
  int32_t textLength = -1;
  VELM_FUZZ_CHECK(codec.Encode(data, static_cast<uint32_t>(size), &text, &textLength) == VELM_OK);
  VELM_FUZZ_CHECK(static_cast<uint64_t>(textLength) == velm::ArmouredLength(size, 2));
  // No line of the armour is longer than 60 characters, and it ends with CR LF.
  int32_t column = 0;
  for (int32_t i = 0; i < textLength; ++i) {
    if (text[i] == '\r') {
      VELM_FUZZ_CHECK(i + 1 < textLength && text[i + 1] == '\n');
      column = 0;
      ++i;
      continue;
    }
    ++column;
    VELM_FUZZ_CHECK(column <= 60);
  }
  VELM_FUZZ_CHECK(textLength >= 2 && text[textLength - 2] == '\r' && text[textLength - 1] == '\n');

  uint8_t* back = nullptr;
  int32_t backLength = -1;
  VELM_FUZZ_CHECK(codec.Decode(text, static_cast<uint32_t>(textLength), &back, &backLength) ==
                  VELM_OK);
  VELM_FUZZ_CHECK(static_cast<std::size_t>(backLength) == size);
  VELM_FUZZ_CHECK(size == 0 || std::memcmp(back, data, size) == 0);
  env.DisposePtr(&back, 0);

  // The same text with bare LF line ends, wrapped in other text.
  std::vector<uint8_t> relaid = {'>', ' '};
  for (int32_t i = 0; i < textLength; ++i)
    if (text[i] != '\r') relaid.push_back(text[i]);
  relaid.insert(relaid.end(), {'-', '-', '\n'});
  VELM_FUZZ_CHECK(codec.Decode(relaid.data(), static_cast<uint32_t>(relaid.size()), &back,
                               &backLength) == VELM_OK);
  VELM_FUZZ_CHECK(static_cast<std::size_t>(backLength) == size);
  VELM_FUZZ_CHECK(size == 0 || std::memcmp(back, data, size) == 0);
  env.DisposePtr(&back, 0);
  env.DisposePtr(&text, 0);
}
