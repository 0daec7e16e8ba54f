// Damaged copies of fresh messages, files and bundles never decrypt to other
// data with VELM_OK; blocks made before tags still decrypt, unverified; a
// key of another identity under a block's key name is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "services/header_records.h"
#include "support/key_folder.h"
#include "support/noise.h"
#include "support/temp_dir.h"
#include "support/two_keys.h"
#include "velmorix.h"

namespace {

namespace fs = std::filesystem;
using velm_test::Bytes;

// Offset 7 keeps the data these cases have always damaged.
Bytes Noise(std::size_t n, uint32_t seed) {
  return velm_test::Noise(n, seed, 7);
}

std::string Text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// A damaged copy and what it was made by; `unread`: only header bytes that
// no reader uses were changed, so the data may come out whole.
struct Copy {
  std::string what;
  Bytes bytes;
  bool unread = false;
};

// The lines of a text message split at CR LF, and joined back.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t e; (e = text.find("\r\n", at)) != std::string::npos; at = e + 2)
    lines.push_back(text.substr(at, e - at));
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// Copies of a text message damaged as mail damages them: armour lines
// swapped, moved, changed in letter case, a character replaced, lines cut
// off, line ends appended or changed. Only copies that differ are kept.
std::vector<Copy> TextCopies(const std::string& message) {
  const std::vector<std::string> lines = Lines(message);
  std::size_t first = 0, end = 0;  // the armour body: lines first to end - 1
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "#BINASCII1#") first = i + 1;
    if (lines[i] == "#ENDBINASCII1#") end = i;
  }
  std::vector<Copy> copies;
  auto add = [&](const std::string& what, const std::string& text) {
    if (text != message) copies.push_back({what, Bytes(text.begin(), text.end())});
  };
  for (std::size_t i = first; i + 1 < end; ++i) {
    std::vector<std::string> swapped = lines;
    std::swap(swapped[i], swapped[i + 1]);
    add("lines " + std::to_string(i) + " and " + std::to_string(i + 1) + " swapped", Join(swapped));
    for (std::size_t j : {first, end - 1}) {
      if (j == i) continue;
      std::vector<std::string> moved = lines;
      const std::string line = moved[i];
      moved.erase(moved.begin() + static_cast<std::ptrdiff_t>(i));
      moved.insert(moved.begin() + static_cast<std::ptrdiff_t>(j), line);
      add("line " + std::to_string(i) + " moved to " + std::to_string(j), Join(moved));
    }
    for (bool upper : {true, false}) {
      std::vector<std::string> cased = lines;
      for (char& c : cased[i])
        c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                    : std::tolower(static_cast<unsigned char>(c)));
      add(std::string("line ") + std::to_string(i) + (upper ? " upper" : " lower") + "-cased",
          Join(cased));
    }
    for (std::size_t at : {std::size_t{0}, std::size_t{17}, lines[i].size() - 1}) {
      std::vector<std::string> replaced = lines;
      char& c = replaced[i][at];
      c = c == 'A' ? 'B' : 'A';
      add("line " + std::to_string(i) + " column " + std::to_string(at) + " replaced",
          Join(replaced));
    }
  }
  for (std::size_t cut : {std::size_t{1}, std::size_t{2}}) {
    std::vector<std::string> shorter = lines;
    shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(end - cut),
                  shorter.begin() + static_cast<std::ptrdiff_t>(end));
    add(std::to_string(cut) + " last armour lines cut off", Join(shorter));
  }
  add("cut in the middle", message.substr(0, message.size() / 2));
  add("a line end appended", message + "\r\n");
  add("three line ends appended", message + "\r\n\n\r\n");
  std::string lf;
  for (char c : message)
    if (c != '\r') lf += c;
  add("CR LF made LF", lf);
  return copies;
}

