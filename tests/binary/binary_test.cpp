// The exported binary functions: round trips byte for byte, the two layers'
// layout, failing steps' statuses, verbose lines, what is left in key files.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cipher/key_cipher.h"
#include "exports/source_file.h"
#include "services/alloc.h"
#include "services/data_file.h"
#include "services/environment.h"
#include "support/key_folder.h"
#include "support/lines.h"
#include "support/noise.h"
#include "support/process.h"
#include "support/two_keys.h"
#include "velmorix.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using velm_test::Bytes;
using velm_test::KeyFolder;
using velm_test::KeyPlan;
using velm_test::Lines;

Bytes Data(std::size_t n, uint32_t seed = 1) {
  return velm_test::Noise(n, seed);
}

// What crypterbinaire2 prints for DUPONT's source of 10 bytes, up to the
// master key it names, whether or not the encryption goes on.
std::string OpeningLines(const std::string& source, const std::string& tag,
                         const std::string& masterKey) {
  // Name, user and length are fixed text here, so a caller must encrypt a source of exactly 10
  // bytes for DUPONT before comparing. The key comment and length lines are left to the caller,
  // because a run that fails early stops after these six.
  return Lines({
      "Velmorix Shell - version 1.01 - ORVANE",
      "Source filename: " + source,
      "Username       : DUPONT",
      "Year-1900: " + tag,
      "Source length: 10",
      "Master Key: " + masterKey,
  });
}

// Makes no range check: from + n must not pass the end of b. Slice(block, 224, block.size() -
// 224), for example, gives the part behind the first key header.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// Standard output of a call; a text-mode stream's CR LF line ends are read
// back as the LF that was printed.
std::string Printed(const std::function<void()>& call) {
  // Capturing must begin before the call and end right after it, since GetCapturedStdout both
  // returns the text and gives standard output back.
  testing::internal::CaptureStdout();
  call();
  std::string out = testing::internal::GetCapturedStdout();
  // Looks at the first line end only. A key comment ends in its own CR, so CR LF can turn up in
  // the middle of output whose lines end in plain LF; such output has a lone LF first and is left
  // as it is.
  if (out.find("\r\n") != std::string::npos && out.find('\n') == out.find("\r\n") + 1) {
    std::string plain;
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Drops just the CR directly before an LF. A comment's own CR in text-mode output reads CR
      // CR LF: the first CR is followed by a CR and stays, the second is skipped, and CR LF
      // remains as printed.
      if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
      plain += out[i];
    }
    out = plain;
  }
  return out;
}

// Fixture with a master and a user key made afresh for each case. The calls change the key files
// on disk, while the plans master and user keep the state from before the call, and Expected seals
// with those plans. A case that encrypts more than once has to step the plans itself.
class BinaryTest : public velm_test::TwoKeysTest {
 protected:
  // The cases take their small pads round and round, as a caller that opts
  // in to pad reuse may; the refusal of a wrap has cases of its own.
  velm_test::AllowPadReuse reuse_;

 public:
  // The user key starts at 7000 of 8192, which leaves 1192 bytes before its pad ends, so longer
  // data takes it round to the start. The master key at 100 has room for 8092 bytes.
  void SetUp() override { MakeKeys(MasterPlan(8192, 100, 4), UserPlan("DUPONT", 8192, 7000, 11)); }
  static KeyPlan MasterPlan(int32_t padLength, int32_t position, int32_t uses) {
    return velm_test::PlanOf("Master", padLength, position, uses);
  }
  // Position and use count are the state before the first encryption: with 7000 and 11, the key
  // file shows 12 uses after one call.
  static KeyPlan UserPlan(const std::string& name, int32_t padLength, int32_t position,
                          int32_t uses) {
    return velm_test::PlanOf(name, padLength, position, uses);
  }

  // The encrypted form of `plain` with the two keys as they stand in the plans.
  Bytes Expected(const Bytes& plain) const { return velm_test::SealedLayers(master, user, plain); }
};

// ---- round trips ---------------------------------------------------------------

TEST_F(BinaryTest, FileRoundTripByteForByte) {
  const Bytes plain = Data(5000);
  const std::string source = Path("report.pdf");
  velm_test::WriteFile(source, plain);

  ASSERT_EQ(crypterbinaire(source.c_str(), "DUPONT", Folder().c_str(), 0), VELM_OK);
  const Bytes encrypted = velm_test::ReadFile(source + ".veb");
  // Each layer puts a key header of 224 bytes in front of what it seals, so two layers add 448
  // whatever the size of the data.
  ASSERT_EQ(encrypted.size(), plain.size() + 448);
  EXPECT_TRUE(encrypted == Expected(plain)) << "layout of the two layers";

  // Both keys advanced by their layer's length, the user key around its end.
  velm::KeyHeader m = velm_test::ReadKeyHeader(masterPath), u = velm_test::ReadKeyHeader(userPath);
  // The master layer is the inner one and takes one pad byte for each data byte: 100 + 5000 =
  // 5100.
  EXPECT_EQ(m.padPosition, 5100);
  EXPECT_EQ(m.useCount, 5);
  // The user layer's share of the pad comes from UserPadTaken, and the modulo brings the position
  // back into the pad of 8192 bytes.
  EXPECT_EQ(u.padPosition, (7000 + velm_test::UserPadTaken(5000)) % 8192);
  EXPECT_EQ(u.useCount, 12);

  const Bytes masterAfter = velm_test::ReadFile(masterPath),
              userAfter = velm_test::ReadFile(userPath);
  // With the source gone, the file read back below can only have come from decryption.
  fs::remove(source);
  ASSERT_EQ(decrypterbinaire((source + ".veb").c_str(), Folder().c_str(), 0), VELM_OK);
  EXPECT_TRUE(velm_test::ReadFile(source) == plain);
  // Decrypting once more, now over an existing target, works because the encrypted file carries
  // its pad positions and decryption leaves the keys as they are.
  ASSERT_EQ(decrypterbinaire((source + ".veb").c_str(), Folder().c_str(), 0), VELM_OK);
  EXPECT_TRUE(velm_test::ReadFile(source) == plain);
  EXPECT_TRUE(velm_test::ReadFile(masterPath) == masterAfter)
      << "decryption changed the master key";
  EXPECT_TRUE(velm_test::ReadFile(userPath) == userAfter) << "decryption changed the user key";
}

