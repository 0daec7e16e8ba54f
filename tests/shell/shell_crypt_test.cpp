// The shell's encrypting and decrypting commands run as the real binary:
// round trips through files and pipes, error lines, refusals and staged outputs.
#include <algorithm>
#include <filesystem>
#include <random>

#include "shell_fixture.h"

namespace velm_shell_test {
namespace {

using velm_test::Bytes;
using velm_test::FileExists;
using velm_test::ReadFile;
using velm_test::WriteFile;

// A French letter in the local form of text messages: Windows-1252, CR LF.
const std::string kLetter =
    "Ch\xE8re Mme Dupont,\r\n\r\nVoici la lettre promise, \xE0 l'\xE9t\xE9 comme \xE0 "
    "No\xEBl : \x9C"
    "uvre, for\xEAt, \xEEle, c\xF4te, o\xF9, s\xFBr, gar\xE7on.\r\n";

// Gives each test two issued keys, Master and Dupont, whose folder reaches the commands through
// VELMORIX_KEYS unless -k names another. Encryption applies Master first and Dupont around it, and
// both keys advance, so the tests read the key headers to see whether a run used them. The base
// SetUp has to be called explicitly, because this override replaces it.
class CryptTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Issue({"Master", "Dupont"});
    velm::tools::SetEnv("VELMORIX_KEYS", keys_);
  }
};

TEST_F(CryptTest, FileRoundTripThroughFilesKeepsEveryByte) {
  // A marker inside binary data must not cut it.
  std::string data = RandomData(3000, 1) + "#DESTBEGIN#" + RandomData(500, 2);
  WriteFile(File("report.pdf"), data);
  Result enc = Run({"encrypt-file", File("report.pdf")});
  ASSERT_EQ(enc.code, 0) << enc.err;
  EXPECT_EQ(enc.out, "");
  EXPECT_EQ(enc.err, "");
  EXPECT_EQ(ReadFile(File("report.pdf.veb")).size(), data.size() + 448);
  EXPECT_EQ(KeyHeaderOf("Master").padPosition, static_cast<int32_t>(data.size()));
  // The user key takes the user layer and the 32 bytes of the tag's key.
  EXPECT_EQ(KeyHeaderOf("Dupont").padPosition, static_cast<int32_t>(data.size() + 224 + 32));
  EXPECT_EQ(KeyHeaderOf("Dupont").useCount, 1);

  std::filesystem::remove(File("report.pdf"));
  const Bytes sealed = ReadFile(File("report.pdf.veb"));
  Result dec = Run({"decrypt-file", File("report.pdf.veb")});
  ASSERT_EQ(dec.code, 0) << dec.err;
  EXPECT_EQ(Text(ReadFile(File("report.pdf"))), data);
  // The input is read through a private view: the header the call converts
  // in its block stays as it was in the file.
  EXPECT_EQ(ReadFile(File("report.pdf.veb")), sealed);
  // Decryption reads key files only.
  EXPECT_EQ(KeyHeaderOf("Dupont").useCount, 1);

  // A name without .veb gets .out.
  std::filesystem::rename(File("report.pdf.veb"), File("sealed"));
  ASSERT_EQ(Run({"decrypt-file", File("sealed")}).code, 0);
  EXPECT_EQ(Text(ReadFile(File("sealed.out"))), data);
}

