// DataFile: open modes, size and position, short transfers, existence and
// removal (also of read-only files), MapError, and the paths it accepts.
#include "services/data_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/environment.h"
#include "support/temp_dir.h"

namespace velm {
namespace {

using velm_test::FileExists;
using velm_test::ReadFile;
using velm_test::TempDir;
using velm_test::ToBytes;
using velm_test::WriteFile;

// Drives one DataFile against real files and checks the results from outside the object. Usually a
// test names the file, prepares its contents with WriteFile, opens it in mode 0 (update), 1 (read)
// or 2 (create or empty), and then reads statuses and bytes back. A path has to be set before
// Open. Writes are compared on disk only after Close, because bytes may still sit in the stream's
// buffer until then. The fixture is built anew for each test, so no path or open stream carries
// over.
class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Init(0);
    file.Init(&env);
  }
  // Binds the object to a file of the temporary folder.
  void Name(const std::string& name) { ASSERT_EQ(file.SetPath(dir.Path(name).c_str()), VELM_OK); }

  // Members are destroyed in reverse order, so the file goes before the Environment whose address
  // it was given and before the folder that holds its data.
  TempDir dir;
  Environment env;
  DataFile file;
};

// Modes 0 and 1 need an existing file and must not leave an empty one behind when they fail; only
// mode 2 creates.
TEST_F(DataFileTest, OpenModesOnAMissingFile) {
  Name("missing");
  EXPECT_EQ(file.Open(1), VELM_ERR_GENERAL);
  EXPECT_EQ(file.IsOpen(), VELM_ERR_NOT_OPEN);
  EXPECT_EQ(file.Open(0), VELM_ERR_GENERAL);
  EXPECT_EQ(file.IsOpen(), VELM_ERR_NOT_OPEN);
  EXPECT_FALSE(FileExists(dir.Path("missing")));

  EXPECT_EQ(file.Open(2), VELM_OK);  // created empty
  EXPECT_EQ(file.IsOpen(), VELM_OK);
  // A start value other than 0 shows that GetSize really stored the size of the empty file.
  int32_t size = 77;
  EXPECT_EQ(file.GetSize(&size), VELM_OK);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(file.Close(), VELM_OK);
  EXPECT_TRUE(FileExists(dir.Path("missing")));
}

TEST_F(DataFileTest, UnknownModesAreRefusedAndLeaveTheFileClosed) {
  Name("data");
  WriteFile(dir.Path("data"), "abc");
  // 0x10000 has zeros in its low 16 bits, so a mode cut to 16 bits would pass for mode 0 and open
  // the file.
  for (int32_t mode : {3, -1, 0x10000}) {
    EXPECT_EQ(file.Open(mode), VELM_ERR_GENERAL) << mode;
    EXPECT_EQ(file.IsOpen(), VELM_ERR_NOT_OPEN) << mode;
  }
  EXPECT_EQ(ReadFile(dir.Path("data")), ToBytes("abc"));
}

TEST_F(DataFileTest, ModeTwoEmptiesAnExistingFileAndModeZeroUpdatesInPlace) {
  Name("data");
  WriteFile(dir.Path("data"), "abcdef");
  ASSERT_EQ(file.Open(0), VELM_OK);
  // Offset 2 is the third byte: "XY" replaces "cd" and the length stays 6, giving "abXYef".
  EXPECT_EQ(file.SetPos(2), VELM_OK);
  EXPECT_EQ(file.Write("XY", 2), VELM_OK);
  EXPECT_EQ(file.Close(), VELM_OK);
  EXPECT_EQ(ReadFile(dir.Path("data")), ToBytes("abXYef"));

  ASSERT_EQ(file.Open(2), VELM_OK);
  int32_t size = -1;
  EXPECT_EQ(file.GetSize(&size), VELM_OK);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(file.Close(), VELM_OK);
}

