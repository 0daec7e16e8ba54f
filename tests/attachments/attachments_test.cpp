// Encrypted attachment bundles end to end: packing a file list, the result
// file, decrypting and extracting it, and the statuses of every failure.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bundle/pj_archive.h"
#include "services/alloc.h"
#include "services/environment.h"
#include "support/key_folder.h"
#include "support/lines.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "velmorix.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using velm_test::Bytes;
using velm_test::KeyFolder;
using velm_test::Lines;
using velm_test::ReadFile;
using velm_test::TempDir;
using velm_test::ToBytes;
using velm_test::WriteFile;

// The name is already in upper case, so the tests can compare it directly with the bundle's name
// and the "userKey" line.
constexpr char kUser[] = "USER01";

// A host path written the library's way, with backslashes (the POSIX layer
// reads them as separators), so entry names lose their folder everywhere.
std::string LibPath(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// A sorted set makes the comparison independent of the order in which the file system lists
// entries. Folders are listed too, so a stray subfolder in the extraction folder would fail a
// test.
std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// A linear congruential generator: the same seed gives the same bytes on every run, so a failure
// can be repeated. The bytes come from bits 16 to 23 because the low bits of such a generator
// repeat after few steps.
Bytes Noise(std::size_t n, uint32_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

// What a bundle holds, read back from its decrypted bytes.
struct Loaded {
  // This value stays when Open could not decrypt the file, so a test that expects VELM_OK here
  // fails instead of passing on an empty result.
  velm::Status status = -99;
  int32_t mode = 0;
  std::string name, comment;
  std::vector<std::string> entries;
  std::vector<Bytes> data;
};

// Each test gets its own key folder and temporary folder. Encrypt writes `resultHost` through the
// library, Open reads the bundle inside it without extracting, and Decrypt extracts into `dest`.
// Tests compare the two ways of reading, the captured output and the master key's pad position.
class AttachmentsTest : public ::testing::Test {
 protected:
  // The cases take their small pads round and round, as a caller that opts
  // in to pad reuse may; the refusal of a wrap has cases of its own.
  velm_test::AllowPadReuse reuse_;

 protected:
  // Both pads have 4096 bytes, small enough for a test to run past their end. Extraction gets a
  // folder of its own, so Listing(dest) shows extracted files and not the sources or the result.
  void SetUp() override {
    keys.MakeMaster(4096);
    keys.MakeUser(kUser, 4096);
    // The separator at the end lets tests write `dest + "a.txt"`, and the expected progress lines
    // are built the same way.
    dest = files.Folder() + "in" + static_cast<char>(fs::path::preferred_separator);
    fs::create_directory(files.Root() / "in");
    resultHost = files.Path("out.vez");
    result = LibPath(resultHost);
  }

  // A source file under `name` with `data`; its library path.
  std::string Source(const std::string& name, const Bytes& data) {
    std::string path = files.Path(name);
    WriteFile(path, data);
    return LibPath(path);
  }

  // Standard output is captured on every call, even when `printed` is null, so progress lines do
  // not mix with the test log. GoogleTest allows one capture at a time, so a test must not call
  // this while it has its own capture open.
  int32_t Encrypt(const std::string& list, const std::string& comment = "", int32_t compression = 0,
                  int32_t verbose = 0, std::string* printed = nullptr) {
    CaptureStdout();
    int32_t s = VELCrypterPieceJointe2(list.c_str(), result.c_str(), kUser, keys.Folder().c_str(),
                                       comment.c_str(), compression, verbose);
    std::string text = GetCapturedStdout();
    if (printed != nullptr) *printed = text;
    return s;
  }

  // The file is given as the library takes it, normally `result` and not `resultHost`. Captures
  // output in the same way as Encrypt.
  int32_t Decrypt(const std::string& file, int32_t verbose = 0, std::string* printed = nullptr) {
    CaptureStdout();
    int32_t s = VELDecrypterPJ(file.c_str(), dest.c_str(), keys.Folder().c_str(), verbose);
    std::string text = GetCapturedStdout();
    if (printed != nullptr) *printed = text;
    return s;
  }

  // The bundle inside an encrypted bundle file (host path).
  Loaded Open(const std::string& file) {
    // Decrypts the block in memory and loads the bundle directly, so tests can see the mode,
    // comment and stored entry names, which extraction does not show. A decryption failure is
    // recorded as a test failure here and gives back the default Loaded.
    Loaded out;
    Bytes enc = ReadFile(file);
    void* plain = nullptr;
    int32_t length = 0;
    int32_t s = decrypterbinaireMem2(enc.data(), static_cast<int32_t>(enc.size()), &plain, &length,
                                     keys.Folder().c_str(), 0);
    EXPECT_EQ(s, VELM_OK);
    if (s != VELM_OK) {
      VelmDisposePtr(plain);
      return out;
    }
    velm::Environment env;
    env.Init(0);
    velm::PjArchive* a = velm::NewObject<velm::PjArchive>();
    a->Reset(&env);
    out.status = a->LoadStruct(static_cast<uint8_t*>(plain), length);
    out.mode = a->Mode();
    out.name = a->Name();
    out.comment = a->Comment();
    for (int32_t i = 0; i < a->CountEntries(); ++i) {
      uint8_t* d = nullptr;
      int32_t n = 0;
      a->GetEntry(i, &d, &n);
      out.entries.push_back(a->EntryName(i));
      // The bytes are copied out now, because the entries and the decrypted buffer are both given
      // up before the function returns.
      out.data.emplace_back(d, d + n);
    }
    a->FreeEntries();
    velm::DeleteObject(a);
    VelmDisposePtr(plain);
    return out;
  }

  // Encrypts `bundle` bytes as a binary block into `file`.
  void EncryptBlock(const Bytes& bundle, const std::string& file) {
    // Lets a test seal bundle bytes it has altered itself. The block gets a valid tag over those
    // bytes, so decryption succeeds and the fault is met only when the bundle is loaded or
    // extracted.
    void* enc = nullptr;
    int32_t n = 0;
    ASSERT_EQ(crypterbinaireMem2(bundle.data(), static_cast<int32_t>(bundle.size()), &enc, &n,
                                 kUser, keys.Folder().c_str(), 0),
              VELM_OK);
    WriteFile(file, Bytes(static_cast<uint8_t*>(enc), static_cast<uint8_t*>(enc) + n));
    VelmDisposePtr(enc);
  }

  // Reads the key file again on each call, so two calls around an action show whether that action
  // used up pad bytes.
  int32_t MasterPosition() { return velm_test::ReadKeyHeader(keys.KeyPath("Master")).padPosition; }

  KeyFolder keys;
  TempDir files;
  std::string dest;        // extraction folder, ending with the separator
  std::string result;      // the encrypted bundle file, as the library takes it
  std::string resultHost;  // the same file for the test's own reads
};

TEST_F(AttachmentsTest, TwoFilesRoundTripByteForByte) {
  const Bytes a = ToBytes("first attachment\r\n");
  const Bytes b = Noise(9000, 7);  // longer than the pads: they wrap
  std::string list = Source("docs/a.txt", a) + "|" + Source("docs/b.pdf", b);
  ASSERT_EQ(Encrypt(list, "two files"), VELM_OK);
  // The first 9 is the length of the comment "two files" and each 5 that of an entry name such as
  // "a.txt". With 18 and 9000 data bytes this gives 97 + 75 + 9057 = 9229.
  const std::size_t bundle = 88 + 9 + (52 + 5 + a.size()) + (52 + 5 + b.size());
  // The 448 bytes added by encryption are twice the 224-byte key header, so the expected file has
  // 9229 + 448 = 9677 bytes.
  EXPECT_EQ(ReadFile(resultHost).size(), bundle + 448);
  const Bytes sealed = ReadFile(resultHost);
  EXPECT_FALSE(velm::fault::HoldsUnfilledRun(sealed.data(), sealed.size()));

  // The stored form is checked before extraction, so a failure shows whether packing or extracting
  // went wrong.
  Loaded l = Open(resultHost);
  EXPECT_EQ(l.status, VELM_OK);
  EXPECT_EQ(l.mode, 1);
  EXPECT_EQ(l.name, kUser);
  EXPECT_EQ(l.comment, "two files");
  EXPECT_EQ(l.entries, (std::vector<std::string>{"a.txt", "b.pdf"}));

  ASSERT_EQ(Decrypt(result), VELM_OK);
  EXPECT_EQ(Listing(dest), (std::set<std::string>{"a.txt", "b.pdf"}));
  EXPECT_EQ(ReadFile(dest + "a.txt"), a);
  EXPECT_EQ(ReadFile(dest + "b.pdf"), b);
}

// This function takes no comment, only the compression and verbose values, here 2 and 1. The
// bundle's mode is still 1, although the last progress line speaks of compression.
TEST_F(AttachmentsTest, FirstFunctionGivesEmptyCommentAndModeTwoStillStores) {
  std::string list = Source("a.txt", ToBytes("abc"));
  std::string printed;
  CaptureStdout();
  int32_t s =
      VELCrypterPieceJointe(list.c_str(), result.c_str(), kUser, keys.Folder().c_str(), 2, 1);
  printed = GetCapturedStdout();
  ASSERT_EQ(s, VELM_OK);
  Loaded l = Open(resultHost);
  EXPECT_EQ(l.mode, 1);
  EXPECT_EQ(l.comment, "");
  EXPECT_EQ(l.name, kUser);
  // Only the end of the output is compared; the lines before it belong to the next test.
  const std::string last = "Compression LZO\n";
  ASSERT_GE(printed.size(), last.size());
  EXPECT_EQ(printed.substr(printed.size() - last.size()), last);
}

// Fixes the exact text and order of the progress lines, since callers may read them. Any change in
// wording, spacing or order fails here.
TEST_F(AttachmentsTest, VerboseLinesOfBothDirectionsInOrder) {
  std::string a = Source("a.txt", ToBytes("abc"));
  std::string b = Source("b.bin", Bytes(10, 0));
  std::string printed;
  ASSERT_EQ(Encrypt(a + "|" + b, "", 0, 1, &printed), VELM_OK);
  // The length has to come from the finished file: 88 + (52 + 5 + 3) + (52 + 5 + 10) + 448 = 663
  // bytes, with no comment to add.
  int32_t length = static_cast<int32_t>(ReadFile(resultHost).size());
  EXPECT_EQ(printed,
            Lines({
                "userKey = USER01",
                "source filename = " + a,
                "length = 3",
                "source filename = " + b,
                "length = 10",
                "Cryptage OK, fichier resultat : " + result + ", length=" + std::to_string(length),
                "Sans Compression ",
            }));

  ASSERT_EQ(Decrypt(result, 1, &printed), VELM_OK);
  EXPECT_EQ(printed, Lines({
                         "VELDecrypterPJ",
                         "Source file : " + result,
                         "Source file len : " + std::to_string(length),
                         "Lecture OK",
                         "Decryptage OK",
                         "LoadStruct OK",
                         "nb file(s) ds .vez : 2",
                         "filename[0] len: 5",
                         "filename[0] : a.txt",
                         "filename[0] : " + dest + "a.txt",
                         "write ok",
                         "filename[1] len: 5",
                         "filename[1] : b.bin",
                         "filename[1] : " + dest + "b.bin",
                         "write ok",
                         "VELExtractFiles OK",
                     }));
}

// These functions talk only when the flag is exactly 1, so 2 must stay silent, on the failure path
// as well.
TEST_F(AttachmentsTest, VerboseTwoPrintsNothing) {
  std::string list = Source("a.txt", ToBytes("abc"));
  // A starting text other than "" shows that the helper really stored the captured output.
  std::string printed = "unset";
  ASSERT_EQ(Encrypt(list, "", 2, 2, &printed), VELM_OK);
  EXPECT_EQ(printed, "");
  ASSERT_EQ(Decrypt(result, 2, &printed), VELM_OK);
  EXPECT_EQ(printed, "");
  ASSERT_EQ(Decrypt(LibPath(files.Path("missing.vez")), 2, &printed), VELM_ERR_NOT_FOUND);
  EXPECT_EQ(printed, "");
}

// With no comment and no entries just the fixed parts remain: 88 + 448 = 536. Encrypting such a
// list succeeds; it is the extraction that reports the empty bundle.
TEST_F(AttachmentsTest, EmptyListMakesThe536ByteFileThatExtractsAs73) {
  ASSERT_EQ(Encrypt(""), VELM_OK);
  EXPECT_EQ(ReadFile(resultHost).size(), 536u);
  Loaded l = Open(resultHost);
  EXPECT_TRUE(l.entries.empty());
  EXPECT_EQ(Decrypt(result), VELM_ERR_EMPTY_BUNDLE);
  EXPECT_TRUE(Listing(dest).empty());
}

// One bad name anywhere in the list fails the whole call, also when good files stand before it, as
// in the "missing last" case.
TEST_F(AttachmentsTest, ListFailuresGive43AndLeaveTheResultAlone) {
  std::string a = Source("a.txt", ToBytes("abc"));
  std::string b = Source("b.txt", ToBytes("def"));
  std::string missing = LibPath(files.Path("nope.txt"));
  const struct {
    const char* what;
    std::string list;
  } cases[] = {
      {"trailing bar", a + "|"},
      {"trailing bar after two", a + "|" + b + "|"},
      {"double bar", a + "||" + b},
      {"leading bar", "|" + a},
      {"missing last", a + "|" + b + "|" + missing},
      {"missing first", missing + "|" + a},
      {"a lone bar", "|"},
  };
  // A file is put in place first, so the test notices both a result that was overwritten and one
  // that was deleted.
  WriteFile(resultHost, std::string("earlier result"));
  // Taken once before the loop: the check after it covers all the cases together.
  int32_t position = MasterPosition();
  for (const auto& c : cases) {
    EXPECT_EQ(Encrypt(c.list), VELM_ERR_NOT_FOUND) << c.what;
    EXPECT_EQ(ReadFile(resultHost), ToBytes("earlier result")) << c.what;
  }
  // No key was touched: the failures come before the encryption.
  EXPECT_EQ(MasterPosition(), position);
}

// None of these files exists, so every call fails; what is tested is the name in the progress
// line. It is printed before the file is found missing, which makes the cut visible.
TEST_F(AttachmentsTest, ListNamesKeepAtMost1023Characters) {
  const struct {
    std::string list;
    std::string name;  // as the verbose line shows it
  } cases[] = {
      {std::string(1100, 'n'), std::string(1023, 'n')},
      {std::string(1023, 'm'), std::string(1023, 'm')},
      // The trailing bar belongs to the name, but a full name has no room.
      {std::string(1022, 'k') + "|", std::string(1022, 'k') + "|"},
      {std::string(1023, 'j') + "|", std::string(1023, 'j')},
  };
  // 1100 characters are cut to 1023. With 1022 characters the bar is the 1023rd and is kept; with
  // 1023 it would be the 1024th and is dropped.
  for (const auto& c : cases) {
    std::string printed;
    EXPECT_EQ(Encrypt(c.list, "", 0, 1, &printed), VELM_ERR_NOT_FOUND);
    EXPECT_EQ(printed, Lines({"userKey = USER01", "source filename = " + c.name})) << c.list.size();
  }
}

// Runs the test inside another current folder, restored whatever happens.
class InFolder {
 public:
  // The old folder is saved in the initializer, before the body changes it. The current folder
  // belongs to the whole process, so a test that left it changed would disturb the ones after it.
  explicit InFolder(const fs::path& folder) : before_(fs::current_path()) {
    fs::current_path(folder);
  }
  // Runs also when a failed ASSERT leaves the test body early. As a local of the body, the object
  // goes before the fixture's temporary folder does.
  ~InFolder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

// Covers both ends of the naming rule: what packing stores as the entry name, and which file name
// extraction makes of it.
TEST_F(AttachmentsTest, EntryNamesComeFromTheLastBackslashOnly) {
  // Relative names keep them short enough to be extracted whole.
  InFolder here(files.Root());
  WriteFile(files.Path("docs/a.txt"), std::string("slashes"));
  WriteFile(files.Path("sub/r.pdf"), std::string("backslash"));
  WriteFile(files.Path("z.txt"), std::string("no folder"));
  ASSERT_EQ(Encrypt("docs/a.txt|sub\\r.pdf|z.txt"), VELM_OK);
  Loaded l = Open(resultHost);
  // Slashes do not separate here: that name is stored whole.
  EXPECT_EQ(l.entries, (std::vector<std::string>{"docs/a.txt", "r.pdf", "z.txt"}));
  ASSERT_EQ(Decrypt(result), VELM_OK);
  // Extraction does drop the part before a slash: the entry stored as "docs/a.txt" lands as
  // "a.txt" directly in `dest`, with no "docs" folder.
  EXPECT_EQ(Listing(dest), (std::set<std::string>{"a.txt", "r.pdf", "z.txt"}));
  EXPECT_EQ(ReadFile(dest + "a.txt"), ToBytes("slashes"));
  EXPECT_EQ(ReadFile(dest + "r.pdf"), ToBytes("backslash"));

  // An absolute path with a ".." in it: only its last part names the entry.
  WriteFile(files.Path("q.txt"), std::string("q"));
  // The folder "sub" has to exist for POSIX to resolve ".." through it; it is there because r.pdf
  // was written into it above.
  ASSERT_EQ(Encrypt(LibPath(files.Path("sub")) + "\\..\\q.txt"), VELM_OK);
  EXPECT_EQ(Open(resultHost).entries, std::vector<std::string>{"q.txt"});
}

TEST_F(AttachmentsTest, ReadOnlyAttachmentOrBundleGives43) {
  std::string a = Source("a.txt", ToBytes("abc"));
  // Shows that `a` can be packed alone, so the failure below comes from the read-only file beside
  // it.
  ASSERT_EQ(Encrypt(a), VELM_OK);
  std::string ro = files.Path("ro.txt");
  WriteFile(ro, std::string("read only"));
  ASSERT_NO_FATAL_FAILURE(velm_test::MakeReadOnly(ro));
  // The result of the first call must go, or the check that the refused call made no file would
  // find the old one.
  fs::remove(resultHost);
  EXPECT_EQ(Encrypt(a + "|" + LibPath(ro)), VELM_ERR_NOT_FOUND);
  EXPECT_FALSE(velm_test::FileExists(resultHost));

  // Packs again because the earlier result was removed; this time the bundle itself is made
  // read-only before it is decrypted.
  ASSERT_EQ(Encrypt(a), VELM_OK);
  ASSERT_NO_FATAL_FAILURE(velm_test::MakeReadOnly(resultHost));
  EXPECT_EQ(Decrypt(result), VELM_ERR_NOT_FOUND);
  EXPECT_TRUE(Listing(dest).empty());
}

TEST_F(AttachmentsTest, MissingBundleFileGives43WithItsLines) {
  std::string missing = LibPath(files.Path("missing.vez"));
  std::string printed;
  EXPECT_EQ(Decrypt(missing, 1, &printed), VELM_ERR_NOT_FOUND);
  // The last line ends without a newline, so the expected text is spelled out here in full.
  EXPECT_EQ(printed, "VELDecrypterPJ\nSource file : " + missing + "\nErr opendf");
}

// Pins the limit from both sides: 19999999 bytes are still read and then fail the tag check, while
// 20000000 are refused for their size.
TEST_F(AttachmentsTest, BundleFileOf20MillionBytesIsRefused) {
  ASSERT_EQ(Encrypt(Source("a.txt", ToBytes("abc"))), VELM_OK);
  std::string host = resultHost;
  // Below the limit, bytes appended to the file are damage that the
  // block's tag finds; the extension is sparse.
  fs::resize_file(host, 19999999);
  ASSERT_EQ(Decrypt(result), VELM_ERR_CHECK);
  EXPECT_TRUE(Listing(dest).empty());

  fs::resize_file(host, 20000000);
  std::string printed;
  EXPECT_EQ(Decrypt(result, 1, &printed), VELM_ERR_TOO_LARGE);
  EXPECT_TRUE(Listing(dest).empty());
  // The size is refused after the "Lecture OK" line and before decryption, so that line alone does
  // not mean that the file was accepted.
  EXPECT_EQ(printed.find("Decryptage"), std::string::npos);
  EXPECT_NE(printed.find("Lecture OK\n"), std::string::npos);
}

// The size alone refuses a file too large: no block of its size is taken.
TEST_F(AttachmentsTest, BundleFileTooLargeIsRefusedWithoutBeingRead) {
  ASSERT_EQ(Encrypt(Source("a.txt", ToBytes("abc"))), VELM_OK);
  for (uintmax_t size : {uintmax_t{20000000}, uintmax_t{500000000}}) {
    SCOPED_TRACE(size);
    fs::resize_file(resultHost, size);  // sparse
    // Clears the figures after the encryption, so the largest allocation measured is that of the
    // decryption alone.
    velm::fault::Reset();
    EXPECT_EQ(Decrypt(result), VELM_ERR_TOO_LARGE);
    // The bound is 1048576 bytes, far below both file sizes, so a buffer for the whole file would
    // be noticed.
    EXPECT_LT(velm::fault::LargestAllocation(), std::size_t{1} << 20);
    EXPECT_TRUE(Listing(dest).empty());
  }
}

// The intact file has 88 + (52 + 5 + 300) + (52 + 5 + 50) + 448 = 1000 bytes. Dropping 400 goes
// past the 107 bytes of b.txt and into a.txt; even then nothing of the part that is still whole
// may be extracted.
TEST_F(AttachmentsTest, DamagedBundleWritesNothing) {
  ASSERT_EQ(Encrypt(Source("a.txt", Noise(300, 3)) + "|" + Source("b.txt", Noise(50, 4))), VELM_OK);
  Bytes whole = ReadFile(resultHost);
  std::string cut = LibPath(files.Path("cut.vez"));
  // Cut inside the second entry's data, inside the first entry, or only its
  // terminator: the block's tag no longer matches.
  for (std::size_t drop : {4u, 10u, 100u, 400u}) {
    WriteFile(files.Path("cut.vez"), Bytes(whole.begin(), whole.end() - drop));
    EXPECT_EQ(Decrypt(cut), VELM_ERR_CHECK) << drop;
    EXPECT_TRUE(Listing(dest).empty()) << drop;
  }
}

// The attachment functions store mode 1 whatever compression is asked for, so a bundle with mode 2
// has to be built by hand from the archive class and then altered.
TEST_F(AttachmentsTest, CompressedBundleGives16AndWritesNothing) {
  velm::Environment env;
  env.Init(0);
  velm::PjArchive* a = velm::NewObject<velm::PjArchive>();
  a->Init(&env, 0);
  uint8_t* block = env.NewPtr(3);
  const uint8_t data[] = {'a', 'b', 'c'};  // bytes, not a text
  std::memcpy(block, data, sizeof data);
  velm::PjEntryHeader h;
  std::memset(&h, 0, sizeof h);
  h.dataLength = 3;
  ASSERT_EQ(a->AddEntry(&h, block, 3, "a.txt"), VELM_OK);
  uint8_t* bundle = nullptr;
  int32_t n = 0;
  ASSERT_EQ(a->WriteStruct(&bundle, &n), VELM_OK);
  // A copy is taken because the library's buffer is released on the next line, while the bytes are
  // still to be changed and encrypted.
  Bytes bytes(bundle, bundle + n);
  env.Release(bundle);
  a->FreeEntries();
  velm::DeleteObject(a);
  // Changed before encryption on purpose: the same change in the finished file would break the tag
  // and give VELM_ERR_CHECK instead of the compression status.
  bytes[11] = 2;  // mode 2

  std::string file = LibPath(files.Path("lzo.vez"));
  EncryptBlock(bytes, files.Path("lzo.vez"));
  EXPECT_EQ(Decrypt(file), VELM_ERR_COMPRESSION);
  EXPECT_TRUE(Listing(dest).empty());
}

TEST_F(AttachmentsTest, DecryptionFailurePassesItsStatus) {
  ASSERT_EQ(Encrypt(Source("a.txt", ToBytes("abc"))), VELM_OK);
  // The key is removed only after the bundle has been made, so the file is sound and just the key
  // to open it is lacking.
  fs::remove(keys.KeyPath(kUser));
  std::string printed;
  EXPECT_EQ(Decrypt(result, 1, &printed), VELM_ERR_NO_KEY_FOR_BLOCK);
  EXPECT_NE(printed.find("Err decrypterbinaireMem2 : -5\n"), std::string::npos);
  EXPECT_TRUE(Listing(dest).empty());

  // A file that is no encrypted block at all.
  std::string junk = LibPath(files.Path("junk.vez"));
  // Five bytes are fewer than one 224-byte key header, so the file cannot be a block.
  WriteFile(files.Path("junk.vez"), std::string("short"));
  EXPECT_EQ(Decrypt(junk), VELM_ERR_FORMAT);
}

TEST_F(AttachmentsTest, MissingKeysAndUncreatableResult) {
  std::string list = Source("a.txt", ToBytes("abc"));
  // The result's folder does not exist: the keys have advanced all the same.
  int32_t position = MasterPosition();
  std::string nowhere = LibPath(files.Path("no/such/folder/out.vez"));
  CaptureStdout();
  int32_t s =
      VELCrypterPieceJointe2(list.c_str(), nowhere.c_str(), kUser, keys.Folder().c_str(), "", 0, 1);
  std::string printed = GetCapturedStdout();
  EXPECT_EQ(s, VELM_ERR_CREATE);
  EXPECT_GT(MasterPosition(), position);
  EXPECT_EQ(printed.find("Cryptage OK"), std::string::npos);

  // The name alone has 300 characters, more than the 255 that a library path may have, so the
  // result cannot be created.
  std::string tooLong = LibPath(files.Folder()) + std::string(300, 'r');
  EXPECT_EQ(
      VELCrypterPieceJointe2(list.c_str(), tooLong.c_str(), kUser, keys.Folder().c_str(), "", 0, 0),
      VELM_ERR_CREATE);

  // The calls above wrote to other paths, so `resultHost` has not existed so far and the check
  // below speaks for this call.
  fs::remove(keys.KeyPath(kUser));
  EXPECT_EQ(Encrypt(list), VELM_ERR_NOT_FOUND);
  EXPECT_FALSE(velm_test::FileExists(resultHost));
}

TEST_F(AttachmentsTest, AttachmentBeyond32BitSizesIsNotReadWhole) {
  // Sparse: 2 GiB that take no room.
  std::string big = Source("big.iso", ToBytes(""));
  // 2^31 is 2147483648, one more than the largest int32_t, so the size does not fit the library's
  // 32-bit lengths.
  fs::resize_file(files.Path("big.iso"), 1ull << 31);
  // The small file comes first, so the failure arrives when one attachment has already been taken
  // in; still no result is written.
  EXPECT_EQ(Encrypt(Source("a.txt", ToBytes("abc")) + "|" + big), VELM_ERR_READ);
  EXPECT_FALSE(velm_test::FileExists(resultHost));
}

// The limit on entries is reported with the memory status, although memory has not run out. The
// unchanged pad position shows that the refusal comes before any encryption.
TEST_F(AttachmentsTest, MoreThan1000FilesGive7AndNoResult) {
  std::string list;
  for (int i = 0; i < 1001; ++i) {
    if (i > 0) list += "|";
    list += Source("many/f" + std::to_string(i), ToBytes("x"));
  }
  int32_t position = MasterPosition();
  EXPECT_EQ(Encrypt(list), VELM_ERR_MEMORY);
  EXPECT_FALSE(velm_test::FileExists(resultHost));
  EXPECT_EQ(MasterPosition(), position);

  // A thousand fit.
  list = list.substr(0, list.rfind('|'));
  // Cutting at the last bar removed f1000, which leaves f0 to f999. This also shows that the
  // count, and not the length of the list, caused the refusal.
  ASSERT_EQ(Encrypt(list), VELM_OK);
  ASSERT_EQ(Decrypt(result), VELM_OK);
  EXPECT_EQ(Listing(dest).size(), 1000u);
}

// A clean run counts the allocations, then the call is repeated with the first, the second and so
// on made to fail. This reaches every cleanup path, provided that the call allocates the same
// number of times on each run.
TEST_F(AttachmentsTest, OutOfMemoryAtEveryStepIsReportedAndLeaksNothing) {
  std::string list = Source("a.txt", ToBytes("abc")) + "|" + Source("b.txt", ToBytes("de"));
  velm::fault::Reset();
  ASSERT_EQ(Encrypt(list), VELM_OK);
  // Read straight after the clean run, before a Reset clears it, since it sets the end of the
  // loop.
  long encryptAllocations = velm::fault::AllocationCount();
  ASSERT_EQ(velm::fault::Outstanding(), 0);
  for (long n = 1; n <= encryptAllocations; ++n) {
    velm::fault::Reset();
    velm::fault::FailAt(n);
    int32_t s = Encrypt(list);
    // Fault injection is switched off before the checks, so that nothing outside the tested call
    // is made to fail.
    velm::fault::FailAt(0);
    EXPECT_NE(s, VELM_OK) << n;
    EXPECT_EQ(velm::fault::Outstanding(), 0) << n;
  }
  velm::fault::Reset();
  // The failing runs may have left no usable result, so a fresh bundle is made for the decryption
  // half.
  ASSERT_EQ(Encrypt(list), VELM_OK);
  // Clears the count again; otherwise the allocations of this encryption would be added to those
  // of the decryption.
  velm::fault::Reset();
  ASSERT_EQ(Decrypt(result), VELM_OK);
  long decryptAllocations = velm::fault::AllocationCount();
  for (long n = 1; n <= decryptAllocations; ++n) {
    velm::fault::Reset();
    velm::fault::FailAt(n);
    int32_t s = Decrypt(result);
    velm::fault::FailAt(0);
    EXPECT_NE(s, VELM_OK) << n;
    EXPECT_EQ(velm::fault::Outstanding(), 0) << n;
  }
  // Leaves no counts or pending failure behind for a later test in the same process.
  velm::fault::Reset();
}

}  // namespace
