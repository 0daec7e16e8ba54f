// velm inspect run as the real binary: the two layers' key headers of a
// message, file or bundle, read without decrypting and without changing a key file.
#include <filesystem>
#include <map>
#include <string>

#include "shell_fixture.h"
#include "support/key_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace velm_shell_test {
namespace {

using velm_test::ReadFile;
using velm_test::WriteFile;

// Runs the velm binary's inspect command on messages it has just made, or on headers built by
// hand, and compares the printed text or JSON with expected lines. SetUp issues a Master and a
// Dupont key for each test and points VELMORIX_KEYS at their folder. Each encryption advances both
// pads, so expected positions and use counts depend on how many messages a test has made before.
// Layer builds the expected lines from the issued name, tag and year and from the fingerprints
// kept in prints_.
class InspectTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Issue({"Master", "Dupont"});
    velm::tools::SetEnv("VELMORIX_KEYS", keys_);
    // Fingerprints are taken while both key files are whole, because later tests move the Dupont
    // file away or cut it short and still expect its fingerprint in the output.
    for (const char* name : {"Master", "Dupont"}) prints_[name] = FingerprintOf(KeyPath(name));
  }
  // A layer's line, and the fingerprint of the identity its block carries
  // (none for a header made by hand).
  std::string Layer(const char* label, const std::string& name, int position, int uses,
                    bool present, bool carried = true) {
    // The missing or present flag changes only the end of the first line. With carried false the
    // fingerprint line is left out and prints_ is not touched, so a name without an entry there,
    // such as Fifo, can be passed.
    return std::string(label) + " key: " + name + "." + tag_ + "  year " + std::to_string(year_) +
           "  position " + std::to_string(position) + "  uses " + std::to_string(uses) +
           "  key file " + KeyPath(name) + (present ? " (present)\n" : " (missing)\n") +
           (carried ? label + std::string(" key fingerprint: ") + prints_[name] + "\n" : "");
  }
  std::map<std::string, std::string> prints_;
};

TEST_F(InspectTest, ShowsBothLayersOfAFileWithoutChangingKeys) {
  WriteFile(File("a.bin"), std::string(100, 'a'));
  ASSERT_EQ(Run({"encrypt-file", File("a.bin")}).code, 0);
  // A second message starts further on in both pads.
  ASSERT_EQ(Run({"encrypt-file", "-o", File("b.veb"), File("a.bin")}).code, 0);
  // Read after both encryptions, which do change the key files, so that the comparisons at the end
  // cover the inspect runs alone.
  velm_test::Bytes master = ReadFile(KeyPath("Master")), user = ReadFile(KeyPath("Dupont"));

  Result first = Run({"inspect", File("a.bin.veb")});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, File("a.bin.veb") + ": file, 548 bytes encrypted (100 bytes of data)\n" +
                           Layer("outer", "Dupont", 0, 1, true) +
                           Layer("inner", "Master", 0, 1, true) + "integrity: verified\n");
  Result second = Run({"inspect", File("b.veb")});
  ASSERT_EQ(second.code, 0) << second.err;
  // The first message used 100 bytes of the inner pad, its data, and 356 of the outer pad, which
  // also covers 256 bytes added around the inner layer. The second message therefore starts at 100
  // and 356, each with use count 2.
  EXPECT_EQ(second.out, File("b.veb") + ": file, 548 bytes encrypted (100 bytes of data)\n" +
                            Layer("outer", "Dupont", 356, 2, true) +
                            Layer("inner", "Master", 100, 2, true) + "integrity: verified\n");
  EXPECT_EQ(ReadFile(KeyPath("Master")), master);
  EXPECT_EQ(ReadFile(KeyPath("Dupont")), user);

  Result json = Run({"inspect", "--json", File("b.veb")});
  ASSERT_EQ(json.code, 0);
  EXPECT_NE(
      json.out.find("\"kind\":\"file\",\"length\":548,\"outer\":{\"name\":\"Dupont\",\"year\":" +
                    std::to_string(year_) + ",\"position\":356,\"uses\":2,"),
      std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"inner\":{\"name\":\"Master\""), std::string::npos) << json.out;
}

