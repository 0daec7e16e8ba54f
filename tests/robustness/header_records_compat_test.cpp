// Identity and tag records in the headers' unread bytes: key identities
// travel into every block, new texts and files decrypt byte for byte by the
// rules of readers that ignore the records, and a tag that is not the
// block's own is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/header_records.h"
#include "support/armour.h"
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

  // The data of a user layer as a reader that ignores the records gets it:
  // each layer's data XOR its key's pad from the position its header names.
  Bytes OldReader(const Bytes& userLayer) const {
    const velm::KeyHeader u = velm_test::HeaderFromBytes(userLayer.data());
    const Bytes masterLayer =
        velm_test::Xor(Part(userLayer, 224, userLayer.size() - 224),
                       velm_test::CyclicPad(velm_test::PadFor(user), u.padPosition,
                                            static_cast<int32_t>(userLayer.size() - 224)));
    const velm::KeyHeader m = velm_test::HeaderFromBytes(masterLayer.data());
    return velm_test::Xor(Part(masterLayer, 224, masterLayer.size() - 224),
                          velm_test::CyclicPad(velm_test::PadFor(master), m.padPosition,
                                               static_cast<int32_t>(masterLayer.size() - 224)));
  }

  // Checks that both identities travelled and that the master header holds
  // the block's tag, then writes another tag over it under the user pad.
  Bytes WithTag(const Bytes& userLayer) const {
    uint8_t id[velm::kKeyIdSize];
    EXPECT_EQ(velm::ReadKeyIdentity(HeaderAt(userLayer, 0), id), velm::HeaderRecord::kPresent);
    EXPECT_EQ(Bytes(id, id + sizeof id), Bytes(kUserId, kUserId + sizeof kUserId));
    const Bytes master = MasterHeader(userLayer);
    velm::KeyHeader h = HeaderAt(master, 0);
    EXPECT_EQ(velm::ReadKeyIdentity(h, id), velm::HeaderRecord::kPresent);
    EXPECT_EQ(Bytes(id, id + sizeof id), Bytes(kMasterId, kMasterId + sizeof kMasterId));
    EXPECT_EQ(velm::ReadBlockTag(h, id), velm::HeaderRecord::kPresent);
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

TEST_F(HeaderRecordsCompatTest, FileDecryptsByteForByteByTheOldRulesAndRefusesAnotherTag) {
  Bytes data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + (i >> 7));
  const Bytes sealed = SealedBlock(data);
  ASSERT_FALSE(sealed.empty());

  EXPECT_EQ(OldReader(sealed), data);

  Bytes tagged = WithTag(sealed);
  void* out = nullptr;
  int32_t outLength = -1;
  EXPECT_EQ(decrypterbinaireMem2(tagged.data(), static_cast<int32_t>(tagged.size()), &out,
                                 &outLength, Folder().c_str(), 0),
            VELM_ERR_CHECK);
  EXPECT_EQ(out, nullptr) << "nothing handed out";
  EXPECT_EQ(outLength, 0);
  VelmDisposePtr(out);
}

TEST_F(HeaderRecordsCompatTest, TextDecryptsToTheSameBodyByTheOldRulesAndRefusesAnotherTag) {
  const std::string text = "Chere Madame,\r\nla lettre suit.\r\n";
  char* sealed = nullptr;
  ASSERT_EQ(crypterMem2(text.c_str(), &sealed, "DUPONT", Folder().c_str(), "martin", "", ""),
            VELM_OK);
  const std::string message = sealed;
  VelmDisposePtr(sealed);
  const Bytes layer = velm_test::ArmouredLayer(message);
  ASSERT_FALSE(layer.empty());
  // The body: the text in canonical form (CR line ends) and its recipients.
  const std::string body = "Chere Madame,\rla lettre suit.\r#DESTBEGIN#martin,,#DESTEND#";
  EXPECT_EQ(OldReader(layer), Bytes(body.begin(), body.end()));
  const std::string resealed = velm_test::Rearmoured(message, WithTag(layer));

  char* plain = nullptr;
  EXPECT_EQ(decrypterMem2(resealed.c_str(), &plain, Folder().c_str()), VELM_ERR_CHECK);
  EXPECT_EQ(plain, nullptr) << "nothing handed out";
  VelmDisposePtr(plain);
}

}  // namespace
