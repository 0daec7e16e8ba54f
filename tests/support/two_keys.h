// The frame of the tests of the exported calls: a fresh key folder holding a
// master and a user key, the layer a key makes of some bytes, and a leak check.
#ifndef VELM_TESTS_TWO_KEYS_H
#define VELM_TESTS_TWO_KEYS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "cipher/block_tag.h"
#include "services/alloc.h"
#include "services/header_records.h"
#include "support/key_folder.h"
#include "support/leak_check.h"
#include "velmorix.h"

namespace velm_test {

inline Bytes Xor(const Bytes& a, const Bytes& b) {
  Bytes out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
  return out;
}

// A key of the current year named `name`.
inline KeyPlan PlanOf(const std::string& name, int32_t padLength, int32_t position, int32_t uses) {
  KeyPlan s;
  s.name = name;
  s.padLength = padLength;
  s.padPosition = position;
  s.useCount = uses;
  return s;
}

// One pad-encrypted layer of `data` with a key as `s` stands before it.
inline Bytes EncryptedLayer(const KeyPlan& s, const Bytes& data) {
  velm::KeyHeader h = HeaderFor(s);
  h.useCount += 1;
  Bytes out = HeaderBytes(h);
  Bytes body = Xor(data, CyclicPad(PadFor(s), s.padPosition, static_cast<int32_t>(data.size())));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Both layers of one encryption of `data` with the keys as the plans stand
// before it: the master layer's header carries the data's tag, keyed by the
// 32 user pad bytes after the user layer's own.
inline Bytes SealedLayers(const KeyPlan& master, const KeyPlan& user, const Bytes& data) {
  Bytes inner = EncryptedLayer(master, data);
  const int32_t at = static_cast<int32_t>((static_cast<int64_t>(user.padPosition) + inner.size()) %
                                          user.padLength);
  const Bytes key = CyclicPad(PadFor(user), at, static_cast<int32_t>(velm::kBlockTagKeySize));
  velm::BlockTag tag;
  tag.Start(key.data());
  tag.Update(data.data(), data.size());
  uint8_t bytes[velm::kBlockTagSize];
  tag.Finish(bytes);
  velm::KeyHeader h;
  std::memcpy(&h, inner.data(), sizeof h);
  velm::WriteBlockTag(&h, bytes);
  std::memcpy(inner.data(), &h, sizeof h);
  return EncryptedLayer(user, inner);
}

// The user pad bytes an encryption of n bytes of data takes: the user
// layer's (the master layer whole) and the tag's key.
constexpr std::size_t UserPadTaken(std::size_t n) {
  return n + sizeof(velm::KeyHeader) + velm::kBlockTagKeySize;
}

// Every case starts with its own key folder holding `master` and `user`, and
// ends with no block or object of the library left unreleased.
class TwoKeysTest : public LeakCheckedTest {
 public:
  std::string Folder() const { return keys->Folder(); }
  std::string Path(const std::string& name) const { return keys->Path(name); }

  // Both layers of `data` as crypterbinaireMem2 makes them with DUPONT's key
  // of the folder; a failed call fails the test and gives no bytes.
  Bytes SealedBlock(const Bytes& data) const {
    void* out = nullptr;
    int32_t length = 0;
    const int32_t s = crypterbinaireMem2(data.data(), static_cast<int32_t>(data.size()), &out,
                                         &length, "DUPONT", Folder().c_str(), 0);
    EXPECT_EQ(s, VELM_OK) << "crypterbinaireMem2";
    Bytes sealed = s == VELM_OK
                       ? Bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + length)
                       : Bytes();
    VelmDisposePtr(out);
    return sealed;
  }

  std::unique_ptr<KeyFolder> keys;  // fresh for every case
  KeyPlan master, user;
  std::string masterPath, userPath;

 protected:
  void MakeKeys(const KeyPlan& masterKey, const KeyPlan& userKey) {
    velm::fault::Reset();
    keys = std::make_unique<KeyFolder>();
    master = masterKey;
    user = userKey;
    masterPath = keys->MakeKey(master);
    userPath = keys->MakeKey(user);
  }
};

}  // namespace velm_test

#endif
