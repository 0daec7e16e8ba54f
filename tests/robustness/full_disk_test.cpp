// Targets written onto a file system that fills up: every file function
// reports the failed write, leaves no target cut short under its name, and
// an encryption still spends the pad bytes it took. POSIX only (a tmpfs).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "../bundle/bundle_helpers.h"
#include "bundle/extract.h"
#include "services/environment.h"
#include "support/key_folder.h"
#include "support/small_fs.h"
#include "support/temp_dir.h"
#include "velmorix.h"

namespace {

using velm_test::Bytes;
using velm_test::KeyFolder;
using velm_test::SmallFs;

constexpr char kUser[] = "DUPONT";
constexpr int32_t kPad = 1 << 20;

std::string Letters(std::size_t n) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

// One file function writing one target. `make` prepares its inputs in the
// key folder (and in `small`, the folder on the small file system, where
// the case needs its source beside the target) and returns the call.
struct Writer {
  const char* what;
  int32_t writeFailure;
  bool encrypts;
  std::function<std::function<int32_t()>(KeyFolder& keys, const std::string& small,
                                         std::string* target)>
      make;
};

std::string Lib(const KeyFolder& keys) {
  return keys.Folder();
}

// A host path written with backslashes, so that a bundle entry is named by
// its last component only.
std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Where the space runs out: room to spare, only the tail that the stream
// held back is missing, or whole blocks are missing.
enum class Room { kEnough, kTailMissing, kBlocksMissing };

const Writer kWriters[] = {
    {"crypterbinaire2", -1, true,
     [](KeyFolder& keys, const std::string& small, std::string* target) {
       std::string source = keys.Path("data.bin");
       velm_test::WriteFile(source, Letters(20000));
       *target = small + "data.bin.veb";
       return std::function<int32_t()>([&keys, source, t = *target] {
         return crypterbinaire2(source.c_str(), t.c_str(), kUser, Lib(keys).c_str(), 0);
       });
     }},
    {"crypter3", -1, true,
     [](KeyFolder& keys, const std::string& small, std::string* target) {
       std::string source = keys.Path("letter.txt");
       velm_test::WriteFile(source, Letters(15000));
       *target = small + "letter.txt.vel";
       return std::function<int32_t()>([&keys, source, t = *target] {
         return crypter3(source.c_str(), t.c_str(), kUser, Lib(keys).c_str(), "to", "", "", 0);
       });
     }},
    {"decrypter3", -1, false,
     [](KeyFolder& keys, const std::string& small, std::string* target) {
       std::string source = keys.Path("letter.txt");
       velm_test::WriteFile(source, Letters(20000));
       EXPECT_EQ(crypter2(source.c_str(), kUser, Lib(keys).c_str(), "to", "", "", 0), 0);
       *target = small + "letter.txt";
       return std::function<int32_t()>([&keys, m = source + ".vel", t = *target] {
         return decrypter3(m.c_str(), t.c_str(), Lib(keys).c_str(), 0);
       });
     }},
    {"decrypterbinaire", -1, false,
     [](KeyFolder& keys, const std::string& small, std::string* target) {
       std::string source = keys.Path("data.bin");
       velm_test::WriteFile(source, Letters(20000));
       std::string encrypted = small + "data.bin.veb";
       EXPECT_EQ(crypterbinaire2(source.c_str(), encrypted.c_str(), kUser, Lib(keys).c_str(), 0),
                 0);
       *target = small + "data.bin";
       return std::function<int32_t()>([&keys, encrypted] {
         return decrypterbinaire(encrypted.c_str(), Lib(keys).c_str(), 0);
       });
     }},
    {"VELCrypterPieceJointe2", -1, true,
     [](KeyFolder& keys, const std::string& small, std::string* target) {
       std::string source = keys.Path("a.txt");
       velm_test::WriteFile(source, Letters(20000));
       source = Backslashed(source);
       *target = small + "pieces.vez";
       return std::function<int32_t()>([&keys, source, t = *target] {
         return VELCrypterPieceJointe2(source.c_str(), t.c_str(), kUser, Lib(keys).c_str(), "", 1,
                                       0);
       });
     }},
    {"VELDecrypterPJ", -24, false,
     [](KeyFolder& keys, const std::string& small, std::string* target) {
       std::string source = keys.Path("a.txt");
       velm_test::WriteFile(source, Letters(20000));
       std::string bundle = keys.Path("pieces.vez");
       source = Backslashed(source);
       EXPECT_EQ(VELCrypterPieceJointe2(source.c_str(), bundle.c_str(), kUser, Lib(keys).c_str(),
                                        "", 1, 0),
                 0);
       *target = small + "a.txt";
       return std::function<int32_t()>([&keys, bundle, small] {
         return VELDecrypterPJ(bundle.c_str(), small.c_str(), Lib(keys).c_str(), 0);
       });
     }},
};

void PrintTo(const Writer& w, std::ostream* os) {
  *os << w.what;
}

class FullDiskTest : public ::testing::TestWithParam<Writer> {};

TEST_P(FullDiskTest, TargetIsWholeOrGoneAndTheFailureReported) {
  const Writer& w = GetParam();
  SmallFs small;
  if (small.Root().empty()) GTEST_SKIP() << "no small file system: " << small.Why();

  // The target's size, from a run with room to spare.
  int64_t size = 0;
  {
    KeyFolder keys;
    keys.MakeMaster(kPad);
    keys.MakeUser(kUser, kPad);
    std::string target;
    auto call = w.make(keys, small.Folder("measure"), &target);
    ASSERT_EQ(call(), 0);
    size = static_cast<int64_t>(velm_test::ReadFile(target).size());
    std::filesystem::remove_all(small.Root() + "/measure");
  }
  const int64_t block = small.BlockSize();
  ASSERT_GT(size, 3 * block);
  ASSERT_NE(size % block, 0) << "the tail must be held back by the stream";
  const int64_t whole = size / block * block;

  for (Room room : {Room::kEnough, Room::kTailMissing, Room::kBlocksMissing}) {
    SCOPED_TRACE(static_cast<int>(room));
    KeyFolder keys;
    std::string masterPath = keys.MakeMaster(kPad);
    keys.MakeUser(kUser, kPad);
    std::string target;
    const std::string folder = small.Folder("case");
    auto call = w.make(keys, folder, &target);
    const int64_t leave = room == Room::kEnough        ? whole + 2 * block
                          : room == Room::kTailMissing ? whole
                                                       : whole - 2 * block;
    ASSERT_TRUE(small.LeaveFree(folder, leave)) << small.FreeBytes();
    const velm::KeyHeader before = velm_test::ReadKeyHeader(masterPath);

    const int32_t status = call();
    const velm::KeyHeader after = velm_test::ReadKeyHeader(masterPath);
    if (room == Room::kEnough) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(static_cast<int64_t>(velm_test::ReadFile(target).size()), size);
    } else {
      EXPECT_EQ(status, w.writeFailure);
      EXPECT_FALSE(velm_test::FileExists(target)) << "a target cut short stayed";
    }
    // Pad bytes that went into the lost target are spent all the same.
    if (w.encrypts) {
      EXPECT_GT(after.padPosition, before.padPosition);
      EXPECT_EQ(after.useCount, before.useCount + 1);
    } else {
      EXPECT_EQ(after.padPosition, before.padPosition);
    }
  }
}

// The extraction's own short write: VELM_ERR_WRITE, and the entry's file is removed.
TEST(FullDiskExtract, ShortWriteGives24AndLeavesNoFileCutShort) {
  SmallFs small;
  if (small.Root().empty()) GTEST_SKIP() << "no small file system: " << small.Why();
  const std::string dest = small.Folder("extract");
  velm::Environment env;
  env.Init(0);
  velm_test::Archive a(&env);
  ASSERT_EQ(a.Add("big", std::string(static_cast<std::size_t>(small.FreeBytes()) + 100, 'z')),
            VELM_OK);
  ASSERT_EQ(a.Add("after", "x"), VELM_OK);
  EXPECT_EQ(velm::VELExtractFiles(a.get(), dest.c_str(), &env, 0), VELM_ERR_WRITE);
  EXPECT_FALSE(velm_test::FileExists(dest + "big"));
  EXPECT_FALSE(velm_test::FileExists(dest + "after"));
}

INSTANTIATE_TEST_SUITE_P(FileFunctions, FullDiskTest, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer>& info) {
                           return std::string(info.param.what);
                         });

}  // namespace
