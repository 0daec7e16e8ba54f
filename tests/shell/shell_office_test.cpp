// The shell in an office, run as the real binary: whose key encrypts, keys
// shared for decrypting only, pads that must not wrap, bundles that must
// open again, key folders that another user could change.
#include <algorithm>
#include <ctime>
#include <filesystem>

#include "shell_fixture.h"
#include "support/identity_cases.h"
#include "support/key_folder.h"
#include "support/process.h"
#include "support/small_fs.h"
#include "velmorix.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace velm_shell_test {
namespace {

using velm_test::FileExists;
using velm_test::ReadFile;
using velm_test::WriteFile;

class OfficeTest : public ShellTest {
 protected:
  std::string Sep() const { return std::string(1, velm::tools::Separator()); }
  std::string Clefs() const { return keys_ + "Clefs" + Sep(); }
  // A second machine's key folder, for a colleague.
  std::string Colleague() const { return work_.Folder() + "colleague" + Sep(); }
  void IssueIn(const std::string& folder, const std::vector<std::string>& names,
               const std::string& padSize = "64K") {
    std::vector<std::string> args{"keys", "issue", "-k", folder, "--pad-size", padSize};
    args.insert(args.end(), names.begin(), names.end());
    Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
  }
};

// whoami answers what the library's query answers, over the one table of
// cases the library's and the package's tests read too.
TEST_F(OfficeTest, WhoamiNamesTheUserAsTheLibraryFindsIt) {
  for (const velm_test::IdentityCase& c : velm_test::ReadIdentityCases(VELM_IDENTITY_CASES)) {
    SCOPED_TRACE(c.what);
    velm_test::KeyFolder keys;
    velm_test::MakeIdentityFolder(c, &keys);
    velm_test::ScopedEnvironment user(VELM_ENV_USER, c.environment ? c.user.c_str() : nullptr);
    Result r = Run({"whoami", "-k", keys.Folder()});
    if (c.expected.empty()) {
      EXPECT_NE(r.code, 0);
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, c.expected + "\n");
    }
  }
}

TEST_F(OfficeTest, TheUserIsExplicitOnceSeveralKeysCouldBeMeant) {
  Issue({"Master", "Dupont", "Martin"});
  WriteFile(File("a.txt"), "Hello\r\n");
  const std::string clefs = Clefs();
  const std::string several = "velm: " + clefs + ": several user keys of " + std::to_string(year_) +
                              " here (Dupont, Martin); say which is yours with -u NAME, "
                              "VELMORIX_USER or 'velm keys use NAME'\n";
  // Neither whoami nor any encrypting command guesses; no key advances.
  const std::vector<std::vector<std::string>> guesses = {
      {"whoami", "-k", keys_},
      {"encrypt", "-k", keys_, File("a.txt")},
      {"encrypt-file", "-k", keys_, File("a.txt")},
      {"pack", "-k", keys_, "-o", File("a.vez"), File("a.txt")},
  };
  for (const auto& args : guesses) {
    Result r = Run(args);
    EXPECT_EQ(r.code, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, several) << args[0];
  }
  EXPECT_EQ(KeyHeaderOf("Master").useCount, 0);
  EXPECT_FALSE(FileExists(File("a.txt.vel")));

  // The designation names the user; VELMORIX_USER and -u come before it.
  Result use = Run({"keys", "use", "-k", keys_, "martin"});
  EXPECT_EQ(use.code, 0) << use.err;
  EXPECT_EQ(use.out, "Martin\n");
  // One form of the name, upper-cased, whatever named it.
  EXPECT_EQ(Run({"whoami", "-k", keys_}).out, "MARTIN\n");
  velm::tools::SetEnv("VELMORIX_USER", "Dupont");
  EXPECT_EQ(Run({"whoami", "-k", keys_}).out, "DUPONT\n");
  velm::tools::UnsetEnv("VELMORIX_USER");
  Result enc = Run({"encrypt-file", "-k", keys_, File("a.txt")});
  ASSERT_EQ(enc.code, 0) << enc.err;
  EXPECT_EQ(KeyHeaderOf("Martin").useCount, 1);
  EXPECT_EQ(KeyHeaderOf("Dupont").useCount, 0);
  Result byOption = Run({"encrypt-file", "-k", keys_, "-u", "Dupont", "-f", File("a.txt")});
  ASSERT_EQ(byOption.code, 0) << byOption.err;
  EXPECT_EQ(KeyHeaderOf("Dupont").useCount, 1);

  // Only a user key of this year that this machine may write is designated.
  Result nobody = Run({"keys", "use", "-k", keys_, "Durand"});
  EXPECT_EQ(nobody.code, 1);
  EXPECT_EQ(nobody.err, "velm: " + clefs + "Durand." + tag_ + ": no such user key of " +
                            std::to_string(year_) + " here\n");
}