// Copies of an encrypted file: bytes flipped in both headers and the data,
// the file cut short, line ends appended.
std::vector<Copy> BinaryCopies(const Bytes& sealed) {
  std::vector<Copy> copies;
  const std::size_t n = sealed.size();
  // The user header's unread bytes (identity, then where a master header
  // keeps its tag), the master header's identity, tag record and unread
  // rest, and the data.
  const struct {
    std::size_t at;
    bool unread;
  } flips[] = {{100, true},        {130, true},        {224 + 100, true}, {224 + 124, false},
               {224 + 130, false}, {224 + 140, false}, {224 + 200, true}, {448, false},
               {449, false},       {n / 2, false},     {n - 1, false}};
  for (const auto& f : flips) {
    for (uint8_t bit : {uint8_t{0x01}, uint8_t{0x80}}) {
      Bytes b = sealed;
      b[f.at] ^= bit;
      copies.push_back(
          {"byte " + std::to_string(f.at) + " flipped by " + std::to_string(bit), b, f.unread});
    }
  }
  for (std::size_t cut : {std::size_t{1}, std::size_t{4}, std::size_t{100}}) {
    copies.push_back({std::to_string(cut) + " bytes cut off",
                      Bytes(sealed.begin(), sealed.end() - static_cast<std::ptrdiff_t>(cut))});
  }
  for (const char* tail : {"\n", "\r\n", "\r\n\r\n"}) {
    Bytes b = sealed;
    b.insert(b.end(), tail, tail + std::strlen(tail));
    copies.push_back({"line end of " + std::to_string(std::strlen(tail)) + " bytes appended", b});
  }
  return copies;
}

class DamagedCopiesTest : public velm_test::TwoKeysTest {
 protected:
  void SetUp() override {
    MakeKeys(velm_test::PlanOf("Master", 1 << 16, 300, 3),
             velm_test::PlanOf("DUPONT", 1 << 16, 900, 5));
  }
};

TEST_F(DamagedCopiesTest, TextMessagesDecryptWholeOrNotAtAll) {
  std::string text;
  for (int i = 0; i < 12; ++i)
    text += "Ligne " + std::to_string(i) + " de la lettre, avec des chiffres " +
            std::to_string(i * 7919) + ".\r\n";
  char* sealed = nullptr;
  ASSERT_EQ(crypterMem2(text.c_str(), &sealed, "DUPONT", Folder().c_str(), "martin", "", ""),
            VELM_OK);
  const std::string message = sealed;
  VelmDisposePtr(sealed);
  const std::string file = Path("m.vel"), target = Path("m.txt");

  const std::vector<Copy> copies = TextCopies(message);
  ASSERT_GT(copies.size(), 100u);
  int refused = 0;
  for (const Copy& c : copies) {
    SCOPED_TRACE(c.what);
    char* plain = nullptr;
    const std::string damaged = Text(c.bytes);
    const int32_t mem = decrypterMem2(damaged.c_str(), &plain, Folder().c_str());
    if (mem == VELM_OK) {
      EXPECT_EQ(std::string(plain), text) << "memory: status 0 with other text";
    } else {
      EXPECT_EQ(plain, nullptr);
      ++refused;
    }
    VelmDisposePtr(plain);

    fs::remove(target);
    velm_test::WriteFile(file, c.bytes);
    const int32_t streamed = decrypter3(file.c_str(), target.c_str(), Folder().c_str(), 0);
    if (streamed == VELM_OK)
      EXPECT_EQ(Text(velm_test::ReadFile(target)), text) << "file: status 0 with other text";
    else
      EXPECT_FALSE(velm_test::FileExists(target)) << "file: a target beside a failure";
    EXPECT_EQ(mem == VELM_OK, streamed == VELM_OK) << mem << " " << streamed;
  }
  // Harmless: the line ends after the armour and their form, and the swap of
  // the two lines that hold only the user header's unread bytes (carried in
  // the clear, read by nobody; the armour's check value does not see order).
  EXPECT_EQ(refused, static_cast<int>(copies.size()) - 4);
}

TEST_F(DamagedCopiesTest, FilesDecryptWholeOrNotAtAll) {
  const Bytes data = Noise(3000, 5);
  const Bytes sealed = SealedBlock(data);
  ASSERT_FALSE(sealed.empty());
  const std::string file = Path("d.veb"), target = Path("d");

  for (const Copy& c : BinaryCopies(sealed)) {
    SCOPED_TRACE(c.what);
    Bytes input = c.bytes;
    void* plain = nullptr;
    int32_t plainLength = -1;
    const int32_t mem = decrypterbinaireMem2(input.data(), static_cast<int32_t>(input.size()),
                                             &plain, &plainLength, Folder().c_str(), 0);
    if (mem == VELM_OK) {
      EXPECT_TRUE(c.unread) << "status 0 for damaged data";
      EXPECT_EQ(Bytes(static_cast<uint8_t*>(plain), static_cast<uint8_t*>(plain) + plainLength),
                data);
    } else if (mem == VELM_ERR_CHECK) {
      EXPECT_EQ(plain, nullptr) << "damaged data handed out";
    }
    VelmDisposePtr(plain);

    fs::remove(target);
    velm_test::WriteFile(file, c.bytes);
    const int32_t streamed = decrypterbinaire(file.c_str(), Folder().c_str(), 0);
    EXPECT_EQ(streamed == VELM_OK, mem == VELM_OK) << streamed << " " << mem;
    if (streamed == VELM_OK)
      EXPECT_EQ(velm_test::ReadFile(target), data);
    else
      EXPECT_FALSE(velm_test::FileExists(target)) << "a target beside a failure";
  }
}

