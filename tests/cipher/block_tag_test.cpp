// The block tag: known answers of its construction (worked out apart from
// the library, with plain big-number arithmetic), the length it covers, and
// slices.
#include "cipher/block_tag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hex.h"

namespace velm {
namespace {

using Bytes = std::vector<uint8_t>;

using velm_test::Hex;

Bytes TagOf(const Bytes& data, std::size_t cut) {
  uint8_t key[kBlockTagKeySize];
  for (std::size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(i);
  BlockTag tag;
  tag.Start(key);
  tag.Update(data.data(), cut);
  tag.Update(data.data() + cut, data.size() - cut);
  Bytes out(kBlockTagSize);
  tag.Finish(out.data());
  return out;
}

TEST(BlockTagTest, TagsOfDataAndLength) {
  Bytes sixteen, long300;
  for (int i = 0; i < 16; ++i) sixteen.push_back(static_cast<uint8_t>(i));
  Bytes seventeen = sixteen;
  seventeen.push_back(16);
  for (int i = 0; i < 300; ++i) long300.push_back(static_cast<uint8_t>(i * 7));
  const struct {
    const char* what;
    Bytes data;
    const char* tag;
  } cases[] = {
      {"no data", {}, "5092d416599bdd1f62a4e6286badef31"},
      {"abc", {'a', 'b', 'c'}, "8374044a94c8cc86dcb3f27e3e17efab"},
      // The same bytes padded with zeros give the same polynomial input but
      // for the length.
      {"abc and a zero byte", {'a', 'b', 'c', 0}, "8375064d98cdd28de4bcfc894a24fdba"},
      {"one block", sixteen, "28b78a81b58abf7c65a70a02bb2d2d77"},
      {"a block and a byte", seventeen, "3e0f41a0a8b456dae953ed8a0f8a5f7d"},
      {"300 bytes", long300, "33bcd169be9069ae515de74d17bebc31"},
  };
  for (const auto& c : cases) {
    for (std::size_t cut : {std::size_t{0}, c.data.size() / 2, c.data.size()})
      EXPECT_EQ(TagOf(c.data, cut), Hex(c.tag)) << c.what << ", slices cut at " << cut;
  }
}

}  // namespace
}  // namespace velm