// Each command's default output, from its input's name: an encryption adds
// its extension; a decryption takes it away (letter case aside), and adds
// its own to a name that lacks it or is nothing but it.
TEST_F(CryptTest, DefaultOutputNamesFollowEachCommandsExtension) {
  const std::string data = RandomData(100, 4);
  WriteFile(File("note.txt"), kLetter);
  WriteFile(File("data.bin"), data);
  ASSERT_EQ(Run({"encrypt", "--raw", File("note.txt")}).code, 0);
  ASSERT_EQ(Run({"encrypt-file", File("data.bin")}).code, 0);
  ASSERT_TRUE(FileExists(File("note.txt.vel")));
  ASSERT_TRUE(FileExists(File("data.bin.veb")));
  // Both sealed inputs are read once and written out again under the names of the table, so that
  // for a given command the name is the one thing that varies.
  const Bytes message = ReadFile(File("note.txt.vel"));
  const Bytes file = ReadFile(File("data.bin.veb"));

  // A text decrypted with --raw is the letter as it was encrypted.
  struct Case {
    std::vector<std::string> command;
    // Points at one of the two buffers above, which outlive the table.
    const Bytes* input;
    const char* name;
    const char* output;
  };
  const Case cases[] = {
      {{"decrypt", "--raw"}, &message, "UPPER.VEL", "UPPER"},
      {{"decrypt", "--raw"}, &message, "plain", "plain.txt"},
      {{"decrypt", "--raw"}, &message, ".vel", ".vel.txt"},
      {{"decrypt-file"}, &file, "Mixed.Veb", "Mixed"},
      {{"decrypt-file"}, &file, "bare", "bare.out"},
      {{"decrypt-file"}, &file, ".veb", ".veb.out"},
  };
  for (const Case& c : cases) {
    WriteFile(File(c.name), *c.input);
    std::vector<std::string> args = c.command;
    args.push_back(File(c.name));
    Result r = Run(args);
    ASSERT_EQ(r.code, 0) << c.command[0] << " " << c.name << ": " << r.err;
    EXPECT_TRUE(FileExists(File(c.output))) << c.command[0] << " " << c.name;
  }
  EXPECT_EQ(Text(ReadFile(File("bare.out"))), data);
  EXPECT_EQ(Text(ReadFile(File("plain.txt"))), kLetter);
}

TEST_F(CryptTest, FileRoundTripThroughStandardInputAndOutput) {
  std::string data = RandomData(2048, 3);
  // With '-' as input and no -o, the result goes to standard output, so no status text may mix
  // with it: the exact size, 2048 + 448 = 2496, would give away any extra byte.
  Result enc = RunIn({"encrypt-file", "-u", "Dupont", "-"}, data);
  ASSERT_EQ(enc.code, 0) << enc.err;
  EXPECT_EQ(enc.err, "");
  ASSERT_EQ(enc.out.size(), data.size() + 448);
  Result dec = RunIn({"decrypt-file", "-"}, enc.out);
  ASSERT_EQ(dec.code, 0) << dec.err;
  EXPECT_EQ(dec.out, data);
  // '-' as output of a file, and a file as output of '-'.
  WriteFile(File("in.bin"), data);
  // Here -o overrides the name in.bin.veb that the input would otherwise lead to.
  Result toStdout = Run({"encrypt-file", "-o", "-", File("in.bin")});
  ASSERT_EQ(toStdout.code, 0) << toStdout.err;
  Result toFile = RunIn({"decrypt-file", "-o", File("back.bin"), "-"}, toStdout.out);
  ASSERT_EQ(toFile.code, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(Text(ReadFile(File("back.bin"))), data);
}

TEST_F(CryptTest, TextMessageRoundTripWithRecipientLists) {
  WriteFile(File("lettre.txt"), kLetter);
  Result enc = Run({"encrypt", "--raw", "--to", "dupont@example.org", "--cc", "martin@example.org",
                    File("lettre.txt")});
  ASSERT_EQ(enc.code, 0) << enc.err;
  std::string message = Text(ReadFile(File("lettre.txt.vel")));
  // rfind with position 0 can match at the start alone, so this is a prefix test. The key lines
  // come in the order the layers are applied, Master and then Dupont, followed by an empty line
  // and the opening marker.
  EXPECT_EQ(message.rfind("$VELMORIX initial, clef v1 Master." + tag_ +
                              " MID 1\r\n"
                              "$VELMORIX initial, clef v1 Dupont." +
                              tag_ +
                              " MID 1\r\n\r\n"
                              "#BINASCII1#\r\n",
                          0),
            0u)
      << message.substr(0, 200);
  // The closing marker has 14 characters and its line end 2, hence the 16; nothing may follow
  // them.
  EXPECT_EQ(message.substr(message.size() - 16), "#ENDBINASCII1#\r\n");

  // The default output, lettre.txt, exists: refused until -f or -o.
  Result refused = Run({"decrypt", "--raw", File("lettre.txt.vel")});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err,
            "velm: " + File("lettre.txt") + ": output file exists (give -f to replace it)\n");
  // Naming another output avoids the clash with the original lettre.txt, which stays in place
  // until the -f run below writes over it.
  Result dec = Run({"decrypt", "--raw", "-o", File("lue.txt"), File("lettre.txt.vel")});
  ASSERT_EQ(dec.code, 0) << dec.err;
  EXPECT_EQ(Text(ReadFile(File("lue.txt"))), kLetter);
  Result forced = Run({"decrypt", "--raw", "-f", File("lettre.txt.vel")});
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(Text(ReadFile(File("lettre.txt"))), kLetter);

  // A name without .vel gets .txt.
  std::filesystem::rename(File("lettre.txt.vel"), File("message"));
  ASSERT_EQ(Run({"decrypt", "--raw", File("message")}).code, 0);
  EXPECT_EQ(Text(ReadFile(File("message.txt"))), kLetter);
}