TEST_F(OfficeTest, IssueMineDesignatesTheUserAndDefaultsToThisYear) {
  Result r = Run({"keys", "issue", "-k", keys_, "--pad-size", "1K", "--mine", "Master", "Dupont"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, KeyPath("Master") + "\n" + KeyPath("Dupont") + "\n");
  EXPECT_EQ(KeyHeaderOf("Dupont").keyYear, year_);
  Issue({"Martin"});
  EXPECT_EQ(Run({"whoami", "-k", keys_}).out, "DUPONT\n");

  Result two = Run({"keys", "issue", "-k", keys_, "--pad-size", "1K", "--mine", "A1", "B1"});
  EXPECT_EQ(two.code, 2);
  EXPECT_FALSE(FileExists(KeyPath("A1")));
}

TEST_F(OfficeTest, ImportedKeysDecryptOnly) {
  // The colleague Martin encrypts on a machine of his own and hands out his key.
  IssueIn(Colleague(), {"--mine", "Martin"});
  Issue({"Master", "Dupont"});
  // Both machines share the master key: each holds a copy of it.
  std::filesystem::copy_file(KeyPath("Master"), Colleague() + "Clefs" + Sep() + "Master." + tag_);
  WriteFile(File("note.txt"), "from Martin\r\n");
  Result sent = Run({"encrypt-file", "-k", Colleague(), "-o", File("note.veb"), File("note.txt")});
  ASSERT_EQ(sent.code, 0) << sent.err;
  Result out = Run({"keys", "export", "-k", Colleague(), "-o", File("hand"), "Martin"});
  ASSERT_EQ(out.code, 0) << out.err;
  const std::string handed = File("hand") + Sep() + "Martin." + tag_;
  const std::string print = FingerprintOf(handed);
  EXPECT_EQ(out.out, handed + "  fingerprint " + print + "\n");
  // The copy is read-only: put into a key folder by hand, it decrypts only
  // and is nobody's sending key there.
  const std::string byHand = work_.Folder() + "byhand" + Sep();
  std::filesystem::create_directories(byHand + "Clefs");
  for (const std::string& folder : {byHand, byHand + "Clefs"})  // owner-only, as key folders are
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  std::filesystem::copy_file(KeyPath("Master"), byHand + "Clefs" + Sep() + "Master." + tag_);
  std::filesystem::copy_file(handed, byHand + "Clefs" + Sep() + "Martin." + tag_);
  EXPECT_NE(Run({"whoami", "-k", byHand}).code, 0);
  Result copied =
      Run({"encrypt-file", "-k", byHand, "-u", "Martin", "-o", File("y"), File("note.txt")});
  EXPECT_EQ(copied.code, 1);
  EXPECT_NE(copied.err.find("decrypting only"), std::string::npos) << copied.err;

  Result in = Run({"keys", "import", "-k", keys_, handed});
  ASSERT_EQ(in.code, 0) << in.err;
  EXPECT_EQ(in.out, KeyPath("Martin") + "  decrypt only  fingerprint " + print + "\n");
  EXPECT_EQ(ReadFile(KeyPath("Martin")), ReadFile(handed));
  // A second import of the same key replaces nothing and says so.
  Result again = Run({"keys", "import", "-k", keys_, handed});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, KeyPath("Martin") + "  already here (fingerprint " + print + ")\n");
  EXPECT_EQ(ReadFile(KeyPath("Martin")), ReadFile(handed));
  // Another key issued under the name is refused, naming both keys, while
  // the other files of the command come in.
  const std::string elsewhere = work_.Folder() + "elsewhere" + Sep();
  IssueIn(elsewhere, {"Martin", "Petit"});
  const std::string other = elsewhere + "Clefs" + Sep() + "Martin." + tag_;
  const std::string petit = elsewhere + "Clefs" + Sep() + "Petit." + tag_;
  Result clash = Run({"keys", "import", "-k", keys_, other, petit});
  EXPECT_EQ(clash.code, 1);
  EXPECT_EQ(clash.err, "velm: " + other + ": the key Martin." + tag_ + " (fingerprint " +
                           FingerprintOf(other) +
                           ") is not the one in the key folder (fingerprint " + print +
                           "); not imported\n");
  EXPECT_EQ(ReadFile(KeyPath("Martin")), ReadFile(handed));
  EXPECT_EQ(ReadFile(KeyPath("Petit")), ReadFile(petit));

  Result list = Run({"keys", "-k", keys_});
  EXPECT_NE(list.out.find("Martin." + tag_ + "       year " + std::to_string(year_) +
                          "  pad 65536  position 269  left 65267  uses 1  decrypt only\n"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("Dupont." + tag_ + "       year " + std::to_string(year_) +
                          "  pad 65536  position 0  left 65536  uses 0\n"),
            std::string::npos)
      << list.out;

  // The colleague's key is no candidate for this machine's user, decrypts
  // his mail and never encrypts here.
  EXPECT_EQ(Run({"whoami", "-k", keys_}).out, "DUPONT\n");
  Result read = Run({"decrypt-file", "-k", keys_, "-o", File("note.out"), File("note.veb")});
  ASSERT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(ReadFile(File("note.out")), ReadFile(File("note.txt")));
  for (const char* command : {"encrypt", "encrypt-file"}) {
    Result r = Run({command, "-k", keys_, "-u", "Martin", "-o", File("x"), File("note.txt")});
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_EQ(r.err, "velm: " + KeyPath("Martin") +
                         ": the key file is read-only: a key for decrypting only (an imported "
                         "colleague's key) never encrypts; encrypt with your own key (-u)\n")
        << command;
    EXPECT_FALSE(FileExists(File("x")));
  }
  EXPECT_EQ(KeyHeaderOf("Master").useCount, 0);
  EXPECT_EQ(KeyHeaderOf("Martin").useCount, 1);
}

TEST_F(OfficeTest, ImportTakesWholeKeyFilesOnly) {
  Issue({"Master"});
  WriteFile(File("short"), std::string(100, 'k'));
  velm_test::Bytes cut = ReadFile(KeyPath("Master"));
  cut.pop_back();
  WriteFile(File("cut"), std::string(cut.begin(), cut.end()));
  struct Case {
    std::string file, message;
  };
  const Case cases[] = {
      {File("short"), "not a key file (shorter than a key header)"},
      {File("cut"), "not a whole key file (its size differs from its header's pad length)"},
      {File("none"), "no such file"},
  };
  for (const Case& c : cases) {
    Result r = Run({"keys", "import", "-k", Colleague(), c.file});
    EXPECT_EQ(r.code, 1) << c.file;
    EXPECT_EQ(r.err, "velm: " + c.file + ": " + c.message + "\n");
    EXPECT_FALSE(FileExists(Colleague())) << c.file;
  }
}

// A layer takes a pad byte for each byte it encrypts: the master layer the
// data, the user layer the data behind the master key's header, and the
// user key the 32 bytes of the tag's key after them.
TEST_F(OfficeTest, AnEncryptionThatWouldWrapAPadIsRefusedBeforeAnyKeyAdvances) {
  Issue({"Master"}, "4K");
  Issue({"Dupont"}, "1K");
  velm::tools::SetEnv("VELMORIX_KEYS", keys_);
  struct Case {
    std::size_t size;
    int code;
  };
  // 768 + 224 + 32 bytes would take the user pad to its very end, back to
  // a position of 0 where a used pad looks fresh: the last byte stays unused.
  struct Refusal {
    std::size_t size;
    std::string needs;
  };
  const Refusal refusals[] = {{769, "1,025"}, {768, "1,024, and the pad's last byte stays unused"}};
  for (const Refusal& c : refusals) {
    WriteFile(File("data"), std::string(c.size, 'd'));
    Result r = Run({"encrypt-file", "-f", File("data")});
    EXPECT_EQ(r.code, 1) << c.size;
    EXPECT_EQ(r.err, "velm: " + File("data") + ": key Dupont." + tag_ +
                         " has 1,024 bytes left before its pad wraps; this encryption needs " +
                         c.needs + " (-8); nothing was encrypted, no key advanced\n");
    EXPECT_EQ(KeyHeaderOf("Master").useCount, 0);
    EXPECT_FALSE(FileExists(File("data.veb")));
  }
  WriteFile(File("data"), std::string(767, 'd'));
  Result last = Run({"encrypt-file", "-f", File("data")});
  ASSERT_EQ(last.code, 0) << last.err;
  EXPECT_EQ(KeyHeaderOf("Dupont").padPosition, 1023);
  WriteFile(File("small"), "s");
  Result spent = Run({"encrypt-file", File("small")});
  EXPECT_EQ(spent.code, 1);
  EXPECT_EQ(spent.err, "velm: " + File("small") + ": key Dupont." + tag_ +
                           " has 1 bytes left before its pad wraps; this encryption needs 257 "
                           "(-8); nothing was encrypted, no key advanced\n");
  Result reuse = Run({"encrypt-file", "--allow-pad-reuse", File("small")});
  EXPECT_EQ(reuse.code, 0) << reuse.err;
  EXPECT_EQ(reuse.err, "velm: warning: " + File("small") + ": key Dupont." + tag_ +
                           " has 1 bytes left before its pad wraps; this encryption needs 257: "
                           "pad bytes are used again (--allow-pad-reuse)\n");
  EXPECT_EQ(KeyHeaderOf("Dupont").useCount, 2);
  // The master layer is checked the same way and first.
  WriteFile(File("big"), std::string(4096, 'b'));
  Result master = Run({"encrypt-file", File("big")});
  EXPECT_EQ(master.code, 1);
  EXPECT_EQ(master.err.find("velm: " + File("big") + ": key Master." + tag_ + " has "), 0u)
      << master.err;
}

// A text message's body is its canonical text and its recipient block; the
// conversion drops line feeds from the text but not from the lists.
TEST_F(OfficeTest, TextLayersAreMeasuredAsTheLibraryBuildsThem) {
  // "Hello\r\n" is 6 canonical bytes; the block "#DESTBEGIN#x\ny,,#DESTEND#"
  // 25. The user layer takes them behind the master key's header, the user
  // key 32 bytes more for the tag's key, and one byte stays unused at the
  // pad's end.
  const std::string text = "Hello\r\n";
  WriteFile(File("m.txt"), text);
  struct Case {
    std::string pad;
    bool throughStdin;
    int code;
  };
  const Case cases[] = {
      {std::to_string(6 + 25 + 224 + 32 + 1), true, 0},
      {std::to_string(6 + 25 + 224 + 32 + 1), false, 0},
      {std::to_string(6 + 25 + 224 + 32), false, 1},
      {std::to_string(6 + 25 + 224 + 32), true, 1},
  };
  for (const Case& c : cases) {
    velm_test::TempDir fresh;
    keys_ = fresh.Folder() + "keys" + velm::tools::Separator();  // made owner-only
    Issue({"Master"}, "4K");
    Issue({"Dupont"}, c.pad);
    Result r = c.throughStdin ? RunIn({"encrypt", "--raw", "-k", keys_, "--to", "x\ny", "-"}, text)
                              : Run({"encrypt", "--raw", "-k", keys_, "--to", "x\ny", "-o",
                                     File("m.vel"), "-f", File("m.txt")});
    EXPECT_EQ(r.code, c.code) << c.pad << " " << c.throughStdin << ": " << r.err;
    EXPECT_EQ(KeyHeaderOf("Dupont").useCount, c.code == 0 ? 1 : 0) << c.pad;
    EXPECT_EQ(KeyHeaderOf("Master").useCount, c.code == 0 ? 1 : 0) << c.pad;
  }
}

TEST_F(OfficeTest, PackRefusesABundleThatUnpackCouldNotOpen) {
  Issue({"Master", "Dupont"});
  // One entry "big.bin": an 88-byte frame, 52 bytes and its name per entry,
  // then two key headers; 19,999,405 bytes of data make 20,000,000 in all.
  struct Case {
    std::uintmax_t size;
    std::string message;
  };
  const Case cases[] = {
      {19999405,
       "the encrypted bundle would be 20,000,000 bytes; a bundle file of 20,000,000 bytes or "
       "more cannot be unpacked (-53); nothing was encrypted, no key advanced"},
      // One byte less passes the limit and meets the small pads instead.
      {19999404, "key Master." + tag_ +
                     " has 65,536 bytes left before its pad wraps; this encryption needs "
                     "19,999,551 (-8); nothing was encrypted, no key advanced"},
  };
  for (const Case& c : cases) {
    WriteFile(File("big.bin"), "");
    std::filesystem::resize_file(File("big.bin"), c.size);
    Result r = Run({"pack", "-k", keys_, "-o", File("b.vez"), File("big.bin")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "velm: " + File("b.vez") + ": " + c.message + "\n");
    EXPECT_FALSE(FileExists(File("b.vez")));
    EXPECT_EQ(KeyHeaderOf("Master").useCount, 0);
  }
}

// The month of the machine's clock, which the shell's checks of the years
// go by, 1 to 12.
int CurrentMonth() {
  std::time_t now = std::time(nullptr);
  return std::localtime(&now)->tm_mon + 1;
}

TEST_F(OfficeTest, KeysWarnsOfPadsRunningOut) {
  Issue({"Master"}, "1M");
  Issue({"Dupont"}, "700K");
  IssueNextYear({"Master", "Dupont"});
  Result low = Run({"keys", "issue", "-k", keys_, "--year", "2008", "--pad-size", "1K", "Old"});
  ASSERT_EQ(low.code, 0);
  // 71,000 bytes of 716,800 left: above 64 KiB but under 10%.
  WriteFile(File("d"), std::string(700 * 1024 - 71000 - 224 - 32, 'd'));
  velm::tools::SetEnv("VELMORIX_KEYS", keys_);
  ASSERT_EQ(Run({"encrypt-file", File("d")}).code, 0);
  const std::string lowWarning = "velm: warning: Dupont." + tag_ +
                                 ": 71000 pad bytes left before the pad wraps, less than 10% of "
                                 "its pad; issue a new key before it runs out\n";
  Result check = Run({"keys", "--check"});
  EXPECT_EQ(check.code, 1);
  EXPECT_EQ(check.err, lowWarning);
  // -q silences warnings, before the command or after it.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-q", "keys", "--check"},
                                                                {"keys", "--quiet", "--check"}}) {
    Result quiet = Run(args);
    EXPECT_EQ(quiet.err, "") << args[0];
    EXPECT_EQ(quiet.out, check.out);
  }
}