TEST_F(BinaryTest, MemoryRoundTripsByteForByte) {
  // The sizes run from nothing, over both sides of 8 bytes, to 20000, which goes round a pad of
  // 8192 more than twice. The keys are not made anew between sizes, so each size starts where the
  // last one left the pads.
  for (std::size_t n : {0u, 1u, 7u, 8u, 33u, 3000u, 20000u}) {
    SCOPED_TRACE(n);
    const Bytes plain = Data(n, static_cast<uint32_t>(n) + 3);
    Bytes input = plain;
    void* out = reinterpret_cast<void*>(&out);
    // A length of -1 fits no result, so a call that forgot to store one would fail the check on
    // outLength.
    int32_t outLength = -1;
    ASSERT_EQ(crypterbinaireMem2(input.data(), static_cast<int32_t>(n), &out, &outLength, "DUPONT",
                                 Folder().c_str(), 0),
              VELM_OK);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(outLength, static_cast<int32_t>(n) + 448);
    EXPECT_TRUE(input == plain) << "the data is left unchanged";
    // The block belongs to the library and is released with VelmDisposePtr, so its bytes are
    // copied out first.
    Bytes encrypted(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + outLength);
    VelmDisposePtr(out);
    EXPECT_TRUE(encrypted == Expected(plain));
    // Steps the plans to the state the call left, so that Expected fits the next size. This has to
    // follow the comparison above, which needs the state from before the call. The counts are
    // raised by hand instead of being read back from the key files.
    master.padPosition = velm_test::ReadKeyHeader(masterPath).padPosition;
    master.useCount += 1;
    user.padPosition = velm_test::ReadKeyHeader(userPath).padPosition;
    user.useCount += 1;

    // Decryption rewrites the header inside the caller's buffer, so it gets a copy and `encrypted`
    // stays as the reference for the checks below.
    Bytes block = encrypted;
    void* back = reinterpret_cast<void*>(&back);
    int32_t backLength = -1;
    ASSERT_EQ(decrypterbinaireMem2(block.data(), static_cast<int32_t>(block.size()), &back,
                                   &backLength, Folder().c_str(), 0),
              VELM_OK);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(Bytes(static_cast<uint8_t*>(back), static_cast<uint8_t*>(back) + backLength) ==
                plain);
    VelmDisposePtr(back);
    // The caller's user header is left in host byte order, the rest as it was.
    velm::KeyHeader host = velm_test::HeaderFromBytes(encrypted.data());
    // 224 is the length of the outer key header, the only part of the buffer that may differ from
    // what was passed in.
    EXPECT_EQ(std::memcmp(block.data(), &host, 224), 0);
    EXPECT_TRUE(Slice(block, 224, block.size() - 224) ==
                Slice(encrypted, 224, encrypted.size() - 224));
  }
}

TEST_F(BinaryTest, EmptyFileGives448BytesAndBackAnEmptyFile) {
  const std::string source = Path("empty.bin");
  velm_test::WriteFile(source, Bytes());
  // The target is named explicitly here. Decryption then drops the .veb from that name, so its
  // result goes to "empty" and not to empty.bin.
  ASSERT_EQ(
      crypterbinaire2(source.c_str(), Path("empty.veb").c_str(), "DUPONT", Folder().c_str(), 0),
      VELM_OK);
  EXPECT_EQ(velm_test::ReadFile(Path("empty.veb")).size(), 448u);
  ASSERT_EQ(decrypterbinaire(Path("empty.veb").c_str(), Folder().c_str(), 0), VELM_OK);
  // Existence is checked apart from the size, because an empty result must still produce a file.
  EXPECT_TRUE(velm_test::FileExists(Path("empty")));
  EXPECT_EQ(velm_test::ReadFile(Path("empty")).size(), 0u);
}