// A second Open answers VELM_OK without doing anything, so its status does not prove that the
// requested mode is in force. A caller that wants another mode must close first.
TEST_F(DataFileTest, SecondOpenKeepsTheFirstStreamAndMode) {
  Name("data");
  WriteFile(dir.Path("data"), "abc");
  ASSERT_EQ(file.Open(1), VELM_OK);
  // Mode 2 would empty the file and allow writing: neither happens.
  EXPECT_EQ(file.Open(2), VELM_OK);
  EXPECT_EQ(file.IsOpen(), VELM_OK);
  EXPECT_EQ(file.SetPos(0), VELM_OK);
  EXPECT_EQ(file.Write("z", 1), VELM_ERR_GENERAL);
  char got[3] = {0};
  // Set the position again, so that the read starts at 'a' whatever the refused write did to the
  // stream.
  EXPECT_EQ(file.SetPos(0), VELM_OK);
  EXPECT_EQ(file.Read(got, 3), VELM_OK);
  EXPECT_EQ(std::string(got, 3), "abc");
  // Whether closing reports the refused write is the C library's affair.
  file.Close();
  EXPECT_EQ(file.IsOpen(), VELM_ERR_NOT_OPEN);
  EXPECT_EQ(ReadFile(dir.Path("data")), ToBytes("abc"));
}

TEST_F(DataFileTest, CloseOnAClosedObjectAndAfterClose) {
  Name("data");
  EXPECT_EQ(file.Close(), VELM_OK);  // never opened
  ASSERT_EQ(file.Open(2), VELM_OK);
  EXPECT_EQ(file.Close(), VELM_OK);
  EXPECT_EQ(file.IsOpen(), VELM_ERR_NOT_OPEN);
  EXPECT_EQ(file.Close(), VELM_OK);  // closed again
}

// Measuring moves the stream: after GetSize a read finds nothing until SetPos goes back, so
// callers measure first and then rewind.
TEST_F(DataFileTest, GetSizeLeavesThePositionAtTheEnd) {
  Name("data");
  WriteFile(dir.Path("data"), "0123456789");
  ASSERT_EQ(file.Open(0), VELM_OK);
  int32_t size = 0;
  EXPECT_EQ(file.GetSize(&size), VELM_OK);
  EXPECT_EQ(size, 10);
  char c = 0;
  EXPECT_EQ(file.Read(&c, 1), VELM_ERR_GENERAL);
  EXPECT_EQ(file.SetPos(0), VELM_OK);
  EXPECT_EQ(file.Read(&c, 1), VELM_OK);
  EXPECT_EQ(c, '0');
  // Positions count from 0, so 9 is the last byte of ten.
  EXPECT_EQ(file.SetPos(9), VELM_OK);
  EXPECT_EQ(file.Read(&c, 1), VELM_OK);
  EXPECT_EQ(c, '9');
  EXPECT_EQ(file.Close(), VELM_OK);
}

TEST_F(DataFileTest, ShortReadGivesMinusOneAndKeepsWhatCame) {
  Name("data");
  WriteFile(dir.Path("data"), "abc");
  ASSERT_EQ(file.Open(1), VELM_OK);
  char got[8];
  // The dots mark bytes that the read did not touch: "abc." means three bytes arrived and the
  // fourth was left alone.
  std::memset(got, '.', sizeof got);
  EXPECT_EQ(file.Read(got, 8), VELM_ERR_GENERAL);
  EXPECT_EQ(std::string(got, 4), "abc.");
  EXPECT_EQ(file.Close(), VELM_OK);
}

TEST_F(DataFileTest, ZeroByteTransfersSucceed) {
  Name("data");
  WriteFile(dir.Path("data"), "abc");
  ASSERT_EQ(file.Open(0), VELM_OK);
  // The 'q' would change if a read of no bytes stored something.
  char buffer[1] = {'q'};
  EXPECT_EQ(file.Read(buffer, 0), VELM_OK);
  EXPECT_EQ(buffer[0], 'q');
  int32_t size = 0;
  ASSERT_EQ(file.GetSize(&size), VELM_OK);  // at the end: a 0-byte read is still whole
  EXPECT_EQ(file.Read(buffer, 0), VELM_OK);
  EXPECT_EQ(file.Write(buffer, 0), VELM_OK);
  EXPECT_EQ(file.Close(), VELM_OK);
  EXPECT_EQ(ReadFile(dir.Path("data")), ToBytes("abc"));
}

