// Key folder queries: the default key folder, and the user key of the current
// year found in a key folder's Clefs sub-folder.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

#include "services/alloc.h"
#include "services/environment.h"
#include "services/key_files.h"
#include "support/temp_dir.h"
#include "velmorix.h"

namespace {

using velm_test::TempDir;
using velm_test::WriteFile;

std::string CurrentTag() {
  velm::Environment env;
  env.Init(0);
  char tag[16];
  env.GetYearTag(tag);
  return tag;
}

// tm_year counts years from 1900 and is handed to FormatYearTag in that form, less one.
std::string LastYearsTag() {
  std::time_t now = std::time(nullptr);
  char tag[16];
  velm::FormatYearTag(std::localtime(&now)->tm_year - 1, tag);
  return tag;
}

// A name buffer of the size callers give, filled with a mark so that an
// untouched buffer shows.
struct NameBuffer {
  NameBuffer() {
    std::memset(bytes, '#', sizeof bytes);
    // Keeps the buffer a valid C string, so a failed string comparison can print it without
    // running past the end.
    bytes[sizeof bytes - 1] = '\0';
  }
  bool Untouched() const {
    // Stops before the last byte, which the constructor set to NUL instead of the mark.
    for (std::size_t i = 0; i + 1 < sizeof bytes; ++i)
      if (bytes[i] != '#') return false;
    return true;
  }
  char bytes[260];
};

// Each test gets its own temporary key folder. Keys fills its Clefs sub-folder with files named by
// user and year tag, and Query looks up the user key there.
class KeyFolderTest : public ::testing::Test {
 protected:
  void Keys(std::initializer_list<std::string> names) {
    std::filesystem::create_directories(dir.Root() / "Clefs");
    for (const std::string& n : names) WriteFile((dir.Root() / "Clefs" / n).string(), "key");
  }
  int32_t Query(NameBuffer* name) { return GetUserKeyName(name->bytes, dir.Folder().c_str()); }

