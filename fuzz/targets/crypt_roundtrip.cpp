// Any bytes encrypted and decrypted again through the exported calls, as a
// binary block and as a text message: the same bytes back, the layout's
// lengths, and the text as the conversions to and from canonical form give it.
#include <algorithm>
#include <cstring>
#include <string>

#include "../fuzz_support.h"
#include "../fuzz_target.h"
#include "services/alloc.h"
#include "velmorix.h"

namespace crypt_roundtrip_fuzz {

velm_fuzz::Bytes NoNul(const uint8_t* p, std::size_t n) {
  velm_fuzz::Bytes b(p, p + n);
  std::replace(b.begin(), b.end(), uint8_t{0}, uint8_t{'0'});
  return b;
}

std::string AsText(const velm_fuzz::Bytes& b) {
  return std::string(b.begin(), b.end());
}

}  // namespace crypt_roundtrip_fuzz

VELM_FUZZ_TARGET(crypt_roundtrip) {
  using namespace crypt_roundtrip_fuzz;
  velm_fuzz::Sandbox& box = velm_fuzz::Sandbox::Get();
  const std::string keys = box.WritableKeyFolder();
  if (size == 0) return;
  const uint8_t mode = data[0];
  ++data;
  --size;

  if ((mode & 1) == 0) {
    void* sealed = nullptr;
    int32_t sealedLength = -1;
    VELM_FUZZ_CHECK(crypterbinaireMem2(data, static_cast<int32_t>(size), &sealed, &sealedLength,
                                       velm_fuzz::kUserKey, keys.c_str(), 0) == VELM_OK);
    VELM_FUZZ_CHECK_EQ(sealedLength, size + 448);
    void* plain = nullptr;
    int32_t plainLength = -1;
    VELM_FUZZ_CHECK(decrypterbinaireMem2(sealed, sealedLength, &plain, &plainLength, keys.c_str(),
                                         0) == VELM_OK);
    VELM_FUZZ_CHECK_EQ(plainLength, size);
    VELM_FUZZ_CHECK(size == 0 || std::memcmp(plain, data, size) == 0);
    // No byte leaves unwritten: the marker under two pads is out of reach.
    VELM_FUZZ_CHECK(!velm::fault::HoldsUnfilledRun(sealed, static_cast<std::size_t>(sealedLength)));
    VelmDisposePtr(plain);
    VelmDisposePtr(sealed);
    return;
  }

  // A text and three lists, none holding a NUL.
  const std::size_t a = size / 2, b = a + (size - a) / 3, c = b + (size - b) / 2;
  const velm_fuzz::Bytes text = NoNul(data, a), to = NoNul(data + a, b - a),
                         cc = NoNul(data + b, c - b), bcc = NoNul(data + c, size - c);
  char* sealed = nullptr;
  VELM_FUZZ_CHECK(crypterMem2(AsText(text).c_str(), &sealed, velm_fuzz::kUserKey, keys.c_str(),
                              AsText(to).c_str(), AsText(cc).c_str(),
                              AsText(bcc).c_str()) == VELM_OK);
  VELM_FUZZ_CHECK(sealed != nullptr);
  char* plain = nullptr;
  VELM_FUZZ_CHECK(decrypterMem2(sealed, &plain, keys.c_str()) == VELM_OK);
  VELM_FUZZ_CHECK(plain != nullptr);

  // Text and block travel in canonical form; the text comes back in local
  // form, cut at the first marker.
  std::string body = AsText(text) + "#DESTBEGIN#" + AsText(to) + "," + AsText(cc) + "," +
                     AsText(bcc) + "#DESTEND#";
  std::string local = AsText(velm_fuzz::ReferenceFromCanonical(
      velm_fuzz::ReferenceToCanonical(velm_fuzz::Bytes(body.begin(), body.end()))));
  std::string expected = local.substr(0, local.find("#DESTBEGIN#"));
  VELM_FUZZ_CHECK(expected == plain);
  VELM_FUZZ_CHECK(!velm::fault::HoldsUnfilledRun(sealed, std::strlen(sealed)));
  VelmDisposePtr(plain);
  VelmDisposePtr(sealed);
}
