// Key names that a received message carries: a name padded with NULs finds
// its key, a name that leaves the key folder's "Clefs" or a key file that is
// no regular file is refused at once, and nothing outside is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/key_folder.h"
#include "velmorix.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using velm_test::Bytes;
using velm_test::KeyFolder;
using velm_test::KeyPlan;

constexpr char kUser[] = "DUPONT";

// The encryption of `plain` with a master key file whose header carries
// `headerName` (bytes of the 40-byte field, keyNameLength `length`): the
// inner layer of the block names that key.
Bytes Encrypted(KeyFolder& keys, const std::string& headerName, int32_t length,
                const Bytes& plain) {
  KeyPlan master;
  master.name = headerName;
  master.keyNameLength = length;
  master.fileName = "Master." + KeyFolder::CurrentTag();
  keys.MakeKey(master);
  void* out = nullptr;
  int32_t outLength = 0;
  EXPECT_EQ(crypterbinaireMem2(plain.data(), static_cast<int32_t>(plain.size()), &out, &outLength,
                               kUser, keys.Folder().c_str(), 0),
            VELM_OK);
  Bytes block(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + outLength);
  VelmDisposePtr(out);
  return block;
}

int32_t Decrypt(KeyFolder& keys, Bytes block, Bytes* plain) {
  void* out = nullptr;
  int32_t outLength = 0;
  int32_t s = decrypterbinaireMem2(block.data(), static_cast<int32_t>(block.size()), &out,
                                   &outLength, keys.Folder().c_str(), 0);
  plain->clear();
  if (out != nullptr)
    plain->assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + outLength);
  VelmDisposePtr(out);
  return s;
}

TEST(ReceivedKeyName, ANamePaddedWithNulsFindsItsKey) {
  KeyFolder keys;
  keys.MakeUser(kUser);
  const Bytes plain = velm_test::ToBytes("the letter");
  for (int32_t length : {6, 7, 40}) {
    SCOPED_TRACE(length);
    Bytes block = Encrypted(keys, std::string("Master") + std::string(34, '\0'), length, plain);
    Bytes back;
    EXPECT_EQ(Decrypt(keys, block, &back), VELM_OK);
    EXPECT_EQ(back, plain);
  }
}

// What the inner layer names, and what stands in the key folder: never a
// file read outside "Clefs", never a wait on something that is no file.
TEST(ReceivedKeyName, NamesOutsideTheKeysAndKeysThatAreNoFilesGive5) {
  const struct {
    const char* what;
    std::string name;
    std::function<void(KeyFolder&)> plant;
  } cases[] = {
      {"parent folder, ended at a NUL", std::string("../secret\0", 10), nullptr},
      {"parent folder, backslashes", std::string("..\\secret\0", 10), nullptr},
      {"parent folder with the year", "../secret", nullptr},
      {"drive colon", "c:secret", nullptr},
      {"control byte", "Mas\ter", nullptr},
      {"dot dot", "..", nullptr},
      {"empty after the NUL", std::string("\0secret", 7), nullptr},
      {"a folder as the key file", "Folder",
       [](KeyFolder& k) { fs::create_directory(k.KeyPath("Folder")); }},
#ifndef _WIN32
      {"a FIFO as the key file", "Fifo",
       [](KeyFolder& k) { ASSERT_EQ(mkfifo(k.KeyPath("Fifo").c_str(), 0600), 0); }},
      {"a terminal device through a link", "Tty",
       [](KeyFolder& k) { fs::create_symlink("/dev/tty", k.KeyPath("Tty")); }},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KeyFolder keys;
    keys.MakeUser(kUser);
    // A file outside the keys that a name could reach, with a pad-like body.
    const std::string secret = std::string(224, 'h') + "the contents of a private file";
    velm_test::WriteFile(keys.Path("secret"), secret);
    velm_test::WriteFile(keys.Path("secret." + KeyFolder::CurrentTag()), secret);
    if (c.plant) c.plant(keys);
    Bytes block = Encrypted(keys, c.name, static_cast<int32_t>(c.name.size()), Bytes(16, 0));
    Bytes back;
    EXPECT_EQ(Decrypt(keys, block, &back), VELM_ERR_NO_KEY_FOR_BLOCK);
    // A failed inner layer is handed out as spaces: nothing of any file.
    EXPECT_EQ(back, Bytes(back.size(), ' '));
  }
}

}  // namespace
