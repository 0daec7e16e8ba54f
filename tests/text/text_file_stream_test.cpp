// Text files encrypted and decrypted a slice at a time: the message is byte
// for byte the one the in-memory steps make of the whole file with the keys
// in the same state, and it decrypts to the text the memory call gives, at
// sizes around the slice, where a pad wraps, and large.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "cipher/key_cipher.h"
#include "exports/source_file.h"
#include "formats/bin_ascii_codec.h"
#include "formats/recipient_block.h"
#include "formats/text_message.h"
#include "services/alloc.h"
#include "services/data_file.h"
#include "services/environment.h"
#include "support/key_folder.h"
#include "support/process.h"
#include "velmorix.h"

namespace {

namespace fs = std::filesystem;
using velm_test::Bytes;
using velm_test::KeyFolder;
using velm_test::KeyPlan;

constexpr std::size_t kSlice = velm::kFileSlice;  // the slice the file functions read at a time

// Local text: CR LF lines with converted letters; `lineFeedAt` places an LF
// at that byte (a slice's edge) when not negative. `markerAt` places a
// recipient marker in a text of a single line, where the canonical form
// keeps every byte's place.
std::string Text(std::size_t n, long lineFeedAt = -1, long markerAt = -1) {
  const std::string line = markerAt >= 0
                               ? "Ch\xE8re Lo\xEFse, la f\xEAte \xE0 No\xEBl \x92t\xE9 "
                               : "Ch\xE8re Lo\xEFse, la f\xEAte \xE0 No\xEBl \x92t\xE9\r\n";
  std::string text;
  while (text.size() < n) text += line;
  text.resize(n);
  if (lineFeedAt >= 0 && static_cast<std::size_t>(lineFeedAt) < n) text[lineFeedAt] = '\n';
  if (markerAt >= 0) text.replace(static_cast<std::size_t>(markerAt), 11, "#DESTBEGIN#");
  return text;
}

// The canonical form of a local text.
std::string Canonical(const std::string& text) {
  velm::Environment env;
  env.Init(0);
  uint8_t* block = env.NewPtrUnfilled(static_cast<uint32_t>(text.size()) + 1);
  std::memcpy(block, text.data(), text.size());
  int32_t n = static_cast<int32_t>(text.size());
  EXPECT_EQ(env.TextToCanonical(&block, &n), VELM_OK);
  std::string out(reinterpret_cast<char*>(block), static_cast<std::size_t>(n));
  env.Release(block);
  return out;
}

// The key comment line of a key file as it stands.
std::string CommentLine(velm::Environment* env, const std::string& path) {
  velm::KeyCipher cipher;
  cipher.Init(env);
  velm::DataFile key;
  key.Init(env);
  key.SetPath(path.c_str());
  char line[velm::kKeyCommentCapacity];
  cipher.GetKeyComment(line, &key);
  return line;
}

// The message the in-memory steps make of `text`: canonical form, recipient
// block, both layers over the body, comment lines and armour.
std::string InMemory(const std::string& text, const std::string& folder, const std::string& master,
                     const std::string& user, const char* to, const char* cc, const char* bcc) {
  velm::Environment env;
  env.Init(0);
  const std::string canonical = Canonical(text);
  uint8_t* body = nullptr;
  int32_t bodyLength = 0;
  EXPECT_EQ(velm::AddRecipientBlock(&env, reinterpret_cast<const uint8_t*>(canonical.data()),
                                    static_cast<int32_t>(canonical.size()), &body, &bodyLength, to,
                                    cc, bcc),
            VELM_OK);
  void* layers = nullptr;
  int32_t layersLength = 0;
  EXPECT_EQ(
      crypterbinaireMem2(body, bodyLength, &layers, &layersLength, "DUPONT", folder.c_str(), 0),
      VELM_OK);
  env.Release(body);
  const std::string masterLine = CommentLine(&env, master), userLine = CommentLine(&env, user);
  uint8_t* message = nullptr;
  int32_t messageLength = 0;
  EXPECT_EQ(velm::AssembleTextMessage(&env, static_cast<const uint8_t*>(layers), layersLength,
                                      masterLine.c_str(), userLine.c_str(), false, &message,
                                      &messageLength),
            VELM_OK);
  VelmDisposePtr(layers);
  std::string out(reinterpret_cast<char*>(message), static_cast<std::size_t>(messageLength));
  env.Release(message);
  return out;
}

TEST(TextFileStreamTest, FileMessagesMatchTheInMemoryStepsAtEverySize) {
  velm_test::AllowPadReuse reuse;  // "pads wrapping inside a slice" wraps on purpose
  struct SizeCase {
    const char* what;
    std::size_t size;
    long lineFeedAt, markerAt;
    int32_t padLength, masterPosition, userPosition;
    const char *to, *cc, *bcc;
  };
  const SizeCase cases[] = {
      {"empty", 0, -1, -1, 8192, 100, 7000, "", "", ""},
      {"one byte", 1, -1, -1, 8192, 100, 8191, "dupont@example.org", "", ""},
      {"a slice less one", kSlice - 1, -1, -1, 3 << 20, 5, 9, "a@b", "c@d", "e@f"},
      {"a slice", kSlice, -1, -1, 3 << 20, 5, 9, "a@b", "", ""},
      {"a slice and one", kSlice + 1, -1, -1, 3 << 20, 5, 9, "a@b", "", ""},
      {"LF as a slice's last byte", kSlice + 10, static_cast<long>(kSlice) - 1, -1, 3 << 20, 5, 9,
       "a@b", "", ""},
      {"LF as a slice's first byte", kSlice + 10, static_cast<long>(kSlice), -1, 3 << 20, 5, 9,
       "a@b", "", ""},
      {"pads wrapping inside a slice", 2 * kSlice + 77, -1, -1,
       static_cast<int32_t>(2 * kSlice + 4099), static_cast<int32_t>(kSlice + 3),
       static_cast<int32_t>(2 * kSlice + 4000), "a@b", "", ""},
      {"large", 5 * kSlice + 12345, -1, -1, 6 << 20, 0, 1000, "x@y", "z@w", ""},
      {"marker across slices", 2 * kSlice, -1, static_cast<long>(kSlice) - 4, 3 << 20, 5, 9, "a@b",
       "", ""},
      {"marker at the start", 5000, -1, 0, 8192, 100, 7000, "a@b", "", ""},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    KeyFolder folder;
    KeyPlan m;
    m.name = "Master";
    m.padLength = c.padLength;
    m.padPosition = c.masterPosition;
    m.useCount = 2;
    KeyPlan u = m;
    u.name = "DUPONT";
    u.padPosition = c.userPosition;
    const std::string masterPath = folder.MakeKey(m), userPath = folder.MakeKey(u);
    const Bytes masterBefore = velm_test::ReadFile(masterPath);
    const Bytes userBefore = velm_test::ReadFile(userPath);
    const std::string text = Text(c.size, c.lineFeedAt, c.markerAt);
    const std::string source = folder.Path("letter.txt"), target = folder.Path("letter.vel");
    velm_test::WriteFile(source, text);

    ASSERT_EQ(crypter3(source.c_str(), target.c_str(), "DUPONT", folder.Folder().c_str(), c.to,
                       c.cc, c.bcc, 0),
              VELM_OK);
    const Bytes written = velm_test::ReadFile(target);
    const Bytes masterAfter = velm_test::ReadFile(masterPath);
    const Bytes userAfter = velm_test::ReadFile(userPath);
    velm_test::WriteFile(masterPath, masterBefore);
    velm_test::WriteFile(userPath, userBefore);
    const std::string expected =
        InMemory(text, folder.Folder(), masterPath, userPath, c.to, c.cc, c.bcc);
    EXPECT_TRUE(std::string(written.begin(), written.end()) == expected)
        << "the message differs from the in-memory one (" << written.size() << " and "
        << expected.size() << " bytes)";
    EXPECT_TRUE(velm_test::ReadFile(masterPath) == masterAfter);
    EXPECT_TRUE(velm_test::ReadFile(userPath) == userAfter);

    // The text's canonical form, as the shell hands it over, is taken as it
    // is and makes the same message with the keys in the same state.
    const std::string canonicalSource = folder.Path("letter.canonical");
    velm_test::WriteFile(canonicalSource, Canonical(text));
    velm_test::WriteFile(masterPath, masterBefore);
    velm_test::WriteFile(userPath, userBefore);
    ASSERT_EQ(crypter3(canonicalSource.c_str(), target.c_str(), "DUPONT", folder.Folder().c_str(),
                       c.to, c.cc, c.bcc, 0),
              VELM_OK);
    EXPECT_TRUE(velm_test::ReadFile(target) == written) << "the canonical source's message differs";
    fs::remove(canonicalSource);

    // Decrypted from the file as the memory call decrypts the message.
    char* plain = nullptr;
    const std::string message(written.begin(), written.end());
    ASSERT_EQ(decrypterMem2(message.c_str(), &plain, folder.Folder().c_str()), VELM_OK);
    const std::string fromMemory = plain;
    VelmDisposePtr(plain);
    const std::string back = folder.Path("letter.back");
    ASSERT_EQ(decrypter3(target.c_str(), back.c_str(), folder.Folder().c_str(), 0), VELM_OK);
    const Bytes fromFile = velm_test::ReadFile(back);
    EXPECT_TRUE(std::string(fromFile.begin(), fromFile.end()) == fromMemory)
        << "the decrypted file differs from the memory call's text (" << fromFile.size() << " and "
        << fromMemory.size() << " bytes)";
    if (c.markerAt >= 0) {
      EXPECT_EQ(fromFile.size(), static_cast<std::size_t>(c.markerAt));
    }
    fs::remove(back);

    int files = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(source).parent_path()))
      files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2) << "files other than source and target in the folder";
  }
  EXPECT_EQ(velm::fault::Outstanding(), 0);
}

}  // namespace
