// The shell's inputs and outputs as the real binary meets them: local text
// converted around the library, read-only sources, outputs that never appear
// part-written, and the temporary names a killed run leaves for a later one.
#include <algorithm>
#include <filesystem>
#include <random>

#include "services/environment.h"
#include "shell_fixture.h"
#include "support/small_fs.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velm_shell_test {
namespace {

using velm_test::Bytes;
using velm_test::FileExists;
using velm_test::ReadFile;
using velm_test::WriteFile;

class IoTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Issue({"Master", "Dupont"}, "8M");  // every size below, twice, without a wrap
    velm::tools::SetEnv("VELMORIX_KEYS", keys_);
  }
  int32_t Uses() const { return KeyHeaderOf("Master").useCount; }
};

// A letter in UTF-8 with LF, of characters the text form keeps, and the same
// letter in that form: Windows-1252 with CR LF.
const std::string kUtf8Letter =
    "Ch\xC3\xA8re Mme Dupont,\n\n"
    "Voici \xC2\xAB la lettre \xC2\xBB \xE2\x80\x93 \xC3\xA0 l'\xC3\xA9t\xC3\xA9, \xC5\x93uvre, "
    "gar\xC3\xA7on, for\xC3\xAAt, \xC3\xAEle \xE2\x80\xA6 20 \xE2\x82\xAC (\"cit\xC3\xA9\").\n"
    "Derni\xC3\xA8re ligne\n";
const std::string kLibraryLetter =
    "Ch\xE8re Mme Dupont,\r\n\r\n"
    "Voici \xAB la lettre \xBB \x96 \xE0 l'\xE9t\xE9, \x9C"
    "uvre, gar\xE7on, for\xEAt, \xEEle \x85 20 \x80 (\"cit\xE9\").\r\n"
    "Derni\xE8re ligne\r\n";

TEST_F(IoTest, LocalTextIsUtf8WithLineFeedsAroundTheLibrary) {
  if (!velm::tools::LocalTextIsUtf8()) {
    // Windows: the text commands take and give the library's form unchanged.
    Result enc = RunIn({"encrypt", "-"}, kLibraryLetter);
    ASSERT_EQ(enc.code, 0) << enc.err;
    Result dec = RunIn({"decrypt", "-"}, enc.out);
    ASSERT_EQ(dec.code, 0) << dec.err;
    EXPECT_EQ(dec.out, kLibraryLetter);
    return;
  }
  // Through files and through pipes, the letter comes back as it went.
  WriteFile(File("lettre.txt"), kUtf8Letter);
  Result enc = Run({"encrypt", File("lettre.txt")});
  ASSERT_EQ(enc.code, 0) << enc.err;
  EXPECT_EQ(enc.err, "");
  Result dec = Run({"decrypt", "-o", File("lue.txt"), File("lettre.txt.vel")});
  ASSERT_EQ(dec.code, 0) << dec.err;
  EXPECT_EQ(Text(ReadFile(File("lue.txt"))), kUtf8Letter);
  // The message holds the text form: what --raw gives back, and what a
  // Windows reader decrypts.
  Result raw = Run({"decrypt", "--raw", "-o", "-", File("lettre.txt.vel")});
  ASSERT_EQ(raw.code, 0) << raw.err;
  EXPECT_EQ(raw.out, kLibraryLetter);
  // Lines end with LF both ways through standard input and output.
  Result piped = RunIn({"encrypt", "-"}, "hello\nline 2\n");
  ASSERT_EQ(piped.code, 0) << piped.err;
  Result back = RunIn({"decrypt", "-"}, piped.out);
  ASSERT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(back.out, "hello\nline 2\n");
  // A text in the library's form already passes unchanged with --raw, and a
  // CR LF of a UTF-8 text stays one line end.
  Result rawIn = RunIn({"encrypt", "--raw", "-"}, kLibraryLetter);
  ASSERT_EQ(rawIn.code, 0) << rawIn.err;
  EXPECT_EQ(RunIn({"decrypt", "-"}, rawIn.out).out, kUtf8Letter);
  Result crlf = RunIn({"encrypt", "-"}, "one\r\ntwo\n");
  ASSERT_EQ(crlf.code, 0) << crlf.err;
  EXPECT_EQ(RunIn({"decrypt", "--raw", "-"}, crlf.out).out, "one\r\ntwo\r\n");
  EXPECT_EQ(RunIn({"decrypt", "-"}, crlf.out).out, "one\ntwo\n");

  // Characters and line ends cut by the end of a 64 KiB slice of the
  // conversion, both ways. (A lone CR is no case: the library's transport
  // form gives it back as CR LF.)
  const std::string run(65535, 'a');
  struct Edge {
    std::string utf8, library;
  };
  const Edge edges[] = {
      {run + "\xC3\xA9\n", run + "\xE9\r\n"},
      {run + "\n\n", run + "\r\n\r\n"},
      {run + "\r\nb\n", run + "\r\nb\r\n"},
  };
  for (const Edge& e : edges) {
    Result sent = RunIn({"encrypt", "-"}, e.utf8);
    ASSERT_EQ(sent.code, 0) << sent.err;
    EXPECT_TRUE(RunIn({"decrypt", "--raw", "-"}, sent.out).out == e.library);
    Result raw = RunIn({"encrypt", "--raw", "-"}, e.library);
    ASSERT_EQ(raw.code, 0) << raw.err;
    EXPECT_TRUE(RunIn({"decrypt", "-"}, raw.out).out ==
                (e.utf8.find("\r\n") != std::string::npos ? run + "\nb\n" : e.utf8));
  }
}

