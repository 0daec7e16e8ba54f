// What the decrypting commands and inspect say of a block's integrity: verified
// by its tag, unverified when made before tags, and a damaged body named so.
#include <filesystem>
#include <string>

#include "shell_fixture.h"
#include "support/armour.h"
#include "support/key_folder.h"

namespace velm_shell_test {
namespace {

namespace fs = std::filesystem;
using velm_test::ReadFile;
using velm_test::WriteFile;

// Checks what decrypt, decrypt-file, unpack and inspect report about integrity, and with which
// exit code. One test runs them on copied fixtures with their own key folder, given by -k; the
// other issues keys, makes a message and damages it in two places, first the body behind a
// matching armour, then the armour itself. A successful decryption writes its verdict to standard
// error, while inspect puts it in its normal output.
class IntegrityTest : public ShellTest {
 protected:
  // The fixtures made before tags, with their key folder.
  void CopyUntagged() {
    const fs::path from = VELM_UNTAGGED_FIXTURES;
    old_ = work_.Folder() + "old" + velm::tools::Separator();
    velm_test::CopyKeyFolder(from.string(), old_);
    // Each test works on copies in its own folder, so the stored fixtures stay as they are.
    for (const char* name : {"lettre.vel", "rapport.veb", "pieces.vez"})
      fs::copy_file(from / name, File(name));
  }
  std::string old_;
};

TEST_F(IntegrityTest, BlocksMadeBeforeTagsAreUnverified) {
  CopyUntagged();
  const std::string unverified = "unverified (made before integrity tags)";
  // The input is repeated beside the arguments because the expected line starts with its path and
  // the inspect runs need it alone.
  const struct {
    std::vector<std::string> args;
    std::string input;
  } runs[] = {
      {{"decrypt", "-k", old_, "-o", File("lettre.txt"), File("lettre.vel")}, File("lettre.vel")},
      {{"decrypt-file", "-k", old_, "-o", File("rapport.bin"), File("rapport.veb")},
       File("rapport.veb")},
      {{"unpack", "-k", old_, "-d", File("recu"), File("pieces.vez")}, File("pieces.vez")},
  };
  for (const auto& run : runs) {
    Result r = Run(run.args);
    EXPECT_EQ(r.code, 0) << run.args[0] << ": " << r.err;
    // Unverified is a notice, not a failure: the exit code is 0 and the line is all that standard
    // error holds.
    EXPECT_EQ(r.err, run.input + ": " + unverified + "\n") << run.args[0];
    Result quiet = Run([&] {
      std::vector<std::string> args = run.args;
      // Both options go right after the command name. The first run has already written the
      // outputs, so without -f the second would be refused for that reason.
      args.insert(args.begin() + 1, {"-q", "-f"});
      return args;
    }());
    EXPECT_EQ(quiet.code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "") << run.args[0] << ": -q silences the line";
    Result inspect = Run({"inspect", "-k", old_, run.input});
    // The line breaks on both sides make this match a whole line, not part of a longer one.
    EXPECT_NE(inspect.out.find("\nintegrity: " + unverified + "\n"), std::string::npos)
        << inspect.out;
    Result json = Run({"inspect", "-k", old_, "--json", run.input});
    EXPECT_NE(json.out.find(",\"integrity\":\"unverified\"}"), std::string::npos) << json.out;
  }
}

// A message whose armour is whole but whose body is not: its check value
// matches, the tag does not.
TEST_F(IntegrityTest, ABodyDamagedBehindAWholeArmourIsNamedSo) {
  Issue({"Master", "Dupont"});
  velm::tools::SetEnv("VELMORIX_KEYS", keys_);
  WriteFile(File("m.txt"), "Bonjour,\nla suite demain.\n");
  ASSERT_EQ(Run({"encrypt", File("m.txt")}).code, 0);
  Result good = Run({"decrypt", "-o", File("m.back"), File("m.txt.vel")});
  EXPECT_EQ(good.code, 0) << good.err;
  EXPECT_EQ(good.err, File("m.txt.vel") + ": verified\n");
  Result json = Run({"inspect", "--json", File("m.txt.vel")});
  EXPECT_NE(json.out.find(",\"integrity\":\"verified\"}"), std::string::npos) << json.out;

  const velm_test::Bytes message = ReadFile(File("m.txt.vel"));
  const std::string text(message.begin(), message.end());
  velm_test::Bytes layer = velm_test::ArmouredLayer(text);
  // Keeps the index below from wrapping round, as size() is unsigned.
  ASSERT_GE(layer.size(), 3u);
  layer[layer.size() - 3] ^= 0x20;  // in the recipient block, under both pads
  // The armour is built again around the changed bytes so that its check value agrees with them.
  // Otherwise the armour error would be reported first, as in the last case below, and the tag
  // would not be reached.
  WriteFile(File("bad.vel"), velm_test::Rearmoured(text, layer));

  Result bad = Run({"decrypt", "-o", File("bad.txt"), File("bad.vel")});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "velm: " + File("bad.vel") + ": the message body is damaged (-3)\n");
  // The failed decryption must leave no output file behind.
  EXPECT_FALSE(velm_test::FileExists(File("bad.txt")));
  Result inspect = Run({"inspect", File("bad.vel")});
  EXPECT_NE(inspect.out.find("\nintegrity: the message body is damaged\n"), std::string::npos)
      << inspect.out;

  // A damaged armour keeps its own line.
  std::string armourDamaged = text;
  // The armoured text starts on the line after the opening marker; the search begins at the marker
  // because other lines may come before it.
  const std::size_t body = text.find('\n', text.find("#BINASCII1#")) + 1;
  // Choosing between two letters guarantees a change: an A becomes B, anything else becomes A. The
  // check value is left alone, so it no longer matches.
  armourDamaged[body + 20] = armourDamaged[body + 20] == 'A' ? 'B' : 'A';
  WriteFile(File("armour.vel"), armourDamaged);
  Result r = Run({"decrypt", "-o", File("armour.txt"), File("armour.vel")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("armour check value differs"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace velm_shell_test
