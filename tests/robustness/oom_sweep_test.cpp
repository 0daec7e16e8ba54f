// Every allocation of a whole exported call made to fail in turn: the status
// each step names for it, no block left behind, no target file touched, out
// pointers null, and key files advanced exactly as far as the call had come.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "services/alloc.h"
#include "support/key_folder.h"
#include "support/process.h"
#include "velmorix.h"

namespace {

using velm_test::Bytes;
using velm_test::KeyFolder;
using velm_test::ReadFile;
using velm_test::WriteFile;

// How far the keys were advanced when the call returned.
enum Keys { kNone, kMaster, kBoth, kDamaged };

const char* KeysName(Keys k) {
  switch (k) {
    case kNone:
      return "no key advanced";
    case kMaster:
      return "master advanced";
    case kBoth:
      return "both advanced";
    default:
      return "key file neither as before nor as after a whole call";
  }
}

// One step of a call in the order its description gives, with the status a
// failed allocation there must give, how many allocations it makes, and how
// far the keys have been advanced by then.
struct Step {
  const char* what;
  int32_t status;
  int min, max;
  Keys keys;
};

// What one run of the call with allocation n failing (0: none) left.
struct Outcome {
  int32_t status = 0;
  long allocations = 0;
  long outstanding = 0;
  Keys keys = kNone;
};

// Fits the statuses of n = 1..N onto the steps, each step taking between min
// and max consecutive allocations; returns the step of each n, or empty.
std::vector<int> Fit(const std::vector<Step>& steps, const std::vector<Outcome>& runs) {
  const std::size_t S = steps.size(), N = runs.size();
  // from[i][j]: allocation count j reached after step i, with the count the step took.
  std::vector<std::vector<int>> took(S + 1, std::vector<int>(N + 1, -1));
  took[0][0] = 0;
  for (std::size_t i = 0; i < S; ++i)
    for (std::size_t j = 0; j <= N; ++j) {
      if (took[i][j] < 0) continue;
      for (int k = 0; k <= steps[i].max && j + k <= N; ++k) {
        if (k > 0) {
          const Outcome& r = runs[j + k - 1];
          if (r.status != steps[i].status || r.keys != steps[i].keys) break;
        }
        if (k >= steps[i].min && took[i + 1][j + k] < 0) took[i + 1][j + k] = k;
      }
    }
  if (took[S][N] < 0) return {};
  std::vector<int> stepOf(N);
  std::size_t j = N;
  for (std::size_t i = S; i-- > 0;) {
    int k = took[i + 1][j];
    for (int m = 0; m < k; ++m) stepOf[j - 1 - static_cast<std::size_t>(m)] = static_cast<int>(i);
    j -= static_cast<std::size_t>(k);
  }
  return stepOf;
}

std::string Listing(const std::vector<Step>& steps, const std::vector<Outcome>& runs) {
  std::ostringstream out;
  out << "allocation failed -> status, keys:\n";
  for (std::size_t n = 0; n < runs.size(); ++n)
    out << "  " << n + 1 << " -> " << runs[n].status << ", " << KeysName(runs[n].keys) << "\n";
  out << "steps expected:\n";
  for (const Step& s : steps)
    out << "  " << s.what << ": " << s.status << " x" << s.min << ".." << s.max << ", "
        << KeysName(s.keys) << "\n";
  return out.str();
}

class OomSweepTest : public ::testing::Test {
 protected:
  // The cases take their small pads round and round, as a caller that opts
  // in to pad reuse may; the refusal of a wrap has cases of its own.
  velm_test::AllowPadReuse reuse_;

 protected:
  void SetUp() override {
    velm::fault::Reset();
    masterPath_ = keys_.MakeMaster(4096, 100, 3);
    userPath_ = keys_.MakeUser("DUPONT", 4096, 2000, 9);
    Remember();
  }
  void TearDown() override { velm::fault::Reset(); }