// The whole of `text` through the system's converter, as the shell converted
// every text before it passed ASCII and Latin-1 itself; empty when refused.
std::string SystemConverted(const char* to, const char* from, const std::string& text) {
  velm::tools::TextConverter converter;
  if (!converter.Open(to, from)) return {};
  std::string out(4 * text.size() + 16, '\0');
  const char* in = text.data();
  std::size_t inLeft = text.size();
  char* o = &out[0];
  std::size_t outLeft = out.size();
  if (converter.Convert(&in, &inLeft, &o, &outLeft) != velm::tools::TextConverter::kDone) return {};
  out.resize(out.size() - outLeft);
  return out;
}

// Where two texts first differ, as text for a failure message; empty when equal.
std::string Difference(const std::string& a, const std::string& b) {
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (at.first == a.end() && at.second == b.end()) return {};
  const std::size_t i = static_cast<std::size_t>(at.first - a.begin());
  return "at byte " + std::to_string(i) + " of " + std::to_string(a.size()) + " and " +
         std::to_string(b.size()) + ": \"" + a.substr(i, 12) + "\" against \"" + b.substr(i, 12) +
         "\"";
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// The shell converts ASCII and Latin-1 itself and hands the other characters
// to the system's converter: every Windows-1252 character, at every place of
// an 8-byte word and across the 64 KiB slices of the conversion, gives the
// bytes the system's converter gives for the whole text, both ways.
TEST_F(IoTest, TextConversionGivesTheSystemConvertersBytes) {
  if (!velm::tools::LocalTextIsUtf8()) GTEST_SKIP() << "the local text is the library's own";
  // In UTF-8, those of bytes 80 to FF that the library's text form gives
  // back as they went (the others are refused: the next test).
  std::vector<std::string> characters;
  velm::Environment env;
  env.Init(0);
  for (int b = 0x80; b <= 0xFF; ++b) {
    uint8_t byte = static_cast<uint8_t>(b), local[2] = {0, 0};
    uint8_t* text = &byte;
    int32_t length = 1;
    env.TextToCanonical(&text, &length);
    if (env.LocalTextInto(text, 1, local) != 1 || local[0] != b) continue;
    const std::string c = SystemConverted("UTF-8", "WINDOWS-1252", std::string(1, char(b)));
    if (!c.empty()) characters.push_back(c);
  }
  // Five bytes are no character, fifteen do not come back as they went.
  ASSERT_GE(characters.size(), 0x80u - 5 - 15);
  std::string utf8;
  for (std::size_t round = 0; utf8.size() < 3 * 65536; ++round) {
    for (std::size_t i = 0; i < characters.size(); ++i) {
      utf8 += std::string(round % 11, 'a') + characters[(i + round) % characters.size()];
      if (i % 13 == 0) utf8 += "\n";
    }
    utf8 += std::string(65536 - 3 - utf8.size() % 65536, 'b') + characters[round % 3] + "\n";
  }
  // The message of the text is that of the system's conversion sent as it
  // is; the decrypted text is the system's conversion of what the library
  // gives back (its text form folds a few characters into others).
  const std::string library =
      Replaced(SystemConverted("WINDOWS-1252", "UTF-8", utf8), "\n", "\r\n");
  ASSERT_FALSE(library.empty());
  Result sent = RunIn({"encrypt", "-"}, utf8);
  ASSERT_EQ(sent.code, 0) << sent.err;
  Result sentAsIs = RunIn({"encrypt", "--raw", "-"}, library);
  ASSERT_EQ(sentAsIs.code, 0) << sentAsIs.err;
  Result raw = RunIn({"decrypt", "--raw", "-"}, sent.out);
  ASSERT_EQ(raw.code, 0) << raw.err;
  EXPECT_EQ(Difference(raw.out, RunIn({"decrypt", "--raw", "-"}, sentAsIs.out).out), "");
  Result back = RunIn({"decrypt", "-"}, sent.out);
  ASSERT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(Difference(back.out,
                       SystemConverted("UTF-8", "WINDOWS-1252", Replaced(raw.out, "\r\n", "\n"))),
            "");
}

// A text built twice, piece by piece: as UTF-8 with the line ends the user
// typed, and as the library's form (Windows-1252, CR LF) that the shell
// must hand it, so that the reference does not pass through the shell.
struct TwoForms {
  std::string utf8, library;
  void Add(const std::string& u, const std::string& l) {
    utf8 += u;
    library += l;
  }
  // ASCII up to the UTF-8 offset `at`, so that what comes next begins there.
  void FillTo(std::size_t at) {
    const std::size_t n = at - utf8.size();
    Add(std::string(n, 'a'), std::string(n, 'a'));
  }
};

// The default road (UTF-8 brought to the library's canonical form in one
// pass) gives the message the library makes of the library's form sent as
// it is, and so does the verbose road, which hands the library that form:
// line ends of every kind, characters cut by the 64 KiB slices of the
// conversion and by the library's 1 MiB slices, no final line end, nothing.
TEST_F(IoTest, DefaultTextRoadGivesTheMessageOfTheLibrarysForm) {
  if (!velm::tools::LocalTextIsUtf8()) GTEST_SKIP() << "the local text is the library's own";
  // Characters the library gives back as they went, a byte each in its form.
  const std::pair<std::string, std::string> kCharacters[] = {
      {"\xC3\xA9", "\xE9"},     {"\xC5\x93", "\x9C"},    {"\xE2\x82\xAC", "\x80"},
      {"\xE2\x80\x93", "\x96"}, {"\xC3\xBF", "\xFF"},    {"\xC2\xA0", "\xA0"},
      {"\xC5\xA0", "\x8A"},     {"\xE2\x80\xA6", "\x85"}};
  const std::size_t kMiB = 1 << 20, kSlice = 1 << 16;
  std::vector<std::pair<std::string, TwoForms>> cases;
  cases.push_back({"empty", TwoForms()});
  TwoForms noEnd;
  noEnd.Add("caf\xC3\xA9", "caf\xE9");
  cases.push_back({"no final line end", noEnd});
  TwoForms ends;
  ends.Add("a\r\nb\rc\nd\r\r\n\n\re\n\n", "a\r\nb\rc\r\nd\r\r\n\r\n\re\r\n\r\n");
  cases.push_back({"CR LF, lone CR, lone LF", ends});
  TwoForms borders;
  for (std::size_t k = 0; k < 3 * 8; ++k) {
    const auto& c = kCharacters[k % 8];
    borders.Add(c.first + (k % 5 == 0 ? "\n" : " "), c.second + (k % 5 == 0 ? "\r\n" : " "));
  }
  // Each character begins one to three bytes before a slice's end; a CR LF
  // and a lone CR end a slice.
  for (std::size_t slice = 1; slice <= kMiB / kSlice + 1; ++slice) {
    const auto& c = kCharacters[slice % 8];
    borders.FillTo(slice * kSlice - 1 - slice % 3);
    borders.Add(c.first, c.second);
  }
  borders.FillTo(kMiB + 4 * kSlice - 1);
  borders.Add("\r\nx\r", "\r\nx\r");
  borders.FillTo(kMiB + 5 * kSlice - 1);
  borders.Add("\ry", "\ry");
  cases.push_back({"slice borders", borders});

  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    Result sent = RunIn({"encrypt", "-"}, text.utf8);
    ASSERT_EQ(sent.code, 0) << sent.err;
    Result loud = RunIn({"encrypt", "-v", "-"}, text.utf8);
    ASSERT_EQ(loud.code, 0) << loud.err;
    EXPECT_NE(loud.err.find("Source Length: " + std::to_string(text.library.size()) + "\n"),
              std::string::npos);
    Result reference = RunIn({"encrypt", "--raw", "-"}, text.library);
    ASSERT_EQ(reference.code, 0) << reference.err;
    // The same body: the layers and armour are as long, the plain text the same.
    const std::string expected = RunIn({"decrypt", "--raw", "-"}, reference.out).out;
    EXPECT_EQ(Difference(RunIn({"decrypt", "--raw", "-"}, sent.out).out, expected), "");
    EXPECT_EQ(Difference(RunIn({"decrypt", "--raw", "-"}, loud.out).out, expected), "");
    EXPECT_EQ(sent.out.size() - sent.out.find("#BINASCII1#"),
              reference.out.size() - reference.out.find("#BINASCII1#"));
  }

  // Bytes that are not UTF-8 after long stretches of the direct conversion
  // are placed by line and column as before.
  const std::string notUtf8 = ": not UTF-8 (give --raw to encrypt the bytes as they are)\n";
  std::string lines;
  for (int i = 0; i < 40000; ++i) lines += "\xC3\xA9\n";
  const std::pair<std::string, std::string> kRefused[] = {
      {lines + "\xFF", "line 40001, column 1" + notUtf8},
      {"x" + std::string(70000, 'b') + "\xC5\x93\xC3z", "line 1, column 70003" + notUtf8},
      {std::string(kMiB - 1, 'a') + "\xE2\x82", "line 1, column 1048576" + notUtf8},
  };
  for (const auto& [input, error] : kRefused) {
    Result r = RunIn({"encrypt", "-"}, input);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "velm: -: " + error);
  }
}