TEST_F(DataFileTest, NegativePositionIsRefused) {
  Name("data");
  WriteFile(dir.Path("data"), "abc");
  ASSERT_EQ(file.Open(0), VELM_OK);
  // Starting from 1 rather than 0 tells an unmoved stream from one that was rewound: the next byte
  // must be 'b', not 'a'.
  ASSERT_EQ(file.SetPos(1), VELM_OK);
  EXPECT_EQ(file.SetPos(-1), VELM_ERR_GENERAL);
  EXPECT_EQ(file.SetPos(INT32_MIN), VELM_ERR_GENERAL);
  // The refused positions left the stream where it was.
  char c = 0;
  EXPECT_EQ(file.Read(&c, 1), VELM_OK);
  EXPECT_EQ(c, 'b');
  EXPECT_EQ(file.Close(), VELM_OK);
}

// The library never calls these on a closed object, but a fault in a caller
// must come back as a status, not as a stdio call on no stream.
TEST_F(DataFileTest, StreamOperationsOnAClosedObjectFail) {
  Name("data");
  // The file exists, so the failures below come from the missing stream and not from a missing
  // file.
  WriteFile(dir.Path("data"), "abc");
  int32_t size = 5;
  char c = 0;
  EXPECT_EQ(file.GetSize(&size), VELM_ERR_GENERAL);
  // A failed GetSize leaves the caller's variable as it was.
  EXPECT_EQ(size, 5);
  EXPECT_EQ(file.SetPos(0), VELM_ERR_GENERAL);
  EXPECT_EQ(file.Read(&c, 1), VELM_ERR_GENERAL);
  EXPECT_EQ(file.Write("x", 1), VELM_ERR_GENERAL);
  EXPECT_EQ(ReadFile(dir.Path("data")), ToBytes("abc"));
}

// Delete reports success when there is nothing to remove, so its status alone does not tell
// whether a file was there.
TEST_F(DataFileTest, ExistsAndDeleteOnMissingAndPresentFiles) {
  Name("data");
  EXPECT_EQ(file.Exists(), VELM_ERR_GENERAL);
  EXPECT_EQ(file.Delete(), VELM_OK);  // nothing to remove
  WriteFile(dir.Path("data"), "abc");
  EXPECT_EQ(file.Exists(), VELM_OK);
  EXPECT_EQ(file.IsOpen(), VELM_ERR_NOT_OPEN);  // Exists leaves the state alone
  EXPECT_EQ(file.Delete(), VELM_OK);
  EXPECT_FALSE(FileExists(dir.Path("data")));
  EXPECT_EQ(file.Exists(), VELM_ERR_GENERAL);
}

// The write after Exists shows that the check did not disturb the open stream.
TEST_F(DataFileTest, ExistsWorksWhileTheFileIsOpen) {
  Name("data");
  ASSERT_EQ(file.Open(2), VELM_OK);
  EXPECT_EQ(file.Exists(), VELM_OK);
  EXPECT_EQ(file.IsOpen(), VELM_OK);
  EXPECT_EQ(file.Write("abc", 3), VELM_OK);
  EXPECT_EQ(file.Close(), VELM_OK);
  EXPECT_EQ(ReadFile(dir.Path("data")), ToBytes("abc"));
}

TEST_F(DataFileTest, ReadOnlyFileExistsButIsNeitherRemovedNorRecreated) {
  Name("locked");
  WriteFile(dir.Path("locked"), "keep");
  // A fatal failure inside a helper ends only the helper; the macro makes it end this test too,
  // before a writable file gives misleading results.
  ASSERT_NO_FATAL_FAILURE(velm_test::MakeReadOnly(dir.Path("locked")));
  EXPECT_EQ(file.Exists(), VELM_OK);
  // Delete answers VELM_OK although the file stays; only Exists tells a caller whether it is gone.
  EXPECT_EQ(file.Delete(), VELM_OK);
  EXPECT_TRUE(FileExists(dir.Path("locked")));
  EXPECT_EQ(file.Open(2), VELM_ERR_GENERAL);
  EXPECT_EQ(file.IsOpen(), VELM_ERR_NOT_OPEN);
  EXPECT_EQ(file.Open(0), VELM_ERR_GENERAL);
  EXPECT_EQ(ReadFile(dir.Path("locked")), ToBytes("keep"));
  // Reading is still allowed.
  ASSERT_EQ(file.Open(1), VELM_OK);
  char got[4];
  EXPECT_EQ(file.Read(got, 4), VELM_OK);
  EXPECT_EQ(std::string(got, 4), "keep");
  EXPECT_EQ(file.Close(), VELM_OK);
}

