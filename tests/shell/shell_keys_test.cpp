// The shell's command line and key commands, run as the real binary: usage
// errors, help, key issue, key listing, the user key of the year and the defaults.
#include <algorithm>
#include <filesystem>
#include <set>

#include "exports/published.h"
#include "shell_fixture.h"
#include "velmorix.h"

namespace velm_shell_test {
namespace {

using velm_test::FileExists;
using velm_test::ReadFile;
using velm_test::WriteFile;

// Runs the real binary's command line and checks the exit code (2 for a usage error, 1 for a
// command that failed, 0 for success) along with what goes to standard output and standard error.
// The tests share the fixture's way of naming folder, year and key files, and start without keys;
// those that need some issue them first, for this year or the next. Key files are also read back
// from disk, so the checks rest on the stored bytes as well as on the printed text.
struct UsageCase {
  // The words after the program's name, as Run takes them.
  std::vector<std::string> args;
  // Used only to tell in a failure message which case it was.
  const char* why;
};

TEST_F(ShellTest, UsageErrorsExitTwoWithOneLine) {
  // Each case breaks one rule and is otherwise well formed, so the error can only come from that
  // rule. Units are binary: 2G is 2147483648, above the largest pad. "A" and "a" are one name
  // because names are compared without regard to case.
  const UsageCase cases[] = {
      {{}, "no command"},
      {{"frobnicate"}, "unknown command"},
      {{"encrypt"}, "no file"},
      {{"encrypt", "a.txt", "b.txt"}, "two files"},
      {{"encrypt", "--bogus", "a.txt"}, "unknown long option"},
      {{"encrypt", "-x", "a.txt"}, "unknown short option"},
      {{"encrypt", "a.txt", "-o"}, "option value missing"},
      {{"decrypt", "--to", "x", "a.vel"}, "option of another command"},
      {{"encrypt-file", "--verbose=1", "a"}, "value given to a flag"},
      {{"pack", "a.txt"}, "pack without -o"},
      {{"pack", "-o", "b.vez"}, "pack without files"},
      {{"unpack", "-d", "x"}, "unpack without bundle"},
      {{"keys", "extra"}, "keys with an operand"},
      {{"keys", "issue", "--year", "2008", "A"}, "issue without pad size"},
      {{"keys", "issue", "--year", "2008", "--pad-size", "1K"}, "issue without names"},
      {{"keys", "issue", "--year", "1989", "--pad-size", "1K", "A"}, "year out of range"},
      {{"keys", "issue", "--year", "2008", "--pad-size", "0", "A"}, "empty pad"},
      {{"keys", "issue", "--year", "2008", "--pad-size", "2G", "A"}, "pad too large"},
      {{"keys", "issue", "--year", "2008", "--pad-size", "12Q", "A"}, "pad size unit"},
      {{"keys", "issue", "--year", "2008", "--pad-size", "1K", "a/b"}, "name with a slash"},
      {{"keys", "issue", "--year", "2008", "--pad-size", "1K", "A", "a"}, "name given twice"},
      {{"keys", "issue", "--year", "2008", "--pad-size", "1K",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNO"},
       "name of 41 characters"},
      {{"whoami", "extra"}, "whoami with an operand"},
      {{"inspect"}, "inspect without file"},
  };
  // Nothing may be touched by a usage error, not even the key folder.
  velm::tools::SetEnv("VELMORIX_KEYS", keys_);
  for (const UsageCase& c : cases) {
    const std::vector<std::string>& args = c.args;
    Result r = Run(args);
    EXPECT_EQ(r.code, 2) << c.why;
    EXPECT_EQ(r.out, "") << c.why;
    EXPECT_FALSE(r.err.empty()) << c.why;
    // A run without any command need only say something on standard error; it is not held to the
    // single line that the other cases must give.
    if (!c.args.empty()) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.why << ": " << r.err;
      // The line must start with the program's name and point to the help, whatever its wording in
      // between.
      EXPECT_EQ(r.err.rfind("velm", 0), 0u) << c.why << ": " << r.err;
      EXPECT_NE(r.err.find("--help"), std::string::npos) << c.why << ": " << r.err;
    }
  }
  // The environment names this folder, so an issue command that started work before checking all
  // its arguments would have created it.
  EXPECT_FALSE(FileExists(keys_)) << "a usage error made the key folder";
}

// The limits that usage errors and warnings state are the ones the commands apply.
TEST_F(ShellTest, LimitsAreStatedAsApplied) {
  // Whole messages are compared here, so a limit changed in the program must be changed in this
  // table too. The largest pad, 2147483423 bytes, makes 2147483647 with its 224-byte header, the
  // largest signed 32-bit number; the case below asks for one byte more.
  const std::string issue = "velm keys issue: ", issueHelp = " (see 'velm keys issue --help')\n";
  const std::string name41(41, 'a'), name40(40, 'a');
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } const cases[] = {
      {{"keys", "issue", "--year", "1989", "--pad-size", "1K", "A"},
       issue + "the year is a number from 1990 to 9999" + issueHelp},
      {{"keys", "issue", "--year", "10000", "--pad-size", "1K", "A"},
       issue + "the year is a number from 1990 to 9999" + issueHelp},
      {{"keys", "issue", "--pad-size", "2147483424", "A"},
       issue + "the pad size is 1 to 2147483423 bytes" + issueHelp},
      {{"keys", "issue", "--pad-size", "1K", name41},
       issue + "'" + name41 + "': a key name holds 1 to 40 characters" + issueHelp},
      {{"pack", "-o", "b.vez", "--comment", std::string(10000, 'c'), "a.txt"},
       "velm pack: the comment holds at most 9999 characters (see 'velm pack --help')\n"},
  };
  // None of these runs gives -k, so the environment keeps the one that does issue a key inside the
  // test's own folder.
  velm::tools::SetEnv("VELMORIX_KEYS", keys_);
  for (const Case& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.code, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // Still issued at the limits themselves.
  Result r = Run({"keys", "issue", "--year", "9999", "--pad-size", "1K", name40});
  // Success shows that 9999 and 40 characters are themselves allowed; the pad stays at 1K, so no
  // file of 2 GiB is written.
  EXPECT_EQ(r.code, 0) << r.err;
}

// Every command has help; its usage line names every option of the command
// that changes what it does, and the lines on how the user is found close
// the help of the commands that take a user only.
TEST_F(ShellTest, EveryCommandHasHelp) {
  struct Case {
    std::vector<std::string> words;
    bool user;      // encrypts, or names the folder's user
    bool padReuse;  // takes --allow-pad-reuse
  };
  const Case cases[] = {
      {{"encrypt"}, true, true},
      {{"decrypt"}, false, false},
      {{"encrypt-file"}, true, true},
      {{"decrypt-file"}, false, false},
      {{"pack"}, true, true},
      {{"unpack"}, false, false},
      {{"keys"}, false, false},
      {{"keys", "issue"}, false, false},
      {{"keys", "import"}, false, false},
      {{"keys", "export"}, false, false},
      {{"keys", "use"}, true, false},
      {{"whoami"}, true, false},
      {{"inspect"}, false, false},
  };
  const std::string userLine = "The user is -u USER, else $VELMORIX_USER";
  for (const Case& c : cases) {
    std::vector<std::string> args = c.words;
    args.push_back("--help");
    Result r = Run(args);
    std::string expected = "usage: velm ";
    for (std::size_t i = 0; i < c.words.size(); ++i) expected += (i ? " " : "") + c.words[i];
    EXPECT_EQ(r.code, 0) << expected;
    EXPECT_EQ(r.out.rfind(expected + " ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find(userLine) != std::string::npos, c.user) << expected;
    const std::string usage = r.out.substr(0, r.out.find("\n\n"));
    EXPECT_EQ(usage.find("[--allow-pad-reuse]") != std::string::npos, c.padReuse) << usage;
  }
  Result top = Run({"--help"});
  EXPECT_EQ(top.code, 0);
  for (const char* word : {"encrypt", "decrypt-file", "unpack", "keys issue", "whoami", "inspect"})
    EXPECT_NE(top.out.find(word), std::string::npos) << word;
  EXPECT_NE(top.out.find(userLine), std::string::npos);
}

TEST_F(ShellTest, IssueWritesWholeKeyFilesWithFreshRandomPads) {
  Result r = Run({"keys", "issue", "-k", keys_, "--year", std::to_string(year_), "--pad-size", "3K",
                  "master", "Dupont"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "velm: warning: Master." + tag_ +
                       ": a year's master key is issued once, by one machine, and brought to the "
                       "others with velm keys import\n");
  EXPECT_EQ(r.out, KeyPath("Master") + "\n" + KeyPath("Dupont") + "\n");

  velm_test::Bytes pads[2], ids[2];
  int i = 0;
  for (const char* name : {"Master", "Dupont"}) {
    velm_test::Bytes file = ReadFile(KeyPath(name));
    ASSERT_EQ(file.size(), 224u + 3072u) << name;
    StoredHeader h = ParseHeader(file);
    EXPECT_EQ(h.keyType, 1);
    EXPECT_EQ(h.keyYear, year_);
    EXPECT_EQ(h.extraLength, 0);
    EXPECT_EQ(h.name, name);
    EXPECT_EQ(h.keyNameLength, static_cast<int32_t>(std::string(name).size()));
    EXPECT_EQ(h.padLength, 3072);
    EXPECT_EQ(h.padPosition, 0);
    EXPECT_EQ(h.useCount, 0);
    EXPECT_TRUE(h.zeroElsewhere);
    EXPECT_TRUE(h.identity) << name;
    ids[i] = h.id;
    pads[i++].assign(file.begin() + 224, file.end());
  }
  // Random identities and pads: the two keys differ, and no pad is a run
  // of one value.
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(pads[0], pads[1]);
  for (const auto& pad : pads) EXPECT_GT(std::set<uint8_t>(pad.begin(), pad.end()).size(), 200u);
  EXPECT_TRUE(LeftoverTemps(keys_ + "Clefs").empty());

  if (velm::tools::HasPosixPermissions()) {
    EXPECT_TRUE(velm::tools::IsOwnerOnly(keys_));
    EXPECT_TRUE(velm::tools::IsOwnerOnly(keys_ + "Clefs"));
    EXPECT_TRUE(velm::tools::IsOwnerOnly(KeyPath("Master")));
    EXPECT_TRUE(velm::tools::IsOwnerOnly(KeyPath("Dupont")));
  }
}

TEST_F(ShellTest, IssueNeverReplacesAKeyFile) {
  Issue({"Dupont"});
  velm_test::Bytes before = ReadFile(KeyPath("Dupont"));
  // One name exists, in another case: nothing at all is written.
  Result r = Run({"keys", "issue", "-k", keys_, "--year", std::to_string(year_), "--pad-size", "1K",
                  "Martin", "DUPONT"});
  // Martin is free and comes first, so this passes only if the names are all checked before the
  // first file is written. The message gives the path of the existing file, not the case that was
  // typed.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "velm: " + KeyPath("Dupont") +
                       ": a key file of that name exists; keys are never replaced\n");
  EXPECT_EQ(ReadFile(KeyPath("Dupont")), before);
  EXPECT_FALSE(FileExists(KeyPath("Martin")));
  EXPECT_TRUE(LeftoverTemps(keys_ + "Clefs").empty());
}

TEST_F(ShellTest, IssueMakesAMissingKeyFolderAndAddsItsSeparator) {
  // keys_ ends with a separator, and the paths expected below still contain it, so the command has
  // to put it back.
  std::string folder = keys_.substr(0, keys_.size() - 1);  // without its separator
  Result r = Run({"keys", "issue", "-k", folder, "--year", "2008", "--pad-size", "1K", "Dupont"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The year 2008 gives the extension 108, the years counted from 1900.
  EXPECT_EQ(r.out, keys_ + "Clefs" + velm::tools::Separator() + "Dupont.108\n");
  EXPECT_EQ(ReadFile(keys_ + "Clefs" + velm::tools::Separator() + "Dupont.108").size(),
            224u + 1024u);
}

TEST_F(ShellTest, KeysListsStateAndWarnsBeforeThePadWraps) {
  Issue({"Master"}, "1M");
  Issue({"Dupont"}, "1K");
  // The coming year's keys are there (so that December adds no warning), and
  // its small key is no concern yet.
  IssueNextYear({"Master", "Dupont"}, "1K");
  Result r = Run({"keys", "-k", keys_});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string y = std::to_string(year_);
  EXPECT_NE(r.out.find("Master." + tag_), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("year " + y + "  pad 1048576  position 0  left 1048576  uses 0\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("year " + y + "  pad 1024  position 0  left 1024  uses 0\n"),
            std::string::npos)
      << r.out;
  // Each key's line, and the fingerprint of its identity under it.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 8);
  const std::string print = FingerprintOf(KeyPath("Dupont"));
  ASSERT_EQ(print.size(), 39u);
  EXPECT_NE(r.out.find("uses 0\n                 fingerprint " + print + "\n"), std::string::npos)
      << r.out;
  // Only the small key is close to reusing its pad.
  EXPECT_EQ(r.err, "velm: warning: Dupont." + tag_ +
                       ": 1024 pad bytes left before the pad wraps; a message of 60 KiB would "
                       "be refused, its pad would wrap\n");

  Result json = Run({"keys", "-k", keys_, "--json"});
  ASSERT_EQ(json.code, 0);
  EXPECT_NE(json.out.find("{\"file\":\"Dupont." + tag_ + "\",\"name\":\"Dupont\",\"year\":" + y +
                          ",\"padSize\":1024,\"position\":0,\"left\":1024,\"uses\":0,"
                          "\"fingerprint\":\"" +
                          print + "\",\"warning\":true,\"decryptOnly\":false}"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"name\":\"Master\""), std::string::npos);
  EXPECT_EQ(json.out.front(), '{');
  EXPECT_EQ(json.out.substr(json.out.size() - 3), "]}\n");
}

// The warning counts the pad the next message of 60 KiB takes of each key
// as the library does: the data of the master pad, and of a user pad the
// master layer's header and the tag's key besides; a layer stops one byte
// short of its pad's end. A new key of 64 KiB, the office's small size,
// still takes one.
TEST_F(ShellTest, KeysWarnsWhenTheNextMessageWouldBeRefused) {
  const int32_t message = 60 * 1024;
  const int64_t master = velm::MessagePadTake("Master", message);
  const int64_t user = velm::MessagePadTake("Dupont", message);
  ASSERT_GT(user, master);
  const struct {
    const char* name;
    int64_t padSize;
    bool warns;
  } cases[] = {
      // Sorted by name: the order of the warnings.
      {"Dupont", user + 1, false}, {"Durand", user, true},      {"Martin", master + 1, true},
      {"Master", master, true},    {"Petit", 64 * 1024, false},
  };
  auto warning = [this](const std::string& name, int64_t left) {
    return "velm: warning: " + name + "." + tag_ + ": " + std::to_string(left) +
           " pad bytes left before the pad wraps; a message of 60 KiB would be refused, its "
           "pad would wrap\n";
  };
  std::string expected;
  for (const auto& c : cases) {
    Issue({c.name}, std::to_string(c.padSize));
    if (c.warns) expected += warning(c.name, c.padSize);
  }
  Result r = Run({"keys", "-k", keys_});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, expected);

  // One byte more is enough for the master key, not for a user key.
  std::filesystem::remove(KeyPath("Master"));
  Issue({"Master"}, std::to_string(master + 1));
  Result again = Run({"keys", "-k", keys_});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.err, warning("Durand", user) + warning("Martin", master + 1));
}

TEST_F(ShellTest, KeysReportsDamagedKeyFilesAndListsTheRest) {
  Issue({"Master", "Dupont"});
  IssueNextYear({"Master", "Dupont"});
  const std::string shortKey = keys_ + "Clefs" + velm::tools::Separator() + "Short." + tag_;
  WriteFile(shortKey, std::string(100, 'x'));
  std::filesystem::permissions(
      shortKey, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  Result r = Run({"keys", "-k", keys_});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Master." + tag_), std::string::npos);
  EXPECT_EQ(r.err, "velm: " + keys_ + "Clefs" + velm::tools::Separator() + "Short." + tag_ +
                       ": not a key file (shorter than a key header)\n");
}

TEST_F(ShellTest, KeysOfAMissingFolderFails) {
  // Nothing was issued in this test, so the folder does not exist. Listing reports that instead of
  // creating it, as issuing would.
  Result r = Run({"keys", "-k", keys_});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "velm: " + keys_ + "Clefs" + velm::tools::Separator() + ": no key folder here\n");
}

TEST_F(ShellTest, WhoamiNamesTheUserKeyOfTheYear) {
  // With a master key alone there is no user to name, so the command fails and points to -u.
  // Adding Dupont's key to the same folder is all that changes before the second run.
  Issue({"Master"});
  Result none = Run({"whoami", "-k", keys_});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "velm: " + keys_ + "Clefs" + velm::tools::Separator() +
                          ": only master keys of " + std::to_string(year_) +
                          " here; name the user with -u\n");
  Issue({"Dupont"});
  Result r = Run({"whoami", "-k", keys_});
  EXPECT_EQ(r.code, 0) << r.err;
  // The name is printed in capitals, although the key file is named Dupont.
  EXPECT_EQ(r.out, "DUPONT\n");
}

TEST_F(ShellTest, KeyFolderComesFromOptionEnvironmentOrPlatformDefault) {
  Issue({"Master", "Dupont"});
  // The environment variable, without its separator.
  velm::tools::SetEnv("VELMORIX_KEYS", keys_.substr(0, keys_.size() - 1));
  Result env = Run({"whoami"});
  EXPECT_EQ(env.code, 0) << env.err;
  EXPECT_EQ(env.out, "DUPONT\n");
  // -k wins over the environment.
  std::string other = work_.Folder() + "other" + velm::tools::Separator();
  // The environment still points to the folder with good keys. The failure, with the other
  // folder's path in its message, shows that -k is used alone and does not fall back.
  Result opt = Run({"whoami", "-k", other});
  EXPECT_EQ(opt.code, 1);
  EXPECT_EQ(opt.err.find("velm: " + other + "Clefs"), 0u) << opt.err;
  // Neither: the platform's default folder.
  velm::tools::UnsetEnv("VELMORIX_KEYS");
  char libraryDefault[16] = {0};
  // The library gives its own default path, which DefaultKeyFolder turns into the platform's. The
  // expected message is built from that result, so no path is fixed in the test.
  VELCheminParDefaut(libraryDefault);
  std::string fallback = velm::tools::DefaultKeyFolder(libraryDefault);
  Result def = Run({"keys"});
  // This needs a machine with no key folder at the default place; where keys are installed there,
  // the run would list them.
  EXPECT_EQ(def.code, 1);
  EXPECT_EQ(def.err,
            "velm: " + fallback + "Clefs" + velm::tools::Separator() + ": no key folder here\n");
}

}  // namespace
}  // namespace velm_shell_test
