// Canonical text: the two byte tables over every byte value, line ends in
// both directions, block replacement, and a block that cannot be obtained.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "services/alloc.h"
#include "services/environment.h"
#include "support/temp_dir.h"

namespace velm {
namespace {

using velm_test::Bytes;

// The local (Windows-1252) letters and signs and their canonical values.
const std::map<uint8_t, uint8_t> kToCanonical = {
    {0x8C, 0xCE}, {0x92, 0x27}, {0x9C, 0xCF}, {0xB0, 0xA1}, {0xE0, 0x88}, {0xE2, 0x89},
    {0xE7, 0x8D}, {0xE8, 0x8F}, {0xE9, 0x8E}, {0xEA, 0x90}, {0xEB, 0x91}, {0xEE, 0x94},
    {0xEF, 0x95}, {0xF4, 0x99}, {0xF9, 0x9D}, {0xFB, 0x9F}};
// The other table read backwards, less one row: 0x92 goes to 0x27, but 0x27 has no row here, so an
// apostrophe stays an apostrophe.
const std::map<uint8_t, uint8_t> kFromCanonical = {
    {0x88, 0xE0}, {0x89, 0xE2}, {0x8D, 0xE7}, {0x8E, 0xE9}, {0x8F, 0xE8},
    {0x90, 0xEA}, {0x91, 0xEB}, {0x94, 0xEE}, {0x95, 0xEF}, {0x99, 0xF4},
    {0x9D, 0xF9}, {0x9F, 0xFB}, {0xA1, 0xB0}, {0xCE, 0x8C}, {0xCF, 0x9C}};

class CanonicalTextTest : public ::testing::Test {
 protected:
  void SetUp() override { env.Init(0); }
  // An armed allocation failure lives outside the fixture, so it is cleared here lest a test that
  // ends early leave it to the next.
  void TearDown() override { fault::Reset(); }

  struct Result {
    Status status;
    Bytes text;
    bool sameBlock;
  };

  // Both conversions take the block and its length by address and may change either, so the result
  // is read through the updated pair. The copy is skipped for empty input because data() may then
  // be null.
  Result Run(bool toCanonical, const Bytes& input) {
    uint8_t* block = env.NewPtr(static_cast<uint32_t>(input.size()));
    EXPECT_NE(block, nullptr);
    if (!input.empty()) std::memcpy(block, input.data(), input.size());
    uint8_t* before = block;
    int32_t length = static_cast<int32_t>(input.size());
    Result r;
    r.status =
        toCanonical ? env.TextToCanonical(&block, &length) : env.TextFromCanonical(&block, &length);
    // Compared before DisposePtr, which sets block to null.
    r.sameBlock = block == before;
    r.text.assign(block, block + length);
    env.DisposePtr(&block, 0);
    return r;
  }

  Environment env;
};

TEST_F(CanonicalTextTest, EveryByteValueToCanonical) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    Result r = Run(true, Bytes{static_cast<uint8_t>(b)});
    EXPECT_EQ(r.status, VELM_OK);
    // LF is settled before the lookup: it has no row there and would be expected back unchanged.
    // CR does take that path and stays a single byte.
    if (b == 10) {
      EXPECT_TRUE(r.text.empty());  // LF is dropped
      continue;
    }
    auto row = kToCanonical.find(static_cast<uint8_t>(b));
    uint8_t expected = row == kToCanonical.end() ? static_cast<uint8_t>(b) : row->second;
    EXPECT_EQ(r.text, Bytes{expected});
    EXPECT_TRUE(r.sameBlock);
  }
}

TEST_F(CanonicalTextTest, EveryByteValueFromCanonical) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    Result r = Run(false, Bytes{static_cast<uint8_t>(b)});
    EXPECT_EQ(r.status, VELM_OK);
    // Checked ahead of the CR branch, so it covers CR as well as the values whose text keeps its
    // length of one.
    EXPECT_FALSE(r.sameBlock);  // always a new block
    if (b == 13) {
      EXPECT_EQ(r.text, (Bytes{13, 10}));
      continue;
    }
    auto row = kFromCanonical.find(static_cast<uint8_t>(b));
    uint8_t expected = row == kFromCanonical.end() ? static_cast<uint8_t>(b) : row->second;
    EXPECT_EQ(r.text, Bytes{expected});
  }
}

