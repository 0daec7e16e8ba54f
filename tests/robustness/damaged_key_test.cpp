// Key files damaged in one way each, met by an encryption and by the
// decryption of a block made before the damage: the status each gives, a key
// file left as it was when its layer fails, and the right bytes when it works.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/key_folder.h"
#include "support/two_keys.h"
#include "velmorix.h"

namespace {

using velm_test::Bytes;
using velm_test::KeyFolder;
using velm_test::KeyPlan;

constexpr int32_t kData = 100;

struct DamageCase {
  const char* what;
  bool userKey;  // the user's key is damaged, otherwise the master key
  // The damaged key file: its header fields, pad bytes on disk, file length.
  int32_t padLength = 4096;
  int32_t padPosition = 0;
  int32_t padBytesOnDisk = -1;
  int32_t keyNameLength = KeyPlan::kLengthOfName;
  int32_t keyType = 1;
  long fileBytes = -1;  // cut the file to this many bytes
  // Statuses: encrypting kData bytes with it, and decrypting a block made
  // with the sound key from pad position 100 (master) / 300 (user).
  int32_t encrypt;
  int32_t decrypt;
  // Decrypting the block that a successful encryption with it made.
  int32_t reread = VELM_OK;
};

DamageCase Case(const char* what, bool user, int32_t encrypt, int32_t decrypt) {
  DamageCase c;
  c.what = what;
  c.userKey = user;
  c.encrypt = encrypt;
  c.decrypt = decrypt;
  return c;
}

std::vector<DamageCase> Cases() {
  std::vector<DamageCase> cases;
  auto add = [&](DamageCase c) { cases.push_back(c); };
  DamageCase c;

  // A short header: what was read stands, the rest of the block's spaces
  // fill the fields; a position read as spaces is out of range.
  c = Case("empty file", false, VELM_ERR_GENERAL, VELM_ERR_GENERAL);
  c.fileBytes = 0;
  add(c);
  c = Case("cut inside the use count", false, VELM_ERR_GENERAL, VELM_ERR_GENERAL);
  c.fileBytes = 98;
  add(c);
  c = Case("cut inside padLength", false, VELM_ERR_PAD_RANGE, VELM_ERR_GENERAL);
  c.fileBytes = 90;
  add(c);
  c = Case("cut inside the key name", true, VELM_ERR_GENERAL, VELM_ERR_GENERAL);
  c.fileBytes = 60;
  add(c);
  c = Case("header only", false, VELM_ERR_GENERAL, VELM_ERR_GENERAL);
  c.padBytesOnDisk = 0;
  add(c);
  c = Case("pad shorter than padLength, used part present", false, VELM_OK, VELM_OK);
  c.padBytesOnDisk = 1000;
  add(c);
  c = Case("pad shorter than padLength, used part missing", true, VELM_ERR_GENERAL,
           VELM_ERR_GENERAL);
  c.padPosition = 200;
  c.padBytesOnDisk = 350;
  add(c);
  c = Case("negative padLength", false, VELM_ERR_PAD_RANGE, VELM_ERR_PAD_RANGE);
  c.padLength = -1;
  add(c);
  c = Case("padLength of the smallest integer", true, VELM_ERR_PAD_RANGE, VELM_ERR_PAD_RANGE);
  c.padLength = INT32_MIN;
  add(c);
  c = Case("padLength 0", false, VELM_ERR_PAD_RANGE, VELM_ERR_PAD_RANGE);
  c.padLength = 0;
  add(c);
  c = Case("huge padLength, used part present", true, VELM_OK, VELM_OK);
  c.padLength = INT32_MAX;
  c.padBytesOnDisk = 4096;
  add(c);
  c = Case("huge padLength and position past the file range", false, VELM_ERR_GENERAL, VELM_OK);
  c.padLength = INT32_MAX;
  c.padPosition = INT32_MAX - 10;
  c.padBytesOnDisk = 4096;
  add(c);
  // Its end is pad byte 0, not a byte past the file range; the pad is used
  // up, so an encryption is refused rather than take byte 0 again.
  c = Case("huge padLength and position at its end", false, VELM_ERR_PAD_RANGE, VELM_OK);
  c.padLength = INT32_MAX;
  c.padPosition = INT32_MAX;
  c.padBytesOnDisk = 4096;
  add(c);
  // The data is longer than the pad: encrypting would wrap it.
  c = Case("padLength below the block's position", false, VELM_ERR_PAD_RANGE, VELM_ERR_PAD_RANGE);
  c.padLength = 50;
  c.padBytesOnDisk = 50;
  add(c);
  c = Case("negative padPosition", false, VELM_ERR_PAD_RANGE, VELM_OK);
  c.padPosition = -5;
  add(c);
  c = Case("padPosition of the smallest integer", true, VELM_ERR_PAD_RANGE, VELM_OK);
  c.padPosition = INT32_MIN;
  add(c);
  c = Case("padPosition past padLength", true, VELM_ERR_PAD_RANGE, VELM_OK);
  c.padPosition = 4097;
  add(c);
  c = Case("huge padPosition", false, VELM_ERR_PAD_RANGE, VELM_OK);
  c.padPosition = INT32_MAX;
  add(c);
  c = Case("padPosition equal to padLength", false, VELM_ERR_PAD_RANGE, VELM_OK);
  c.padPosition = 4096;
  add(c);
  // The pad reading does not look at the name, but the header travels in
  // the block: a name without length names no key file any more, while a
  // length past the name still finds it, the name ending at its NUL.
  c = Case("name length 99", true, VELM_OK, VELM_OK);
  c.keyNameLength = 99;
  add(c);
  c = Case("negative name length", false, VELM_OK, VELM_OK);
  c.keyNameLength = -3;
  c.reread = VELM_ERR_NO_KEY_FOR_BLOCK;
  add(c);
  // A user key whose header names no key is no key of its file's name.
  c = Case("name length 0", true, VELM_ERR_USER_NAME, VELM_OK);
  c.keyNameLength = 0;
  add(c);
  return cases;
}

class DamagedKeyTest : public ::testing::TestWithParam<DamageCase> {
 protected:
  KeyPlan Plan(bool user) const {
    KeyPlan s;
    s.name = user ? "DUPONT" : "Master";
    s.padPosition = user ? 300 : 100;
    return s;
  }
  // The key file as the case damages it.
  std::string MakeDamaged(KeyFolder& keys, const DamageCase& c) {
    KeyPlan s = Plan(c.userKey);
    s.padLength = c.padLength;
    s.padPosition = c.padPosition;
    s.padBytesOnDisk = c.padBytesOnDisk;
    s.keyNameLength = c.keyNameLength;
    s.keyType = c.keyType;
    // The pad is the sound key's: the same bytes, only fewer of them.
    s.seed = velm_test::SeedFor(Plan(c.userKey));
    if (s.padLength > 1 << 20) {
      // A pad that large is not written: only the bytes on disk are made.
      KeyPlan small = s;
      small.padLength = c.padBytesOnDisk;
      small.padBytesOnDisk = -1;
      std::string path = keys.MakeKey(small);
      Bytes file = velm_test::ReadFile(path);
      velm::KeyHeader h = velm_test::HeaderFor(s);
      Bytes header = velm_test::HeaderBytes(h);
      std::copy(header.begin(), header.end(), file.begin());
      velm_test::WriteFile(path, file);
      return path;
    }
    std::string path = keys.MakeKey(s);
    if (c.fileBytes >= 0)
      std::filesystem::resize_file(path, static_cast<std::uintmax_t>(c.fileBytes));
    return path;
  }
};

Bytes Data() {
  Bytes d(kData);
  for (int32_t i = 0; i < kData; ++i)
    d[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
  return d;
}

TEST_P(DamagedKeyTest, EncryptingGivesItsStatusAndLeavesAFailedKeyAlone) {
  const DamageCase& c = GetParam();
  KeyFolder keys;
  std::string master = keys.MakeKey(Plan(false));
  std::string user = keys.MakeKey(Plan(true));
  std::string damaged = MakeDamaged(keys, c);
  const Bytes masterBefore = velm_test::ReadFile(master), userBefore = velm_test::ReadFile(user);
  const Bytes damagedBefore = velm_test::ReadFile(damaged);

  const Bytes data = Data();
  void* out = nullptr;
  int32_t n = 0;
  int32_t s = crypterbinaireMem2(data.data(), kData, &out, &n, "DUPONT", keys.Folder().c_str(), 0);
  EXPECT_EQ(s, c.encrypt);
  if (s == VELM_OK) {
    // The damaged key gave its pad bytes and advanced: the block decrypts.
    void* plain = nullptr;
    int32_t m = 0;
    EXPECT_EQ(decrypterbinaireMem2(out, n, &plain, &m, keys.Folder().c_str(), 0), c.reread);
    if (c.reread == VELM_OK) {
      EXPECT_EQ(Bytes(static_cast<uint8_t*>(plain), static_cast<uint8_t*>(plain) + m), data);
    }
    VelmDisposePtr(plain);
    velm::KeyHeader h = velm_test::ReadKeyHeader(damaged);
    const int32_t used = c.userKey ? static_cast<int32_t>(velm_test::UserPadTaken(kData)) : kData;
    const int64_t from = c.padPosition == c.padLength ? 0 : c.padPosition;
    EXPECT_EQ(h.padPosition, static_cast<int32_t>((from + used) % c.padLength));
    EXPECT_EQ(h.useCount, 1);
  } else {
    EXPECT_EQ(velm_test::ReadFile(damaged), damagedBefore);
    // Both keys are checked before either advances.
    EXPECT_EQ(velm_test::ReadFile(user), userBefore);
    EXPECT_EQ(velm_test::ReadFile(master), masterBefore);
  }
  VelmDisposePtr(out);
}

TEST_P(DamagedKeyTest, DecryptingGivesItsStatusAndChangesNoKey) {
  const DamageCase& c = GetParam();
  KeyFolder keys;
  keys.MakeKey(Plan(false));
  keys.MakeKey(Plan(true));
  const Bytes data = Data();
  void* sealed = nullptr;
  int32_t n = 0;
  ASSERT_EQ(crypterbinaireMem2(data.data(), kData, &sealed, &n, "DUPONT", keys.Folder().c_str(), 0),
            VELM_OK);
  Bytes block(static_cast<uint8_t*>(sealed), static_cast<uint8_t*>(sealed) + n);
  VelmDisposePtr(sealed);

  std::string damaged = MakeDamaged(keys, c);
  const Bytes damagedBefore = velm_test::ReadFile(damaged);
  void* plain = nullptr;
  int32_t m = -1;
  int32_t s = decrypterbinaireMem2(block.data(), n, &plain, &m, keys.Folder().c_str(), 0);
  EXPECT_EQ(s, c.decrypt);
  if (s == VELM_OK) {
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(plain), static_cast<uint8_t*>(plain) + m), data);
  }
  EXPECT_EQ(velm_test::ReadFile(damaged), damagedBefore);
  VelmDisposePtr(plain);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedKeyTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name + (info.param.userKey ? "_user" : "_master");
                         });

