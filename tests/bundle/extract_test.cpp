// Extraction of a loaded bundle into a folder: file names, the folder never
// left, replacing, stopping at the first failing entry, and the verbose lines.
#include "bundle/extract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "bundle_helpers.h"
#include "services/alloc.h"
#include "support/lines.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace velm {
namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using velm_test::Archive;
using velm_test::Lines;
using velm_test::ReadFile;
using velm_test::TempDir;
using velm_test::ToBytes;

// Runs VELExtractFiles on real temporary folders and judges it by the status returned, the files
// left on disk and the lines printed. Tests build an Archive in memory on the fixture's env,
// extract it, then compare folder listings and file contents. The destination is a subfolder of
// tmp, so a file landing outside it can be seen beside it. The env must be initialised before an
// Archive is made on it, and archives are locals of the tests, so they go before the env they
// point to. The fault setting outlives a single test, so it is cleared on both sides of each one.
class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fault::Reset();
    env.Init(0);
    fs::create_directory(tmp.Root() / "out");
    // The separator belongs to the string because the entry's file name is appended directly: the
    // verbose lines expect exactly out + name.
    out = tmp.Path("out") + static_cast<char>(fs::path::preferred_separator);
  }
  void TearDown() override { fault::Reset(); }

  // Names of everything in `folder`.
  static std::set<std::string> Listing(const fs::path& folder) {
    // A set makes the comparison independent of directory_iterator's unspecified order. Subfolders
    // are listed by name but not entered.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }

  Status Extract(Archive& a, int32_t verbose, std::string* printed = nullptr) {
    // Output is captured even when the caller doesn't ask for it, which keeps verbose lines out of
    // the test log. GoogleTest allows one stdout capture at a time, so nothing may return between
    // this call and GetCapturedStdout.
    CaptureStdout();
    Status s = VELExtractFiles(a.get(), out.c_str(), &env, verbose);
    std::string text = GetCapturedStdout();
    if (printed != nullptr) *printed = text;
    return s;
  }

  Environment env;
  TempDir tmp;
  std::string out;  // the destination folder, ending with the separator
};

TEST_F(ExtractTest, NoEntriesGives73AndWritesNothing) {
  Archive a(&env);
  std::string printed;
  EXPECT_EQ(Extract(a, 1, &printed), VELM_ERR_EMPTY_BUNDLE);
  EXPECT_EQ(printed, Lines({"nb file(s) ds .vez : 0"}));
  EXPECT_TRUE(Listing(tmp.Path("out")).empty());
}

TEST_F(ExtractTest, EntryNamesBecomeFileNamesInsideTheFolder) {
  const std::string forty = "abcdefghij0123456789ABCDEFGHIJklmnopqrst";
  // Two steps turn an entry name into a file name, in this order: cut to 32 characters, then keep
  // what follows the last slash, backslash or colon. An empty result, "." or ".." is refused. The
  // order matters in the last case: 31 letters, a backslash and "tail.txt" are cut right after the
  // backslash, leaving no name, whereas splitting first would have given "tail.txt".
  const struct {
    std::string entry;
    std::string file;  // empty: refused
  } cases[] = {
      {forty, forty.substr(0, 32)},
      {forty.substr(0, 32), forty.substr(0, 32)},
      {"..\\report.txt", "report.txt"},
      {"c:/docs/a.txt", "a.txt"},
      {"d:evil.txt", "evil.txt"},
      {"sub/../..\\../x.bin", "x.bin"},
      {"plain.txt", "plain.txt"},
      {"..", ""},
      {".", ""},
      {"", ""},
      {"dir\\", ""},
      {"folder/..", ""},
      {"c:", ""},
      // Cut to 32 characters, the name ends with its separator.
      {std::string(31, 'p') + "\\tail.txt", ""},
  };
  for (const auto& c : cases) {
    // A new root for each case, so that the listings show what this one entry did.
    TempDir dir;
    fs::create_directory(dir.Root() / "out");
    std::string dest = dir.Path("out") + static_cast<char>(fs::path::preferred_separator);
    Archive a(&env);
    ASSERT_EQ(a.Add(c.entry, "content of " + c.entry), VELM_OK);
    Status s = VELExtractFiles(a.get(), dest.c_str(), &env, 0);
    // Nothing ever lands beside the destination folder.
    EXPECT_EQ(Listing(dir.Root()), std::set<std::string>{"out"}) << c.entry;
    if (c.file.empty()) {
      EXPECT_EQ(s, VELM_ERR_CREATE) << c.entry;
      EXPECT_TRUE(Listing(dir.Path("out")).empty()) << c.entry;
    } else {
      EXPECT_EQ(s, VELM_OK) << c.entry;
      EXPECT_EQ(Listing(dir.Path("out")), std::set<std::string>{c.file}) << c.entry;
      EXPECT_EQ(ReadFile(dir.Path("out/" + c.file)), ToBytes("content of " + c.entry)) << c.entry;
    }
  }
}

