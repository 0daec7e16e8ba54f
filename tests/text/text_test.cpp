// The exported text functions: the message byte for byte, round trips of
// accented text through files and memory, verbose lines, statuses of the
// failing steps, and what each call leaves in key files and targets.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "services/alloc.h"
#include "services/environment.h"
#include "support/armour.h"
#include "support/key_folder.h"
#include "support/lines.h"
#include "support/process.h"
#include "support/two_keys.h"
#include "velmorix.h"

namespace {

namespace fs = std::filesystem;
using velm_test::Bytes;
using velm_test::KeyFolder;
using velm_test::KeyPlan;
using velm_test::Lines;

std::string Text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}
Bytes Raw(const std::string& s) {
  return velm_test::ToBytes(s);
}

// Standard output of a call with every CR taken out: a text-mode stream
// writes CR LF for the LF printed.
std::string Printed(const std::function<void()>& call) {
  testing::internal::CaptureStdout();
  call();
  std::string out = testing::internal::GetCapturedStdout();
  std::string plain;
  for (char c : out)
    if (c != '\r') plain += c;
  return plain;
}

// A text handed out by the library, copied and released.
std::string Take(char* text) {
  if (text == nullptr) return "<null>";
  std::string s(text);
  VelmDisposePtr(text);
  return s;
}

// Windows-1252 text with the converted letters and signs.
const std::string kAccented =
    "Ch\xE8re Lo\xEFse,\r\nla f\xEAte \xE0 No\xEBl co\xFBte 20\xB0 o\xF9 \xE7\xE2 "
    "\x9C\x8C \xEE\xF4 \xE9t\xE9.\r\n\r\n-- Fran\xE7ois\r\n";

class TextTest : public velm_test::TwoKeysTest {
 protected:
  // The cases take their small pads round and round, as a caller that opts
  // in to pad reuse may; the refusal of a wrap has cases of its own.
  velm_test::AllowPadReuse reuse_;

 public:
  void SetUp() override { MakeKeys(Key("Master", 8192, 100, 7), Key("DUPONT", 8192, 300, 11)); }

  static KeyPlan Key(const std::string& name, int32_t padLength, int32_t position, int32_t uses) {
    return velm_test::PlanOf(name, padLength, position, uses);
  }
  // A key as it stands after one encryption of n bytes.
  static void Advance(KeyPlan* s, std::size_t n) {
    s->padPosition = static_cast<int32_t>((s->padPosition + n) % s->padLength);
    s->useCount += 1;
  }

  static std::string CommentLine(const KeyPlan& s, int32_t uses) {
    return "$VELMORIX initial, clef v1 " + s.name + "." + KeyFolder::CurrentTag() + " MID " +
           std::to_string(uses) + "\r\n";
  }

  // The message that a body gives with the two keys as they stand, and
  // the keys moved on as the encryption moves the key files.
  std::string Expected(const Bytes& body) {
    Bytes userLayer = velm_test::SealedLayers(master, user, body);
    std::string text = CommentLine(master, master.useCount + 1) +
                       CommentLine(user, user.useCount + 1) + "\r\n" +
                       velm_test::Armoured(userLayer);
    Advance(&master, body.size());
    Advance(&user, velm_test::UserPadTaken(body.size()));
    return text;
  }

  void ExpectKeyFilesToMatch() {
    velm::KeyHeader m = velm_test::ReadKeyHeader(masterPath);
    velm::KeyHeader u = velm_test::ReadKeyHeader(userPath);
    EXPECT_EQ(m.padPosition, master.padPosition);
    EXPECT_EQ(m.useCount, master.useCount);
    EXPECT_EQ(u.padPosition, user.padPosition);
    EXPECT_EQ(u.useCount, user.useCount);
  }

