// Poly1305: the published known answers, slices split anywhere agreeing with
// one call, the state wiped at the end, and (Linux) agreement with libsodium.
#include "cipher/poly1305.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/disk_bytes.h"
#include "support/hex.h"

#if defined(VELM_HAVE_SODIUM)
#include <sodium.h>
#endif

namespace velm {
namespace {

using Bytes = std::vector<uint8_t>;

using velm_test::Hex;

Bytes Text(const char* text) {
  return Bytes(text, text + std::strlen(text));
}

Bytes Random(std::size_t n, uint64_t* state) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(velm_disk::NextRandom(state));
  return out;
}

// The tag of `message` fed in slices cut at `cuts` (ascending offsets).
Bytes TagOf(const Bytes& key, const Bytes& message, const std::vector<std::size_t>& cuts = {}) {
  Poly1305 mac;
  mac.Start(key.data());
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    mac.Update(message.data() + from, cut - from);
    from = cut;
  }
  mac.Update(message.data() + from, message.size() - from);
  Bytes tag(kPoly1305TagSize);
  mac.Finish(tag.data());
  return tag;
}

const char kContribution[] =
    "Any submission to the IETF intended by the Contributor for publication as all or part of "
    "an IETF Internet-Draft or RFC and any statement made within the context of an IETF activity "
    "is considered an \"IETF Contribution\". Such statements include oral statements in IETF "
    "sessions, as well as written and electronic communications made at any time or place, "
    "which are addressed to";
const char kJabberwocky[] =
    "'Twas brillig, and the slithy toves\nDid gyre and gimble in the wabe:\nAll mimsy were the "
    "borogoves,\nAnd the mome raths outgrabe.";

struct KnownAnswer {
  const char* name;
  Bytes key, message, tag;
};

// RFC 8439: the example of section 2.5.2, then the eleven vectors of
// appendix A.3 (zero key, s only, r only, a text, and the carry and
// reduction edge cases).
std::vector<KnownAnswer> KnownAnswers() {
  const std::string z16(32, '0'), ff16(32, 'f');
  return {
      {"2.5.2", Hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b"),
       Text("Cryptographic Forum Research Group"), Hex("a8061dc1305136c6c22b8baf0c0127a9")},
      {"A.3 #1", Hex(z16 + z16), Bytes(64, 0), Hex(z16)},
      {"A.3 #2", Hex(z16 + "36e5f6b5c5e06070f0efca96227a863e"), Text(kContribution),
       Hex("36e5f6b5c5e06070f0efca96227a863e")},
      {"A.3 #3", Hex("36e5f6b5c5e06070f0efca96227a863e" + z16), Text(kContribution),
       Hex("f3477e7cd95417af89a6b8794c310cf0")},
      {"A.3 #4", Hex("1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0"),
       Text(kJabberwocky), Hex("4541669a7eaaee61e708dc7cbcc5eb62")},
      {"A.3 #5", Hex("02" + std::string(30, '0') + z16), Hex(ff16),
       Hex("03" + std::string(30, '0'))},
      {"A.3 #6", Hex("02" + std::string(30, '0') + ff16), Hex("02" + std::string(30, '0')),
       Hex("03" + std::string(30, '0'))},
      {"A.3 #7", Hex("01" + std::string(30, '0') + z16),
       Hex(ff16 + "f0" + std::string(30, 'f') + "11" + std::string(30, '0')),
       Hex("05" + std::string(30, '0'))},
      {"A.3 #8", Hex("01" + std::string(30, '0') + z16),
       Hex(ff16 + "fbfefefefefefefefefefefefefefefe01010101010101010101010101010101"), Hex(z16)},
      {"A.3 #9", Hex("02" + std::string(30, '0') + z16), Hex("fd" + std::string(30, 'f')),
       Hex("fa" + std::string(30, 'f'))},
      {"A.3 #10", Hex("0100000000000000040000000000000000000000000000000000000000000000"),
       Hex("e33594d7505e43b900000000000000003394d7505e4379cd01000000000000000000000000000000"
           "000000000000000001000000000000000000000000000000"),
       Hex("14000000000000005500000000000000")},
      {"A.3 #11", Hex("0100000000000000040000000000000000000000000000000000000000000000"),
       Hex("e33594d7505e43b900000000000000003394d7505e4379cd010000000000000000000000000000000000"
           "000000000000"),
       Hex("13000000000000000000000000000000")},
  };
}

TEST(Poly1305Test, PublishedVectorsGiveTheirTags) {
  for (const KnownAnswer& v : KnownAnswers()) {
    ASSERT_EQ(v.key.size(), kPoly1305KeySize) << v.name;
    EXPECT_EQ(TagOf(v.key, v.message), v.tag) << v.name;
  }
}