  TempDir dir;
  const std::string tag = CurrentTag();
};

// The returned 13 counts the NUL: 12 characters of path plus the terminator. The byte after it
// must keep its fill.
TEST(DefaultKeyFolder, WritesTheFolderAndItsTerminator) {
  char buffer[32];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(VELCheminParDefaut(buffer), 13);
  EXPECT_EQ(std::memcmp(buffer, "c:\\velmorix\\", 13), 0);  // with the NUL
  EXPECT_EQ(buffer[13], 'x');
}

// Two entries match the year yet the result is 1, so it is no count of keys. The two functions
// take folder and buffer in opposite order.
TEST_F(KeyFolderTest, UserKeyBesideTheMasterKeyIsFoundUpperCased) {
  Keys({"Master." + tag, "Dupont." + tag});
  NameBuffer name;
  EXPECT_EQ(Query(&name), 1);
  EXPECT_STREQ(name.bytes, "DUPONT");
  NameBuffer byDefault;
  EXPECT_EQ(VELClefParDefaut(dir.Folder().c_str(), byDefault.bytes), 1);
  EXPECT_STREQ(byDefault.bytes, "DUPONT");
}

TEST_F(KeyFolderTest, UpperCasingTouchesOnlyLettersAToZ) {
  Keys({"du-pont_7." + tag});
  NameBuffer name;
  EXPECT_EQ(Query(&name), 1);
  EXPECT_STREQ(name.bytes, "DU-PONT_7");
}

TEST_F(KeyFolderTest, OnlyTheLastDotIsCut) {
  Keys({"J.Dupont." + tag});
  NameBuffer name;
  EXPECT_EQ(Query(&name), 1);
  EXPECT_STREQ(name.bytes, "J.DUPONT");
}

// A result of 1 does not promise a name: GetUserKeyName leaves the buffer as it was, while
// VELClefParDefaut makes it an empty string. Callers must therefore look at the name as well as
// the result.
TEST_F(KeyFolderTest, MasterKeysAloneGiveOneAndNoName) {
  for (const std::string& master : {"Master." + tag, "master." + tag, "Postmaster." + tag}) {
    // A separate folder for each spelling, so that every one is tried as the sole key.
    TempDir own;
    std::filesystem::create_directories(own.Root() / "Clefs");
    WriteFile((own.Root() / "Clefs" / master).string(), "key");
    NameBuffer name;
    EXPECT_EQ(GetUserKeyName(name.bytes, own.Folder().c_str()), 1) << master;
    EXPECT_TRUE(name.Untouched()) << master;
    NameBuffer byDefault;
    EXPECT_EQ(VELClefParDefaut(own.Folder().c_str(), byDefault.bytes), 1) << master;
    EXPECT_STREQ(byDefault.bytes, "") << master;
  }
}

// With a single user key among the masters, the expected name does not depend on the order in
// which the folder lists its entries.
TEST_F(KeyFolderTest, PostmasterIsSkippedForTheUserKey) {
  Keys({"Postmaster." + tag, "Dupont." + tag, "MASTER." + tag});
  NameBuffer name;
  EXPECT_EQ(Query(&name), 1);
  EXPECT_STREQ(name.bytes, "DUPONT");
}

// Any entry of the year counts for the result, but only a regular file can
// be the user's key.
TEST_F(KeyFolderTest, EntriesCountWhateverTheirKind) {
  std::filesystem::create_directories(dir.Root() / "Clefs" / ("Folder." + tag));
  NameBuffer name;
  EXPECT_EQ(Query(&name), 1);
  EXPECT_TRUE(name.Untouched());
}

// Dupont.txt shows that the extension has to be the year tag, not merely present.
TEST_F(KeyFolderTest, KeysOfOtherYearsAreNotSeen) {
  Keys({"Master." + LastYearsTag(), "Dupont." + LastYearsTag(), "Dupont.txt"});
  NameBuffer name;
  EXPECT_EQ(Query(&name), -1);
  EXPECT_TRUE(name.Untouched());
  NameBuffer byDefault;
  EXPECT_EQ(VELClefParDefaut(dir.Folder().c_str(), byDefault.bytes), -1);
  EXPECT_STREQ(byDefault.bytes, "");
}

TEST_F(KeyFolderTest, FoldersWithoutKeysGiveMinusOne) {
  NameBuffer name;
  // No Clefs sub-folder.
  EXPECT_EQ(Query(&name), -1);
  // An empty one.
  std::filesystem::create_directories(dir.Root() / "Clefs");
  EXPECT_EQ(Query(&name), -1);
  // A key folder that does not exist.
  EXPECT_EQ(GetUserKeyName(name.bytes, (dir.Folder() + "nowhere" + dir.Folder().back()).c_str()),
            -1);
  // The same buffer went through all three queries, so this one check covers them all.
  EXPECT_TRUE(name.Untouched());
}

// The folder is used as given and no separator is added, so callers must end it with one.
TEST_F(KeyFolderTest, FolderWithoutItsFinalSeparatorFindsNothing) {
  Keys({"Dupont." + tag});
  std::string folder = dir.Folder();
  folder.pop_back();
  NameBuffer name;
  EXPECT_EQ(GetUserKeyName(name.bytes, folder.c_str()), -1);
  EXPECT_TRUE(name.Untouched());
}

// The loop stops at 246 characters or more. The separator makes at least 247, and the 8 characters
// of "Clefs\*." bring it to 255, so any year tag passes the limit.
TEST_F(KeyFolderTest, OverlongFolderPathIsRefused) {
  // A real key folder with a user key, whose search pattern passes 255
  // characters: refused whole, never searched under a cut pattern.
  std::filesystem::path deep = dir.Root();
  while (deep.string().size() < 246) deep /= "d";
  std::filesystem::create_directories(deep / "Clefs");
  WriteFile((deep / "Clefs" / ("Dupont." + tag)).string(), "key");
  std::string folder = deep.string() + dir.Folder().back();
  ASSERT_GT(folder.size() + std::strlen("Clefs\\*.") + tag.size(), 255u);
  NameBuffer name;
  EXPECT_EQ(GetUserKeyName(name.bytes, folder.c_str()), -1);
  EXPECT_TRUE(name.Untouched());
  // The same key one level up is found.
  std::filesystem::rename(deep / "Clefs", dir.Root() / "Clefs");
  // The key file and its tag are unchanged by the move, which leaves the path length as the reason
  // for the -1 above.
  EXPECT_EQ(Query(&name), 1);
  EXPECT_STREQ(name.bytes, "DUPONT");
}

TEST_F(KeyFolderTest, NoEnvironmentGivesMinusOne) {
  Keys({"Dupont." + tag});
  NameBuffer name;
  // Armed only after the key file exists, and reset before the checks, so the failure falls within
  // the query. The caller gets the same -1 as for a folder without keys.
  velm::fault::FailAt(1);
  int32_t result = Query(&name);
  velm::fault::Reset();
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(name.Untouched());
}

}  // namespace