  int32_t EncryptFile(const std::string& source, const std::string& target,
                      const std::string& to = "dupont", const std::string& cc = "",
                      const std::string& bcc = "") {
    return crypter3(source.c_str(), target.c_str(), "DUPONT", Folder().c_str(), to.c_str(),
                    cc.c_str(), bcc.c_str(), 0);
  }
  int32_t DecryptFile(const std::string& source, const std::string& target) {
    return decrypter3(source.c_str(), target.c_str(), Folder().c_str(), 0);
  }
  std::string EncryptText(const std::string& text, int32_t* status,
                          const std::string& to = "dupont") {
    char* out = nullptr;
    *status = crypterMem2(text.c_str(), &out, "DUPONT", Folder().c_str(), to.c_str(), "", "");
    return Take(out);
  }
  std::string DecryptText(const std::string& message, int32_t* status, const std::string& folder) {
    char* out = reinterpret_cast<char*>(this);  // must become null or a text
    *status = decrypterMem2(message.c_str(), &out, folder.c_str());
    return Take(out);
  }
  std::string DecryptText(const std::string& message, int32_t* status) {
    return DecryptText(message, status, Folder());
  }
};

// ---- the message, byte for byte ---------------------------------------------------

TEST_F(TextTest, EmptyTextGivesTheKnownMessage) {
  const std::string source = Path("empty.txt");
  velm_test::WriteFile(source, "");
  const std::string tag = KeyFolder::CurrentTag();
  // 788 bytes with a tag of three digits: each tag digit more adds one to
  // each comment line.
  const std::size_t size = 788 + 2 * (tag.size() - 3);

  ASSERT_EQ(EncryptFile(source, Path("empty.vel"), "", "", ""), VELM_OK);
  const std::string message = Text(velm_test::ReadFile(Path("empty.vel")));
  ASSERT_EQ(message.size(), size);
  const std::string masterLine = "$VELMORIX initial, clef v1 Master." + tag + " MID 8\r\n";
  const std::string userLine = "$VELMORIX initial, clef v1 DUPONT." + tag + " MID 12\r\n";
  EXPECT_EQ(message.substr(0, masterLine.size()), masterLine);
  EXPECT_EQ(message.substr(masterLine.size(), userLine.size()), userLine);
  // The armour: 644 body characters in 10 lines of 60 and one of 44.
  const std::string armour = message.substr(masterLine.size() + userLine.size() + 2);
  ASSERT_EQ(armour.size(), 695u);
  EXPECT_EQ(armour.substr(0, 21), "#BINASCII1#\r\n000001D6");  // 470 bytes of user layer
  EXPECT_EQ(armour.substr(13 + 10 * 62 + 44), "\r\n#ENDBINASCII1#\r\n");
  EXPECT_TRUE(message == Expected(Raw("#DESTBEGIN#,,#DESTEND#"))) << "layers and armour";
  ExpectKeyFilesToMatch();  // master moved by 22 bytes, the user key by 246

  // The memory form: the same layout and a NUL.
  char* out = nullptr;
  ASSERT_EQ(crypterMem2("", &out, "DUPONT", Folder().c_str(), "", "", ""), VELM_OK);
  ASSERT_NE(out, nullptr);
  const std::string expected = Expected(Raw("#DESTBEGIN#,,#DESTEND#"));
  EXPECT_EQ(std::memcmp(out, expected.data(), expected.size()), 0);
  EXPECT_EQ(out[expected.size()], '\0');
  EXPECT_EQ(std::strlen(out), size);
  VelmDisposePtr(out);
  ExpectKeyFilesToMatch();
}

TEST_F(TextTest, BodyIsTheCanonicalTextWithItsRecipientBlock) {
  // File form: the text is converted, then the lists are appended as given.
  const std::string source = Path("letter.txt");
  velm_test::WriteFile(source, std::string("\xE9\r\n"));
  ASSERT_EQ(EncryptFile(source, Path("letter.vel")), VELM_OK);
  EXPECT_TRUE(Text(velm_test::ReadFile(Path("letter.vel"))) ==
              Expected(Raw("\x8E\r#DESTBEGIN#dupont,,#DESTEND#")));

  // Lists with an accented letter and an LF: kept by the file form,
  // converted with the text by the memory form.
  const std::string to = "\xE9l\xE8ve\nx";
  velm_test::WriteFile(source, "Hello");
  ASSERT_EQ(EncryptFile(source, Path("hello.vel"), to), VELM_OK);
  EXPECT_TRUE(Text(velm_test::ReadFile(Path("hello.vel"))) ==
              Expected(Raw("Hello#DESTBEGIN#" + to + ",,#DESTEND#")));
  int32_t status = 0;
  std::string message = EncryptText("Hello", &status, to);
  ASSERT_EQ(status, VELM_OK);
  EXPECT_TRUE(message == Expected(Raw("Hello#DESTBEGIN#\x8El\x8Fvex,,#DESTEND#")));
  ExpectKeyFilesToMatch();

  EXPECT_EQ(DecryptText(message, &status), "Hello");
  EXPECT_EQ(status, VELM_OK);
  EXPECT_EQ(DecryptFile(Path("hello.vel"), Path("hello.out")), VELM_OK);
  EXPECT_EQ(Text(velm_test::ReadFile(Path("hello.out"))), "Hello");
}