TEST_F(CryptTest, TextMessageThroughStandardInputAndOutput) {
  Result enc = RunIn({"encrypt", "--raw", "--to", "dupont", "-"}, kLetter);
  ASSERT_EQ(enc.code, 0) << enc.err;
  EXPECT_EQ(enc.out.rfind("$VELMORIX initial, clef v1 Master." + tag_ + " MID 1\r\n", 0), 0u);
  Result dec = RunIn({"decrypt", "--raw", "-"}, enc.out);
  ASSERT_EQ(dec.code, 0) << dec.err;
  EXPECT_EQ(dec.out, kLetter);
  // Standard input goes through the file call as a file does: a NUL in the
  // text travels as any other byte.
  const std::string nul("a\0b\r\n", 5);
  // The explicit length 5 above counts a, NUL, b, CR and LF; built from the literal alone, the
  // string would end before the NUL and the case would not be tested.
  Result encNul = RunIn({"encrypt", "--raw", "-"}, nul);
  ASSERT_EQ(encNul.code, 0) << encNul.err;
  Result decNul = RunIn({"decrypt", "--raw", "-"}, encNul.out);
  ASSERT_EQ(decNul.code, 0) << decNul.err;
  EXPECT_EQ(decNul.out, nul);
}

TEST_F(CryptTest, MissingKeyOrInputIsOneLineAndNoOutput) {
  WriteFile(File("letter.txt"), "Hello\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const Case cases[] = {
      {{"encrypt", "-u", "NOBODY", File("letter.txt")}, File("letter.txt.vel")},
      {{"encrypt-file", "-u", "NOBODY", File("letter.txt")}, File("letter.txt.veb")},
      {{"pack", "-u", "NOBODY", "-o", File("b.vez"), File("letter.txt")}, File("b.vez")},
  };
  // The mistyped user is caught before the master key advances, and the
  // message names the key file that is missing.
  for (const Case& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.err, "velm: " + KeyPath("NOBODY") + ": no such key file (the key of the user " +
                         "NOBODY of " + std::to_string(year_) +
                         "); nothing was encrypted, no key advanced (-43)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(FileExists(c.output)) << c.args[0];
    // Master itself exists and is the first key applied, so a check made layer by layer would have
    // advanced it before finding the second key missing.
    EXPECT_EQ(KeyHeaderOf("Master").useCount, 0) << c.args[0];
  }
  // Outputs are staged under temporary names, so a refused run must leave none of those behind
  // either.
  EXPECT_TRUE(LeftoverTemps(work_.Root().string()).empty());

  for (const char* command : {"encrypt", "decrypt", "encrypt-file", "decrypt-file", "inspect"}) {
    Result r = Run({command, File("missing.txt")});
    EXPECT_EQ(r.code, 1) << command;
    // A missing input is reported without a status number, and in the same words by all five
    // commands.
    EXPECT_EQ(r.err, "velm: " + File("missing.txt") + ": no such file\n");
  }
}