// MapError looks at the low 16 bits as a signed number and keeps just 0 and -43; other values
// become VELM_ERR_GENERAL. For example, 0xFFD5 is 65493, and 65493 - 65536 = -43. INT32_MIN has 16
// zero low bits and so counts as success.
TEST(DataFileMapError, KeepsOnlyZeroAndNotFound) {
  Environment env;
  env.Init(0);
  DataFile file;
  file.Init(&env);
  const struct {
    int32_t code;
    Status status;
  } cases[] = {
      {0, VELM_OK},
      {-43, VELM_ERR_NOT_FOUND},
      {-1, VELM_ERR_GENERAL},
      {5, VELM_ERR_GENERAL},
      {-2, VELM_ERR_GENERAL},
      {-7, VELM_ERR_GENERAL},
      {0xFFD5, VELM_ERR_NOT_FOUND},   // VELM_ERR_NOT_FOUND in 16 bits
      {0x1FFD5, VELM_ERR_NOT_FOUND},  // only the low 16 bits count
      {0x10000, VELM_OK},
      {INT32_MIN, VELM_OK},
      {0x7FFF, VELM_ERR_GENERAL},
  };
  for (const auto& c : cases) EXPECT_EQ(file.MapError(c.code), c.status) << c.code;
}

TEST_F(DataFileTest, BackslashSeparatesFoldersOnEveryHost) {
  std::filesystem::create_directories(dir.Root() / "Clefs");
  // Key paths are built as folder + "Clefs\" + name.
  ASSERT_EQ(file.SetPath((dir.Folder() + "Clefs\\x").c_str()), VELM_OK);
  ASSERT_EQ(file.Open(2), VELM_OK);
  EXPECT_EQ(file.Write("pad", 3), VELM_OK);
  EXPECT_EQ(file.Close(), VELM_OK);
  // The expected path is built with the host's own separator. Were the backslash taken as part of
  // a name, no file "x" would be found inside "Clefs".
  EXPECT_EQ(ReadFile((dir.Root() / "Clefs" / "x").string()), ToBytes("pad"));
  EXPECT_EQ(file.Exists(), VELM_OK);
  EXPECT_EQ(file.Delete(), VELM_OK);
  EXPECT_FALSE(FileExists((dir.Root() / "Clefs" / "x").string()));
}

TEST_F(DataFileTest, PathsOfMoreThan255CharactersAreRefusedNotCut) {
  std::string longest(255, 'p');
  EXPECT_EQ(file.SetPath(longest.c_str()), VELM_OK);
  EXPECT_EQ(file.Path(), longest);

  // Cut to 256 characters, this is one over the limit and still lies in the temporary folder, so a
  // shortened name could really be created and would be noticed at the end.
  std::string overlong = dir.Folder() + std::string(256, 'q');
  overlong.resize(256);
  EXPECT_EQ(file.SetPath(overlong.c_str()), VELM_ERR_GENERAL);
  // A refused path leaves the object with an empty one, not with the previous path, and Open and
  // Exists then fail.
  EXPECT_STREQ(file.Path(), "");
  EXPECT_EQ(file.Open(2), VELM_ERR_GENERAL);
  EXPECT_EQ(file.Exists(), VELM_ERR_GENERAL);

  // Appending past the limit refuses the whole path as well.
  std::string prefix = dir.Folder();
  ASSERT_EQ(file.SetPath(prefix.c_str()), VELM_OK);
  // Fills the path to exactly 255: a folder text of 30 characters gets 225 more, and the single
  // "s" below makes 256.
  std::string fits(255 - prefix.size(), 'r');
  EXPECT_EQ(file.AppendPath(fits.c_str()), VELM_OK);
  EXPECT_EQ(std::strlen(file.Path()), 255u);
  EXPECT_EQ(file.AppendPath("s"), VELM_ERR_GENERAL);
  EXPECT_STREQ(file.Path(), "");
  // Nothing was created under a cut name.
  EXPECT_EQ(file.Open(2), VELM_ERR_GENERAL);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Root()));
}

}  // namespace
}  // namespace velm