// An office through its year: this year's keys are checked always (in
// January a folder may hold last year's only), the coming year's in
// December; --check exits 0 when nothing is missing, so it can run daily.
TEST_F(OfficeTest, KeysChecksTheYearsAsAnOfficeLivesThem) {
  const std::string y = std::to_string(year_), next = std::to_string(year_ + 1);
  const std::string last = std::to_string(year_ - 1);
  const bool december = CurrentMonth() == 12;
  const std::string thisMaster =
      "velm: warning: no master key of " + y + " in " + Clefs() +
      "; nothing can be encrypted until it is there (velm keys import)\n";
  const std::string thisUser = "velm: warning: no user key of " + y + " of this machine in " +
                               Clefs() + "; nothing can be encrypted until it is there (velm " +
                               "keys issue --year " + y + " --mine ...)\n";
  const std::string comingMaster = "velm: warning: no master key of " + next + " in " + Clefs() +
                                   "; every user needs it from January on (velm keys issue " +
                                   "--year " + next + " ...; a year's master key is issued " +
                                   "once, by one machine, and brought to the others with velm " +
                                   "keys import)\n";
  const std::string comingUser = "velm: warning: no user key of " + next + " of this machine in " +
                                 Clefs() + "; issue one before January (velm keys issue --year " +
                                 next + " --mine ...)\n";
  auto issue = [this](const std::string& year, const std::vector<std::string>& names) {
    std::vector<std::string> args{"keys",   "issue", "-k",         keys_,
                                  "--year", year,    "--pad-size", "64K"};
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_EQ(Run(args).code, 0);
  };
  // Only last year's keys: January before the new keys come.
  issue(last, {"Master", "Dupont"});
  const std::string january = thisMaster + thisUser + (december ? comingMaster + comingUser : "");
  Result plain = Run({"keys", "-k", keys_});
  EXPECT_EQ(plain.code, 0);
  EXPECT_EQ(plain.err, january);
  Result check = Run({"keys", "-k", keys_, "--check"});
  EXPECT_EQ(check.code, 1);
  EXPECT_EQ(check.err, january);
  WriteFile(File("m.txt"), "Bonjour\n");
  for (const char* command : {"encrypt", "encrypt-file"}) {
    Result refused = Run({command, "-k", keys_, "-u", "Dupont", File("m.txt")});
    EXPECT_EQ(refused.code, 1) << command;
    EXPECT_EQ(refused.err, "velm: " + Clefs() + ": no key of " + y +
                               " here yet: bring them in with velm keys import\n")
        << command;
  }
  // This year's keys: nothing is missing but, in December, the coming year.
  issue(y, {"Master", "Dupont"});
  Result year = Run({"keys", "-k", keys_, "--check"});
  EXPECT_EQ(year.code, december ? 1 : 0);
  EXPECT_EQ(year.err, december ? comingMaster + comingUser : "");
  issue(next, {"Master", "Dupont"});
  Result ready = Run({"keys", "-k", keys_, "--check"});
  EXPECT_EQ(ready.code, 0);
  EXPECT_EQ(ready.err, "");
}