TEST_F(InspectTest, TextMessagesAndBundlesThroughTheirArmourAndStandardInput) {
  WriteFile(File("letter.txt"), "Hello\r\n");
  ASSERT_EQ(Run({"encrypt", File("letter.txt")}).code, 0);
  std::string message;
  for (uint8_t b : ReadFile(File("letter.txt.vel"))) message += static_cast<char>(b);
  Result r = RunIn({"inspect", "-"}, message);
  ASSERT_EQ(r.code, 0) << r.err;
  // Only the first line is compared here. The 7 bytes typed count as 28 bytes of data in the
  // message, and the encrypted length is 448 more, the same overhead as for files: 548 for 100 and
  // 458 for 10.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "-: text message, 476 bytes encrypted (28 bytes of data)");
  EXPECT_NE(r.out.find(Layer("outer", "Dupont", 0, 1, true)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Layer("inner", "Master", 0, 1, true)), std::string::npos) << r.out;

  ASSERT_EQ(Run({"pack", "-o", File("pj.vez"), File("letter.txt")}).code, 0);
  Result bundle = Run({"inspect", File("pj.vez")});
  ASSERT_EQ(bundle.code, 0) << bundle.err;
  // rfind with position 0 is a prefix test: the kind is checked but the bundle's length is left
  // open.
  EXPECT_EQ(bundle.out.rfind(File("pj.vez") + ": bundle, ", 0), 0u) << bundle.out;
  // The text message before it used 28 bytes of the inner pad and 28 + 256 = 284 of the outer one,
  // so the bundle starts there.
  EXPECT_NE(bundle.out.find(Layer("outer", "Dupont", 284, 2, true)), std::string::npos)
      << bundle.out;
  EXPECT_NE(bundle.out.find(Layer("inner", "Master", 28, 2, true)), std::string::npos)
      << bundle.out;
}

TEST_F(InspectTest, WithoutTheOuterKeyTheInnerStaysUnknown) {
  WriteFile(File("a.bin"), std::string(10, 'z'));
  ASSERT_EQ(Run({"encrypt-file", File("a.bin")}).code, 0);
  // Moved out of the key folder, not deleted from the message's point of view: the outer header
  // still names the key and carries its fingerprint, so only the inner layer and the integrity
  // become unknown, and inspect still exits with 0.
  std::filesystem::rename(KeyPath("Dupont"), File("Dupont.away"));
  Result r = Run({"inspect", File("a.bin.veb")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, File("a.bin.veb") + ": file, 458 bytes encrypted (10 bytes of data)\n" +
                       Layer("outer", "Dupont", 0, 1, false) +
                       "inner key: unknown (the outer key file is not in the key folder)\n");
  Result json = Run({"inspect", "--json", File("a.bin.veb")});
  // The fingerprint comes from the message's own block, so it is given even with present false;
  // inner and integrity are null, not left out.
  EXPECT_NE(json.out.find("\"present\":false,\"fingerprint\":\"" + prints_["Dupont"] +
                          "\"},\"inner\":null,\"integrity\":null}"),
            std::string::npos)
      << json.out;
}

// An outer key file cut short inside its header has no pad to read: that
// is what inspect says, whatever the memory its header was read into held.
TEST_F(InspectTest, AnOuterKeyFileCutInItsHeaderIsAFailedRead) {
  WriteFile(File("a.bin"), std::string(10, 'z'));
  ASSERT_EQ(Run({"encrypt-file", File("a.bin")}).code, 0);
  const velm_test::Bytes key = ReadFile(KeyPath("Dupont"));
  // An empty file, a single byte, and 87 bytes, which still ends inside the header. Each cut is
  // taken from the copy in key, so the rounds do not depend on each other.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{87}}) {
    WriteFile(KeyPath("Dupont"), velm_test::Bytes(key.begin(), key.begin() + size));
    Result r = Run({"inspect", File("a.bin.veb")});
    ASSERT_EQ(r.code, 0) << r.err;
    // The cut file still counts as present, since it exists under the expected name; the failure
    // shows only in the inner key's line.
    EXPECT_EQ(r.out, File("a.bin.veb") + ": file, 458 bytes encrypted (10 bytes of data)\n" +
                         Layer("outer", "Dupont", 0, 1, true) +
                         "inner key: unknown (the outer key file: file operation failed)\n")
        << size << " bytes of key file";
  }
}