  // Takes the key files as they are now as the state before a call.
  void Remember() {
    masterBefore_ = ReadFile(masterPath_);
    userBefore_ = ReadFile(userPath_);
  }
  void RestoreKeys() {
    WriteFile(masterPath_, masterBefore_);
    WriteFile(userPath_, userBefore_);
  }

  Keys KeysNow() const {
    Bytes m = ReadFile(masterPath_), u = ReadFile(userPath_);
    const bool masterOld = m == masterBefore_, userOld = u == userBefore_;
    const bool masterNew = m == masterAfter_, userNew = u == userAfter_;
    if (masterOld && userOld) return kNone;
    if (masterNew && userOld) return kMaster;
    if (masterNew && userNew) return kBoth;
    return kDamaged;
  }

  // One run with allocation n failing; `call` makes the call and returns its
  // status, `release` gives back what the call handed out, `check` looks at
  // what it left (its argument: whether the call was to succeed).
  Outcome RunWith(long n, const std::function<int32_t()>& call,
                  const std::function<void()>& release) {
    RestoreKeys();
    velm::fault::Reset();
    if (n > 0) velm::fault::FailAt(n);
    Outcome r;
    r.status = call();
    r.allocations = velm::fault::AllocationCount();
    velm::fault::FailAt(0);
    release();
    r.outstanding = velm::fault::Outstanding();
    velm::fault::Reset();
    r.keys = KeysNow();
    return r;
  }

  // The whole sweep: a successful call counts the allocations and gives the
  // key files' state after it; then every allocation fails once.
  void Sweep(const std::vector<Step>& steps, const std::function<int32_t()>& call,
             const std::function<void()>& release, const std::function<void(bool, int)>& check) {
    RestoreKeys();
    velm::fault::Reset();
    ASSERT_EQ(call(), VELM_OK) << "the call must succeed before its allocations fail";
    const long count = velm::fault::AllocationCount();
    release();
    ASSERT_EQ(velm::fault::Outstanding(), 0);
    check(true, -1);
    masterAfter_ = ReadFile(masterPath_);
    userAfter_ = ReadFile(userPath_);
    int minimum = 0;
    for (const Step& s : steps) minimum += s.min;
    ASSERT_GE(count, minimum) << "fewer allocations than the steps make";

    std::vector<Outcome> runs;
    for (long n = 1; n <= count; ++n) {
      runs.push_back(RunWith(n, call, release));
      const Outcome& r = runs.back();
      EXPECT_NE(r.status, VELM_OK) << "allocation " << n << " failed and the call succeeded";
      EXPECT_EQ(r.outstanding, 0) << "allocation " << n << ": blocks left unreleased";
      // Nothing is allocated once a step has failed and the call unwinds...
      EXPECT_LE(r.allocations, count) << "allocation " << n;
      check(false, -1);
      if (HasFailure()) {
        ADD_FAILURE() << "after allocation " << n << " failed";
        return;
      }
    }
    std::vector<int> stepOf = Fit(steps, runs);
    ASSERT_FALSE(stepOf.empty()) << Listing(steps, runs);
    for (long n = 1; n <= count; ++n) {
      RunWith(n, call, release);
      check(false, stepOf[static_cast<std::size_t>(n - 1)]);
      if (HasFailure()) {
        ADD_FAILURE()
            << "after allocation " << n << " failed, in step "
            << steps[static_cast<std::size_t>(stepOf[static_cast<std::size_t>(n - 1)])].what;
        return;
      }
    }
    // Past the last allocation nothing fails, and the keys stand as after
    // the call that succeeded first.
    Outcome last = RunWith(count + 1, call, release);
    EXPECT_EQ(last.status, VELM_OK);
    EXPECT_EQ(last.keys, masterAfter_ == masterBefore_ ? kNone : kBoth);
    check(true, -1);
  }