// keys issue --mine that names another user than the folder's says so.
TEST_F(OfficeTest, IssueMineSaysWhenTheFolderChangesItsUser) {
  ASSERT_EQ(
      Run({"keys", "issue", "-k", keys_, "--pad-size", "1K", "--mine", "Master", "Dupont"}).code,
      0);
  Result same = Run({"keys", "issue", "-k", keys_, "--year", std::to_string(year_ + 1),
                     "--pad-size", "1K", "--mine", "dupont"});
  EXPECT_EQ(same.code, 0);
  EXPECT_EQ(same.err, "");
  Result other = Run({"keys", "issue", "-k", keys_, "--pad-size", "1K", "--mine", "Martin"});
  EXPECT_EQ(other.code, 0);
  EXPECT_EQ(other.err, "velm: warning: " + keys_ +
                           "velm-user: the key folder's user is now Martin, no longer dupont\n");
}

TEST_F(OfficeTest, VersionHasAShortOption) {
  Result a = Run({"-V"}), b = Run({"--version"});
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.out.rfind("velm ", 0), 0u);
}

// A key folder, Clefs folder or key file that another user could change,
// or read (a pad read is a key given away), is refused by every command
// that reads keys, naming it and the chmod that fixes it.
TEST_F(OfficeTest, AKeyFolderOthersCouldChangeOrReadIsRefused) {
  if (!velm::tools::HasPosixPermissions()) GTEST_SKIP() << "no POSIX permissions here";
  Issue({"Master", "Dupont"});
  WriteFile(File("a.txt"), "Hello\r\n");
  namespace fs = std::filesystem;
  struct Case {
    std::string path;
    fs::perms added;
    std::string what;
  };
  const std::string clefs = keys_ + "Clefs";
  const std::string top = keys_.substr(0, keys_.size() - 1);
  const std::string changed = ", who could change the keys; fix it with: chmod go-w ";
  const std::string read = ", who could read the pads; fix it with: chmod go-rwx ";
  const Case cases[] = {
      {clefs, fs::perms::group_write, "the folder is writable by its group" + changed},
      {top, fs::perms::others_write, "the folder is writable by others" + changed},
      {KeyPath("Dupont"), fs::perms::group_write,
       "the key file is writable by its group" + changed},
      {top, fs::perms::others_read | fs::perms::others_exec,
       "the folder is readable by others" + read},
      {clefs, fs::perms::group_read | fs::perms::group_exec,
       "the folder is readable by its group" + read},
      {KeyPath("Master"), fs::perms::others_read, "the key file is readable by others" + read},
      {KeyPath("Dupont"), fs::perms::group_read, "the key file is readable by its group" + read},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"encrypt-file", "-k", keys_, "-o", File("x"), File("a.txt")},
      {"decrypt-file", "-k", keys_, "-o", File("x"), File("a.txt")},
      {"keys", "-k", keys_},
      {"keys", "issue", "-k", keys_, "--pad-size", "1K", "Martin"},
  };
  for (const Case& c : cases) {
    fs::permissions(c.path, c.added, fs::perm_options::add);
    for (const std::vector<std::string>& command : commands) {
      Result r = Run(command);
      EXPECT_EQ(r.code, 1) << command[0] << " " << c.path;
      EXPECT_EQ(r.err, "velm: " + c.path + ": " + c.what + c.path + "\n");
    }
    fs::permissions(c.path, c.added, fs::perm_options::remove);
  }
  EXPECT_EQ(KeyHeaderOf("Master").useCount, 0);
  EXPECT_FALSE(velm_test::FileExists(KeyPath("Martin")));
  Result fixed = Run({"encrypt-file", "-k", keys_, "-o", File("x"), File("a.txt")});
  EXPECT_EQ(fixed.code, 0) << fixed.err;
}

