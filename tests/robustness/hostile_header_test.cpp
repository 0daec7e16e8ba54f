// Received layers whose key header holds extreme values: every field at its
// limits gives the status the cipher names, and the caller's header is left
// as it must be; the sanitizer build watches the arithmetic on the way.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/key_cipher.h"
#include "support/key_folder.h"

namespace {

using velm_test::Bytes;
using velm_test::KeyFolder;
using velm_test::KeyPlan;

struct HostileHeader {
  const char* what;
  int32_t keyType, keyYear, extraLength, keyNameLength, padPosition;
  int32_t status;
};

class HostileHeaderTest : public ::testing::TestWithParam<HostileHeader> {};

TEST_P(HostileHeaderTest, DecryptGivesItsStatus) {
  const HostileHeader& c = GetParam();
  KeyFolder keys;
  keys.MakeMaster();
  KeyPlan plan;  // the header of the sound master key, then the case's fields
  velm::KeyHeader h = velm_test::HeaderFor(plan);
  h.keyType = c.keyType;
  h.keyYear = c.keyYear == 0 ? h.keyYear : c.keyYear;
  h.extraLength = c.extraLength;
  h.keyNameLength = c.keyNameLength;
  h.padPosition = c.padPosition;
  Bytes block = velm_test::HeaderBytes(h);
  block.resize(block.size() + 40, 0x5A);

  velm::Environment env;
  env.Init(0);
  env.SetKeyFolder(keys.Folder().c_str());
  velm::KeyCipher cipher;
  cipher.Init(&env);
  uint8_t* out = nullptr;
  int32_t n = -1;
  EXPECT_EQ(cipher.Decrypt(block.data(), static_cast<uint32_t>(block.size()), &out, &n), c.status);
  velm::KeyHeader after;
  std::memcpy(&after, block.data(), sizeof after);
  // Left in host order; the lengths lowered only where a key file was looked for.
  EXPECT_EQ(after.keyYear, h.keyYear);
  EXPECT_EQ(after.padPosition, c.padPosition);
  if (c.keyType == 1) {
    EXPECT_EQ(after.extraLength, c.extraLength > 32 ? 32 : c.extraLength);
    EXPECT_EQ(after.keyNameLength, c.keyNameLength > 63 ? 63 : c.keyNameLength);
  }
  env.Release(out);
}

const HostileHeader kHeaders[] = {
    {"sound", 1, 0, 3, 6, 0, VELM_OK},
    {"year of the smallest integer", 1, INT32_MIN, 3, 6, 0, VELM_ERR_NO_KEY_FOR_BLOCK},
    {"year of the largest integer", 1, INT32_MAX, 3, 6, 0, VELM_ERR_NO_KEY_FOR_BLOCK},
    {"year before 1900", 1, 1899, 3, 6, 0, VELM_ERR_NO_KEY_FOR_BLOCK},
    {"key type of the smallest integer", INT32_MIN, 0, 3, 6, 0, VELM_ERR_KEY_TYPE},
    {"extra length of the largest integer", 1, 0, INT32_MAX, 6, 0, VELM_OK},
    {"extra length negative", 1, 0, INT32_MIN, 6, 0, VELM_OK},
    // A length past the name: the name "Master" ends at its NUL all the same.
    {"name length of the largest integer", 1, 0, 3, INT32_MAX, 0, VELM_OK},
    {"name length of the smallest integer", 1, 0, 3, INT32_MIN, 0, VELM_ERR_NO_KEY_FOR_BLOCK},
    {"name length 64", 1, 0, 3, 64, 0, VELM_OK},
    {"name length 0", 1, 0, 3, 0, 0, VELM_ERR_NO_KEY_FOR_BLOCK},
    {"position of the largest integer", 1, 0, 3, 6, INT32_MAX, VELM_ERR_PAD_RANGE},
    {"position of the smallest integer", 1, 0, 3, 6, INT32_MIN, VELM_ERR_PAD_RANGE},
    {"position at the pad's end", 1, 0, 3, 6, 4096, VELM_OK},
};

INSTANTIATE_TEST_SUITE_P(Headers, HostileHeaderTest, ::testing::ValuesIn(kHeaders),
                         [](const ::testing::TestParamInfo<HostileHeader>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