// ---- round trips ---------------------------------------------------------------

TEST_F(TextTest, AccentedTextRoundTripsThroughFilesAndMemory) {
  enum class Form { kFile, kMemory };
  const struct {
    Form encrypt;
    Form decrypt;
  } roads[] = {{Form::kFile, Form::kFile},
               {Form::kFile, Form::kMemory},
               {Form::kMemory, Form::kMemory},
               {Form::kMemory, Form::kFile}};
  for (const auto& road : roads) {
    SCOPED_TRACE(static_cast<int>(road.encrypt) * 2 + static_cast<int>(road.decrypt));
    std::string message;
    int32_t status = 0;
    if (road.encrypt == Form::kFile) {
      velm_test::WriteFile(Path("in.txt"), kAccented);
      ASSERT_EQ(EncryptFile(Path("in.txt"), Path("in.vel")), VELM_OK);
      message = Text(velm_test::ReadFile(Path("in.vel")));
    } else {
      message = EncryptText(kAccented, &status);
      ASSERT_EQ(status, VELM_OK);
    }
    std::string plain;
    if (road.decrypt == Form::kFile) {
      velm_test::WriteFile(Path("got.vel"), message);
      ASSERT_EQ(DecryptFile(Path("got.vel"), Path("got.txt")), VELM_OK);
      plain = Text(velm_test::ReadFile(Path("got.txt")));
    } else {
      plain = DecryptText(message, &status);
      ASSERT_EQ(status, VELM_OK);
    }
    EXPECT_EQ(plain, kAccented);
    // No byte of either leaves the library unwritten.
    EXPECT_FALSE(velm::fault::HoldsUnfilledRun(message.data(), message.size()));
    EXPECT_FALSE(velm::fault::HoldsUnfilledRun(plain.data(), plain.size()));
  }
}

TEST_F(TextTest, LineEndsAndSignsComeBackAsCanonicalFormLeavesThem) {
  int32_t status = 0;
  // A lone LF is lost, a lone CR comes back as CR LF, the right quote as an
  // apostrophe, a left quote as e diaeresis.
  std::string message = EncryptText("a\nb\rc\x92\x91", &status);
  ASSERT_EQ(status, VELM_OK);
  EXPECT_EQ(DecryptText(message, &status), "ab\r\nc'\xEB");
  EXPECT_EQ(status, VELM_OK);
}

TEST_F(TextTest, DecryptingTwiceGivesTheSameTextAndWritesNoKeyFile) {
  int32_t status = 0;
  const std::string message = EncryptText("twice", &status);
  ASSERT_EQ(status, VELM_OK);
  const Bytes masterBefore = velm_test::ReadFile(masterPath);
  const Bytes userBefore = velm_test::ReadFile(userPath);
  EXPECT_EQ(DecryptText(message, &status), "twice");
  EXPECT_EQ(DecryptText(message, &status), "twice");
  velm_test::WriteFile(Path("twice.vel"), message);
  EXPECT_EQ(DecryptFile(Path("twice.vel"), Path("twice.txt")), VELM_OK);
  EXPECT_EQ(DecryptFile(Path("twice.vel"), Path("twice.txt")), VELM_OK);
  EXPECT_EQ(Text(velm_test::ReadFile(Path("twice.txt"))), "twice");
  EXPECT_TRUE(velm_test::ReadFile(masterPath) == masterBefore);
  EXPECT_TRUE(velm_test::ReadFile(userPath) == userBefore);
}