TEST_F(DamagedCopiesTest, BundlesExtractWholeOrNotAtAll) {
  const std::string a = Path("a.txt"), b = Path("b.bin");
  velm_test::WriteFile(a, velm_test::ToBytes("le plan\r\n"));
  velm_test::WriteFile(b, Noise(700, 9));
  std::string list = a + "|" + b;
  for (char& ch : list)
    if (ch == '/') ch = '\\';
  const std::string bundle = Path("p.vez");
  ASSERT_EQ(
      VELCrypterPieceJointe2(list.c_str(), bundle.c_str(), "DUPONT", Folder().c_str(), "", 0, 0),
      VELM_OK);
  const Bytes sealed = velm_test::ReadFile(bundle);
  const std::string damaged = Path("damaged.vez");

  int n = 0;
  for (const Copy& c : BinaryCopies(sealed)) {
    SCOPED_TRACE(c.what);
    velm_test::WriteFile(damaged, c.bytes);
    const std::string dest = Path("out" + std::to_string(n++));
    fs::create_directories(dest);
    const std::string destFolder = dest + std::string(1, Folder().back());
    if (VELDecrypterPJ(damaged.c_str(), destFolder.c_str(), Folder().c_str(), 0) == VELM_OK) {
      EXPECT_TRUE(c.unread) << "status 0 for a damaged bundle";
      EXPECT_EQ(velm_test::ReadFile(dest + "/a.txt"), velm_test::ReadFile(a));
      EXPECT_EQ(velm_test::ReadFile(dest + "/b.bin"), velm_test::ReadFile(b));
    } else {
      EXPECT_TRUE(fs::is_empty(dest)) << "files extracted from a damaged bundle";
    }
  }
}

// Made before tags, by the shell of the version before them, with these
// keys: a text message, a file and a bundle.
class UntaggedFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path from = VELM_UNTAGGED_FIXTURES;
    for (const auto& e : fs::directory_iterator(from)) {
      if (e.is_regular_file()) fs::copy_file(e.path(), dir_.Root() / e.path().filename());
    }
    velm_test::CopyKeyFolder(from.string(), dir_.Folder());
  }
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  std::string Folder() const { return dir_.Folder(); }

  static std::string Printed(const std::function<void()>& call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
  }

  velm_test::TempDir dir_;
};

constexpr char kUnverifiedLine[] = "Integrity: unverified (made before integrity tags)";

TEST_F(UntaggedFixtureTest, DecryptUnverifiedAsBefore) {
  const Bytes message = velm_test::ReadFile(Path("lettre.vel"));
  ASSERT_FALSE(message.empty()) << "fixture missing";
  // The shell gave the library the letter in Windows-1252 with CR LF.
  const std::string letter = "Ch\xE8re Madame,\r\nla lettre suit.\r\n";
  char* plain = nullptr;
  ASSERT_EQ(decrypterMem2(Text(message).c_str(), &plain, Folder().c_str()), VELM_OK);
  EXPECT_EQ(std::string(plain), letter);
  VelmDisposePtr(plain);
  std::string printed = Printed([&] {
    EXPECT_EQ(
        decrypter3(Path("lettre.vel").c_str(), Path("lettre.out").c_str(), Folder().c_str(), 1),
        VELM_OK);
  });
  EXPECT_NE(printed.find(kUnverifiedLine), std::string::npos) << printed;
  EXPECT_EQ(Text(velm_test::ReadFile(Path("lettre.out"))), letter);

  // The library names its target after the source, less its extension.
  const Bytes data = velm_test::ReadFile(Path("rapport.bin"));
  printed = Printed([&] {
    EXPECT_EQ(decrypterbinaire(Path("rapport.veb").c_str(), Folder().c_str(), 1), VELM_OK);
  });
  EXPECT_NE(printed.find(kUnverifiedLine), std::string::npos) << printed;
  EXPECT_EQ(velm_test::ReadFile(Path("rapport")), data);

  const Bytes plan = velm_test::ReadFile(Path("plan.txt")),
              photo = velm_test::ReadFile(Path("photo.jpg"));
  fs::create_directories(dir_.Root() / "recu");
  const std::string dest = Path("recu") + std::string(1, Folder().back());
  ASSERT_EQ(VELDecrypterPJ(Path("pieces.vez").c_str(), dest.c_str(), Folder().c_str(), 0), VELM_OK);
  EXPECT_EQ(velm_test::ReadFile(Path("recu/plan.txt")), plan);
  EXPECT_EQ(velm_test::ReadFile(Path("recu/photo.jpg")), photo);
}