// The file functions go through the data a slice at a time; the memory
// functions take it whole. With the keys in the same state both make the
// same bytes and leave the same keys, and the file decrypts to the memory
// path's data cut at its first recipient marker, at sizes around the slice,
// where a pad wraps inside a slice, and where the marker straddles a slice.
TEST_F(BinaryTest, FileFunctionsMatchTheMemoryPathAtEverySize) {
  constexpr int32_t kSlice =
      static_cast<int32_t>(velm::kFileSlice);  // the slice the file functions read at a time
  // The array ends in a null character, so sizeof gives 12 and the marker itself is sizeof kMarker
  // - 1 = 11 bytes.
  constexpr char kMarker[] = "#DESTBEGIN#";
  // One run of the comparison: the data size, the pad length used for both keys, where each pad
  // starts, and the offset at which the marker overwrites the data.
  struct SizeCase {
    const char* what;
    int32_t size;
    int32_t padLength, masterPosition, userPosition;
    int32_t markerAt;  // -1: none
  };
  // Where the pads wrap, the master key has kSlice + 4096 bytes left, so it turns 4096 bytes into
  // the second slice, while the user key has 99 left and turns in the first. A marker at kSlice -
  // 4 puts 4 of its 11 bytes before offset kSlice and 7 after it; at kSlice - 11 it ends exactly
  // there.
  const SizeCase cases[] = {
      {"empty", 0, 8192, 100, 7000, -1},
      {"one byte", 1, 8192, 100, 8191, -1},
      {"one header", 224, 8192, 8000, 7000, -1},
      {"a slice less one", kSlice - 1, 3 << 20, 5, 9, -1},
      {"a slice", kSlice, 3 << 20, 5, 9, -1},
      {"a slice and one", kSlice + 1, 3 << 20, 5, 9, -1},
      {"pads wrapping inside a slice", 2 * kSlice + 77, 2 * kSlice + 4099, kSlice + 3,
       2 * kSlice + 4000, -1},
      {"large", 5 * kSlice + 12345, 6 << 20, 0, 1000, -1},
      {"marker across slices of a large file", 6 * kSlice + 5, 7 << 20, 5, 9, 5 * kSlice - 4},
      {"marker across slices", 2 * kSlice, 3 << 20, 5, 9, kSlice - 4},
      {"marker at a slice's end", 2 * kSlice, 3 << 20, 5, 9, kSlice - 11},
      {"marker at the end", 5000, 8192, 100, 7000, 5000 - 11},
      {"marker at the start", 5000, 8192, 100, 7000, 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each case keeps pads of different lengths apart and lets the count of files at
    // the end start from nothing.
    KeyFolder folder;
    const std::string m = folder.MakeKey(MasterPlan(c.padLength, c.masterPosition, 2));
    const std::string u = folder.MakeKey(UserPlan("DUPONT", c.padLength, c.userPosition, 3));
    // Both key files are saved whole before the first encryption, because that call advances them.
    const Bytes masterBefore = velm_test::ReadFile(m), userBefore = velm_test::ReadFile(u);
    Bytes plain = Data(static_cast<std::size_t>(c.size), static_cast<uint32_t>(c.size) + 7);
    // The marker overwrites data and does not lengthen it, so a case must have markerAt + 11
    // within its size, as with 5000 - 11 for the last possible place.
    if (c.markerAt >= 0) std::memcpy(plain.data() + c.markerAt, kMarker, sizeof kMarker - 1);
    const std::string source = folder.Path("data.bin"), target = folder.Path("data.bin.veb");
    velm_test::WriteFile(source, plain);

    ASSERT_EQ(crypterbinaire2(source.c_str(), target.c_str(), "DUPONT", folder.Folder().c_str(), 0),
              VELM_OK);
    const Bytes fromFile = velm_test::ReadFile(target);
    const Bytes masterAfter = velm_test::ReadFile(m), userAfter = velm_test::ReadFile(u);
    // Putting the old key files back lets the memory call take the same pad bytes as the file
    // call. Without this the second block would be sealed from later positions and could not
    // match.
    velm_test::WriteFile(m, masterBefore);
    velm_test::WriteFile(u, userBefore);
    void* out = nullptr;
    int32_t n = 0;
    ASSERT_EQ(
        crypterbinaireMem2(plain.data(), c.size, &out, &n, "DUPONT", folder.Folder().c_str(), 0),
        VELM_OK);
    const Bytes fromMemory(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + n);
    VelmDisposePtr(out);
    EXPECT_TRUE(fromFile == fromMemory) << "encrypted file and block differ";
    // Equal bytes are not enough: both paths must also leave the same pad positions and use counts
    // behind.
    EXPECT_TRUE(velm_test::ReadFile(m) == masterAfter);
    EXPECT_TRUE(velm_test::ReadFile(u) == userAfter);

    void* back = nullptr;
    // Here n serves twice: it goes in by value as the length of the block and comes back through
    // the pointer as the length of the plain data.
    ASSERT_EQ(decrypterbinaireMem2(const_cast<uint8_t*>(fromFile.data()), n, &back, &n,
                                   folder.Folder().c_str(), 0),
              VELM_OK);
    Bytes expected(static_cast<uint8_t*>(back), static_cast<uint8_t*>(back) + n);
    VelmDisposePtr(back);
    EXPECT_TRUE(expected == plain);
    // The memory call returned the data whole, so it is cut here to what the file call should
    // write. A marker at offset 0 leaves an empty file.
    if (c.markerAt >= 0) expected.resize(static_cast<std::size_t>(c.markerAt));
    fs::remove(source);
    ASSERT_EQ(decrypterbinaire(target.c_str(), folder.Folder().c_str(), 0), VELM_OK);
    EXPECT_TRUE(velm_test::ReadFile(source) == expected) << "decrypted file";
    EXPECT_TRUE(velm_test::ReadFile(m) == masterAfter) << "decryption changed a key";

    // Nothing is left beside the targets.
    int files = 0;
    // Counts regular files directly in the folder and skips subfolders. A temporary file left by
    // either direction would raise the count above source and target.
    for (const auto& entry : fs::directory_iterator(fs::path(folder.Path("x")).parent_path()))
      files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2) << "files other than source and target in the folder";
  }
}

TEST_F(BinaryTest, UserNameMatchesItsKeyFileWithoutRegardToCase) {
  const std::string source = Path("a.bin");
  velm_test::WriteFile(source, Data(10));
  ASSERT_EQ(crypterbinaire(source.c_str(), "dupont", Folder().c_str(), 0), VELM_OK);
  // The count going from 11 to 12 shows that the DUPONT key itself was used for the name in lower
  // case.
  EXPECT_EQ(velm_test::ReadKeyHeader(userPath).useCount, 12);
}

TEST_F(BinaryTest, FileDecryptionCutsAtTheRecipientMarkerAndMemoryDoesNot) {
  Bytes plain = Data(300);
  // The marker's 11 bytes lie at 100 to 110 of 300, so there is data on both sides of it and a cut
  // shows in the length.
  std::memcpy(plain.data() + 100, "#DESTBEGIN#", 11);
  const std::string source = Path("marked.bin");
  velm_test::WriteFile(source, plain);
  ASSERT_EQ(crypterbinaire(source.c_str(), "DUPONT", Folder().c_str(), 0), VELM_OK);
  Bytes encrypted = velm_test::ReadFile(source + ".veb");
  fs::remove(source);
  ASSERT_EQ(decrypterbinaire((source + ".veb").c_str(), Folder().c_str(), 0), VELM_OK);
  // The file ends just before the marker: bytes 0 to 99 are kept, the marker and the 189 bytes
  // behind it are dropped.
  EXPECT_TRUE(velm_test::ReadFile(source) == Slice(plain, 0, 100));

  void* out = nullptr;
  int32_t outLength = 0;
  ASSERT_EQ(decrypterbinaireMem2(encrypted.data(), static_cast<int32_t>(encrypted.size()), &out,
                                 &outLength, Folder().c_str(), 0),
            VELM_OK);
  // The same block through the memory function gives all 300 bytes, so a caller of that function
  // has to look for the marker itself.
  EXPECT_TRUE(Bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + outLength) == plain);
  VelmDisposePtr(out);
}

TEST_F(BinaryTest, ShortNamesDecryptOverTheSourceItself) {
  const fs::path here = fs::current_path();
  // Relative names of one and four characters need the working directory to be the folder. The
  // whole process shares that directory, so it has to be set back before the test can end.
  fs::current_path(keys->Dir().Root());
  const Bytes plain = Data(64);
  velm_test::WriteFile("p", plain);
  // The statuses are kept and checked after the directory is restored; an ASSERT at this point
  // could return from the test with the directory still changed.
  int32_t s1 = crypterbinaire2("p", "k.ve", "DUPONT", Folder().c_str(), 0);
  int32_t s2 = decrypterbinaire("k.ve", Folder().c_str(), 0);
  // The name k.ve has no .veb to drop, so decryption writes its result over the encrypted file,
  // and the plain data is read from that same name.
  Bytes written = velm_test::ReadFile("k.ve");
  fs::current_path(here);
  EXPECT_EQ(s1, VELM_OK);
  EXPECT_EQ(s2, VELM_OK);
  EXPECT_TRUE(written == plain);
}