// The key comment lines of a text message come from the key files' headers:
// a name length out of range gives the name cut to 40 bytes, or the error
// line. The header travels with the layer: a length past the name still
// names the key file (the name ends at its NUL), one of 0 or less none.
TEST(DamagedKeyComment, NameLengthOutOfRangeGivesACutNameOrTheErrorLine) {
  struct Row {
    int32_t nameLength;
    const char* line;
  };
  const Row rows[] = {{99, "$VELMORIX initial, clef v1 Master."},
                      {41, "$VELMORIX initial, clef v1 Master."},
                      {0, "Erreur Clef\r\n"},
                      {-3, "Erreur Clef\r\n"},
                      {INT32_MIN + 1, "Erreur Clef\r\n"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.nameLength);
    KeyFolder keys;
    KeyPlan master;
    master.keyNameLength = r.nameLength;
    keys.MakeKey(master);
    keys.MakeUser("DUPONT");
    char* out = nullptr;
    ASSERT_EQ(crypterMem2("Hello", &out, "DUPONT", keys.Folder().c_str(), "dupont", "", ""),
              VELM_OK);
    std::string message = out;
    VelmDisposePtr(out);
    EXPECT_EQ(message.compare(0, std::strlen(r.line), r.line), 0) << message.substr(0, 60);
    char* plain = nullptr;
    if (r.nameLength > 0) {
      EXPECT_EQ(decrypterMem2(message.c_str(), &plain, keys.Folder().c_str()), VELM_OK);
      EXPECT_STREQ(plain, "Hello");
      VelmDisposePtr(plain);
    } else {
      EXPECT_EQ(decrypterMem2(message.c_str(), &plain, keys.Folder().c_str()),
                VELM_ERR_NO_KEY_FOR_BLOCK);
      EXPECT_EQ(plain, nullptr);
    }
  }
}

}  // namespace
