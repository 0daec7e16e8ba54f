// The frame of the tests of the exported calls: a fresh key folder holding a
// master and a user key, the layer a key makes of some bytes, and a leak check.
#ifndef VELM_TESTS_TWO_KEYS_H
#define VELM_TESTS_TWO_KEYS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "services/alloc.h"
#include "support/key_folder.h"
#include "support/leak_check.h"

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

// Every case starts with its own key folder holding `master` and `user`, and
// ends with no block or object of the library left unreleased.
class TwoKeysTest : public LeakCheckedTest {
 public:
  std::string Folder() const { return keys->Folder(); }
  std::string Path(const std::string& name) const { return keys->Path(name); }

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