#ifndef _WIN32
// What keys issue and keys import make is the owner's alone, whatever the
// umask: the folders 0700, the key files 0600 (0400 for a colleague's).
TEST_F(OfficeTest, IssuedAndImportedKeysAreOwnerOnly) {
  if (!velm::tools::HasPosixPermissions()) GTEST_SKIP() << "no POSIX permissions here";
  namespace fs = std::filesystem;
  const std::string other = work_.Folder() + "other" + velm::tools::Separator();
  ASSERT_EQ(Run({"keys", "issue", "-k", other, "--pad-size", "1K", "Martin"}).code, 0);
  const mode_t before = umask(0);
  Issue({"Master"});
  Result in = Run({"keys", "import", "-k", keys_, other + "Clefs/Martin." + tag_});
  umask(before);
  ASSERT_EQ(in.code, 0) << in.err;
  auto mode = [](const std::string& path) {
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
  };
  EXPECT_EQ(mode(keys_.substr(0, keys_.size() - 1)), 0700u);
  EXPECT_EQ(mode(keys_ + "Clefs"), 0700u);
  EXPECT_EQ(mode(KeyPath("Master")), 0600u);
  EXPECT_EQ(mode(KeyPath("Martin")), 0400u);
}
#endif

// A bundle as another caller of the library makes it, from files named as
// the library's list names them (backslash separated on every host).
int32_t LibraryPack(const std::vector<std::string>& files, const std::string& bundle,
                    const std::string& keys) {
  std::string list;
  for (std::string f : files) {
    std::replace(f.begin(), f.end(), '/', '\\');
    list += (list.empty() ? "" : "|") + f;
  }
  return VELCrypterPieceJointe2(list.c_str(), bundle.c_str(), "Dupont", keys.c_str(), "", 0, 0);
}