// ---- failures of encryption ---------------------------------------------------

struct EncryptFailure {
  // The step setUp runs when keys, source and an old target are already in place. It may damage
  // them or change the folder and source names handed to the call. The status holds for the file
  // function and, except in the two cases about the source file, for the memory function too.
  const char* what;
  std::function<void(BinaryTest&, std::string* folder, std::string* source)> setUp;
  int32_t status;
};

#ifndef _WIN32
// A FIFO or a device as target is written through, not replaced by a file
// its reader would never see: the reader gets the encrypted file whole, and
// a device that takes nothing is a failure, the device left as it was.
TEST_F(BinaryTest, PipeAndDeviceTargetsAreWrittenThrough) {
  // 3017 bytes become 3465 once sealed, few enough for the pipe to hold while nobody is reading.
  const Bytes plain = Data(3 * 1000 + 17);
  const std::string source = Path("data.bin");
  velm_test::WriteFile(source, plain);
  const std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader is there first, and the file fits the pipe's buffer: the
  // call neither waits for it nor on it.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int32_t s = crypterbinaire2(source.c_str(), fifo.c_str(), "DUPONT", Folder().c_str(), 0);
  Bytes got;
  uint8_t buf[4096];
  // The call has returned by now, so with the writing end closed read gives 0 after the last byte
  // and the loop ends instead of waiting for more.
  for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
  close(reader);
  EXPECT_EQ(s, VELM_OK);
  EXPECT_TRUE(got == Expected(plain)) << got.size() << " bytes read";
  // Had the target been replaced by a finished file, as a regular target may be, this name would
  // now be a regular file.
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  EXPECT_EQ(velm_test::ReadKeyHeader(masterPath).padPosition, 100 + 3017);

  // Not as root: were the device not recognised, root could replace it.
  if (geteuid() != 0 && fs::exists("/dev/full")) {
    // Writes to /dev/full fail for lack of space, which makes the writing step fail without
    // filling a disk.
    EXPECT_EQ(crypterbinaire2(source.c_str(), "/dev/full", "DUPONT", Folder().c_str(), 0),
              VELM_ERR_GENERAL);
    EXPECT_EQ(fs::status("/dev/full").type(), fs::file_type::character);
  }
}

// A large file is tagged on a worker thread as it streams, its master
// header written last; a FIFO takes the bytes in order, so its tag is made
// first. Both give the file the memory path makes, and a byte changed in a
// late slice is refused with no file left.
TEST_F(BinaryTest, LargeFilesToAFileAndToAPipeAreTheSameAndChecked) {
  // 6 MiB and 333 bytes, below the pad length of 8 MiB, so neither pad wraps from the starting
  // positions given here.
  const int32_t size = (6 << 20) + 333;
  // Replaces the fixture's small keys, and must come before Expected, which seals with the plans
  // as they stand.
  MakeKeys(MasterPlan(8 << 20, 11, 2), UserPlan("DUPONT", 8 << 20, 5000, 3));
  const Bytes plain = Data(static_cast<std::size_t>(size), 99);
  const Bytes expected = Expected(plain);
  const std::string source = Path("big.bin"), target = Path("big.bin.veb");
  velm_test::WriteFile(source, plain);
  // Saved so that the run through the pipe can start from the same pad positions and be compared
  // with the same expected bytes.
  const Bytes masterBefore = velm_test::ReadFile(masterPath),
              userBefore = velm_test::ReadFile(userPath);

  ASSERT_EQ(crypterbinaire2(source.c_str(), target.c_str(), "DUPONT", Folder().c_str(), 0),
            VELM_OK);
  Bytes sealed = velm_test::ReadFile(target);
  EXPECT_TRUE(sealed == expected) << "to a file: " << sealed.size() << " bytes";

  const std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  velm_test::WriteFile(masterPath, masterBefore);
  velm_test::WriteFile(userPath, userBefore);
  Bytes got;
  // The encrypted data is far larger than a pipe's buffer, so the writer would block unless
  // someone reads at the same time. The reader's open in turn waits until the call opens the pipe
  // for writing.
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    uint8_t buf[65536];
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
      got.insert(got.end(), buf, buf + n);
    if (fd >= 0) close(fd);
  });
  const int32_t s = crypterbinaire2(source.c_str(), fifo.c_str(), "DUPONT", Folder().c_str(), 0);
  // The thread fills `got` without a lock, so it may be looked at only after the join.
  reader.join();
  EXPECT_EQ(s, VELM_OK);
  EXPECT_TRUE(got == expected) << "through a pipe: " << got.size() << " bytes";

  fs::remove(source);
  // Flips one bit 1000 bytes before the end, in the sealed data well behind both headers. The same
  // XOR further down turns it back, so the good file needs no second copy.
  sealed[sealed.size() - 1000] ^= 0x20;
  velm_test::WriteFile(target, sealed);
  EXPECT_EQ(decrypterbinaire(target.c_str(), Folder().c_str(), 0), VELM_ERR_CHECK);
  // The source was removed before the call, so a file here would be plain text written before the
  // check had failed.
  EXPECT_FALSE(fs::exists(source)) << "a refused file left its plain text";
  sealed[sealed.size() - 1000] ^= 0x20;
  velm_test::WriteFile(target, sealed);
  // The restored bytes decrypt, which shows that the changed bit alone caused the refusal.
  ASSERT_EQ(decrypterbinaire(target.c_str(), Folder().c_str(), 0), VELM_OK);
  EXPECT_TRUE(velm_test::ReadFile(source) == plain);
}
#endif