TEST_F(ExtractTest, VerboseLinesForLongAndExactNames) {
  const std::string forty = "abcdefghij0123456789ABCDEFGHIJklmnopqrst";
  const std::string cut = forty.substr(0, 32);
  Archive a(&env);
  ASSERT_EQ(a.Add(forty, "1"), VELM_OK);
  ASSERT_EQ(a.Add("x\\" + cut.substr(2), "22"), VELM_OK);  // exactly 32
  std::string printed;
  ASSERT_EQ(Extract(a, 1, &printed), VELM_OK);
  // The length printed is the one before cutting, and the limit line appears only above 32: the
  // first name has 40 characters, the second 2 + 30 = 32. The name line still shows the "x\"
  // prefix, while the path line comes after it is dropped.
  EXPECT_EQ(printed, Lines({
                         "nb file(s) ds .vez : 2",
                         "filename[0] len: 40",
                         "filename[0] len limit : 32",
                         "filename[0] : " + cut,
                         "filename[0] : " + out + cut,
                         "write ok",
                         "filename[1] len: 32",
                         "filename[1] : x\\" + cut.substr(2),
                         "filename[1] : " + out + cut.substr(2),
                         "write ok",
                     }));
  EXPECT_EQ(ReadFile(out + cut), ToBytes("1"));
  EXPECT_EQ(ReadFile(out + cut.substr(2)), ToBytes("22"));
}

TEST_F(ExtractTest, VerboseTwoPrintsNothing) {
  Archive a(&env);
  ASSERT_EQ(a.Add("a.txt", "abc"), VELM_OK);
  // A starting value other than "" proves that the empty result came from the capture.
  std::string printed = "unset";
  EXPECT_EQ(Extract(a, 2, &printed), VELM_OK);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(ReadFile(out + "a.txt"), ToBytes("abc"));
  Archive empty(&env);
  EXPECT_EQ(Extract(empty, 2, &printed), VELM_ERR_EMPTY_BUNDLE);
  EXPECT_EQ(printed, "");
}

TEST_F(ExtractTest, ExistingFileIsReplacedAndEmptyDataGivesEmptyFile) {
  // The old content is far longer than the 3 new bytes, so a write that failed to truncate would
  // leave a tail of it.
  velm_test::WriteFile(out + "a.txt", std::string(5000, 'o'));
  velm_test::WriteFile(out + "empty.bin", std::string("was here"));
  Archive a(&env);
  ASSERT_EQ(a.Add("a.txt", "new"), VELM_OK);
  ASSERT_EQ(a.Add("empty.bin", ""), VELM_OK);
  EXPECT_EQ(Extract(a, 0), VELM_OK);
  EXPECT_EQ(ReadFile(out + "a.txt"), ToBytes("new"));
  EXPECT_TRUE(velm_test::FileExists(out + "empty.bin"));
  EXPECT_TRUE(ReadFile(out + "empty.bin").empty());
}

TEST_F(ExtractTest, SecondOfThreeFailingStopsTheExtraction) {
  // A folder where the second file should go: it cannot be created.
  fs::create_directory(tmp.Root() / "out" / "two.txt");
  Archive a(&env);
  ASSERT_EQ(a.Add("one.txt", std::string(70000, '1')), VELM_OK);
  ASSERT_EQ(a.Add("two.txt", "2"), VELM_OK);
  ASSERT_EQ(a.Add("three.txt", "3"), VELM_OK);
  std::string printed;
  EXPECT_EQ(Extract(a, 1, &printed), VELM_ERR_CREATE);
  // Extraction isn't undone on failure: files written before the failing entry stay.
  EXPECT_EQ(ReadFile(out + "one.txt"), ToBytes(std::string(70000, '1')));
  EXPECT_FALSE(velm_test::FileExists(out + "three.txt"));
  // The failing entry gets no "write ok" and the third is never begun.
  EXPECT_EQ(printed.find("filename[2]"), std::string::npos);
  EXPECT_NE(printed.find("filename[1] : " + out + "two.txt\n"), std::string::npos);
  // The first and last "write ok" being at the same place rules out a second one.
  EXPECT_EQ(printed.rfind("write ok\n"), printed.find("write ok\n"));

  // The same stop, this time caused by a refused name instead of a target that can't be created.
  Archive b(&env);
  ASSERT_EQ(b.Add("first", "f"), VELM_OK);
  ASSERT_EQ(b.Add("..", "bad"), VELM_OK);
  ASSERT_EQ(b.Add("third", "t"), VELM_OK);
  EXPECT_EQ(Extract(b, 0), VELM_ERR_CREATE);
  EXPECT_EQ(ReadFile(out + "first"), ToBytes("f"));
  EXPECT_FALSE(velm_test::FileExists(out + "third"));
}