TEST_F(OfficeTest, UnpackOpensABundleOverTheLimitOnlyWhenAsked) {
  Issue({"Master", "Dupont"}, "20M");
  WriteFile(File("big.bin"), "");
  std::filesystem::resize_file(File("big.bin"), 20000000);
  ASSERT_EQ(LibraryPack({File("big.bin")}, File("big.vez"), keys_), VELM_OK);
  const std::string out = File("out");
  Result refused = Run({"unpack", "-k", keys_, "-d", out, File("big.vez")});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "velm: " + File("big.vez") +
                             ": the bundle file has 20,000,595 bytes; one of 20,000,000 bytes or "
                             "more is opened only with --no-size-limit (-53)\n");
  EXPECT_FALSE(FileExists(out));
  Result opened = Run({"unpack", "-k", keys_, "-d", out, "--no-size-limit", File("big.vez")});
  ASSERT_EQ(opened.code, 0) << opened.err;
  EXPECT_EQ(opened.out, out + Sep() + "big.bin\n");
  EXPECT_EQ(ReadFile(out + Sep() + "big.bin"), ReadFile(File("big.bin")));
}

TEST_F(OfficeTest, UnpackIsAllOrNothing) {
  Issue({"Master", "Dupont"});
  const std::string out = File("out");
  // Two entries of one name (letter case aside): refused, none lost.
  WriteFile(File("d1") + Sep() + "a.txt", "one");
  WriteFile(File("d2") + Sep() + "A.TXT", "two");
  ASSERT_EQ(LibraryPack({File("d1") + Sep() + "a.txt", File("d2") + Sep() + "A.TXT"},
                        File("twice.vez"), keys_),
            VELM_OK);
  Result twice = Run({"unpack", "-k", keys_, "-d", out, File("twice.vez")});
  EXPECT_EQ(twice.code, 1);
  EXPECT_EQ(twice.err,
            "velm: " + File("twice.vez") +
                ": entries 1 and 2 are both extracted as A.TXT; nothing was extracted\n");
  EXPECT_FALSE(FileExists(out));

  // A name with a control byte is printed escaped (Windows takes no such name).
  if (velm::tools::HasPosixPermissions()) {
    WriteFile(File("first.txt"), "first");
    WriteFile(File("bell\x07.txt"), "ring");
    ASSERT_EQ(LibraryPack({File("first.txt"), File("bell\x07.txt")}, File("odd.vez"), keys_),
              VELM_OK);
    Result odd = Run({"unpack", "-k", keys_, "-d", out, File("odd.vez")});
    EXPECT_EQ(odd.code, 0) << odd.err;
    EXPECT_EQ(odd.out, out + Sep() + "first.txt\n" + out + Sep() + "bell\\x07.txt\n");
    EXPECT_EQ(ReadFile(out + Sep() + "bell\x07.txt"), ReadFile(File("bell\x07.txt")));
  }
  // An entry that cannot take the place of a folder: the entry before it is
  // not left behind either.
  WriteFile(File("second.txt"), "second");
  WriteFile(File("third.txt"), "third");
  ASSERT_EQ(LibraryPack({File("second.txt"), File("third.txt")}, File("two.vez"), keys_), VELM_OK);
  std::filesystem::create_directories(out + Sep() + "third.txt");
  Result folder = Run({"unpack", "-f", "-k", keys_, "-d", out, File("two.vez")});
  EXPECT_EQ(folder.code, 1);
  EXPECT_EQ(folder.out, "");
  EXPECT_EQ(folder.err, "velm: " + out + Sep() + "third.txt: is a folder; nothing was extracted\n");
  EXPECT_FALSE(FileExists(out + Sep() + "second.txt"));
  EXPECT_TRUE(LeftoverTemps(out).empty());
}