TEST_F(BinaryTest, EncryptionFailuresLeaveTheTargetAndReportTheirStep) {
  using T = BinaryTest;
  // Most setups take away or damage one thing and leave the others valid, so the status can be put
  // down to that one step. Position 101 in a pad of 100 and a pad of length 0 both count as out of
  // range, while a folder name without its separator leads to a key path that does not exist.
  const EncryptFailure cases[] = {
      {"master key missing", [](T& t, std::string*, std::string*) { fs::remove(t.masterPath); },
       VELM_ERR_NOT_FOUND},
      {"user key missing", [](T& t, std::string*, std::string*) { fs::remove(t.userPath); },
       VELM_ERR_NOT_FOUND},
      {"key folder without its separator",
       [](T&, std::string* folder, std::string*) { folder->pop_back(); }, VELM_ERR_NOT_FOUND},
      {"source missing", [](T&, std::string*, std::string* source) { fs::remove(*source); },
       VELM_ERR_GENERAL},
      {"read-only source",
       [](T&, std::string*, std::string* source) {
         ASSERT_NO_FATAL_FAILURE(velm_test::MakeReadOnly(*source));
       },
       VELM_ERR_GENERAL},
      {"read-only master key",
       [](T& t, std::string*, std::string*) {
         ASSERT_NO_FATAL_FAILURE(velm_test::MakeReadOnly(t.masterPath));
       },
       VELM_ERR_DECRYPT_ONLY},
      {"read-only user key",
       [](T& t, std::string*, std::string*) {
         ASSERT_NO_FATAL_FAILURE(velm_test::MakeReadOnly(t.userPath));
       },
       VELM_ERR_DECRYPT_ONLY},
      {"user key position beyond its pad",
       [](T& t, std::string*, std::string*) { t.keys->MakeKey(UserPlan("DUPONT", 100, 101, 0)); },
       VELM_ERR_PAD_RANGE},
      {"user key without pad bytes",
       [](T& t, std::string*, std::string*) { t.keys->MakeKey(UserPlan("DUPONT", 0, 0, 0)); },
       VELM_ERR_PAD_RANGE},
      {"user key file damaged",
       [](T& t, std::string*, std::string*) {
         KeyPlan s = UserPlan("DUPONT", 8192, 0, 0);
         // The plan still gives a pad of 8192 bytes, but only 50 reach the disk. Position 0 is in
         // range, so it is the short file that makes the call fail.
         s.padBytesOnDisk = 50;
         t.keys->MakeKey(s);
       },
       VELM_ERR_GENERAL},
      {"key folder path too long to name a key file",
       [](T&, std::string* folder, std::string*) { *folder = std::string(300, 'k') + "\\"; },
       VELM_ERR_GENERAL},
  };
  for (const EncryptFailure& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier case may have removed, locked or broken a key, so each one starts with both keys
    // made again.
    BinaryTest::SetUp();
    std::string folder = Folder();
    std::string source = Path("source.bin");
    const std::string target = Path("target.veb");
    velm_test::WriteFile(source, Data(500));
    velm_test::WriteFile(target, std::string("old target"));
    // A fatal failure inside the lambda returns only from the lambda. This outer check ends the
    // test, so that no status is judged after a setup that did not work.
    ASSERT_NO_FATAL_FAILURE(c.setUp(*this, &folder, &source)) << c.what;
    // Read after setUp, so the comparison is with the key as the case left it, damaged or not.
    const Bytes masterBefore = velm_test::ReadFile(masterPath);
    const Bytes userBytes = velm_test::ReadFile(userPath);

    EXPECT_EQ(crypterbinaire2(source.c_str(), target.c_str(), "DUPONT", folder.c_str(), 0),
              c.status);
    // The old content must survive each failure, including those found only after the source has
    // been read.
    EXPECT_EQ(velm_test::ReadFile(target), velm_test::ToBytes("old target"));
    if (velm_test::FileExists(masterPath)) {
      velm::KeyHeader m = velm_test::ReadKeyHeader(masterPath);
      velm::KeyHeader before = velm_test::HeaderFromBytes(masterBefore.data());
      // Both keys are checked before either advances: a failing user key
      // costs the master key nothing.
      EXPECT_EQ(velm_test::ReadFile(masterPath), masterBefore);
      EXPECT_EQ(m.useCount, before.useCount);
    }
    if (velm_test::FileExists(userPath)) {
      EXPECT_EQ(velm_test::ReadFile(userPath), userBytes);
    }

    // The memory variant reports the same status and hands out what it made.
    if (std::string(c.what) == "read-only source" || std::string(c.what) == "source missing")
      continue;
    // Starts as null, so the VelmDisposePtr below has something it accepts even if the call hands
    // out no block.
    void* out = nullptr;
    int32_t outLength = 0;
    Bytes data = Data(500);
    EXPECT_EQ(crypterbinaireMem2(data.data(), 500, &out, &outLength, "DUPONT", folder.c_str(), 0),
              c.status);
    VelmDisposePtr(out);
  }
}

TEST_F(BinaryTest, MemoryEncryptionRefusesLayersPastThe32BitRange) {
  const Bytes masterBefore = velm_test::ReadFile(masterPath),
              userBefore = velm_test::ReadFile(userPath);
  const uint8_t data[1] = {0};  // never read: the length is refused first
  // The two headers add 448, so INT32_MAX - 447 is the smallest length whose result no longer
  // fits: it comes to INT32_MAX + 1. Negative lengths are refused with the same status.
  for (int32_t n : {INT32_MAX - 447, INT32_MAX, -1, INT32_MIN}) {
    SCOPED_TRACE(n);
    // Starting from a pointer that is not null proves that the refusal clears the caller's
    // variable.
    void* out = reinterpret_cast<void*>(&out);
    int32_t outLength = -1;
    EXPECT_EQ(crypterbinaireMem2(data, n, &out, &outLength, "DUPONT", Folder().c_str(), 0),
              VELM_ERR_MEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outLength, 0);
  }
  // The refusal comes before a key is advanced, so no pad bytes are spent.
  EXPECT_EQ(velm_test::ReadFile(masterPath), masterBefore);
  EXPECT_EQ(velm_test::ReadFile(userPath), userBefore);
}

// ---- failures of decryption --------------------------------------------------

struct DecryptFailure {
  // Here setUp works on a valid encrypted file held in memory, or on the keys that would open it,
  // and the test writes the bytes back afterwards. The status is expected from the file and the
  // memory function alike.
  const char* what;
  std::function<void(BinaryTest&, Bytes* encrypted)> setUp;
  int32_t status;
};

