// The rules that keep a pad byte single-use, through every encrypting export:
// a refused key, user name or wrapping pad advances neither key and writes
// nothing, and the opt-in to pad reuse gives the cyclic pad back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/key_folder.h"
#include "support/process.h"
#include "velmorix.h"

namespace {

namespace fs = std::filesystem;
using velm_test::Bytes;
using velm_test::KeyFolder;
using velm_test::KeyPlan;

constexpr int32_t kPad = 8192;
constexpr int32_t kData = 100;

// One encrypting export, as a mail program calls it, with its data in the
// folder: the status, and whether it left an output (a file or a block).
struct Encryption {
  const char* name;
  std::function<int32_t(KeyFolder&, const char* user, bool* output)> call;
};

int32_t FileCall(KeyFolder& keys, bool* output, const std::function<int32_t(const char*)>& call) {
  const std::string target = keys.Path("target");
  const int32_t s = call(target.c_str());
  *output = velm_test::FileExists(target);
  std::error_code ec;
  fs::remove(target, ec);
  return s;
}

const Encryption kEncryptions[] = {
    {"crypterbinaire2",
     [](KeyFolder& keys, const char* user, bool* output) {
       const std::string source = keys.Path("data.bin");
       return FileCall(keys, output, [&](const char* target) {
         return crypterbinaire2(source.c_str(), target, user, keys.Folder().c_str(), 0);
       });
     }},
    {"crypter3",
     [](KeyFolder& keys, const char* user, bool* output) {
       const std::string source = keys.Path("letter.txt");
       return FileCall(keys, output, [&](const char* target) {
         return crypter3(source.c_str(), target, user, keys.Folder().c_str(), "to", "", "", 0);
       });
     }},
    {"VELCrypterPieceJointe2",
     [](KeyFolder& keys, const char* user, bool* output) {
       const std::string list = keys.Path("data.bin");
       return FileCall(keys, output, [&](const char* target) {
         return VELCrypterPieceJointe2(list.c_str(), target, user, keys.Folder().c_str(), "", 0, 0);
       });
     }},
    {"crypterbinaireMem2",
     [](KeyFolder& keys, const char* user, bool* output) {
       const Bytes data(kData, 0x42);
       void* out = nullptr;
       int32_t n = 0;
       const int32_t s =
           crypterbinaireMem2(data.data(), kData, &out, &n, user, keys.Folder().c_str(), 0);
       *output = out != nullptr;
       VelmDisposePtr(out);
       return s;
     }},
    {"crypterMem2",
     [](KeyFolder& keys, const char* user, bool* output) {
       char* out = nullptr;
       const int32_t s = crypterMem2("Hello", &out, user, keys.Folder().c_str(), "to", "", "");
       *output = out != nullptr;
       VelmDisposePtr(out);
       return s;
     }},
};

struct Refusal {
  const char* what;
  const char* user;
  int32_t masterPosition, userPosition;
  bool masterReadOnly, userReadOnly, userMissing;
  int32_t status;
  bool wraps;  // goes through once pad reuse is allowed
};

// The user key sits where any layer of it would wrap; the master key where
// even a short message passes its end.
const Refusal kRefusals[] = {
    {"user pad would wrap", "DUPONT", 0, kPad - 10, false, false, false, VELM_ERR_PAD_RANGE, true},
    {"master pad would wrap", "DUPONT", kPad - 5, 0, false, false, false, VELM_ERR_PAD_RANGE, true},
    {"user pad used up", "DUPONT", 0, kPad, false, false, false, VELM_ERR_PAD_RANGE, true},
    {"read-only user key", "DUPONT", 0, 0, false, true, false, VELM_ERR_DECRYPT_ONLY, false},
    {"read-only master key", "DUPONT", 0, 0, true, false, false, VELM_ERR_DECRYPT_ONLY, false},
    {"user key missing", "DUPONT", 0, 0, false, false, true, VELM_ERR_NOT_FOUND, false},
    {"a path as user name", "../other/Clefs/DUPONT", 0, 0, false, false, false, VELM_ERR_USER_NAME,
     false},
    {"a drive as user name", "c:DUPONT", 0, 0, false, false, false, VELM_ERR_USER_NAME, false},
    {"the master as user", "mAsTeR", 0, 0, false, false, false, VELM_ERR_USER_NAME, false},
    {"an empty user name", "", 0, 0, false, false, false, VELM_ERR_USER_NAME, false},
};

void Prepare(KeyFolder& keys, const Refusal& r, std::string* master, std::string* user) {
  KeyPlan m, u;
  m.padLength = u.padLength = kPad;
  m.padPosition = r.masterPosition;
  u.name = "DUPONT";
  u.padPosition = r.userPosition;
  *master = keys.MakeKey(m);
  *user = keys.MakeKey(u);
  const auto readOnly = [](const std::string& path) {
    fs::permissions(path, fs::perms::owner_read, fs::perm_options::replace);
  };
  if (r.masterReadOnly) readOnly(*master);
  if (r.userReadOnly) readOnly(*user);
  if (r.userMissing) fs::remove(*user);
  velm_test::WriteFile(keys.Path("data.bin"), Bytes(kData, 0x42));
  velm_test::WriteFile(keys.Path("letter.txt"), std::string("Hello\r\n"));
}

TEST(PadRulesTest, EveryEncryptionRefusesBeforeEitherKeyAdvances) {
  velm_test::ScopedEnvironment noReuse(VELM_ENV_ALLOW_PAD_REUSE, nullptr);
  for (const Encryption& e : kEncryptions) {
    for (const Refusal& r : kRefusals) {
      SCOPED_TRACE(std::string(e.name) + ": " + r.what);
      KeyFolder keys;
      std::string master, user;
      Prepare(keys, r, &master, &user);
      const Bytes masterBefore = velm_test::ReadFile(master),
                  userBefore = velm_test::ReadFile(user);
      bool output = true;
      EXPECT_EQ(e.call(keys, r.user, &output), r.status);
      EXPECT_FALSE(output) << "a refused encryption handed something out";
      EXPECT_EQ(velm_test::ReadFile(master), masterBefore) << "the master key advanced";
      EXPECT_EQ(velm_test::ReadFile(user), userBefore) << "the user key advanced";
    }
  }
}

TEST(PadRulesTest, AllowingPadReuseReadsThePadRoundAgain) {
  velm_test::AllowPadReuse reuse;
  for (const Encryption& e : kEncryptions) {
    for (const Refusal& r : kRefusals) {
      if (!r.wraps) continue;
      SCOPED_TRACE(std::string(e.name) + ": " + r.what);
      KeyFolder keys;
      std::string master, user;
      Prepare(keys, r, &master, &user);
      bool output = false;
      EXPECT_EQ(e.call(keys, r.user, &output), VELM_OK);
      EXPECT_TRUE(output);
      EXPECT_EQ(velm_test::ReadKeyHeader(master).useCount, 1);
      EXPECT_EQ(velm_test::ReadKeyHeader(user).useCount, 1);
    }
  }
}

// A user key file whose header names another key: a byte copy of the master
// key under a user's name would make both layers of one message from one
// pad, and a colleague's key under one's own name would encrypt as them.
TEST(PadRulesTest, AUserKeyMustNameItselfInItsHeader) {
  for (const Encryption& e : kEncryptions) {
    for (const char* header : {"Master", "MARTIN"}) {
      SCOPED_TRACE(std::string(e.name) + ": a header naming " + header);
      KeyFolder keys;
      std::string master, user;
      const Refusal sound = {"", "DUPONT", 0, 0, false, false, false, VELM_OK, false};
      Prepare(keys, sound, &master, &user);
      KeyPlan other;  // written over DUPONT's key file
      other.name = header;
      other.fileName = "DUPONT." + KeyFolder::CurrentTag();
      other.padLength = kPad;
      keys.MakeKey(other);
      const Bytes masterBefore = velm_test::ReadFile(master),
                  userBefore = velm_test::ReadFile(user);
      bool output = true;
      EXPECT_EQ(e.call(keys, "DUPONT", &output), VELM_ERR_USER_NAME);
      EXPECT_FALSE(output);
      EXPECT_EQ(velm_test::ReadFile(master), masterBefore);
      EXPECT_EQ(velm_test::ReadFile(user), userBefore);
    }
  }
}

// A layer may take the pad up to its last byte but one: reaching the end
// would bring the position back to 0, where a used pad looks fresh.
TEST(PadRulesTest, ALayerStopsOneBytePastThePadsEnd) {
  velm_test::ScopedEnvironment noReuse(VELM_ENV_ALLOW_PAD_REUSE, nullptr);
  for (const int32_t left : {kData + 1, kData}) {
    SCOPED_TRACE(left);
    KeyFolder keys;
    KeyPlan m, u;
    m.padLength = u.padLength = kPad;
    m.padPosition = kPad - left;
    u.name = "DUPONT";
    keys.MakeKey(m);
    keys.MakeKey(u);
    const Bytes data(kData, 1);
    void* out = nullptr;
    int32_t n = 0;
    EXPECT_EQ(crypterbinaireMem2(data.data(), kData, &out, &n, "DUPONT", keys.Folder().c_str(), 0),
              left > kData ? VELM_OK : VELM_ERR_PAD_RANGE);
    VelmDisposePtr(out);
  }
}

// With verbose on, the refusal says which key, and the pad bytes left and
// needed; the keys are named in their order, and no layer's lines follow.
TEST(PadRulesTest, TheRefusalLineNamesTheKeyAndItsBytes) {
  velm_test::ScopedEnvironment noReuse(VELM_ENV_ALLOW_PAD_REUSE, nullptr);
  KeyFolder keys;
  std::string master, user;
  Prepare(keys, kRefusals[0], &master, &user);
  const Bytes data(kData, 1);
  void* out = nullptr;
  int32_t n = 0;
  testing::internal::CaptureStdout();
  const int32_t s =
      crypterbinaireMem2(data.data(), kData, &out, &n, "DUPONT", keys.Folder().c_str(), 1);
  const std::string printed = testing::internal::GetCapturedStdout();
  VelmDisposePtr(out);
  EXPECT_EQ(s, VELM_ERR_PAD_RANGE);
  EXPECT_NE(printed.find("Master Key: "), std::string::npos) << printed;
  EXPECT_NE(printed.find("User Key: "), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Crypt datalen"), std::string::npos) << printed;
  EXPECT_NE(printed.find("DUPONT." + KeyFolder::CurrentTag() +
                         " has 10 pad bytes left before its pad wraps, 356 needed: nothing "
                         "encrypted, no key advanced\n"),
            std::string::npos)
      << printed;
}

}  // namespace