// The message as it may arrive: anything around the armour, comment lines
// changed, line ends changed in transport.
TEST_F(TextTest, TransportChangesAroundTheArmourStillDecrypt) {
  int32_t status = 0;
  const std::string message = EncryptText(kAccented, &status);
  ASSERT_EQ(status, VELM_OK);
  const std::size_t armourAt = message.find("#BINASCII1#");
  ASSERT_NE(armourAt, std::string::npos);
  const std::string armour = message.substr(armourAt);
  std::string lf;
  for (char c : message)
    if (c != '\r') lf += c;
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"comment lines removed", armour},
      {"comment lines replaced by error lines", "Erreur Clef\r\nErreur Clef\r\n\r\n" + armour},
      {"comment lines edited", "$VELMORIX initial, clef v1 OTHER.99 MID 1\r\n\r\n" + armour},
      {"mail headers before, signature after",
       "From: dupont@example.org\r\nSubject: (re) #2\r\n\r\n" + message + "-- \r\nJ. Dupont\r\n"},
      {"LF line ends", lf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecryptText(c.text, &status), kAccented);
    EXPECT_EQ(status, VELM_OK);
  }
}

TEST_F(TextTest, TextHoldingTheRecipientMarkerIsCutThere) {
  const std::string text = "keep this#DESTBEGIN#not this";
  int32_t status = 0;
  const std::string message = EncryptText(text, &status);
  ASSERT_EQ(status, VELM_OK);
  EXPECT_EQ(DecryptText(message, &status), "keep this");
  velm_test::WriteFile(Path("marker.vel"), message);
  ASSERT_EQ(DecryptFile(Path("marker.vel"), Path("marker.txt")), VELM_OK);
  EXPECT_EQ(Text(velm_test::ReadFile(Path("marker.txt"))), "keep this");
}

TEST_F(TextTest, DecryptedNulEndsTheMemoryTextButNotTheFile) {
  const std::string text("ab\0cd\r\n", 7);
  velm_test::WriteFile(Path("zero.txt"), text);
  ASSERT_EQ(EncryptFile(Path("zero.txt"), Path("zero.vel")), VELM_OK);
  ASSERT_EQ(DecryptFile(Path("zero.vel"), Path("zero.out")), VELM_OK);
  EXPECT_EQ(Text(velm_test::ReadFile(Path("zero.out"))), text);
  int32_t status = 0;
  EXPECT_EQ(DecryptText(Text(velm_test::ReadFile(Path("zero.vel"))), &status), "ab");
  EXPECT_EQ(status, VELM_OK);
}

// ---- names and folders -----------------------------------------------------------

TEST_F(TextTest, DefaultTargetNames) {
  const std::string source = Path("letter.txt");
  velm_test::WriteFile(source, "bonjour");
  ASSERT_EQ(crypter2(source.c_str(), "DUPONT", Folder().c_str(), "dupont", "", "", 0), VELM_OK);
  ASSERT_TRUE(velm_test::FileExists(source + ".vel"));
  ASSERT_EQ(decrypter2((source + ".vel").c_str(), Folder().c_str(), 0), VELM_OK);
  EXPECT_EQ(Text(velm_test::ReadFile(source + ".vel.txt")), "bonjour");
  ASSERT_EQ(decrypter3((source + ".vel").c_str(), Path("named.txt").c_str(), Folder().c_str(), 0),
            VELM_OK);
  EXPECT_EQ(Text(velm_test::ReadFile(Path("named.txt"))), "bonjour");
}

// Without a key folder the keys are Clefs\... of the current folder.
TEST_F(TextTest, EmptyKeyFolderMeansTheCurrentFolder) {
  struct Restore {
    fs::path was = fs::current_path();
    ~Restore() { fs::current_path(was); }
  } restore;
  fs::current_path(keys->Dir().Root());
  velm_test::WriteFile("letter.txt", "courant");
  ASSERT_EQ(crypter("letter.txt", "DUPONT", "dupont", "", ""), VELM_OK);
  ASSERT_EQ(decrypter("letter.txt.vel"), VELM_OK);
  EXPECT_EQ(Text(velm_test::ReadFile("letter.txt.vel.txt")), "courant");

  char* message = nullptr;
  ASSERT_EQ(crypterMem("courant", &message, "DUPONT", "dupont", "", ""), VELM_OK);
  char* plain = nullptr;
  EXPECT_EQ(decrypterMem(message, &plain), VELM_OK);
  EXPECT_EQ(Take(plain), "courant");
  VelmDisposePtr(message);
  EXPECT_EQ(velm_test::ReadKeyHeader(masterPath).useCount, 9);
}