// Writes the most significant byte first, the order of the header fields in an encrypted block.
// 1999 is stored as 00 00 07 CF, and -5 passes through uint32_t to FF FF FF FB.
void PutBig(Bytes* b, std::size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i)
    (*b)[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (24 - 8 * i));
}

TEST_F(BinaryTest, DecryptionFailuresLeaveTheTargetAndTheKeys) {
  using T = BinaryTest;
  // Offsets 0, 4 and 92 are key type, year and pad position in the outer header, made with the
  // user key. Position 9000 lies past the pad of 8192. A length of 324 leaves the outer header
  // whole but only 100 bytes for the inner layer, too few for its header of 224.
  const DecryptFailure cases[] = {
      {"shorter than a key header", [](T&, Bytes* e) { e->resize(223); }, VELM_ERR_FORMAT},
      {"inner layer shorter than a key header", [](T&, Bytes* e) { e->resize(224 + 100); },
       VELM_ERR_FORMAT},
      {"user key missing", [](T& t, Bytes*) { fs::remove(t.userPath); }, VELM_ERR_NO_KEY_FOR_BLOCK},
      {"master key missing", [](T& t, Bytes*) { fs::remove(t.masterPath); },
       VELM_ERR_NO_KEY_FOR_BLOCK},
      {"key type 2", [](T&, Bytes* e) { PutBig(e, 0, 2); }, VELM_ERR_KEY_TYPE},
      {"pad position beyond the key's pad", [](T&, Bytes* e) { PutBig(e, 92, 9000); },
       VELM_ERR_PAD_RANGE},
      {"negative pad position", [](T&, Bytes* e) { PutBig(e, 92, -5); }, VELM_ERR_PAD_RANGE},
      {"block of another year", [](T&, Bytes* e) { PutBig(e, 4, 1999); },
       VELM_ERR_NO_KEY_FOR_BLOCK},
  };
  for (const DecryptFailure& c : cases) {
    SCOPED_TRACE(c.what);
    BinaryTest::SetUp();
    const std::string source = Path("data.bin");
    velm_test::WriteFile(source, Data(400));
    // The encryption has to succeed with sound keys first, so that the damage done by setUp is the
    // only thing wrong.
    ASSERT_EQ(crypterbinaire(source.c_str(), "DUPONT", Folder().c_str(), 0), VELM_OK);
    Bytes encrypted = velm_test::ReadFile(source + ".veb");
    c.setUp(*this, &encrypted);
    velm_test::WriteFile(source + ".veb", encrypted);
    // Decryption of data.bin.veb would write to data.bin, so the old text put there shows whether
    // a failing call touched its target.
    velm_test::WriteFile(source, std::string("old target"));
    const Bytes masterBefore = velm_test::ReadFile(masterPath),
                userBefore = velm_test::ReadFile(userPath);

    EXPECT_EQ(decrypterbinaire((source + ".veb").c_str(), Folder().c_str(), 0), c.status);
    EXPECT_EQ(velm_test::ReadFile(source), velm_test::ToBytes("old target"));

    void* out = nullptr;
    int32_t outLength = 0;
    // Runs on the same damaged bytes as the file call, to show that both ways in report the same
    // status.
    EXPECT_EQ(decrypterbinaireMem2(encrypted.data(), static_cast<int32_t>(encrypted.size()), &out,
                                   &outLength, Folder().c_str(), 0),
              c.status);
    VelmDisposePtr(out);
    EXPECT_EQ(velm_test::ReadFile(masterPath), masterBefore);
    EXPECT_EQ(velm_test::ReadFile(userPath), userBefore);
  }
}

TEST_F(BinaryTest, ReadOnlySourceCannotBeDecrypted) {
  const std::string source = Path("data.bin");
  velm_test::WriteFile(source, Data(40));
  ASSERT_EQ(crypterbinaire(source.c_str(), "DUPONT", Folder().c_str(), 0), VELM_OK);
  velm_test::WriteFile(source, std::string("old target"));
  // Only the encrypted file is locked and its target stays writable, so the failure comes from the
  // source.
  ASSERT_NO_FATAL_FAILURE(velm_test::MakeReadOnly(source + ".veb"));
  EXPECT_EQ(decrypterbinaire((source + ".veb").c_str(), Folder().c_str(), 0), VELM_ERR_GENERAL);
  EXPECT_EQ(velm_test::ReadFile(source), velm_test::ToBytes("old target"));
}

TEST_F(BinaryTest, MemoryDecryptionHandsOutTheBlockOfAFailedMasterLayer) {
  Bytes data = Data(50);
  void* enc = nullptr;
  int32_t encLength = 0;
  ASSERT_EQ(crypterbinaireMem2(data.data(), 50, &enc, &encLength, "DUPONT", Folder().c_str(), 0),
            VELM_OK);
  Bytes encrypted(static_cast<uint8_t*>(enc), static_cast<uint8_t*>(enc) + encLength);
  VelmDisposePtr(enc);
  // Without the master key the outer user layer still opens and the inner one fails, by which time
  // the output block already exists.
  fs::remove(masterPath);
  void* out = nullptr;
  int32_t outLength = 0;
  EXPECT_EQ(
      decrypterbinaireMem2(encrypted.data(), encLength, &out, &outLength, Folder().c_str(), 0),
      VELM_ERR_NO_KEY_FOR_BLOCK);
  ASSERT_NE(out, nullptr);
  // The length is that of the plain data, 498 bytes less two headers of 224, although nothing was
  // decrypted into the block.
  EXPECT_EQ(outLength, 50);
  // The caller gets 50 spaces, neither plain text nor leftover memory, and still has to release
  // the block.
  EXPECT_TRUE(Bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + 50) ==
              Bytes(50, 0x20));
  VelmDisposePtr(out);
}