// Two slices cut at every offset, and one byte at a time, give the tag of one
// call: the buffered partial block and the four-lane runs (messages of 256
// bytes and more) join the scalar blocks at every alignment.
TEST(Poly1305Test, SlicesCutAnywhereGiveTheTagOfOneCall) {
  uint64_t seed = 23;
  std::vector<KnownAnswer> cases = KnownAnswers();
  cases.push_back({"random 1100", Random(32, &seed), Random(1100, &seed), {}});
  for (const KnownAnswer& v : cases) {
    const Bytes whole = TagOf(v.key, v.message);
    if (!v.tag.empty()) {
      EXPECT_EQ(whole, v.tag) << v.name;
    }
    for (std::size_t cut = 0; cut <= v.message.size(); ++cut)
      ASSERT_EQ(TagOf(v.key, v.message, {cut}), whole) << v.name << " cut at " << cut;
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < v.message.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(TagOf(v.key, v.message, everyByte), whole) << v.name << " byte by byte";
  }
  // Three slices, the middle one long enough for the lanes, starting at each
  // offset of a block.
  const Bytes key = Random(32, &seed), message = Random(2000, &seed);
  const Bytes whole = TagOf(key, message);
  for (std::size_t a = 0; a < 80; ++a)
    for (std::size_t b : {a + 255, a + 256, a + 320, a + 1000, std::size_t{1999}})
      ASSERT_EQ(TagOf(key, message, {a, b}), whole) << "cuts " << a << ", " << b;
}

// The lanes' limbs and carries at their largest: every message byte and
// every key bit that clamping leaves set.
TEST(Poly1305Test, AllOnesMessagesAgreeAcrossSlices) {
  const Bytes key(32, 0xFF);
  for (std::size_t n : {0u, 15u, 16u, 17u, 255u, 256u, 257u, 1024u, 4099u}) {
    const Bytes message(n, 0xFF);
    const Bytes whole = TagOf(key, message);
    for (std::size_t cut : {std::size_t{1}, n / 3, n / 2 + 7})
      if (cut <= n) {
        EXPECT_EQ(TagOf(key, message, {cut}), whole) << n << " cut at " << cut;
      }
  }
}

TEST(Poly1305Test, FinishLeavesNothingOfTheKeyAndStartsAgain) {
  const std::vector<KnownAnswer> cases = KnownAnswers();
  Poly1305 mac;
  for (const KnownAnswer& v : cases) {
    mac.Start(v.key.data());
    mac.Update(v.message.data(), v.message.size());
    uint8_t tag[kPoly1305TagSize];
    mac.Finish(tag);
    EXPECT_EQ(Bytes(tag, tag + sizeof tag), v.tag) << v.name << " on a reused object";
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&mac);
    for (std::size_t i = 0; i < sizeof mac; ++i)
      ASSERT_EQ(bytes[i], 0) << v.name << ": byte " << i << " of the state after Finish";
  }
}

TEST(Poly1305Test, TagsEqualSeesEveryBit) {
  uint8_t a[kPoly1305TagSize], b[kPoly1305TagSize];
  for (std::size_t i = 0; i < sizeof a; ++i) a[i] = static_cast<uint8_t>(0xA5 ^ i);
  std::memcpy(b, a, sizeof a);
  EXPECT_TRUE(TagsEqual(a, b));
  for (std::size_t bit = 0; bit < 8 * sizeof a; ++bit) {
    b[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(TagsEqual(a, b)) << "bit " << bit;
    b[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
  }
}

#if defined(VELM_HAVE_SODIUM)
// Random keys, lengths and slicings against libsodium's crypto_onetimeauth.
TEST(Poly1305Test, AgreesWithLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  uint64_t seed = 1305;
  for (int round = 0; round < 400; ++round) {
    const std::size_t n = round < 300 ? velm_disk::NextRandom(&seed) % 1500
                                      : velm_disk::NextRandom(&seed) % (1u << 20);
    const Bytes key = Random(32, &seed), message = Random(n, &seed);
    uint8_t expected[crypto_onetimeauth_BYTES];
    crypto_onetimeauth(expected, message.data(), message.size(), key.data());
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < n;) {
      at += 1 + velm_disk::NextRandom(&seed) % (round % 2 == 0 ? 40 : 5000);
      if (at < n) cuts.push_back(at);
    }
    ASSERT_EQ(TagOf(key, message, cuts), Bytes(expected, expected + sizeof expected))
        << "round " << round << ", " << n << " bytes in " << cuts.size() + 1 << " slices";
  }
}
#endif

}  // namespace
}  // namespace velm