TEST_F(ExtractTest, TargetPathsAbove255CharactersAreRefused) {
  // Destination folder of 245 characters: a 10-character name makes 255.
  std::string dest = tmp.Folder();
  // The 1 is for the separator added below. With a temporary folder of 20 characters, pad is 224
  // and 20 + 224 + 1 = 245. The subtraction is unsigned, so the temporary folder's path has to be
  // shorter than 244 characters.
  std::size_t pad = 245 - dest.size() - 1;
  dest += std::string(pad, 'd');
  dest += static_cast<char>(fs::path::preferred_separator);
  ASSERT_EQ(dest.size(), 245u);
  std::error_code ec;
  fs::create_directory(dest, ec);
  ASSERT_FALSE(ec) << ec.message();

  Archive a(&env);
  ASSERT_EQ(a.Add("0123456789", "fits"), VELM_OK);
  EXPECT_EQ(VELExtractFiles(a.get(), dest.c_str(), &env, 0), VELM_OK);
  EXPECT_EQ(ReadFile(dest + "0123456789"), ToBytes("fits"));

  Archive b(&env);
  // One character more: 245 + 11 = 256, over the limit, and no file is created.
  ASSERT_EQ(b.Add("01234567890", "too long"), VELM_OK);
  EXPECT_EQ(VELExtractFiles(b.get(), dest.c_str(), &env, 0), VELM_ERR_CREATE);
  EXPECT_EQ(Listing(dest), std::set<std::string>{"0123456789"});
}

TEST_F(ExtractTest, DataFileNotObtainedGives7) {
  Archive a(&env);
  ASSERT_EQ(a.Add("a.txt", "abc"), VELM_OK);
  // Set only after the archive is filled, so that the failure falls in the extraction, and cleared
  // before the checks.
  fault::FailAt(1);
  Status s = VELExtractFiles(a.get(), out.c_str(), &env, 0);
  fault::FailAt(0);
  EXPECT_EQ(s, VELM_ERR_MEMORY);
  EXPECT_FALSE(velm_test::FileExists(out + "a.txt"));
}

#ifndef _WIN32
// A link, FIFO, device or folder planted under an entry's name is not gone
// through: VELM_ERR_CREATE, nothing written anywhere, the entries after it not written.
TEST_F(ExtractTest, NothingButARegularFileIsWrittenUnderAnEntryName) {
  // Two witnesses for writes that follow a link: the first file would lose its known content, the
  // second would come into being.
  const fs::path elsewhere = tmp.Root() / "elsewhere.txt";
  const fs::path nowhere = tmp.Root() / "nowhere.txt";
  velm_test::WriteFile(elsewhere.string(), "not yours");
  const struct {
    const char* what;
    // Returns void because ASSERT_EQ, used in the FIFO case, needs that; its failure leaves only
    // the lambda, not the test.
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"link to a file elsewhere", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); }},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(nowhere, p); }},
      {"link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(tmp.Root(), p); }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all deletes a symbolic link itself and not its target, so clearing up after the
    // folder link leaves tmp.Root() in place.
    fs::remove_all(tmp.Root() / "out");
    fs::create_directory(tmp.Root() / "out");
    const fs::path planted = tmp.Root() / "out" / "a.txt";
    c.plant(planted);
    // symlink_status looks at the planted name without following it. Comparing the kind afterwards
    // shows that the name wasn't deleted and made anew as a regular file.
    const fs::file_type kind = fs::symlink_status(planted).type();
    Archive a(&env);
    ASSERT_EQ(a.Add("a.txt", "attack"), VELM_OK);
    ASSERT_EQ(a.Add("b.txt", "after"), VELM_OK);
    EXPECT_EQ(Extract(a, 0), VELM_ERR_CREATE);
    EXPECT_EQ(ReadFile(elsewhere.string()), ToBytes("not yours"));
    EXPECT_FALSE(fs::exists(nowhere));
    EXPECT_FALSE(fs::exists(tmp.Root() / "a.txt"));
    EXPECT_EQ(Listing(tmp.Root() / "out"), std::set<std::string>{"a.txt"});
    EXPECT_EQ(fs::symlink_status(planted).type(), kind) << "the planted name was replaced";
  }
  // A device, such as one that refuses every byte written.
  std::error_code ec;
  if (fs::exists("/dev/full", ec)) {
    Archive a(&env);
    ASSERT_EQ(a.Add("full", std::string(1 << 20, 'z')), VELM_OK);
    // The folder and the entry name join to "/dev/full". The status expected is the one for a
    // target that can't be created, so the device is turned down as a target, like the cases
    // above.
    EXPECT_EQ(VELExtractFiles(a.get(), "/dev/", &env, 0), VELM_ERR_CREATE);
  }
}
#endif

}  // namespace
}  // namespace velm
