// Key files named in another case than on disk: the upper-cased names of the
// key folder query must still open the user's key file on every host.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "services/alloc.h"
#include "services/data_file.h"
#include "services/environment.h"
#include "support/key_folder.h"
#include "support/temp_dir.h"
#include "velmorix.h"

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

// The key line of an encryption given a user name in another case than its
// key file's: the binary functions name the key file as it was found on
// disk, the text functions as the caller's texts make its path. Where the
// host finds names without regard to case, both are the path as given.
TEST(KeyLineTest, NamesTheUserKeyFileAsEachFamilyDoes) {
  velm_test::KeyFolder keys;
  keys.MakeMaster();
  keys.MakeUser("Dupont");
  const std::string folder = keys.Folder();
  const std::string given = folder + "Clefs\\DUPONT." + velm_test::KeyFolder::CurrentTag();
  char out[velm::kPathCapacity];
  const std::string found =
      velm::platform::FindPathIgnoringCase(given.c_str(), out, sizeof out) ? out : given;
  const std::string source = keys.Path("a.txt"), target = keys.Path("a.enc");
  velm_test::WriteFile(source, "some text\n");
  const char data[] = "bytes";

  struct Case {
    const char* what;
    std::function<int32_t()> call;
    const std::string& path;
  };
  const Case cases[] = {
      {"crypterbinaire2",
       [&] { return crypterbinaire2(source.c_str(), target.c_str(), "DUPONT", folder.c_str(), 1); },
       found},
      {"crypterbinaireMem2",
       [&] {
         void* block = nullptr;
         int32_t length = 0;
         const int32_t s =
             crypterbinaireMem2(data, 5, &block, &length, "DUPONT", folder.c_str(), 1);
         VelmDisposePtr(block);
         return s;
       },
       found},
      {"crypter3",
       [&] {
         return crypter3(source.c_str(), target.c_str(), "DUPONT", folder.c_str(), "", "", "", 1);
       },
       given},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    const int32_t status = c.call();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, VELM_OK) << c.what;
    const std::size_t at = printed.find("User Key: ");
    ASSERT_NE(at, std::string::npos) << c.what << ":\n" << printed;
    std::string line = printed.substr(at, printed.find('\n', at) - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_EQ(line, "User Key: " + c.path) << c.what;
  }
}

}  // namespace