// An inner layer refused before its output exists hands out nothing.
TEST_F(BinaryTest, MemoryDecryptionHandsOutNothingForAnInnerLayerTooShortOrOfAnotherType) {
  // One layer only, around 10 bytes: the inner "layer" is too short.
  velm::Environment env;
  // The environment is initialised first because both the key file object and the cipher are then
  // given a pointer to it; it has to outlive them.
  env.Init(0);
  velm::DataFile key;
  key.Init(&env);
  ASSERT_EQ(key.SetPath(userPath.c_str()), VELM_OK);
  velm::KeyCipher cipher;
  cipher.Init(&env);
  uint8_t* layer = nullptr;
  int32_t layerLength = 0;
  const Bytes ten = Data(10);
  // Sealing once with the user key gives 234 bytes. Decryption opens that layer properly and then
  // finds 10 bytes where an inner layer with its own header should be.
  ASSERT_EQ(cipher.Encrypt(ten.data(), 10, &layer, &layerLength, &key), VELM_OK);
  Bytes oneLayer(layer, layer + layerLength);
  env.DisposePtr(&layer, 0);

  // Both layers, the inner one made with a key of type 2.
  KeyFolder typeTwo;
  KeyPlan m = MasterPlan(8192, 0, 0);
  // Encryption accepts a master key of type 2, as the VELM_OK below shows, and only decryption
  // refuses it. The user key in this folder is an ordinary one, so the outer layer opens and the
  // inner type is what fails.
  m.keyType = 2;
  typeTwo.MakeKey(m);
  typeTwo.MakeKey(UserPlan("DUPONT", 8192, 0, 0));
  void* enc = nullptr;
  int32_t encLength = 0;
  ASSERT_EQ(
      crypterbinaireMem2(ten.data(), 10, &enc, &encLength, "DUPONT", typeTwo.Folder().c_str(), 0),
      VELM_OK);
  Bytes innerTypeTwo(static_cast<uint8_t*>(enc), static_cast<uint8_t*>(enc) + encLength);
  VelmDisposePtr(enc);

  // Each block goes with the folder whose keys sealed it; with the other folder the failure could
  // come from the outer layer instead.
  const struct {
    const char* what;
    Bytes block;
    std::string folder;
    int32_t status;
  } cases[] = {
      {"inner layer too short", oneLayer, Folder(), VELM_ERR_FORMAT},
      {"inner key of type 2", innerTypeTwo, typeTwo.Folder(), VELM_ERR_KEY_TYPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because the call may rewrite the header in its input and the cases are const.
    Bytes block = c.block;
    void* out = &enc;  // must become null
    int32_t outLength = -1;
    EXPECT_EQ(decrypterbinaireMem2(block.data(), static_cast<int32_t>(block.size()), &out,
                                   &outLength, c.folder.c_str(), 0),
              c.status);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outLength, 0);
    // If the call had left `out` alone it would still point at a local variable, which must not be
    // released, so null is passed in that case.
    VelmDisposePtr(out == &enc ? nullptr : out);
  }
}

// ---- verbose lines ---------------------------------------------------------------

TEST_F(BinaryTest, VerboseLinesInTheirOrder) {
  const std::string tag = KeyFolder::CurrentTag();
  const std::string source = Path("v.bin"), target = Path("v.veb");
  velm_test::WriteFile(source, Data(10));
  const std::string masterKey = Folder() + "Clefs\\Master." + tag;
  const std::string userKey = Folder() + "Clefs\\DUPONT." + tag;

  std::string printed = Printed([&] {
    // Ten bytes are printed as 234 after the master layer and 458 after the user layer. The key
    // comments already show the raised use counts: 4 becomes 5 for the master key and 11 becomes
    // 12 for the user key.
    EXPECT_EQ(crypterbinaire2(source.c_str(), target.c_str(), "DUPONT", Folder().c_str(), 1),
              VELM_OK);
  });
  // The key comment lines of the binary family end with the comment's own CR.
  EXPECT_EQ(printed,
            OpeningLines(source, tag, masterKey) +
                Lines({
                    "Crypt datalen2: 234",
                    "GetKeyComment: $VELMORIX initial, clef v1 Master." + tag + " MID 5\r",
                    "",
                    "User Key: " + userKey,
                    "Crypt datalen: 458",
                    "GetKeyComment: $VELMORIX initial, clef v1 DUPONT." + tag + " MID 12\r",
                    "",
                    "End of encoding process",
                    "TargetFile: " + target,
                    "TargetFile Len: 458",
                }));

  // Verbose is 2 here and -1 in the memory call below; both print just as 1 does. The lengths run
  // the other way, 458, 234, 10, and the integrity line comes last.
  printed =
      Printed([&] { EXPECT_EQ(decrypterbinaire(target.c_str(), Folder().c_str(), 2), VELM_OK); });
  EXPECT_EQ(printed, Lines({
                         "VELMORIX DECRYPTAGE - v1.02 - ORVANE",
                         "Source Length: 458",
                         "UnCrypt datalen2: 234",
                         "UnCrypt datalen: 10",
                         "TargetFile: " + Path("v"),
                         "TargetFile Lenght: 10",
                         "Integrity: verified",
                     }));

  Bytes encrypted = velm_test::ReadFile(target);
  void* out = nullptr;
  int32_t outLength = 0;
  printed = Printed([&] {
    // 458 is the size of the file written above. The memory function has a heading with another
    // version number and prints no source or target lines.
    EXPECT_EQ(decrypterbinaireMem2(encrypted.data(), 458, &out, &outLength, Folder().c_str(), -1),
              VELM_OK);
  });
  VelmDisposePtr(out);
  EXPECT_EQ(printed, Lines({
                         "VELMORIX DECRYPTAGE - v1.01 - ORVANE",
                         "UnCrypt datalen2: 234",
                         "UnCrypt datalen: 10",
                         "Integrity: verified",
                     }));

  Bytes data = Data(3);
  printed = Printed([&] {
    // Three bytes give 227 and 451. The counts now read 6 and 13, one more than at the first
    // encryption, since the two decryptions in between did not raise them. This function prints no
    // opening lines.
    EXPECT_EQ(crypterbinaireMem2(data.data(), 3, &out, &outLength, "DUPONT", Folder().c_str(), 1),
              VELM_OK);
  });
  VelmDisposePtr(out);
  EXPECT_EQ(printed, Lines({
                         "Master Key: " + masterKey,
                         "Crypt datalen2: 227",
                         "GetKeyComment: $VELMORIX initial, clef v1 Master." + tag + " MID 6\r",
                         "",
                         "User Key: " + userKey,
                         "Crypt datalen: 451",
                         "GetKeyComment: $VELMORIX initial, clef v1 DUPONT." + tag + " MID 13\r",
                         "",
                         "End of encoding process",
                     }));

  // Silent calls print nothing.
  printed = Printed([&] {
    EXPECT_EQ(crypterbinaireMem2(data.data(), 3, &out, &outLength, "DUPONT", Folder().c_str(), 0),
              VELM_OK);
  });
  VelmDisposePtr(out);
  EXPECT_EQ(printed, "");
}