TEST_F(CanonicalTextTest, LineEndsAndMixedTexts) {
  // Towards local text only a CR adds a byte: three CRs give six bytes, and 'a' LF 'b' CR gives
  // five, because an LF already there is neither dropped nor paired. The two empty rows differ in
  // sameBlock: the conversion from canonical replaces the block even with nothing to convert.
  const struct {
    const char* what;
    bool toCanonical;
    Bytes in;
    Bytes out;
    bool sameBlock;  // towards canonical text always: it only shrinks
  } cases[] = {
      {"e acute CR LF a grave", true, {0xE9, 13, 10, 0xE0}, {0x8E, 13, 0x88}, true},
      {"and back", false, {0x8E, 13, 0x88}, {0xE9, 13, 10, 0xE0}, false},
      {"no LF", true, {'o', 0xF9, 13, 'e', 0xC9}, {'o', 0x9D, 13, 'e', 0xC9}, true},
      {"a lone LF joins the letters", true, {'a', 10, 'b'}, {'a', 'b'}, true},
      {"LF only", true, {10, 10, 10}, {}, true},
      {"empty to canonical", true, {}, {}, true},
      {"empty from canonical", false, {}, {}, false},
      {"three CR", false, {13, 13, 13}, {13, 10, 13, 10, 13, 10}, false},
      {"LF kept from canonical", false, {'a', 10, 'b', 13}, {'a', 10, 'b', 13, 10}, false},
      {"NUL bytes pass", true, {0, 10, 0}, {0, 0}, true},
      {"right quote to apostrophe", true, {0x92}, {0x27}, true},
      {"apostrophe stays", false, {0x27}, {0x27}, false},
      {"upper-case E acute to canonical", true, {0xC9}, {0xC9}, true},
      {"upper-case E acute from canonical", false, {0xC9}, {0xC9}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = Run(c.toCanonical, c.in);
    EXPECT_EQ(r.status, VELM_OK);
    EXPECT_EQ(r.text, c.out);
    EXPECT_EQ(r.sameBlock, c.sameBlock);
  }
}

// Most losses come from gaps between the tables. 0x91 has no row towards canonical, passes as it
// is, and is then read as canonical 0x91, which is 0xEB; 0xCE becomes 0x8C the same way. 0x92
// becomes 0x27, which has no row back.
TEST_F(CanonicalTextTest, RoundTripsAndTheirAsymmetries) {
  const struct {
    Bytes local;
    Bytes back;
  } cases[] = {
      {{'l', 0xE0, 13, 10, 0xE9, 't', 0xE9}, {'l', 0xE0, 13, 10, 0xE9, 't', 0xE9}},
      {{0x8C, 0x9C, 0xB0, 0xE2, 0xE7, 0xE8, 0xEA, 0xEB, 0xEE, 0xEF, 0xF4, 0xF9, 0xFB},
       {0x8C, 0x9C, 0xB0, 0xE2, 0xE7, 0xE8, 0xEA, 0xEB, 0xEE, 0xEF, 0xF4, 0xF9, 0xFB}},
      {{0x91}, {0xEB}},                      // left quote reads e diaeresis
      {{0xCE}, {0x8C}},                      // I circumflex reads OE
      {{0x92}, {0x27}},                      // right quote stays an apostrophe
      {{'a', 10, 'b'}, {'a', 'b'}},          // a lone LF is lost
      {{'a', 13, 'b'}, {'a', 13, 10, 'b'}},  // a lone CR comes back as CR LF
  };
  for (const auto& c : cases) {
    Result there = Run(true, c.local);
    ASSERT_EQ(there.status, VELM_OK);
    Result back = Run(false, there.text);
    ASSERT_EQ(back.status, VELM_OK);
    EXPECT_EQ(back.text, c.back);
  }
}

TEST_F(CanonicalTextTest, ToCanonicalNeedsNoBlockAndFromCanonicalLeavesTheCallersBlock) {
  // Without fault injection FailAt could refuse no block, and neither half would test anything
  // about allocation.
  ASSERT_TRUE(fault::Enabled());
  const uint8_t local[4] = {0xE9, 13, 10, 0xE0};
  // The image of local byte by byte, with its LF kept, which TextToCanonical would have dropped;
  // the in-place pass alone must therefore turn it back into local.
  const uint8_t canonical[4] = {0x8E, 13, 10, 0x88};
  {
    SCOPED_TRACE("to canonical: the text only shrinks, within the caller's block");
    uint8_t* block = env.NewPtr(4);
    std::memcpy(block, local, 4);
    uint8_t* before = block;
    int32_t length = 4;
    // Armed after NewPtr, so that only an allocation made by the conversion itself could fail;
    // VELM_OK then shows it asked for none.
    fault::FailAt(1);
    EXPECT_EQ(env.TextToCanonical(&block, &length), VELM_OK);
    fault::Reset();
    EXPECT_EQ(block, before);
    ASSERT_EQ(length, 3);
    EXPECT_EQ(Bytes(block, block + 3), (Bytes{0x8E, 13, 0x88}));
    // What the text left behind at the block's end is wiped.
    EXPECT_EQ(block[3], 0);
    env.DisposePtr(&block, 0);
  }
  {
    SCOPED_TRACE("from canonical: the longer text needs a new block");
    uint8_t* block = env.NewPtr(4);
    std::memcpy(block, canonical, 4);
    uint8_t* before = block;
    int32_t length = 4;
    // The result would take five bytes, as the CR gains an LF and the old LF stays, so the
    // conversion must ask for a block and is refused it.
    fault::FailAt(1);
    EXPECT_EQ(env.TextFromCanonical(&block, &length), VELM_ERR_MEMORY);
    fault::Reset();
    // On failure pointer and length are unchanged, so the caller still holds its block and
    // releases it below, though its bytes are no longer the input.
    EXPECT_EQ(block, before);
    EXPECT_EQ(length, 4);
    // The in-place pass has already run over the caller's block.
    EXPECT_EQ(Bytes(block, block + 4), Bytes(local, local + 4));
    env.DisposePtr(&block, 0);
  }
}

}  // namespace
}  // namespace velm
