// Messages and files of several megabytes through the exported calls, where
// each call's blocks follow one another in reused memory: the layers byte
// for byte, round trips through files and memory, nothing left allocated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/alloc.h"
#include "support/key_folder.h"
#include "support/two_keys.h"
#include "velmorix.h"

namespace {

using velm_test::Bytes;

constexpr int32_t kPad = 16 << 20;
constexpr std::size_t kLarge = (6u << 20) + 5;  // a last armour group of 2 bytes

Bytes RandomBytes(std::size_t n) {
  Bytes d(n);
  uint32_t x = 2463534242u;
  for (auto& b : d) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 7);
  }
  return d;
}

// CR LF lines with every converted letter, and no byte that the way back
// would read otherwise.
std::string LocalText(std::size_t n) {
  const std::string line =
      "Ch\xE8re Lo\xEFse, la f\xEAte \xE0 No\xEBl co\xFBte 20\xB0 o\xF9 \xE7\xE2 \x9C\x8C \xEE\xF4 "
      "\xE9t\xE9.\r\n";
  std::string text;
  while (text.size() < n) text += line;
  text.resize(n - 2);
  return text + "\r\n";
}

Bytes Xor3(const Bytes& a, const Bytes& b, const Bytes& c) {
  Bytes out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i] ^ c[i]);
  return out;
}

class LargeMessageTest : public velm_test::TwoKeysTest {
 protected:
  void SetUp() override {
    MakeKeys(velm_test::PlanOf("Master", kPad, 1000, 3), velm_test::PlanOf("DUPONT", kPad, 50, 9));
  }
};

TEST_F(LargeMessageTest, BinaryBlockLayersByteForByteAndBack) {
  const Bytes data = RandomBytes(kLarge);
  void* out = nullptr;
  int32_t length = 0;
  ASSERT_EQ(crypterbinaireMem2(data.data(), static_cast<int32_t>(data.size()), &out, &length,
                               "DUPONT", keys->Folder().c_str(), 0),
            VELM_OK);
  ASSERT_EQ(length, static_cast<int32_t>(kLarge + 448));
  const uint8_t* block = static_cast<const uint8_t*>(out);

  // The user layer carries the user key's header; behind it the master
  // layer (its header, then the data) under the user pad.
  velm::KeyHeader userHeader = velm_test::HeaderFor(user);
  userHeader.useCount += 1;
  velm::KeyHeader masterHeader = velm_test::HeaderFor(master);
  masterHeader.useCount += 1;
  Bytes expectedUser = velm_test::HeaderBytes(userHeader);
  EXPECT_EQ(Bytes(block, block + 224), expectedUser);
  Bytes masterLayer = velm_test::HeaderBytes(masterHeader);
  masterLayer.insert(masterLayer.end(), data.begin(), data.end());
  Bytes masterPad = Bytes(224, 0);
  Bytes pad = velm_test::CyclicPad(velm_test::PadFor(master), master.padPosition,
                                   static_cast<int32_t>(kLarge));
  masterPad.insert(masterPad.end(), pad.begin(), pad.end());
  Bytes userPad = velm_test::CyclicPad(velm_test::PadFor(user), user.padPosition,
                                       static_cast<int32_t>(kLarge + 224));
  Bytes expectedRest = Xor3(masterLayer, masterPad, userPad);
  // The master header carries the data's tag: the tag's own cases check its
  // bytes; here the layers around it.
  const std::size_t tagRecord = 124;  // VTAG, its version, the tag
  for (std::size_t i = 0; i < 24; ++i) expectedRest[tagRecord + i] = block[224 + tagRecord + i];
  EXPECT_TRUE(Bytes(block + 224, block + length) == expectedRest) << "the layers differ";
  EXPECT_TRUE(Bytes(block, block + length) == velm_test::SealedLayers(master, user, data))
      << "the tag record";

  void* plain = nullptr;
  int32_t plainLength = 0;
  EXPECT_EQ(decrypterbinaireMem2(out, length, &plain, &plainLength, keys->Folder().c_str(), 0),
            VELM_OK);
  ASSERT_EQ(plainLength, static_cast<int32_t>(kLarge));
  EXPECT_EQ(std::memcmp(plain, data.data(), kLarge), 0);
  VelmDisposePtr(plain);
  VelmDisposePtr(out);
}

TEST_F(LargeMessageTest, BinaryFileRoundTrip) {
  const Bytes data = RandomBytes(kLarge);
  const std::string source = keys->Path("report.pdf");
  velm_test::WriteFile(source, data);
  ASSERT_EQ(crypterbinaire(source.c_str(), "DUPONT", keys->Folder().c_str(), 0), VELM_OK);
  std::remove(source.c_str());
  ASSERT_EQ(decrypterbinaire((source + ".veb").c_str(), keys->Folder().c_str(), 0), VELM_OK);
  EXPECT_TRUE(velm_test::ReadFile(source) == data);
}

TEST_F(LargeMessageTest, TextThroughFilesAndMemory) {
  const std::string text = LocalText(kLarge);
  const std::string source = keys->Path("letter.txt");
  velm_test::WriteFile(source, text);
  ASSERT_EQ(crypter3(source.c_str(), keys->Path("letter.vel").c_str(), "DUPONT",
                     keys->Folder().c_str(), "dupont", "", "", 0),
            VELM_OK);
  ASSERT_EQ(decrypter3(keys->Path("letter.vel").c_str(), keys->Path("back.txt").c_str(),
                       keys->Folder().c_str(), 0),
            VELM_OK);
  EXPECT_TRUE(velm_test::ReadFile(keys->Path("back.txt")) == velm_test::ToBytes(text));

  char* message = nullptr;
  ASSERT_EQ(crypterMem2(text.c_str(), &message, "DUPONT", keys->Folder().c_str(), "dupont", "", ""),
            VELM_OK);
  // The memory form is laid out as the file (the use counts in its key lines
  // have as many digits as in the file's).
  Bytes file = velm_test::ReadFile(keys->Path("letter.vel"));
  EXPECT_EQ(std::strlen(message), file.size());
  // Blocks of this size are reused within a call: none leaves unwritten bytes.
  EXPECT_FALSE(velm::fault::HoldsUnfilledRun(file.data(), file.size()));
  EXPECT_FALSE(velm::fault::HoldsUnfilledRun(message, file.size()));
  char* back = nullptr;
  EXPECT_EQ(decrypterMem2(message, &back, keys->Folder().c_str()), VELM_OK);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(std::string(back) == text);
  EXPECT_FALSE(velm::fault::HoldsUnfilledRun(back, text.size() + 1));
  VelmDisposePtr(back);
  VelmDisposePtr(message);
}

}  // namespace
