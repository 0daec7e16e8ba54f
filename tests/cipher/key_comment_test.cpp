// The key comment line of a key file and the key name of a block header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cipher/key_cipher.h"
#include "services/data_file.h"
#include "support/key_folder.h"

namespace velm {
namespace {

using velm_test::Bytes;
using velm_test::KeyFolder;
using velm_test::KeyPlan;

// Checks the text line that GetKeyComment writes for a key file and the name that GetKeyName
// copies out of a raw header. The tests build key files or header bytes with a chosen name,
// length, year and count, call the cipher on them, then compare the text, the status and what the
// call left in its buffers. SetUp initialises env first, because the cipher and each DataFile are
// handed its address. The comment tests reach the key by path through a DataFile, while the name
// tests pass header bytes straight from memory.
class KeyCommentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Init(0);
    cipher.Init(&env);
  }
  std::string Comment(const std::string& path, Status* status) {
    DataFile file;
    file.Init(&env);
    file.SetPath(path.c_str());
    char line[kKeyCommentCapacity];
    // With the buffer full of 'x', the string built from it is right only if GetKeyComment ends
    // its text with a NUL, on failure as well.
    std::memset(line, 'x', sizeof line);
    *status = cipher.GetKeyComment(line, &file);
    return line;
  }
  KeyFolder keys;
  Environment env;
  KeyCipher cipher;
};

TEST_F(KeyCommentTest, LinesOfKeyHeaders) {
  const std::string fortyFive = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrs";
  // The number after the dot is the year less 1900: 2008 gives 108, 2026 gives 126 and 1999 gives
  // 99. The name ends at keyNameLength, at the 40 bytes of its field or at its first NUL,
  // whichever comes first. A length of zero or less gives the error line, yet the status is still
  // VELM_OK.
  const struct {
    const char* what;
    std::string name;
    int32_t keyNameLength, year, useCount, keyType;
    std::string line;
  } cases[] = {
      {"user key", "DUPONT", 6, 2008, 12, 1, "$VELMORIX initial, clef v1 DUPONT.108 MID 12\r\n"},
      {"master key", "Master", 6, 2008, 8, 1, "$VELMORIX initial, clef v1 Master.108 MID 8\r\n"},
      {"unused key", "DUPONT", 6, 2026, 0, 1, "$VELMORIX initial, clef v1 DUPONT.126 MID 0\r\n"},
      {"name longer than its field", fortyFive, 45, 2008, 3, 1,
       "$VELMORIX initial, clef v1 " + fortyFive.substr(0, 40) + ".108 MID 3\r\n"},
      {"length shorter than the name", "DUPONT", 3, 2008, 1, 1,
       "$VELMORIX initial, clef v1 DUP.108 MID 1\r\n"},
      {"NUL inside the name ends it", std::string("AB\0CD", 5), 5, 2008, 1, 1,
       "$VELMORIX initial, clef v1 AB.108 MID 1\r\n"},
      {"other key type and negative count", "X", 1, 1999, -4, 7,
       "$VELMORIX initial, clef v7 X.99 MID -4\r\n"},
      {"no name", "DUPONT", 0, 2008, 1, 1, "Erreur Clef\r\n"},
      {"negative name length", "DUPONT", -1, 2008, 1, 1, "Erreur Clef\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KeyPlan plan;
    plan.name = c.name;
    plan.keyNameLength = c.keyNameLength;
    plan.year = c.year;
    plan.useCount = c.useCount;
    plan.keyType = c.keyType;
    // The index of the case goes into the file name, so no case reads a key left by another.
    plan.fileName = "comment" + std::to_string(&c - cases);
    Status s = -99;
    EXPECT_EQ(Comment(keys.MakeKey(plan), &s), c.line);
    EXPECT_EQ(s, VELM_OK);
  }
}

TEST_F(KeyCommentTest, MissingOrShortKeyFileGivesTheErrorLine) {
  Status s = 0;
  EXPECT_EQ(Comment(keys.KeyPath("Nobody"), &s), "Erreur Clef\r\n");
  EXPECT_EQ(s, VELM_ERR_GENERAL);
  std::string shortKey = keys.KeyPath("Short");
  // 100 bytes cannot hold the 224-byte header, so a file that exists but is too short must answer
  // like a missing one.
  velm_test::WriteFile(shortKey, Bytes(100, 0));
  EXPECT_EQ(Comment(shortKey, &s), "Erreur Clef\r\n");
  EXPECT_EQ(s, VELM_ERR_GENERAL);
}

TEST_F(KeyCommentTest, LineAfterEncryptShowsTheBlocksUseCount) {
  // The key starts at use count 41, so the single encryption below brings both the block and the
  // key file to 42.
  std::string path = keys.MakeUser("DUPONT", 100, 0, 41);
  DataFile file;
  file.Init(&env);
  file.SetPath(path.c_str());
  const uint8_t data[3] = {1, 2, 3};
  uint8_t* block = nullptr;
  int32_t length = 0;
  ASSERT_EQ(cipher.Encrypt(data, 3, &block, &length, &file), VELM_OK);
  KeyHeader h = velm_test::HeaderFromBytes(block);
  env.Release(block);
  EXPECT_EQ(h.useCount, 42);
  char line[kKeyCommentCapacity];
  ASSERT_EQ(cipher.GetKeyComment(line, &file), VELM_OK);
  EXPECT_EQ(std::string(line),
            "$VELMORIX initial, clef v1 DUPONT." + KeyFolder::CurrentTag() + " MID 42\r\n");
  EXPECT_EQ(velm_test::ReadKeyHeader(path).useCount, 42) << "the comment only reads the key";
}

TEST_F(KeyCommentTest, GetKeyNameReadsTheDiskHeaderInPlace) {
  const std::string fortyFive = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrs";
  const struct {
    const char* what;
    std::string name;
    int32_t keyNameLength;
    std::string expected;
  } cases[] = {
      {"plain name", "DUPONT", 6, "DUPONT"},
      {"longer than the field", fortyFive, 45, fortyFive.substr(0, 40)},
      {"no name", "DUPONT", 0, ""},
      {"negative length names nothing", "DUPONT", -7, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KeyPlan plan;
    plan.name = c.name;
    plan.keyNameLength = c.keyNameLength;
    KeyHeader host = velm_test::HeaderFor(plan);
    Bytes disk = velm_test::HeaderBytes(host);
    // 40 name bytes and the closing NUL; the 45-character case fills it exactly.
    char name[41];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(cipher.GetKeyName(reinterpret_cast<KeyHeader*>(disk.data()), 224, name), VELM_OK);
    EXPECT_EQ(std::string(name), c.expected);
    // The call turns the caller's own bytes from disk order into host order, so afterwards they
    // must equal the header they were made from.
    EXPECT_EQ(std::memcmp(disk.data(), &host, 224), 0) << "header left in host order";
  }
}

TEST_F(KeyCommentTest, GetKeyNameRefusesFewerThan224Bytes) {
  Bytes disk = velm_test::HeaderBytes(velm_test::HeaderFor(KeyPlan{}));
  const Bytes before = disk;
  char name[41] = "unchanged";
  // One byte short of a header: the refusal must come before the in-place conversion and before
  // the name is written, so both buffers keep their contents.
  EXPECT_EQ(cipher.GetKeyName(reinterpret_cast<KeyHeader*>(disk.data()), 223, name),
            VELM_ERR_FORMAT);
  EXPECT_EQ(disk, before);
  EXPECT_STREQ(name, "unchanged");
}

}  // namespace
}  // namespace velm
