// The text message layout: comment lines, empty line and armour joined in
// one block, its armour found again, and the sizes that are refused.
#include "formats/text_message.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "formats/bin_ascii_codec.h"
#include "services/alloc.h"
#include "support/leak_check.h"

namespace velm {
namespace {

class TextMessageTest : public velm_test::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    env.Init(0);
  }
  Environment env;
};

const uint8_t kLayer[] = {'x', 'y', 'z', 0, 0xFF};
const char kMasterLine[] = "$VELMORIX initial, clef v1 Master.108 MID 8\r\n";
const char kUserLine[] = "Erreur Clef\r\n";
const std::string kArmour =
    "#BINASCII1#\r\n00000005*d7V0-F0FFFFFF7B\r\n#ENDBINASCII1#\r\n";  // of kLayer

TEST_F(TextMessageTest, PiecesJoinedInOrder) {
  const std::string expected = std::string(kMasterLine) + kUserLine + "\r\n" + kArmour;
  for (bool withNul : {false, true}) {
    SCOPED_TRACE(withNul);
    uint8_t* message = nullptr;
    int32_t length = 0;
    ASSERT_EQ(
        AssembleTextMessage(&env, kLayer, 5, kMasterLine, kUserLine, withNul, &message, &length),
        VELM_OK);
    ASSERT_EQ(length, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(message), length), expected);
    if (withNul) {
      EXPECT_EQ(message[length], 0);
    }

    // The reader takes the armour wherever it stands.
    uint8_t* layer = nullptr;
    int32_t layerLength = 0;
    EXPECT_EQ(DecodeTextMessage(&env, message, static_cast<uint32_t>(length), &layer, &layerLength),
              VELM_OK);
    ASSERT_EQ(layerLength, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(layer), 5),
              std::string(reinterpret_cast<const char*>(kLayer), 5));
    env.DisposePtr(&layer, 0);
    env.DisposePtr(&message, 0);
  }
}

TEST_F(TextMessageTest, ObjectsAndBlocksNotObtained) {
  // The codec, the message block (the armour is written inside it).
  for (long failAt : {1L, 2L}) {
    SCOPED_TRACE(failAt);
    uint8_t* message = reinterpret_cast<uint8_t*>(&env);
    int32_t length = 0;
    fault::FailAt(failAt);
    EXPECT_EQ(AssembleTextMessage(&env, kLayer, 5, kMasterLine, kUserLine, true, &message, &length),
              VELM_ERR_MEMORY);
    fault::FailAt(0);
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(fault::Outstanding(), 0);
  }
  const std::string text = "before\r\n" + kArmour;
  uint8_t* layer = reinterpret_cast<uint8_t*>(&env);
  int32_t layerLength = -1;
  fault::FailAt(1);
  EXPECT_EQ(DecodeTextMessage(&env, reinterpret_cast<const uint8_t*>(text.data()),
                              static_cast<uint32_t>(text.size()), &layer, &layerLength),
            VELM_ERR_MEMORY);
  fault::FailAt(0);
  EXPECT_EQ(layer, nullptr);
}

TEST_F(TextMessageTest, DamagedArmourHandsOutTheBytesWithCheckError) {
  std::string text = std::string(kMasterLine) + kArmour;
  text[text.find("*d7V")] = 'w';  // a complete group
  uint8_t* layer = nullptr;
  int32_t layerLength = 0;
  EXPECT_EQ(DecodeTextMessage(&env, reinterpret_cast<const uint8_t*>(text.data()),
                              static_cast<uint32_t>(text.size()), &layer, &layerLength),
            VELM_ERR_CHECK);
  EXPECT_NE(layer, nullptr);
  EXPECT_EQ(layerLength, 5);
  env.DisposePtr(&layer, 0);
}

TEST_F(TextMessageTest, BodyLengthAndSizesOutOfRange) {
  EXPECT_EQ(MessageBodyLength(5, "dupont", "", ""), 33u);
  EXPECT_EQ(MessageBodyLength(0, "", "", ""), 22u);
  EXPECT_EQ(MessageBodyLength(3, "a,b", "c", "dd"), 31u);

  EXPECT_EQ(CheckTextMessageSize(0, 2), VELM_OK);
  EXPECT_EQ(CheckTextMessageSize(1000000000, 2), VELM_OK);  // armour of about 1.38e9 bytes
  // A body whose armoured user layer alone passes 2^31 - 1 bytes.
  uint64_t tooLarge = 1600000000;
  ASSERT_GT(ArmouredLength(tooLarge + 448, 2), static_cast<uint64_t>(INT32_MAX));
  EXPECT_EQ(CheckTextMessageSize(tooLarge, 2), VELM_ERR_MEMORY);
  EXPECT_EQ(CheckTextMessageSize(INT32_MAX, 2), VELM_ERR_MEMORY);
  EXPECT_EQ(CheckTextMessageSize(uint64_t{1} << 40, 2), VELM_ERR_MEMORY);
  // Around the edge: whatever is accepted fits with the longest comment
  // lines and the NUL, and the next byte of body is refused once that fails.
  uint64_t accepted = 0;
  for (uint64_t step = uint64_t{1} << 31; step > 0; step >>= 1)
    if (CheckTextMessageSize(accepted + step, 2) == VELM_OK) accepted += step;
  EXPECT_LE(216 + ArmouredLength(accepted + 448, 2) + 1, static_cast<uint64_t>(INT32_MAX));
  EXPECT_EQ(CheckTextMessageSize(accepted + 1, 2), VELM_ERR_MEMORY);
  EXPECT_GT(accepted, 1500000000u);
}

}  // namespace
}  // namespace velm