TEST_F(IoTest, TextWindows1252CannotHoldIsRefusedByLineAndColumn) {
  if (!velm::tools::LocalTextIsUtf8()) GTEST_SKIP() << "the local text is the library's own";
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string hint = " has no Windows-1252 form (give --translit for the nearest one)\n";
  const std::string notUtf8 = ": not UTF-8 (give --raw to encrypt the bytes as they are)\n";
  const Case cases[] = {
      {"a\nb\xE2\x86\x92"
       "c\n",
       "line 2, column 2: U+2192 \"\xE2\x86\x92\"" + hint},
      {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\n", "line 1, column 5: U+65E5 \"\xE6\x97\xA5\"" + hint},
      {"ok\n\n\xF0\x9F\x98\x80\n", "line 3, column 1: U+1F600 \"\xF0\x9F\x98\x80\"" + hint},
      {"ok\n\xFFz\n", "line 2, column 1" + notUtf8},
      {"caf\xC3\xA9\xC3", "line 1, column 5" + notUtf8},
      // A control of the C1 range, Latin-1 by number, is no Windows-1252 character.
      {"a\xC2\x85", "line 1, column 2: U+0085 \"\xC2\x85\"" + hint},
      // Cut characters where a 64 KiB slice ends and where one begins.
      {std::string(65535, 'a') + "\xC3z\n", "line 1, column 65536" + notUtf8},
      {"a\xC3z" + std::string(70000, 'b') + "\n", "line 1, column 2" + notUtf8},
      {std::string(65536, 'a') + "\xA9\n", "line 1, column 65537" + notUtf8},
      {std::string(65534, 'a') + "\xE2\x86\x92\n",
       "line 1, column 65535: U+2192 \"\xE2\x86\x92\"" + hint},
  };
  for (const Case& c : cases) {
    WriteFile(File("in.txt"), c.text);
    Result r = Run({"encrypt", File("in.txt")});
    EXPECT_EQ(r.code, 1) << c.text;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "velm: " + File("in.txt") + ": " + c.error);
    EXPECT_FALSE(FileExists(File("in.txt.vel")));
    Result piped = RunIn({"encrypt", "-"}, c.text);
    EXPECT_EQ(piped.code, 1);
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, "velm: -: " + c.error);
  }
  // Refused before any key was used.
  EXPECT_EQ(Uses(), 0);
  EXPECT_TRUE(LeftoverTemps(work_.Root().string()).empty());

  // --translit takes the nearest character instead; --raw sends the bytes.
  Result near = RunIn({"encrypt", "--translit", "-"},
                      "a\nb\xE2\x86\x92"
                      "c\n");
  ASSERT_EQ(near.code, 0) << near.err;
  EXPECT_EQ(RunIn({"decrypt", "-"}, near.out).out, "a\nb->c\n");
  Result both = RunIn({"encrypt", "--raw", "--translit", "-"}, "a\n");
  EXPECT_EQ(both.code, 2);
  EXPECT_EQ(both.err,
            "velm encrypt: --raw and --translit exclude each other (see 'velm encrypt --help')\n");

  // A decrypted byte that is no Windows-1252 character cannot become UTF-8.
  Result odd = RunIn({"encrypt", "--raw", "-"},
                     "ab\r\nc\x81"
                     "d\r\n");
  ASSERT_EQ(odd.code, 0) << odd.err;
  Result refused = RunIn({"decrypt", "-o", File("odd.txt"), "-"}, odd.out);
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err,
            "velm: -: line 2, column 2: the byte 0x81 is no Windows-1252 character "
            "(give --raw for the bytes as they are)\n");
  EXPECT_FALSE(FileExists(File("odd.txt")));
  EXPECT_EQ(RunIn({"decrypt", "--raw", "-"}, odd.out).out,
            "ab\r\nc\x81"
            "d\r\n");
}