TEST_F(OfficeTest, AnEntryThatCannotBeWrittenLeavesNoneBehind) {
  velm_test::SmallFs small;
  if (small.Root().empty()) GTEST_SKIP() << "no small file system: " << small.Why();
  Issue({"Master", "Dupont"}, "1M");
  // The second entry is larger than the whole file system.
  WriteFile(File("first.txt"), "first");
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  WriteFile(File("big.bin"), big);
  ASSERT_EQ(
      Run({"pack", "-k", keys_, "-o", File("b.vez"), File("first.txt"), File("big.bin")}).code, 0);
  const std::string out = small.Folder("out");
  Result r = Run({"unpack", "-k", keys_, "-d", out, File("b.vez")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "velm: " + out + "big.bin: output file cannot be created (-13)\n");
  EXPECT_TRUE(std::filesystem::is_empty(out)) << "the first entry or a temporary was left";
}

// The shell's own names, through one character set from the command line to
// the bundle and back to the file system (UTF-8 here, the ANSI code page
// under Windows).
TEST_F(OfficeTest, AccentedNamesGoThroughPackAndUnpack) {
  Issue({"Master", "Dupont"});
  const std::string name =
      velm::tools::HasPosixPermissions() ? std::string("caf\xC3\xA9.txt") : "caf\xE9.txt";
  // Written and named through the C library's narrow calls, as velm names its
  // files (the file system helpers of the tests take names as UTF-8).
  const std::string path = work_.Folder() + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("un caf\xE9", f);
  std::fclose(f);
  Result pack = Run({"pack", "-k", keys_, "-o", File("c.vez"), path});
  ASSERT_EQ(pack.code, 0) << pack.err;
  const std::string out = work_.Folder() + "out";
  Result unpack = Run({"unpack", "-k", keys_, "-d", out, File("c.vez")});
  ASSERT_EQ(unpack.code, 0) << unpack.err;
  EXPECT_EQ(unpack.out, out + Sep() + name + "\n");
  EXPECT_EQ(ReadFile(out + Sep() + name), ReadFile(path));
  EXPECT_EQ(ReadFile(path).size(), 7u);
  EXPECT_TRUE(LeftoverTemps(out).empty());
}

TEST_F(OfficeTest, PackTakesTheFilesOfAFolder) {
  Issue({"Master", "Dupont"});
  const std::string docs = File("docs");
  WriteFile(docs + Sep() + "b.txt", "bee");
  WriteFile(docs + Sep() + "a.txt", "ay");
  Result pack = Run({"pack", "-k", keys_, "-o", File("d.vez"), docs});
  ASSERT_EQ(pack.code, 0) << pack.err;
  Result unpack = Run({"unpack", "-k", keys_, "-d", File("out"), File("d.vez")});
  ASSERT_EQ(unpack.code, 0) << unpack.err;
  EXPECT_EQ(unpack.out, File("out") + Sep() + "a.txt\n" + File("out") + Sep() + "b.txt\n");

  struct Case {
    std::string folder, named, message;
  };
  std::filesystem::create_directories(File("nested") + Sep() + "inner");
  WriteFile(File("nested") + Sep() + "c.txt", "see");
  std::filesystem::create_directories(File("bare"));
  const Case cases[] = {
      {File("nested"), File("nested") + Sep() + "inner",
       "is not a file; pack takes the files of a folder, not what else it holds"},
      {File("bare"), File("bare"), "the folder holds no file to pack"},
  };
  for (const Case& c : cases) {
    Result r = Run({"pack", "-k", keys_, "-o", File("x.vez"), c.folder});
    EXPECT_EQ(r.code, 1) << c.folder;
    EXPECT_EQ(r.err, "velm: " + c.named + ": " + c.message + "\n");
    EXPECT_FALSE(FileExists(File("x.vez")));
  }
  EXPECT_EQ(KeyHeaderOf("Master").useCount, 1);
}

TEST_F(OfficeTest, DecryptionNamesTheInnerKeyFileItNeeds) {
  Issue({"Master", "Dupont"});
  WriteFile(File("a.bin"), "data");
  ASSERT_EQ(Run({"encrypt-file", "-k", keys_, File("a.bin")}).code, 0);
  // A reader who holds the sender's key but not the master key.
  std::filesystem::remove(KeyPath("Master"));
  Result r = Run({"decrypt-file", "-k", keys_, "-o", File("back"), File("a.bin.veb")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "velm: " + File("a.bin.veb") + ": needs the key file " + KeyPath("Master") +
                       " (the key Master of " + std::to_string(year_) +
                       "), which is not in the key folder (-5)\n");
  EXPECT_FALSE(FileExists(File("back")));
}

}  // namespace
}  // namespace velm_shell_test
