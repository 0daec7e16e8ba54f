// Identity and tag records in the headers' unread bytes: key identities
// travel into every block, and texts and files whose master header holds a
// tag record decrypt byte for byte through today's readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/bin_ascii_codec.h"
#include "services/environment.h"
#include "services/header_records.h"
#include "support/key_folder.h"
#include "support/two_keys.h"
#include "velmorix.h"

namespace {

using velm_test::Bytes;

const uint8_t kMasterId[velm::kKeyIdSize] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                             0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
const uint8_t kUserId[velm::kKeyIdSize] = {0xC0, 0xFF, 0xEE, 0x00, 0x11, 0x22, 0x33, 0x44,
                                           0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
const uint8_t kTag[velm::kBlockTagSize] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02, 0x03,
                                           0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};

Bytes Part(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

velm::KeyHeader HeaderAt(const Bytes& b, std::size_t at) {
  velm::KeyHeader h;
  std::memcpy(&h, b.data() + at, sizeof h);
  return h;
}

class HeaderRecordsCompatTest : public velm_test::TwoKeysTest {
 protected:
  void SetUp() override {
    // The fixture's key headers hold other bytes in their unread fields, as
    // keys of other writers may: the records go in beside them.
    MakeKeys(velm_test::PlanOf("Master", 8192, 700, 4), velm_test::PlanOf("DUPONT", 8192, 90, 2));
    GiveIdentity(masterPath, kMasterId);
    GiveIdentity(userPath, kUserId);
  }

  static void GiveIdentity(const std::string& path, const uint8_t id[velm::kKeyIdSize]) {
    Bytes file = velm_test::ReadFile(path);
    velm::KeyHeader h = velm_test::ReadKeyHeader(path);
    velm::WriteKeyIdentity(&h, id);
    const Bytes header = velm_test::HeaderBytes(h);
    std::copy(header.begin(), header.end(), file.begin());
    velm_test::WriteFile(path, file);
  }

  // The user layer's master header, under the user pad's first 224 bytes
  // from the position the layer names.
  Bytes MasterHeader(const Bytes& userLayer) const {
    const Bytes pad = velm_test::CyclicPad(velm_test::PadFor(user), user.padPosition, 224);
    return velm_test::Xor(Part(userLayer, 224, 224), pad);
  }

  // Checks that both identities travelled, then writes a tag record into the
  // master header under the user pad, as a writer of tags would.
  Bytes WithTag(const Bytes& userLayer) const {
    uint8_t id[velm::kKeyIdSize];
    EXPECT_EQ(velm::ReadKeyIdentity(HeaderAt(userLayer, 0), id), velm::HeaderRecord::kPresent);
    EXPECT_EQ(Bytes(id, id + sizeof id), Bytes(kUserId, kUserId + sizeof kUserId));
    const Bytes master = MasterHeader(userLayer);
    velm::KeyHeader h = HeaderAt(master, 0);
    EXPECT_EQ(velm::ReadKeyIdentity(h, id), velm::HeaderRecord::kPresent);
    EXPECT_EQ(Bytes(id, id + sizeof id), Bytes(kMasterId, kMasterId + sizeof kMasterId));
    EXPECT_EQ(velm::ReadBlockTag(h, id), velm::HeaderRecord::kAbsent);
    velm::WriteBlockTag(&h, kTag);
    Bytes out = userLayer;
    const uint8_t* tagged = reinterpret_cast<const uint8_t*>(&h);
    for (std::size_t i = 0; i < 224; ++i)
      out[224 + i] ^= static_cast<uint8_t>(master[i] ^ tagged[i]);
    EXPECT_EQ(out.size(), userLayer.size());
    EXPECT_NE(out, userLayer) << "the tag record changed the layer";
    return out;
  }
};

TEST_F(HeaderRecordsCompatTest, FileWithTagRecordDecryptsByteForByte) {
  Bytes data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + (i >> 7));
  void* out = nullptr;
  int32_t outLength = 0;
  ASSERT_EQ(crypterbinaireMem2(data.data(), static_cast<int32_t>(data.size()), &out, &outLength,
                               "DUPONT", Folder().c_str(), 0),
            VELM_OK);
  Bytes sealed(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + outLength);
  VelmDisposePtr(out);

  Bytes tagged = WithTag(sealed);
  out = nullptr;
  ASSERT_EQ(decrypterbinaireMem2(tagged.data(), static_cast<int32_t>(tagged.size()), &out,
                                 &outLength, Folder().c_str(), 0),
            VELM_OK);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + outLength), data);
  VelmDisposePtr(out);
}

TEST_F(HeaderRecordsCompatTest, TextWithTagRecordDecryptsToTheSameText) {
  const std::string text = "Chere Madame,\r\nla lettre suit.\r\n";
  char* sealed = nullptr;
  ASSERT_EQ(crypterMem2(text.c_str(), &sealed, "DUPONT", Folder().c_str(), "martin", "", ""),
            VELM_OK);
  const std::string message = sealed;
  VelmDisposePtr(sealed);
  const std::size_t armourAt = message.find("#BINASCII1#");
  ASSERT_NE(armourAt, std::string::npos);

  velm::Environment env;
  env.Init(0);
  velm::BinAsciiCodec codec;
  codec.Init(&env);
  uint8_t* layer = nullptr;
  int32_t layerLength = 0;
  ASSERT_EQ(codec.Decode(reinterpret_cast<const uint8_t*>(message.data()) + armourAt,
                         static_cast<uint32_t>(message.size() - armourAt), &layer, &layerLength),
            VELM_OK);
  const Bytes tagged = WithTag(Bytes(layer, layer + layerLength));
  env.DisposePtr(&layer, 0);
  uint8_t* armour = nullptr;
  int32_t armourLength = 0;
  ASSERT_EQ(
      codec.Encode(tagged.data(), static_cast<uint32_t>(tagged.size()), &armour, &armourLength),
      VELM_OK);
  const std::string resealed =
      message.substr(0, armourAt) + std::string(reinterpret_cast<char*>(armour), armourLength);
  env.DisposePtr(&armour, 0);

  char* plain = nullptr;
  ASSERT_EQ(decrypterMem2(resealed.c_str(), &plain, Folder().c_str()), VELM_OK);
  EXPECT_EQ(std::string(plain), text);
  VelmDisposePtr(plain);
}

}  // namespace