// Without a tag, the master header must be the one its key file makes: a
// changed byte in its unread part is damage, not an older block.
TEST_F(UntaggedFixtureTest, AnUntaggedMasterHeaderUnlikeItsKeyFileIsRefused) {
  Bytes file = velm_test::ReadFile(Path("rapport.veb"));
  ASSERT_EQ(file.size(), 465u) << "fixture missing";
  for (std::size_t at : {std::size_t{224 + 12}, std::size_t{224 + 150}, std::size_t{224 + 223}}) {
    SCOPED_TRACE(at);
    Bytes b = file;
    b[at] ^= 0x10;
    void* plain = nullptr;
    int32_t n = 0;
    EXPECT_EQ(decrypterbinaireMem2(b.data(), static_cast<int32_t>(b.size()), &plain, &n,
                                   Folder().c_str(), 0),
              VELM_ERR_CHECK);
    EXPECT_EQ(plain, nullptr);
    VelmDisposePtr(plain);
  }
}

// A key issued with an identity marks every block it makes: a key file of
// the same name with another identity, or none, did not make the block.
TEST_F(DamagedCopiesTest, AKeyOfAnotherIdentityIsNotTheBlocksKey) {
  const uint8_t ids[2][velm::kKeyIdSize] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                                            {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}};
  auto giveIdentity = [](const std::string& path, const uint8_t* id) {
    Bytes file = velm_test::ReadFile(path);
    velm::KeyHeader h = velm_test::ReadKeyHeader(path);
    if (id != nullptr) {
      velm::WriteKeyIdentity(&h, id);
    } else {
      std::memset(h.reserved, 0, sizeof h.reserved);
    }
    const Bytes header = velm_test::HeaderBytes(h);
    std::copy(header.begin(), header.end(), file.begin());
    velm_test::WriteFile(path, file);
  };
  giveIdentity(masterPath, ids[0]);
  giveIdentity(userPath, ids[0]);
  const Bytes data = Noise(500, 3);
  const Bytes sealed = SealedBlock(data);
  ASSERT_FALSE(sealed.empty());
  const std::string file = Path("x.veb");
  velm_test::WriteFile(file, sealed);
  const Bytes masterKey = velm_test::ReadFile(masterPath), userKey = velm_test::ReadFile(userPath);

  const struct {
    const char* what;
    const std::string* path;
    const uint8_t* id;
  } cases[] = {{"master of another identity", &masterPath, ids[1]},
               {"master without identity", &masterPath, nullptr},
               {"user key of another identity", &userPath, ids[1]}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    velm_test::WriteFile(masterPath, masterKey);
    velm_test::WriteFile(userPath, userKey);
    giveIdentity(*c.path, c.id);
    Bytes input = sealed;
    void* plain = nullptr;
    int32_t n = 0;
    EXPECT_EQ(decrypterbinaireMem2(input.data(), static_cast<int32_t>(input.size()), &plain, &n,
                                   Folder().c_str(), 0),
              VELM_ERR_NO_KEY_FOR_BLOCK);
    VelmDisposePtr(plain);
    EXPECT_EQ(decrypterbinaire(file.c_str(), Folder().c_str(), 0), VELM_ERR_NO_KEY_FOR_BLOCK);
    EXPECT_FALSE(velm_test::FileExists(Path("x")));
  }
  velm_test::WriteFile(masterPath, masterKey);
  velm_test::WriteFile(userPath, userKey);
  EXPECT_EQ(decrypterbinaire(file.c_str(), Folder().c_str(), 0), VELM_OK);
  EXPECT_EQ(velm_test::ReadFile(Path("x")), data);
}

}  // namespace