TEST_F(CryptTest, ExistingOutputIsReplacedOnlyWithForce) {
  WriteFile(File("a.bin"), RandomData(100, 4));
  WriteFile(File("a.bin.veb"), "old contents");
  Result r = Run({"encrypt-file", File("a.bin")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "velm: " + File("a.bin.veb") + ": output file exists (give -f to replace it)\n");
  EXPECT_EQ(Text(ReadFile(File("a.bin.veb"))), "old contents");
  // The refusal comes before any key is used.
  EXPECT_EQ(KeyHeaderOf("Master").useCount, 0);
  EXPECT_EQ(KeyHeaderOf("Dupont").useCount, 0);

  for (const char* flag : {"-f", "--force"}) {
    Result forced = Run({"encrypt-file", flag, File("a.bin")});
    EXPECT_EQ(forced.code, 0) << forced.err;
    // 100 bytes of data plus 448 for the two layers. The second pass finds the output of the first
    // and replaces it, so both spellings of the flag are put to the test.
    EXPECT_EQ(ReadFile(File("a.bin.veb")).size(), 548u);
  }
  // The two forced runs count, the refused one does not.
  EXPECT_EQ(KeyHeaderOf("Dupont").useCount, 2);
  EXPECT_TRUE(LeftoverTemps(work_.Root().string()).empty());
}

TEST_F(CryptTest, FailedDecryptionLeavesNoOutputAndKeepsTheOldOne) {
  WriteFile(File("letter.txt"), "Bonjour\r\n");
  ASSERT_EQ(Run({"encrypt", File("letter.txt")}).code, 0);
  std::string message = Text(ReadFile(File("letter.txt.vel")));
  // Replace one character of the first data group by another alphabet character.
  std::size_t at = message.find("#BINASCII1#\r\n") + 13 + 8;
  // The marker and its line end take 13 characters, so the changed one is the ninth of the data.
  // Swapping A for B, or anything else for A, guarantees a change while keeping to the alphabet,
  // so it is the check value (-3, VELM_ERR_CHECK) that must catch it.
  message[at] = message[at] == 'A' ? 'B' : 'A';
  WriteFile(File("damaged.vel"), message);
  Result r = Run({"decrypt", File("damaged.vel")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            ErrorLine(File("damaged.vel"), "armour check value differs (message damaged)", -3));
  EXPECT_FALSE(FileExists(File("damaged")));

  // A reader without the keys: the old output stays as it was, even with -f.
  WriteFile(File("out.txt"), "previous");
  std::string otherKeys = work_.Folder() + "empty" + velm::tools::Separator();
  // The folder given with -k takes precedence over the one the fixture put in VELMORIX_KEYS, which
  // does hold the keys.
  Result noKeys =
      Run({"decrypt", "-f", "-k", otherKeys, "-o", File("out.txt"), File("letter.txt.vel")});
  EXPECT_EQ(noKeys.code, 1);
  // The message names the key file it needs: the outer one, the sender's.
  const std::string needs = "needs the key file " + otherKeys + "Clefs" + velm::tools::Separator() +
                            "Dupont." + tag_ + " (the key Dupont of " + std::to_string(year_) +
                            "), which is not in the key folder (-5)\n";
  // Decryption meets the outer layer first, so Dupont is the key reported, although Master is not
  // in that folder either.
  EXPECT_EQ(noKeys.err, "velm: " + File("letter.txt.vel") + ": " + needs);
  EXPECT_EQ(Text(ReadFile(File("out.txt"))), "previous");
  ASSERT_EQ(Run({"encrypt-file", File("letter.txt")}).code, 0);
  Result noKeysFile =
      Run({"decrypt-file", "-k", otherKeys, "-o", File("x"), File("letter.txt.veb")});
  EXPECT_EQ(noKeysFile.err, "velm: " + File("letter.txt.veb") + ": " + needs);
  EXPECT_FALSE(FileExists(File("x")));
  EXPECT_TRUE(LeftoverTemps(work_.Root().string()).empty());
}

TEST_F(CryptTest, VerboseLinesGoToStandardError) {
  WriteFile(File("a.bin"), RandomData(64, 5));
  Result r = Run({"encrypt-file", "-v", File("a.bin")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Velmorix Shell - version 1.01 - ORVANE\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("End of encoding process\n"), std::string::npos) << r.err;
  // Through standard output, the data stays clean of progress lines.
  Result piped = RunIn({"encrypt-file", "-v", "-"}, RandomData(64, 6));
  ASSERT_EQ(piped.code, 0) << piped.err;
  // 512 bytes exactly: one progress line in the wrong stream would change the size.
  EXPECT_EQ(piped.out.size(), 64u + 448u);
  EXPECT_NE(piped.err.find("Master Key: "), std::string::npos) << piped.err;
  Result dec = RunIn({"decrypt-file", "-v", "-"}, piped.out);
  ASSERT_EQ(dec.code, 0) << dec.err;
  // Relies on RandomData giving the same bytes for the same size and seed; the data sent in was
  // not kept.
  EXPECT_EQ(dec.out, RandomData(64, 6));
  EXPECT_NE(dec.err.find("UnCrypt datalen: 64\n"), std::string::npos) << dec.err;
}

TEST_F(CryptTest, PackAndUnpackTwoAttachments) {
  std::string sep(1, velm::tools::Separator());
  WriteFile(File("docs" + sep + "note.txt"), "Note\r\n");
  std::string pdf = RandomData(5000, 7);
  WriteFile(File("docs" + sep + "plan.pdf"), pdf);
  Result pack =
      Run({"pack", "-o", File("pj.vez"), "--comment", std::string("deux pi") + '\xE8' + "ces",
           File("docs" + sep + "note.txt"), File("docs" + sep + "plan.pdf")});
  ASSERT_EQ(pack.code, 0) << pack.err;
  EXPECT_EQ(pack.out, "");

  std::string dest = work_.Folder() + "in";
  Result unpack = Run({"unpack", "-d", dest, File("pj.vez")});
  ASSERT_EQ(unpack.code, 0) << unpack.err;
  EXPECT_EQ(unpack.out, dest + sep + "note.txt\n" + dest + sep + "plan.pdf\n");
  EXPECT_EQ(Text(ReadFile(dest + sep + "note.txt")), "Note\r\n");
  EXPECT_EQ(Text(ReadFile(dest + sep + "plan.pdf")), pdf);
  EXPECT_TRUE(LeftoverTemps(dest).empty());

  // Again: the files exist, nothing is replaced; with -f they are.
  WriteFile(dest + sep + "note.txt", "changed");
  Result again = Run({"unpack", "-d", dest, File("pj.vez")});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err,
            "velm: " + dest + sep + "note.txt: output file exists (give -f to replace it)\n");
  EXPECT_EQ(Text(ReadFile(dest + sep + "note.txt")), "changed");
  EXPECT_TRUE(LeftoverTemps(dest).empty());
  ASSERT_EQ(Run({"unpack", "-f", "-d", dest, File("pj.vez")}).code, 0);
  EXPECT_EQ(Text(ReadFile(dest + sep + "note.txt")), "Note\r\n");

  // A reader without the keys extracts nothing and leaves no folder behind.
  std::string otherKeys = work_.Folder() + "empty" + sep;
  Result noKeys = Run({"unpack", "-k", otherKeys, "-d", File("fresh"), File("pj.vez")});
  EXPECT_EQ(noKeys.code, 1);
  EXPECT_EQ(noKeys.err, "velm: " + File("pj.vez") + ": needs the key file " + otherKeys + "Clefs" +
                            sep + "Dupont." + tag_ + " (the key Dupont of " +
                            std::to_string(year_) + "), which is not in the key folder (-5)\n");
  EXPECT_FALSE(FileExists(File("fresh")));
}

TEST_F(CryptTest, PackWarnsOfNamesThatUnpackCuts) {
  const std::string kept(32, 'n'), name = kept + "-and-more.txt";
  WriteFile(File(name), "long");
  Result packed = Run({"pack", "-o", File("long.vez"), File(name)});
  ASSERT_EQ(packed.code, 0) << packed.err;
  EXPECT_EQ(packed.err, "velm: warning: " + File(name) +
                            ": extracted under its first 32 characters, " + kept + "\n");
  Result unpacked = Run({"unpack", "-d", File("out"), File("long.vez")});
  ASSERT_EQ(unpacked.code, 0) << unpacked.err;
  EXPECT_EQ(Text(ReadFile(File("out") + velm::tools::Separator() + kept)), "long");
#ifndef _WIN32
  // A ':' past the characters kept cuts nothing: the warning names the file
  // that unpack writes, and two such files are one name to it.
  const std::string colon = std::string(32, 'a') + ":x.txt";
  WriteFile(File(colon), "colon");
  Result both = Run({"pack", "-o", File("c.vez"), File(colon)});
  ASSERT_EQ(both.code, 0) << both.err;
  EXPECT_EQ(both.err, "velm: warning: " + File(colon) +
                          ": extracted under its first 32 characters, " + std::string(32, 'a') +
                          "\n");
  ASSERT_EQ(Run({"unpack", "-d", File("c"), File("c.vez")}).code, 0);
  EXPECT_EQ(Text(ReadFile(File("c") + velm::tools::Separator() + std::string(32, 'a'))), "colon");
  WriteFile(File(std::string(32, 'a') + ":y.txt"), "other");
  Result same =
      Run({"pack", "-o", File("d.vez"), File(colon), File(std::string(32, 'a') + ":y.txt")});
  EXPECT_EQ(same.code, 1);
  EXPECT_FALSE(FileExists(File("d.vez")));
#endif
}

TEST_F(CryptTest, PackRefusesWhatUnpackCouldNotGiveBack) {
  std::string sep(1, velm::tools::Separator());
  WriteFile(File("a" + sep + "same.txt"), "one");
  WriteFile(File("b" + sep + "SAME.txt"), "two");
  // The folders differ but are dropped on extraction, and the names differ by letter case alone.
  // On a file system that ignores case the second file would land on the first, so pack refuses
  // the pair.
  Result twice = Run(
      {"pack", "-o", File("x.vez"), File("a" + sep + "same.txt"), File("b" + sep + "SAME.txt")});
  EXPECT_EQ(twice.code, 1);
  EXPECT_EQ(twice.err, "velm: " + File("b" + sep + "SAME.txt") +
                           ": another file of the bundle is extracted under the name SAME.txt\n");
  // One good file does not save the bundle: the missing second input refuses the whole run.
  Result missing = Run({"pack", "-o", File("x.vez"), File("a" + sep + "same.txt"), File("nope")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "velm: " + File("nope") + ": no such file\n");
  EXPECT_FALSE(FileExists(File("x.vez")));
  // Both refusals come before encryption, so the fresh key has not moved.
  EXPECT_EQ(KeyHeaderOf("Master").useCount, 0);
}

}  // namespace
}  // namespace velm_shell_test