// ---- verbose lines ---------------------------------------------------------------

TEST_F(TextTest, VerboseLinesInOrder) {
  const std::string source = Path("hello.txt");
  const std::string target = Path("hello.vel");
  const std::string plain = Path("hello.out");
  velm_test::WriteFile(source, "Hello");
  const std::string folder = Folder();
  const std::string tag = KeyFolder::CurrentTag();
  int32_t status = -99;
  std::string printed = Printed([&] {
    status =
        crypter3(source.c_str(), target.c_str(), "DUPONT", folder.c_str(), "dupont", "", "", 1);
  });
  ASSERT_EQ(status, VELM_OK);
  const std::size_t messageSize = velm_test::ReadFile(target).size();
  EXPECT_EQ(printed, Lines({
                         "Velmorix Shell - version 1.01 - ORVANE",
                         "Source filename: " + source,
                         "Username       : DUPONT",
                         "keyFolderPath       : " + folder,
                         "fieldto       : dupont",
                         "fieldcc       : ",
                         "fieldbcc       : ",
                         "Len EOL=2",
                         "Year-1900: " + tag,
                         "Source Length: 5",
                         "Master Key: " + folder + "Clefs\\Master." + tag,
                         "Crypt datalen2: 257",
                         "GetKeyComment: $VELMORIX initial, clef v1 Master." + tag + " MID 8",
                         "",
                         "User Key: " + folder + "Clefs\\DUPONT." + tag,
                         "Crypt datalen: 481",
                         "GetKeyComment: $VELMORIX initial, clef v1 DUPONT." + tag + " MID 12",
                         "",
                         "End of encoding process",
                         "Target File: " + target,
                         "Target File Length: " + std::to_string(messageSize),
                     }));

  printed = Printed([&] { status = decrypter3(target.c_str(), plain.c_str(), folder.c_str(), 1); });
  ASSERT_EQ(status, VELM_OK);
  EXPECT_EQ(printed, Lines({
                         "VELMORIX DECRYPTAGE - v1.01 - ORVANE",
                         "Source Length: " + std::to_string(messageSize),
                         "UnCrypt datalen2: 257",
                         "UnCrypt datalen: 33",
                         "Target File: " + plain,
                         "Target File Length: 33",
                         "Integrity: verified",
                     }));

  // The default target of decryption is named in its line as it is made.
  printed = Printed([&] { status = decrypter2(target.c_str(), folder.c_str(), 1); });
  EXPECT_NE(printed.find("Target File: " + target + ".txt\n"), std::string::npos);

  // Quiet calls print nothing, the memory functions never.
  EXPECT_EQ(Printed([&] { EncryptFile(source, target); }), "");
  EXPECT_EQ(Printed([&] { decrypter3(target.c_str(), plain.c_str(), folder.c_str(), 0); }), "");
  EXPECT_EQ(Printed([&] { EncryptText("x", &status); }), "");
}

TEST_F(TextTest, VerboseLinesOfFailingCalls) {
  const std::string source = Path("hello.txt");
  const std::string target = Path("hello.vel");
  velm_test::WriteFile(source, "Hello");
  const std::string folder = Folder();
  int32_t status = 0;

  // No Environment: the seven argument lines only, and no file touched.
  velm::fault::FailAt(1);
  std::string printed = Printed([&] {
    status = crypter3(source.c_str(), target.c_str(), "DUPONT", folder.c_str(), "a", "b", "c", 1);
  });
  velm::fault::FailAt(0);
  EXPECT_EQ(status, VELM_ERR_GENERAL);
  EXPECT_EQ(printed, Lines({
                         "Velmorix Shell - version 1.01 - ORVANE",
                         "Source filename: " + source,
                         "Username       : DUPONT",
                         "keyFolderPath       : " + folder,
                         "fieldto       : a",
                         "fieldcc       : b",
                         "fieldbcc       : c",
                     }));
  EXPECT_FALSE(velm_test::FileExists(target));
  velm::fault::FailAt(1);
  printed = Printed([&] { status = decrypter3(source.c_str(), "", folder.c_str(), 1); });
  velm::fault::FailAt(0);
  EXPECT_EQ(status, VELM_ERR_GENERAL);
  EXPECT_EQ(printed, "");

  // A missing user key: both keys are named, neither layer is made (both
  // keys are checked before either advances), and the end line and the
  // target lines still come, with a length of 0.
  fs::remove(userPath);
  printed = Printed([&] {
    status = crypter3(source.c_str(), target.c_str(), "DUPONT", folder.c_str(), "", "", "", 1);
  });
  EXPECT_EQ(status, VELM_ERR_NOT_FOUND);
  const std::size_t user = printed.find("User Key: ");
  ASSERT_NE(user, std::string::npos);
  EXPECT_NE(printed.find("Master Key: "), std::string::npos);
  EXPECT_LT(printed.find("Master Key: "), user);
  EXPECT_EQ(printed.find("Crypt datalen2: "), std::string::npos);
  EXPECT_EQ(printed.substr(printed.find('\n', user) + 1), Lines({
                                                              "End of encoding process",
                                                              "Target File: " + target,
                                                              "Target File Length: 0",
                                                          }));
}

