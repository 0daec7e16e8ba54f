// Text armour taken off a message and put on again, for the tests that damage
// the layer inside it and send it on behind a check value that matches.
#include "support/armour.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "formats/bin_ascii_codec.h"
#include "services/environment.h"

namespace velm_test {

namespace {

constexpr char kArmourStart[] = "#BINASCII1#";

// A codec of its own Environment, for one armouring.
struct Codec {
  Codec() {
    env.Init(0);
    codec.Init(&env);
  }
  velm::Environment env;
  velm::BinAsciiCodec codec;
};

}  // namespace

std::string Armoured(const Bytes& layer) {
  Codec c;
  uint8_t* armour = nullptr;
  int32_t length = 0;
  EXPECT_EQ(c.codec.Encode(layer.data(), static_cast<uint32_t>(layer.size()), &armour, &length),
            VELM_OK);
  std::string text;
  if (armour != nullptr) text.assign(reinterpret_cast<const char*>(armour), length);
  c.env.DisposePtr(&armour, 0);
  return text;
}

Bytes ArmouredLayer(const std::string& message) {
  const std::size_t at = message.find(kArmourStart);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no armour in the message";
    return Bytes();
  }
  Codec c;
  uint8_t* layer = nullptr;
  int32_t length = 0;
  EXPECT_EQ(c.codec.Decode(reinterpret_cast<const uint8_t*>(message.data()) + at,
                           static_cast<uint32_t>(message.size() - at), &layer, &length),
            VELM_OK);
  Bytes out;
  if (layer != nullptr) out.assign(layer, layer + length);
  c.env.DisposePtr(&layer, 0);
  return out;
}

std::string Rearmoured(const std::string& message, const Bytes& layer) {
  return message.substr(0, message.find(kArmourStart)) + Armoured(layer);
}

}  // namespace velm_test
