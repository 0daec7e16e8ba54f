// Key files named in another case than on disk: the upper-cased names of the
// key folder query must still open the user's key file on every host.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "services/alloc.h"
#include "services/data_file.h"
#include "services/environment.h"
#include "support/temp_dir.h"

namespace {

using velm_test::TempDir;
using velm_test::WriteFile;

class KeyLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile((dir.Root() / "Clefs" / "Dupont.126").string(), "user key");
    folder = dir.Folder();
  }
  TempDir dir;
  std::string folder;
};

// A case-insensitive host opens the name as written; a case-sensitive one
// must be told the name as it is on disk.
TEST_F(KeyLookupTest, FindsTheFileAsWrittenOrByCase) {
  std::string asAsked = folder + "Clefs\\DUPONT.126";
  char out[256];
  std::memset(out, 0, sizeof out);
  bool rewritten = velm::platform::FindPathIgnoringCase(asAsked.c_str(), out, sizeof out);
  std::FILE* f = velm::platform::OpenFile(rewritten ? out : asAsked.c_str(), "rb");
  ASSERT_NE(f, nullptr) << (rewritten ? out : asAsked);
  std::fclose(f);
  if (rewritten) {
    // Only the file name changes; the caller's folder text stays as given.
    EXPECT_EQ(std::string(out), folder + "Clefs\\Dupont.126");
  }
}

TEST_F(KeyLookupTest, NamesThatExistAsWrittenOrNotAtAllAreLeftAlone) {
  char out[256] = "untouched";
  EXPECT_FALSE(velm::platform::FindPathIgnoringCase((folder + "Clefs\\Dupont.126").c_str(), out,
                                                    sizeof out));
  EXPECT_FALSE(velm::platform::FindPathIgnoringCase((folder + "Clefs\\DURAND.126").c_str(), out,
                                                    sizeof out));
  EXPECT_FALSE(velm::platform::FindPathIgnoringCase((folder + "Nowhere\\DUPONT.126").c_str(), out,
                                                    sizeof out));
  EXPECT_STREQ(out, "untouched");
}

TEST_F(KeyLookupTest, TooSmallAnOutputBufferIsNotOverrun) {
  std::string asAsked = folder + "Clefs\\DUPONT.126";
  char out[8 + 1];
  std::memset(out, '#', sizeof out);
  EXPECT_FALSE(velm::platform::FindPathIgnoringCase(asAsked.c_str(), out, sizeof out - 1));
  EXPECT_EQ(out[sizeof out - 1], '#');
}

TEST_F(KeyLookupTest, OpenKeyFileOpensTheKeyWhateverTheCaseOfItsName) {
  velm::Environment env;
  env.Init(0);
  env.SetKeyFolder(folder.c_str());
  for (const char* name : {"DUPONT.126", "dupont.126", "Dupont.126"}) {
    velm::DataFile* file = env.OpenKeyFile(name);
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(file->Exists(), VELM_OK) << name;
    ASSERT_EQ(file->Open(1), VELM_OK) << name;
    char got[8];
    EXPECT_EQ(file->Read(got, 8), VELM_OK) << name;
    EXPECT_EQ(std::string(got, 8), "user key") << name;
    EXPECT_EQ(file->Close(), VELM_OK);
    velm::DeleteObject(file);
  }
  velm::DataFile* missing = env.OpenKeyFile("DURAND.126");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->Exists(), VELM_ERR_GENERAL);
  velm::DeleteObject(missing);
}

}  // namespace