// ---- failing steps -----------------------------------------------------------------

TEST_F(TextTest, MissingKeyFileOnEncryption) {
  const std::string source = Path("letter.txt");
  const std::string target = Path("letter.vel");
  velm_test::WriteFile(source, "Hello");
  velm_test::WriteFile(target, "an older message");

  // The user key is missing: the master key does not advance either, the
  // target keeps its old content.
  fs::remove(userPath);
  EXPECT_EQ(EncryptFile(source, target), VELM_ERR_NOT_FOUND);
  EXPECT_EQ(Text(velm_test::ReadFile(target)), "an older message");
  velm::KeyHeader m = velm_test::ReadKeyHeader(masterPath);
  EXPECT_EQ(m.padPosition, 100);
  EXPECT_EQ(m.useCount, 7);
  int32_t status = 0;
  EXPECT_EQ(EncryptText("Hello", &status), "<null>");
  EXPECT_EQ(status, VELM_ERR_NOT_FOUND);
  EXPECT_EQ(velm_test::ReadKeyHeader(masterPath).useCount, 7);

  // The master key is missing: nothing advances.
  userPath = keys->MakeKey(user);
  fs::remove(masterPath);
  EXPECT_EQ(EncryptFile(source, target), VELM_ERR_NOT_FOUND);
  EXPECT_EQ(velm_test::ReadKeyHeader(userPath).useCount, 11);
  EXPECT_EQ(Text(velm_test::ReadFile(target)), "an older message");

  // A key folder without its final separator names other key files.
  masterPath = keys->MakeKey(master);
  std::string folder = Folder();
  folder.pop_back();
  EXPECT_EQ(crypter3(source.c_str(), target.c_str(), "DUPONT", folder.c_str(), "", "", "", 0),
            VELM_ERR_NOT_FOUND);
  EXPECT_EQ(velm_test::ReadKeyHeader(masterPath).useCount, 7);
}

TEST_F(TextTest, SourceThatCannotBeUpdatedTouchesNoKey) {
  const std::string source = Path("locked.txt");
  velm_test::WriteFile(source, "Hello");
  ASSERT_NO_FATAL_FAILURE(velm_test::MakeReadOnly(source));
  EXPECT_EQ(EncryptFile(source, Path("locked.vel")), VELM_ERR_GENERAL);
  EXPECT_FALSE(velm_test::FileExists(Path("locked.vel")));
  ExpectKeyFilesToMatch();  // unchanged
  EXPECT_EQ(EncryptFile(Path("missing.txt"), Path("missing.vel")), VELM_ERR_GENERAL);
  ExpectKeyFilesToMatch();

  // A message that cannot be opened for update is refused the same way.
  velm_test::WriteFile(Path("in.txt"), "Hello");
  ASSERT_EQ(EncryptFile(Path("in.txt"), Path("in.vel")), VELM_OK);
  ASSERT_NO_FATAL_FAILURE(velm_test::MakeReadOnly(Path("in.vel")));
  EXPECT_EQ(DecryptFile(Path("in.vel"), Path("in.out")), VELM_ERR_GENERAL);
  EXPECT_FALSE(velm_test::FileExists(Path("in.out")));
}