// The outer key name as decryption takes it: to its first NUL, and nothing
// that would leave the key folder's "Clefs" or wait on something no file.
TEST_F(InspectTest, NamesTheKeyFileAsDecryptionLooksItUp) {
  // Writes a message with a hand-made outer header naming any key, and returns its path. The path
  // is the same every time, so each call replaces the message of the call before.
  const auto fileNaming = [&](const std::string& name) {
    velm_test::KeyPlan plan;
    plan.name = name;
    plan.year = year_;
    velm_test::Bytes bytes = velm_test::HeaderBytes(velm_test::HeaderFor(plan));
    // Ten filler bytes stand behind the header as the body; nothing here needs them to decrypt to
    // anything.
    bytes.resize(bytes.size() + 10, 'x');
    WriteFile(File("case.veb"), bytes);
    return File("case.veb");
  };
  // The explicit length of 9 keeps the three trailing NULs, which a plain C string would lose. The
  // key must still be found as Dupont.
  Result padded = Run({"inspect", fileNaming(std::string("Dupont\0\0\0", 9))});
  ASSERT_EQ(padded.code, 0) << padded.err;
  EXPECT_NE(padded.out.find(Layer("outer", "Dupont", 0, 0, true, false)), std::string::npos)
      << padded.out;

  // Parent folders, a backslash, a colon, a control character, and a NUL in first place, which
  // leaves an empty name. The lengths 17 and 7 keep the NULs inside the strings.
  for (const std::string& name :
       {std::string("../../etc/passwd\0", 17), std::string("..\\x"), std::string("a:b"),
        std::string(".."), std::string("\0Dupont", 7), std::string("tab\there")}) {
    SCOPED_TRACE(name);
    Result r = Run({"inspect", fileNaming(name)});
    ASSERT_EQ(r.code, 0) << r.err;
    // An unusable name is reported in place of the key, without echoing it, and the run still
    // succeeds because the rest of the header can be read.
    EXPECT_NE(r.out.find("outer key: the message names no usable key file  year " +
                         std::to_string(year_) + "  position 0  uses 0\n"),
              std::string::npos)
        << r.out;
    // Reads the file that fileNaming wrote for this same name.
    Result json = Run({"inspect", "--json", File("case.veb")});
    EXPECT_NE(json.out.find("\"outer\":{\"name\":null,"), std::string::npos) << json.out;
  }
#ifndef _WIN32
  // A FIFO in the key file's place is not waited on: it is no key file.
  ASSERT_EQ(mkfifo(KeyPath("Fifo").c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so a
  // wrong lookup would hang the test. The expected line says missing although the path exists.
  Result fifo = Run({"inspect", fileNaming("Fifo")});
  ASSERT_EQ(fifo.code, 0) << fifo.err;
  EXPECT_NE(fifo.out.find(Layer("outer", "Fifo", 0, 0, false, false)), std::string::npos)
      << fifo.out;
#endif
}

TEST_F(InspectTest, RefusesWhatIsNoMessage) {
  WriteFile(File("short.veb"), std::string(100, 'x'));
  Result shortFile = Run({"inspect", File("short.veb")});
  EXPECT_EQ(shortFile.code, 1);
  EXPECT_EQ(shortFile.err, ErrorLine(File("short.veb"), "input too short or not recognised", -4));
  // Long enough to hold the headers, unlike the 100 bytes above, so the refusal moves on from the
  // length (-4) to the key type (-6).
  WriteFile(File("junk.veb"), std::string(500, 'x'));
  Result junk = Run({"inspect", File("junk.veb")});
  EXPECT_EQ(junk.code, 1);
  EXPECT_EQ(junk.err, ErrorLine(File("junk.veb"), "unknown key type", -6));
  // Armour with both markers and nothing between them gives the same error as a file that is too
  // short, under the name "-".
  Result noArmour = RunIn({"inspect", "-"}, "#BINASCII1#\r\n#ENDBINASCII1#\r\n");
  EXPECT_EQ(noArmour.code, 1);
  EXPECT_EQ(noArmour.err, ErrorLine("-", "input too short or not recognised", -4));
}

}  // namespace
}  // namespace velm_shell_test