// Characters Windows-1252 holds but the library's text form does not give
// back as they went (typographic quotes are everywhere in French office
// text) are refused with their line and column and what they would be read
// as; --translit writes the nearest character that comes back instead.
TEST_F(IoTest, TextThatWouldNotComeBackIsRefusedOrTransliterated) {
  if (!velm::tools::LocalTextIsUtf8()) GTEST_SKIP() << "the local text is the library's own";
  struct Case {
    std::string character;  // UTF-8
    std::string code;
    std::string readAs;  // what the receiver would read
    std::string near;    // what --translit writes
  };
  const Case cases[] = {
      {"\xE2\x80\x99", "U+2019", "'", "'"},         {"\xE2\x80\x9D", "U+201D", "\xC3\xAE", "\""},
      {"\xE2\x80\x98", "U+2018", "\xC3\xAB", "'"},  {"\xE2\x80\xA2", "U+2022", "\xC3\xAF", "*"},
      {"\xE2\x84\xA2", "U+2122", "\xC3\xB4", "TM"}, {"\xC5\xB8", "U+0178", "\xC3\xBB", "Y"},
      {"\xCB\x86", "U+02C6", "\xC3\xA0", "^"},      {"\xE2\x80\xB0", "U+2030", "\xC3\xA2", "o/oo"},
      {"\xC5\xBD", "U+017D", "\xC3\xA9", "Z"},      {"\xC2\xA1", "U+00A1", "\xC2\xB0", "!"},
      {"\xC3\x8E", "U+00CE", "\xC5\x92", "I"},      {"\xC3\x8F", "U+00CF", "\xC5\x93", "I"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // After a line of accents that come back, and a slice's worth of text.
    const std::string text = "\xC3\xA9t\xC3\xA9 \xC5\x93uvre\nl" + c.character + "un\n";
    WriteFile(File("in.txt"), text);
    Result r = Run({"encrypt", "-f", File("in.txt")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "velm: " + File("in.txt") + ": line 2, column 2: " + c.code + " \"" +
                         c.character + "\" would be read as \"" + c.readAs +
                         "\" (give --translit for the nearest one)\n");
    Result near = RunIn({"encrypt", "--translit", "-"}, text);
    ASSERT_EQ(near.code, 0) << near.err;
    EXPECT_EQ(RunIn({"decrypt", "-"}, near.out).out,
              "\xC3\xA9t\xC3\xA9 \xC5\x93uvre\nl" + c.near + "un\n");
  }
  EXPECT_FALSE(FileExists(File("in.txt.vel")));
  EXPECT_EQ(Uses(), static_cast<int32_t>(sizeof cases / sizeof cases[0]));
  // Far into a text, past the first slice of the conversion.
  const std::string far = std::string(70000, 'a') + "\n" + std::string(9, 'b') + "\xE2\x80\x99\n";
  Result late = RunIn({"encrypt", "-"}, far);
  EXPECT_EQ(late.code, 1);
  EXPECT_EQ(late.err.find("velm: -: line 2, column 10: U+2019"), 0u) << late.err;
}

TEST_F(IoTest, ReadOnlySourcesAreEncryptedAndDecrypted) {
  // Files, messages, attachments and bundles alike.
  const std::string data = RandomData(70000, 11) + "#DESTBEGIN#" + RandomData(100, 12);
  const std::string text = "Bonjour \xE0 tous\r\n";
  WriteFile(File("data.bin"), data);
  WriteFile(File("note.txt"), text);
  ASSERT_NO_FATAL_FAILURE(velm_test::MakeReadOnly(File("data.bin")));
  ASSERT_NO_FATAL_FAILURE(velm_test::MakeReadOnly(File("note.txt")));
  struct Step {
    std::vector<std::string> args;
    std::string output;  // made read-only for the next step
    std::string err;     // the decryptions' integrity line
  };
  const Step steps[] = {
      {{"encrypt-file", File("data.bin")}, File("data.bin.veb"), ""},
      {{"decrypt-file", "-o", File("data.back"), File("data.bin.veb")},
       "",
       File("data.bin.veb") + ": verified\n"},
      {{"encrypt", "--raw", File("note.txt")}, File("note.txt.vel"), ""},
      {{"decrypt", "--raw", "-o", File("note.back"), File("note.txt.vel")},
       "",
       File("note.txt.vel") + ": verified\n"},
      {{"pack", "-o", File("pj.vez"), File("data.bin"), File("note.txt")}, File("pj.vez"), ""},
      {{"unpack", "-d", File("in"), File("pj.vez")}, "", File("pj.vez") + ": verified\n"},
  };
  for (const Step& s : steps) {
    Result r = Run(s.args);
    ASSERT_EQ(r.code, 0) << s.args[0] << ": " << r.err;
    EXPECT_EQ(r.err, s.err);
    if (!s.output.empty()) {
      ASSERT_NO_FATAL_FAILURE(velm_test::MakeReadOnly(s.output));
    }
  }
  EXPECT_EQ(Text(ReadFile(File("data.back"))), data);
  EXPECT_EQ(Text(ReadFile(File("note.back"))), text);
  EXPECT_EQ(Text(ReadFile(File("data.bin"))), data);
  const std::string sep(1, velm::tools::Separator());
  EXPECT_EQ(Text(ReadFile(File("in" + sep + "data.bin"))), data);
  EXPECT_EQ(Text(ReadFile(File("in" + sep + "note.txt"))), text);
  EXPECT_TRUE(LeftoverTemps(work_.Root().string()).empty());
}

TEST_F(IoTest, FilesAndStreamsAgreeOnEveryByte) {
  // Sizes about the copying slice of 1 MiB, and the empty file.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{(1 << 20) - 1}, std::size_t{(1 << 20) + 1}}) {
    const std::string data = RandomData(size, static_cast<unsigned>(size));
    WriteFile(File("in.bin"), data);
    Result piped = RunIn({"encrypt-file", "-"}, data);
    ASSERT_EQ(piped.code, 0) << piped.err;
    ASSERT_EQ(piped.out.size(), size + 448);
    Result file = Run({"encrypt-file", "-f", File("in.bin")});
    ASSERT_EQ(file.code, 0) << file.err;
    // The same data under the next stretch of both pads: the data bytes
    // differ, the length and the route through the library agree.
    EXPECT_EQ(ReadFile(File("in.bin.veb")).size(), size + 448);
    Result back = RunIn({"decrypt-file", "-"}, piped.out);
    ASSERT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(back.out, data) << size;
    Result fromFile = Run({"decrypt-file", "-f", "-o", "-", File("in.bin.veb")});
    ASSERT_EQ(fromFile.code, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out, data) << size;
  }
  EXPECT_TRUE(LeftoverTemps(work_.Root().string()).empty());
}

TEST_F(IoTest, ALaterRunRemovesTheTemporaryNamesOfGoneProcesses) {
  // Names a killed run leaves where its system has no unnamed files: those of
  // a process that no longer runs go, those of a running one and other
  // names stay.
  const std::string sep(1, velm::tools::Separator());
  const std::string gone = ".velm-99999999-0123456789abcdef.tmp";
  const std::string goneFolder = ".velm-99999999-fedcba9876543210";
  const std::string running = velm::tools::TempPrefix() + "00112233445566.tmp";
  const std::string other = ".velm-0123456789abcdef.tmp";
  WriteFile(File(gone), "plain text of a killed run");
  WriteFile(File(goneFolder + sep + "v"), "more of it");
  WriteFile(File(running), "in progress");
  WriteFile(File(other), "not ours to judge");
  WriteFile(File("a.bin"), RandomData(100, 13));
  Result r = Run({"encrypt-file", File("a.bin")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(FileExists(File(gone)));
  EXPECT_FALSE(std::filesystem::exists(File(goneFolder)));
  EXPECT_TRUE(FileExists(File(running)));
  EXPECT_TRUE(FileExists(File(other)));
}

TEST_F(IoTest, StandardOutputThatCannotTakeTheDataIsAFailure) {
  // A device that is always full: the data never arrives, and the shell says so.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  WriteFile(File("a.bin"), RandomData(5000, 14));
  WriteFile(File("a.txt"), "Bonjour\n");
  ASSERT_EQ(Run({"encrypt-file", File("a.bin")}).code, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"encrypt-file", "-o", "-", File("a.bin")},
      {"decrypt-file", "-o", "-", File("a.bin.veb")},
      {"encrypt", "-o", "-", File("a.txt")},
  };
  for (const auto& args : commands) {
    std::vector<std::string> argv{VELM_SHELL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string err = io_.Path("err.txt");
    EXPECT_EQ(velm_test::RunProcess(argv, {"", "/dev/full", err}), 1) << args[0];
    EXPECT_EQ(Text(ReadFile(err)),
              "velm: -: could not be written whole (No space left on device)\n")
        << args[0];
  }
}

#ifndef _WIN32
// A FIFO given as the output with -f is written into, as standard output
// is, not replaced by a file its reader never sees (or, as root, a device
// such as /dev/null by a file holding the plain text).
TEST_F(IoTest, AFifoOutputIsWrittenThroughNotReplaced) {
  WriteFile(File("a.bin"), RandomData(5000, 15));
  WriteFile(File("a.txt"), "Bonjour\n");
  ASSERT_EQ(Run({"encrypt-file", File("a.bin")}).code, 0);
  ASSERT_EQ(Run({"encrypt", File("a.txt")}).code, 0);
  const std::string fifo = File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string plain;  // what the bytes through the pipe decrypt to, or are
    bool encrypted;
  };
  const Case cases[] = {
      {{"decrypt-file", "-f", "-o", fifo, File("a.bin.veb")}, Text(ReadFile(File("a.bin"))), false},
      {{"decrypt", "-f", "-o", fifo, File("a.txt.vel")}, "Bonjour\n", false},
      {{"encrypt-file", "-f", "-o", fifo, File("a.bin")}, Text(ReadFile(File("a.bin"))), true},
      {{"encrypt", "-f", "-o", fifo, File("a.txt")}, "Bonjour\n", true},
  };
  for (const Case& c : cases) {
    // The reader is there first, and the output fits the pipe's buffer.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Result r = Run(c.args);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) got.append(buf, buf + n);
    close(reader);
    EXPECT_EQ(r.code, 0) << c.args[0] << ": " << r.err;
    EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo) << c.args[0];
    if (c.encrypted) {
      Result back = RunIn({c.args[0] == "encrypt" ? "decrypt" : "decrypt-file", "-"}, got);
      EXPECT_EQ(back.code, 0) << c.args[0] << ": " << back.err;
      got = back.out;
    }
    EXPECT_TRUE(got == c.plain) << c.args[0] << ": " << got.size() << " bytes read";
  }
  // Without -f the FIFO is an existing output, as before.
  Result refused = Run({"decrypt", "-o", fifo, File("a.txt.vel")});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "velm: " + fifo + ": output file exists (give -f to replace it)\n");
  EXPECT_TRUE(LeftoverTemps(work_.Root().string()).empty());
  // A device that takes nothing is a failure, the device left as it was (not
  // as root: were it not recognised, root could replace it).
  if (geteuid() != 0 && std::filesystem::exists("/dev/full")) {
    Result full = Run({"decrypt", "-f", "-o", "/dev/full", File("a.txt.vel")});
    EXPECT_EQ(full.code, 1);
    EXPECT_EQ(full.err, "velm: /dev/full: could not be written whole (No space left on device)\n");
    EXPECT_EQ(std::filesystem::status("/dev/full").type(), std::filesystem::file_type::character);
  }
}
#endif