TEST_F(BinaryTest, VerboseLinesOfFailures) {
  const std::string tag = KeyFolder::CurrentTag();
  const std::string masterKey = Folder() + "Clefs\\Master." + tag;
  // Position 200 in a pad of 100 makes the master step fail, so no line about the user key may
  // follow.
  KeyPlan broken = MasterPlan(100, 200, 0);
  keys->MakeKey(broken);
  Bytes data = Data(3);
  void* out = nullptr;
  int32_t outLength = 0;
  std::string printed = Printed([&] {
    // The memory function names the step that failed, and still prints its closing line.
    EXPECT_EQ(crypterbinaireMem2(data.data(), 3, &out, &outLength, "DUPONT", Folder().c_str(), 1),
              VELM_ERR_PAD_RANGE);
  });
  VelmDisposePtr(out);
  // The failure line ends in LF CR, so the next line begins with the CR.
  EXPECT_EQ(printed, Lines({
                         "Master Key: " + masterKey,
                         "VELMORIX ERR - Crypt (Master) failed ",
                         "\rEnd of encoding process",
                     }));

  const std::string source = Path("v.bin"), target = Path("v.veb");
  velm_test::WriteFile(source, Data(10));
  printed = Printed([&] {
    // With the same broken key the file function prints no failure line: after the master key's
    // name comes the closing line at once, and only the status tells of the error.
    EXPECT_EQ(crypterbinaire2(source.c_str(), target.c_str(), "DUPONT", Folder().c_str(), 1),
              VELM_ERR_PAD_RANGE);
  });
  EXPECT_EQ(printed, OpeningLines(source, tag, masterKey) + Lines({"End of encoding process"}));
  EXPECT_FALSE(velm_test::FileExists(target));

  printed = Printed([&] {
    // A source that cannot be opened still has its target named, with length 0, while the lines on
    // source length and integrity are left out.
    EXPECT_EQ(decrypterbinaire(Path("none.veb").c_str(), Folder().c_str(), 1), VELM_ERR_GENERAL);
  });
  EXPECT_EQ(printed, Lines({
                         "VELMORIX DECRYPTAGE - v1.02 - ORVANE",
                         "TargetFile: " + Path("none"),
                         "TargetFile Lenght: 0",
                     }));
}

// ---- memory exhaustion at every step -----------------------------------------

TEST_F(BinaryTest, EveryAllocationFailureIsReportedWithoutLeaks) {
  const std::string source = Path("m.bin");
  velm_test::WriteFile(source, Data(100));
  Bytes data = Data(100);
  void* enc = nullptr;
  int32_t encLength = 0;
  // The block for the decryption calls is made before a failure is armed, so it is known to be
  // good.
  ASSERT_EQ(crypterbinaireMem2(data.data(), 100, &enc, &encLength, "DUPONT", Folder().c_str(), 0),
            VELM_OK);
  const Bytes encrypted(static_cast<uint8_t*>(enc), static_cast<uint8_t*>(enc) + encLength);
  VelmDisposePtr(enc);

  // Each entry makes one complete call and releases what it got, so nothing should be outstanding
  // when it returns.
  const struct {
    const char* what;
    std::function<int32_t()> call;
  } calls[] = {
      {"crypterbinaire",
       [&] { return crypterbinaire(source.c_str(), "DUPONT", Folder().c_str(), 0); }},
      {"crypterbinaireMem2",
       [&] {
         void* out = nullptr;
         int32_t n = 0;
         int32_t s = crypterbinaireMem2(data.data(), 100, &out, &n, "DUPONT", Folder().c_str(), 0);
         // Failures are switched off before the block is released, so that the clean-up cannot run
         // into the armed one.
         velm::fault::FailAt(0);
         VelmDisposePtr(out);
         return s;
       }},
      {"decrypterbinaire",
       [&] {
         // Written again on each attempt, so that every run reads the same file whatever the
         // previous one did.
         velm_test::WriteFile(Path("d.veb"), encrypted);
         return decrypterbinaire(Path("d.veb").c_str(), Folder().c_str(), 0);
       }},
      {"decrypterbinaireMem2",
       [&] {
         // Decryption changes the header in its input, so each attempt needs a fresh copy to start
         // from the same bytes.
         Bytes copy = encrypted;
         void* out = nullptr;
         int32_t n = 0;
         int32_t s = decrypterbinaireMem2(copy.data(), static_cast<int32_t>(copy.size()), &out, &n,
                                          Folder().c_str(), 0);
         velm::fault::FailAt(0);
         VelmDisposePtr(out);
         return s;
       }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.what);
    bool succeeded = false;
    // k moves the failing allocation one step further each time until the call gets through. If a
    // call needs five allocations, k = 1 to 5 hit each in turn and k = 6 is never reached, so the
    // call succeeds and the loop ends. The bound of 100 stops a call that would go on failing.
    for (long k = 1; k < 100 && !succeeded; ++k) {
      SCOPED_TRACE(k);
      velm::fault::Reset();
      velm::fault::FailAt(k);
      int32_t s = c.call();
      velm::fault::FailAt(0);
      // Checked after failed and successful attempts alike: a block that an error path forgot
      // would show here, under the k that caused it.
      EXPECT_EQ(velm::fault::Outstanding(), 0);
      // A key file object that decryption cannot make counts as no key file.
      EXPECT_TRUE(s == VELM_OK || s == VELM_ERR_GENERAL || s == VELM_ERR_MEMORY ||
                  s == VELM_ERR_NO_KEY_FOR_BLOCK)
          << s;
      succeeded = s == VELM_OK;
    }
    // Fails if no attempt up to 99 succeeded, in which case the loop did not get past the last
    // allocation.
    EXPECT_TRUE(succeeded);
  }
}

TEST_F(BinaryTest, DisposePtrTakesNull) {
  EXPECT_EQ(velm::fault::Outstanding(), 0);
  // Callers pass on whatever a failed call left in their pointer, so null has to be accepted
  // without changing the count of outstanding blocks.
  VelmDisposePtr(nullptr);
  EXPECT_EQ(velm::fault::Outstanding(), 0);
}

}  // namespace