TEST_F(TextTest, DecryptionFailuresWriteNothing) {
  velm_test::WriteFile(Path("in.txt"), kAccented);
  ASSERT_EQ(EncryptFile(Path("in.txt"), Path("in.vel")), VELM_OK);
  const std::string message = Text(velm_test::ReadFile(Path("in.vel")));
  const std::size_t body = message.find("#BINASCII1#") + 13;

  std::string changed = message;
  changed[body + 20] = changed[body + 20] == 'x' ? 'y' : 'x';
  // The first group holds the user header's key type.
  std::string keyType = message;
  keyType[body + 8] = keyType[body + 8] == 'x' ? 'y' : 'x';
  // Near the end, in the recipient block.
  std::string late = message;
  const std::size_t lastLine = message.rfind("\r\n", message.find("#ENDBINASCII1#") - 3) + 2;
  late[lastLine + 3] = late[lastLine + 3] == 'x' ? 'y' : 'x';
  std::string noEnd = message.substr(0, message.find("#ENDBINASCII1#"));

  // Reader key folders: without the user key, without the master key, and
  // with a user key too short for the pad position in the message.
  KeyFolder noUser, noMaster, shortPad;
  noUser.MakeKey(master);
  noMaster.MakeKey(user);
  shortPad.MakeKey(master);
  shortPad.MakeKey(Key("DUPONT", 200, 0, 0));
  const struct {
    const char* what;
    std::string text;
    std::string folder;
    int32_t status;
  } cases[] = {
      {"armour character changed", changed, Folder(), VELM_ERR_CHECK},
      // A changed armour is reported as such, whatever else is wrong.
      {"armour changed in the key type", keyType, Folder(), VELM_ERR_CHECK},
      {"armour changed near its end", late, Folder(), VELM_ERR_CHECK},
      {"armour changed, user key file missing", changed, noUser.Folder(), VELM_ERR_CHECK},
      {"armour changed, pad beyond the key", changed, shortPad.Folder(), VELM_ERR_CHECK},
      {"end marker missing", noEnd, Folder(), VELM_ERR_FORMAT},
      {"no armour at all", "Hello", Folder(), VELM_ERR_FORMAT},
      {"user key file missing", message, noUser.Folder(), VELM_ERR_NO_KEY_FOR_BLOCK},
      {"master key file missing", message, noMaster.Folder(), VELM_ERR_NO_KEY_FOR_BLOCK},
      {"pad position beyond the key", message, shortPad.Folder(), VELM_ERR_PAD_RANGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    velm_test::WriteFile(Path("case.vel"), c.text);
    velm_test::WriteFile(Path("case.txt"), "kept");
    EXPECT_EQ(decrypter3(Path("case.vel").c_str(), Path("case.txt").c_str(), c.folder.c_str(), 0),
              c.status);
    EXPECT_EQ(Text(velm_test::ReadFile(Path("case.txt"))), "kept");
    // A call that talks checks the armour before its lines: the same status.
    EXPECT_EQ(decrypter3(Path("case.vel").c_str(), Path("case.txt").c_str(), c.folder.c_str(), 1),
              c.status);
    EXPECT_EQ(Text(velm_test::ReadFile(Path("case.txt"))), "kept");
    int32_t status = 0;
    EXPECT_EQ(DecryptText(c.text, &status, c.folder), "<null>");
    EXPECT_EQ(status, c.status);
  }
  EXPECT_EQ(decrypter3(Path("none.vel").c_str(), Path("none.txt").c_str(), Folder().c_str(), 0),
            VELM_ERR_GENERAL);
  EXPECT_FALSE(velm_test::FileExists(Path("none.txt")));
}

// Characters lost or changed in transport behind a check value that still
// matches (the armour is made anew here, with its check value): the body no
// longer ends with its recipient block, and the text is refused as damaged.
TEST_F(TextTest, BodyDamagedBehindAMatchingCheckValueIsRefused) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Ligne " + std::to_string(i) + " de la lettre.\r\n";
  velm_test::WriteFile(Path("in.txt"), text);
  ASSERT_EQ(EncryptFile(Path("in.txt"), Path("in.vel")), VELM_OK);
  const std::string message = Text(velm_test::ReadFile(Path("in.vel")));
  const Bytes sound = velm_test::ArmouredLayer(message);
  ASSERT_FALSE(sound.empty());
  // The body lies at the layer's end: its last bytes are the end marker.
  const std::size_t n = sound.size();
  const std::size_t startMarker = n - std::string("#DESTBEGIN#dupont,,#DESTEND#").size();
  const struct {
    const char* what;
    std::function<void(Bytes*)> damage;
  } cases[] = {
      {"bytes dropped in the middle",
       [](Bytes* b) { b->erase(b->begin() + 600, b->begin() + 603); }},
      {"last byte dropped", [](Bytes* b) { b->pop_back(); }},
      {"last byte changed", [](Bytes* b) { b->back() ^= 0x01; }},
      {"start marker changed", [&](Bytes* b) { (*b)[startMarker + 3] ^= 0x20; }},
      {"bytes added at the end",
       [](Bytes* b) {
         b->insert(b->end(), {'x', 'y'});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = sound;
    c.damage(&damaged);
    const std::string received = velm_test::Rearmoured(message, damaged);

    velm_test::WriteFile(Path("case.vel"), received);
    velm_test::WriteFile(Path("case.txt"), "kept");
    EXPECT_EQ(DecryptFile(Path("case.vel"), Path("case.txt")), VELM_ERR_CHECK);
    EXPECT_EQ(Text(velm_test::ReadFile(Path("case.txt"))), "kept");
    int32_t status = 0;
    EXPECT_EQ(DecryptText(received, &status), "<null>");
    EXPECT_EQ(status, VELM_ERR_CHECK);
  }
  // The sound layer, armoured the same way, decrypts as before.
  const std::string resealed = velm_test::Rearmoured(message, sound);
  int32_t status = -99;
  EXPECT_EQ(DecryptText(resealed, &status), text);
  EXPECT_EQ(status, VELM_OK);
}

// Every allocation of a call made to fail in turn: the call reports the
// status named for that step, hands out nothing, leaks nothing and leaves
// the target as it was.
TEST_F(TextTest, EveryFailedAllocationIsReported) {
  velm_test::WriteFile(Path("in.txt"), kAccented);
  int32_t status = 0;
  const std::string message = EncryptText(kAccented, &status);
  ASSERT_EQ(status, VELM_OK);
  velm_test::WriteFile(Path("in.vel"), message);

  const struct {
    const char* what;
    std::function<int32_t(char** out)> call;
    bool writesTarget;
    bool decrypts;
  } calls[] = {
      {"crypter3", [&](char**) { return EncryptFile(Path("in.txt"), Path("target")); }, true,
       false},
      {"crypter2",
       [&](char**) {
         return crypter2(Path("in.txt").c_str(), "DUPONT", Folder().c_str(), "", "", "", 0);
       },
       false, false},
      {"crypterMem2",
       [&](char** out) {
         return crypterMem2(kAccented.c_str(), out, "DUPONT", Folder().c_str(), "x", "", "");
       },
       false, false},
      {"decrypter3", [&](char**) { return DecryptFile(Path("in.vel"), Path("target")); }, true,
       true},
      {"decrypterMem2",
       [&](char** out) { return decrypterMem2(message.c_str(), out, Folder().c_str()); }, false,
       true},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.what);
    long n = 1;
    for (;; ++n) {
      SCOPED_TRACE(n);
      ASSERT_LT(n, 200) << "the call never succeeded";
      velm_test::WriteFile(Path("target"), "kept");
      char* out = nullptr;
      velm::fault::FailAt(n);
      int32_t s = c.call(&out);
      const long made = velm::fault::AllocationCount();
      velm::fault::FailAt(0);
      if (s == VELM_OK) {
        Take(out);
        EXPECT_EQ(velm::fault::Outstanding(), 0);
        if (made < n) break;  // every allocation of the call was obtained
        continue;             // a step whose status is not looked at
      }
      // A key file object that Decrypt cannot make counts as a missing key.
      EXPECT_TRUE(s == VELM_ERR_MEMORY || s == VELM_ERR_GENERAL ||
                  (c.decrypts && s == VELM_ERR_NO_KEY_FOR_BLOCK))
          << s;
      EXPECT_EQ(out, nullptr);
      if (c.writesTarget) {
        EXPECT_EQ(Text(velm_test::ReadFile(Path("target"))), "kept");
      }
      EXPECT_EQ(velm::fault::Outstanding(), 0);
    }
    EXPECT_GT(n, 4);
  }
}

}  // namespace
