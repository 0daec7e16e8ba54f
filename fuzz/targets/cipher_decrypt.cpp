// One pad-encrypted layer of any bytes decrypted against the fixture keys:
// the status and output the key file named by the layer must give, worked
// out here from the key file's bytes, and key files that stay as they are.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "../fuzz_support.h"
#include "../fuzz_target.h"
#include "cipher/key_cipher.h"

// Helpers live in a namespace of their own: the unit tests build every
// target into one program.
namespace cipher_decrypt_fuzz {

int32_t Big(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 |
                              static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
                              p[3]);
}

// What decrypting `length` bytes from pad position `position` with the key
// file `file` must answer, with the pad bytes used when it succeeds.
velm::Status Expected(const velm_fuzz::Bytes& file, int32_t position, int32_t length,
                      velm_fuzz::Bytes* pad) {
  // A short header leaves the spaces of the fresh block behind what was read.
  velm_fuzz::Bytes header(224, 0x20);
  std::copy_n(file.begin(), std::min<std::size_t>(file.size(), 224), header.begin());
  velm::Status s = file.size() < 224 ? VELM_ERR_GENERAL : VELM_OK;
  const int32_t padLength = Big(&header[88]);
  int32_t pos = position;
  if (padLength < 0 || pos < 0 || pos > padLength || (length > 0 && padLength == 0))
    return VELM_ERR_PAD_RANGE;
  if (s != VELM_OK) return s;
  pad->clear();
  int32_t left = length;
  while (left > 0) {
    int32_t c = std::min(padLength - pos, left);
    std::size_t from = 224 + static_cast<std::size_t>(pos);
    // A position equal to padLength reads nothing there and goes on from 0.
    if (c > 0 && from + static_cast<std::size_t>(c) > file.size()) return VELM_ERR_GENERAL;
    if (c > 0)
      pad->insert(pad->end(), file.begin() + static_cast<std::ptrdiff_t>(from),
                  file.begin() + static_cast<std::ptrdiff_t>(from + c));
    pos += c;
    left -= c;
    if (pos >= padLength) pos = 0;
  }
  return VELM_OK;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace cipher_decrypt_fuzz

VELM_FUZZ_TARGET(cipher_decrypt) {
  using namespace cipher_decrypt_fuzz;
  static unsigned calls = 0;
  velm_fuzz::Sandbox& box = velm_fuzz::Sandbox::Get();
  velm::Environment env;
  env.Init(0);
  env.SetKeyFolder(box.KeyFolder().c_str());
  velm::KeyCipher cipher;
  cipher.Init(&env);

  // Decrypt works on the caller's block in place: a copy of exactly its size.
  velm_fuzz::Bytes block(data, data + size);
  uint8_t* out = reinterpret_cast<uint8_t*>(&env);
  int32_t outLength = -1;
  velm::Status s = cipher.Decrypt(block.data(), static_cast<uint32_t>(size), &out, &outLength);

  if (size < 224) {
    VELM_FUZZ_CHECK(s == VELM_ERR_FORMAT && out == nullptr && outLength == 0);
    return;
  }
  const int32_t keyType = Big(data);
  const int32_t year = Big(data + 4);
  const int32_t extra = Big(data + 8);
  int32_t nameLength = Big(data + 44);
  const int32_t position = Big(data + 92);
  const int32_t length = static_cast<int32_t>(size) - 224;
  if (keyType != 1) {
    VELM_FUZZ_CHECK(s == VELM_ERR_KEY_TYPE && out == nullptr && outLength == 0);
    return;
  }
  VELM_FUZZ_CHECK(s == VELM_OK || s == VELM_ERR_GENERAL || s == VELM_ERR_NO_KEY_FOR_BLOCK ||
                  s == VELM_ERR_PAD_RANGE);
  VELM_FUZZ_CHECK(out != nullptr && outLength == length);
  velm_fuzz::Touch(out, static_cast<std::size_t>(outLength));

  // The caller's header is left in host order, with the two lengths lowered.
  velm::KeyHeader h;
  std::memcpy(&h, block.data(), sizeof h);
  VELM_FUZZ_CHECK(h.keyType == keyType && h.keyYear == year && h.padPosition == position);
  VELM_FUZZ_CHECK(h.extraLength == std::min(extra, 32));
  VELM_FUZZ_CHECK(h.keyNameLength == std::min(nameLength, 63));
  nameLength = std::min(nameLength, 63);

  // The key name: the name bytes up to their first NUL. Only a plain name of
  // the key folder names a key file; anything else (empty, a dot name, a
  // separator of any platform, a control byte) names none.
  std::string name;
  for (int32_t i = 0; i < nameLength && data[48 + i] != 0; ++i)
    name.push_back(static_cast<char>(data[48 + i]));
  bool plain = nameLength >= 0 && !name.empty() && name != "." && name != "..";
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':') plain = false;
  }
  if (!plain) VELM_FUZZ_CHECK(s == VELM_ERR_NO_KEY_FOR_BLOCK);
  if (plain) {
    const velm_fuzz::KeyFilePlan* key = nullptr;
    for (int32_t y : {velm_fuzz::kSeedYear, velm_fuzz::CurrentYear()})
      for (const velm_fuzz::KeyFilePlan& k : velm_fuzz::FixtureKeys(y))
        if (year == y && SameIgnoringCase(k.name, name)) key = velm_fuzz::FindFixtureKey(k.name, y);
    if (key == nullptr) {
      VELM_FUZZ_CHECK(s == VELM_ERR_NO_KEY_FOR_BLOCK);
    } else {
      velm_fuzz::Bytes pad;
      const velm_fuzz::Bytes file = velm_fuzz::KeyFileBytes(*key);
      velm::Status want = Expected(file, position, length, &pad);
      // An identity record ("VKID" at offset 100, 24 bytes) in the block or
      // in a whole key header must be the same in both: else the block is
      // another key's, and no pad byte is read.
      if (file.size() >= 224) {
        const auto marked = [](const uint8_t* b) { return std::memcmp(b + 100, "VKID", 4) == 0; };
        if ((marked(data) || marked(file.data())) &&
            std::memcmp(data + 100, file.data() + 100, 24) != 0)
          want = VELM_ERR_NO_KEY_FOR_BLOCK;
      }
      VELM_FUZZ_CHECK_EQ(s, want);
      if (s == VELM_OK)
        for (int32_t i = 0; i < length; ++i)
          VELM_FUZZ_CHECK(out[i] == (data[224 + i] ^ pad[static_cast<std::size_t>(i)]));
    }
  }
  if (s != VELM_OK)
    for (int32_t i = 0; i < length; ++i) VELM_FUZZ_CHECK(out[i] == 0x20);
  env.DisposePtr(&out, 0);

  if (calls++ % 32 == 0) VELM_FUZZ_CHECK(box.ChangedKeys().empty() && box.StrayEntries().empty());
}