  // A message encrypted with the keys, which are then taken as they stand.
  std::string EncryptedText(const std::string& text) {
    char* out = nullptr;
    EXPECT_EQ(crypterMem2(text.c_str(), &out, "DUPONT", keys_.Folder().c_str(), "dupont", "cc", ""),
              VELM_OK);
    std::string message = out != nullptr ? out : "";
    VelmDisposePtr(out);
    Remember();
    return message;
  }
  Bytes EncryptedBinary(const Bytes& data) {
    void* out = nullptr;
    int32_t n = 0;
    EXPECT_EQ(crypterbinaireMem2(data.data(), static_cast<int32_t>(data.size()), &out, &n, "DUPONT",
                                 keys_.Folder().c_str(), 0),
              VELM_OK);
    Bytes b(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + n);
    VelmDisposePtr(out);
    Remember();
    return b;
  }

  KeyFolder keys_;
  std::string masterPath_, userPath_;
  Bytes masterBefore_, userBefore_, masterAfter_, userAfter_;
};

const Bytes kOld = velm_test::ToBytes("an older file that a failed call must leave alone");

// The steps of the two layers of encryption, from the key cipher on: every
// block and both key files are made before either key advances.
std::vector<Step> EncryptSteps(int32_t cipherStatus) {
  return {{"KeyCipher", cipherStatus, 1, 1, kNone},
          {"both layers' block", VELM_ERR_MEMORY, 1, 1, kNone},
          {"pad slices", VELM_ERR_MEMORY, 1, 1, kNone},
          {"master key DataFile", VELM_ERR_MEMORY, 1, 1, kNone},
          {"user key DataFile", VELM_ERR_MEMORY, 1, 1, kNone}};
}

// The steps of a file function that goes through slices: no block of the
// file's size; encrypting, the file beside the target is made before any
// key advances.
std::vector<Step> StreamedEncryptSteps() {
  return {{"Environment", VELM_ERR_GENERAL, 1, 1, kNone},
          {"source DataFile", VELM_ERR_MEMORY, 1, 1, kNone},
          {"slice block", VELM_ERR_MEMORY, 1, 1, kNone},
          {"KeyCipher", VELM_ERR_GENERAL, 1, 1, kNone},
          {"the file beside the target", VELM_ERR_GENERAL, 1, 1, kNone},
          {"master key DataFile", VELM_ERR_MEMORY, 1, 1, kNone},
          {"user key DataFile", VELM_ERR_MEMORY, 1, 1, kNone}};
}

// Decrypting, both layers' keys are found before the target is made.
std::vector<Step> StreamedDecryptSteps() {
  return {{"Environment", VELM_ERR_GENERAL, 1, 1, kNone},
          {"source DataFile", VELM_ERR_MEMORY, 1, 1, kNone},
          {"slice block", VELM_ERR_MEMORY, 1, 1, kNone},
          {"KeyCipher", VELM_ERR_GENERAL, 1, 1, kNone},
          {"user key file object", VELM_ERR_NO_KEY_FOR_BLOCK, 1, 1, kNone},
          {"master key file object", VELM_ERR_NO_KEY_FOR_BLOCK, 1, 1, kNone},
          {"tag key file object", VELM_ERR_NO_KEY_FOR_BLOCK, 1, 1, kNone},
          {"the file beside the target", VELM_ERR_GENERAL, 1, 1, kNone}};
}

// The steps of the two layers of decryption: the key file object that
// Decrypt makes for itself counts as a missing key file, as does the one
// the tag check makes for the tag's key. A layer decrypted in its own block
// needs only the pad's work block; the outer layer of a caller's block gets
// an output block as well.
std::vector<Step> DecryptSteps(bool outerInPlace) {
  return {{"KeyCipher", VELM_ERR_GENERAL, 1, 1, kNone},
          {"user key file object", VELM_ERR_NO_KEY_FOR_BLOCK, 1, 1, kNone},
          outerInPlace ? Step{"user layer work block", VELM_ERR_MEMORY, 1, 1, kNone}
                       : Step{"user layer output and work blocks", VELM_ERR_MEMORY, 2, 2, kNone},
          {"tag key file object", VELM_ERR_NO_KEY_FOR_BLOCK, 1, 1, kNone},
          {"master key file object", VELM_ERR_NO_KEY_FOR_BLOCK, 1, 1, kNone},
          {"master layer work block", VELM_ERR_MEMORY, 1, 1, kNone}};
}

// The file list of two attachments. Entry names are the paths after their
// last backslash: the paths are written with backslashes on every host (the
// library reads them as separators everywhere), so the entries are named by
// the files' names alone.
std::string Listed(const std::string& a, const std::string& b) {
  std::string list = a + "|" + b;
  for (char& c : list)
    if (c == '/') c = '\\';
  return list;
}

std::vector<Step> Join(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(OomSweepTest, Crypter3) {
  const std::string source = keys_.Path("letter.txt");
  const std::string target = keys_.Path("letter.vel");
  WriteFile(source, std::string("Cher ami,\r\nune ligne \xE9t\xE9.\r\n"));
  WriteFile(target, kOld);
  const std::vector<Step> steps = StreamedEncryptSteps();
  Sweep(
      steps,
      [&] {
        return crypter3(source.c_str(), target.c_str(), "DUPONT", keys_.Folder().c_str(), "dupont",
                        "", "", 0);
      },
      [] {},
      [&](bool ok, int) {
        Bytes written = ReadFile(target);
        if (!ok) {
          EXPECT_EQ(written, kOld);
          return;
        }
        char* plain = nullptr;
        std::string message(written.begin(), written.end());
        ASSERT_EQ(decrypterMem2(message.c_str(), &plain, keys_.Folder().c_str()), VELM_OK);
        EXPECT_STREQ(plain, "Cher ami,\r\nune ligne \xE9t\xE9.\r\n");
        VelmDisposePtr(plain);
        WriteFile(target, kOld);
      });
}

TEST_F(OomSweepTest, CrypterMem2) {
  char* out = nullptr;
  std::vector<Step> steps = {{"Environment", VELM_ERR_GENERAL, 1, 1, kNone},
                             {"message body", VELM_ERR_MEMORY, 1, 1, kNone}};
  steps = Join(steps, EncryptSteps(VELM_ERR_GENERAL));
  steps = Join(steps, {{"BinAsciiCodec and message block", VELM_ERR_MEMORY, 2, 2, kBoth}});
  Sweep(
      steps,
      [&] {
        out = reinterpret_cast<char*>(&out);  // must be replaced
        return crypterMem2("Hello\nworld", &out, "DUPONT", keys_.Folder().c_str(), "dupont", "",
                           "");
      },
      [&] {
        if (out != reinterpret_cast<char*>(&out)) VelmDisposePtr(out);
      },
      [&](bool ok, int step) {
        if (ok) return;
        // The Environment's failure returns at once, before the pointer is set.
        if (step == 0) {
          EXPECT_EQ(out, reinterpret_cast<char*>(&out));
        } else if (step > 0) {
          EXPECT_EQ(out, nullptr);
        }
      });
}

TEST_F(OomSweepTest, Crypterbinaire2) {
  const std::string source = keys_.Path("report.pdf");
  const std::string target = keys_.Path("report.pdf.veb");
  const Bytes data = velm_test::ToBytes(std::string("binary\0data\r\n", 13));
  WriteFile(source, data);
  WriteFile(target, kOld);
  const std::vector<Step> steps = StreamedEncryptSteps();
  Sweep(
      steps,
      [&] {
        return crypterbinaire2(source.c_str(), target.c_str(), "DUPONT", keys_.Folder().c_str(), 0);
      },
      [] {},
      [&](bool ok, int) {
        Bytes written = ReadFile(target);
        if (!ok) {
          EXPECT_EQ(written, kOld);
          return;
        }
        void* plain = nullptr;
        int32_t n = 0;
        ASSERT_EQ(decrypterbinaireMem2(written.data(), static_cast<int32_t>(written.size()), &plain,
                                       &n, keys_.Folder().c_str(), 0),
                  VELM_OK);
        EXPECT_EQ(Bytes(static_cast<uint8_t*>(plain), static_cast<uint8_t*>(plain) + n), data);
        VelmDisposePtr(plain);
        WriteFile(target, kOld);
      });
}

TEST_F(OomSweepTest, Decrypter3) {
  const std::string source = keys_.Path("letter.vel");
  const std::string target = keys_.Path("letter.txt");
  WriteFile(source, EncryptedText("Bonjour \xE9\r\nfin"));
  WriteFile(target, kOld);
  const std::vector<Step> steps = StreamedDecryptSteps();
  Sweep(
      steps, [&] { return decrypter3(source.c_str(), target.c_str(), keys_.Folder().c_str(), 0); },
      [] {},
      [&](bool ok, int) {
        Bytes written = ReadFile(target);
        if (!ok) {
          EXPECT_EQ(written, kOld);
          return;
        }
        EXPECT_EQ(written, velm_test::ToBytes("Bonjour \xE9\r\nfin"));
        WriteFile(target, kOld);
      });
}

TEST_F(OomSweepTest, DecrypterMem2) {
  const std::string message = EncryptedText("Hello\r\nworld");
  char* out = nullptr;
  std::vector<Step> steps = {{"Environment", VELM_ERR_GENERAL, 1, 1, kNone},
                             {"BinAsciiCodec", VELM_ERR_MEMORY, 1, 1, kNone},
                             {"armour work and output blocks", VELM_ERR_MEMORY, 2, 2, kNone}};
  steps = Join(steps, DecryptSteps(true));
  steps = Join(steps, {{"local text, cut text and result blocks", VELM_ERR_MEMORY, 3, 3, kNone}});
  Sweep(
      steps,
      [&] {
        out = reinterpret_cast<char*>(&out);
        return decrypterMem2(message.c_str(), &out, keys_.Folder().c_str());
      },
      [&] { VelmDisposePtr(out); },
      [&](bool ok, int) {
        if (!ok) {
          EXPECT_EQ(out, nullptr);
        }
      });
}

TEST_F(OomSweepTest, Decrypterbinaire) {
  const Bytes data = velm_test::ToBytes("plain bytes");
  const std::string source = keys_.Path("report.pdf.veb");
  const std::string target = keys_.Path("report.pdf");
  WriteFile(source, EncryptedBinary(data));
  WriteFile(target, kOld);
  const std::vector<Step> steps = StreamedDecryptSteps();
  Sweep(
      steps, [&] { return decrypterbinaire(source.c_str(), keys_.Folder().c_str(), 0); }, [] {},
      [&](bool ok, int) {
        Bytes written = ReadFile(target);
        if (!ok) {
          EXPECT_EQ(written, kOld);
          return;
        }
        EXPECT_EQ(written, data);
        WriteFile(target, kOld);
      });
}

TEST_F(OomSweepTest, VELCrypterPieceJointe2) {
  const std::string a = keys_.Path("a.txt"), b = keys_.Path("b.bin");
  WriteFile(a, std::string("first attachment"));
  WriteFile(b, std::string("\0\1\2second", 9));
  const std::string result = keys_.Path("mail.vez");
  WriteFile(result, kOld);
  // The bundle goes the binary road in memory: that call's own Environment
  // and key cipher answer VELM_ERR_GENERAL.
  std::vector<Step> steps = {{"Environment", VELM_ERR_MEMORY, 1, 1, kNone},
                             {"DataFile", VELM_ERR_MEMORY, 1, 1, kNone},
                             {"PjArchive", VELM_ERR_MEMORY, 1, 1, kNone},
                             {"first file block and entry name", VELM_ERR_MEMORY, 2, 2, kNone},
                             {"second file block and entry name", VELM_ERR_MEMORY, 2, 2, kNone},
                             {"bundle block", VELM_ERR_MEMORY, 1, 1, kNone},
                             {"binary Environment", VELM_ERR_GENERAL, 1, 1, kNone}};
  steps = Join(steps, EncryptSteps(VELM_ERR_GENERAL));
  steps = Join(steps, {{"result DataFile", VELM_ERR_MEMORY, 1, 1, kBoth}});
  Sweep(
      steps,
      [&] {
        return VELCrypterPieceJointe2(Listed(a, b).c_str(), result.c_str(), "DUPONT",
                                      keys_.Folder().c_str(), "comment", 1, 0);
      },
      [] {},
      [&](bool ok, int) {
        Bytes written = ReadFile(result);
        if (!ok) {
          EXPECT_EQ(written, kOld);
          return;
        }
        // The bundle of the two entries a.txt and b.bin with its comment, and
        // the two layers around it.
        EXPECT_EQ(written.size(), 88u + 7 + (52 + 5 + 16) + (52 + 5 + 9) + 448);
        WriteFile(result, kOld);
      });
}

TEST_F(OomSweepTest, VELDecrypterPJ) {
  const std::string a = keys_.Path("in/a.txt"), b = keys_.Path("in/b.bin");
  WriteFile(a, std::string("first attachment"));
  WriteFile(b, std::string("\0\1\2second", 9));
  const std::string bundle = keys_.Path("mail.vez");
  ASSERT_EQ(VELCrypterPieceJointe2(Listed(a, b).c_str(), bundle.c_str(), "DUPONT",
                                   keys_.Folder().c_str(), "", 1, 0),
            VELM_OK);
  Remember();
  const std::string dest =
      keys_.Dir().Folder() + "out" + static_cast<char>(std::filesystem::path::preferred_separator);
  std::filesystem::create_directories(keys_.Path("out"));
  const std::string outA = keys_.Path("out/a.txt"), outB = keys_.Path("out/b.bin");
  WriteFile(outA, kOld);
  WriteFile(outB, kOld);

  std::vector<Step> steps = {{"Environment", VELM_ERR_MEMORY, 1, 1, kNone},
                             {"DataFile", VELM_ERR_MEMORY, 1, 1, kNone},
                             {"file block", VELM_ERR_MEMORY, 1, 1, kNone},
                             {"binary Environment", VELM_ERR_GENERAL, 1, 1, kNone}};
  steps = Join(steps, DecryptSteps(false));
  steps = Join(steps, {{"PjArchive", VELM_ERR_MEMORY, 1, 1, kNone},
                       {"entry names and data blocks", VELM_ERR_MEMORY, 4, 4, kNone},
                       {"first extracted file's DataFile", VELM_ERR_MEMORY, 1, 1, kNone},
                       {"second extracted file's DataFile", VELM_ERR_MEMORY, 1, 1, kNone}});
  const int secondFile = static_cast<int>(steps.size()) - 1;
  Sweep(
      steps,
      [&] { return VELDecrypterPJ(bundle.c_str(), dest.c_str(), keys_.Folder().c_str(), 0); },
      [] {},
      [&](bool ok, int step) {
        Bytes gotA = ReadFile(outA), gotB = ReadFile(outB);
        if (ok) {
          EXPECT_EQ(gotA, velm_test::ToBytes("first attachment"));
          EXPECT_EQ(gotB, velm_test::ToBytes(std::string("\0\1\2second", 9)));
        } else if (step >= 0) {
          // Entries are written one after the other: only those before the
          // failing one are replaced.
          EXPECT_EQ(gotA, step == secondFile ? velm_test::ToBytes("first attachment") : kOld);
          EXPECT_EQ(gotB, kOld);
        }
        WriteFile(outA, kOld);
        WriteFile(outB, kOld);
      });
}

}  // namespace