TEST_F(IoTest, AFullDiskIsAFailureAndLeavesNothing) {
  velm_test::SmallFs small;
  if (small.Root().empty()) GTEST_SKIP() << "no small file system: " << small.Why();
  // Each output is larger than the whole file system.
  const std::string data = RandomData(200000, 15);
  std::string text;
  while (text.size() < 200000) text += "Ligne de texte \xC3\xA0 chiffrer.\n";
  WriteFile(File("a.bin"), data);
  WriteFile(File("a.txt"), text);
  ASSERT_EQ(Run({"encrypt-file", File("a.bin")}).code, 0);
  ASSERT_EQ(Run({"encrypt", File("a.txt")}).code, 0);
  const std::string folder = small.Folder("out");
  struct Case {
    std::vector<std::string> args;
    const std::string* input;  // standard input, when given
  };
  const Case cases[] = {
      {{"encrypt-file", "-o", folder + "x", File("a.bin")}, nullptr},
      {{"encrypt-file", "-o", folder + "x", "-"}, &data},
      {{"decrypt-file", "-o", folder + "x", File("a.bin.veb")}, nullptr},
      {{"encrypt", "-o", folder + "x", File("a.txt")}, nullptr},
      {{"decrypt", "-o", folder + "x", File("a.txt.vel")}, nullptr},
      {{"decrypt", "--raw", "-o", folder + "x", File("a.txt.vel")}, nullptr},
  };
  for (const Case& c : cases) {
    Result r = c.input != nullptr ? RunIn(c.args, *c.input) : Run(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("velm: ", 0), 0u) << r.err;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << c.args[0] << ": " << left.front();
  }
}

}  // namespace
}  // namespace velm_shell_test
