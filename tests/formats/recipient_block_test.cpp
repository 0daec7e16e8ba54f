// The recipient block behind a message text: built, and cut at its marker.
#include "formats/recipient_block.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "formats/text_message.h"
#include "services/alloc.h"
#include "support/leak_check.h"

namespace velm {
namespace {

// Tests how three recipient lists are appended to a text between markers, how the text is
// recovered by cutting at the first start marker, and how a body is checked for a well-placed end
// marker. The fixture's wrappers pass bytes with explicit lengths, so embedded NULs survive, and
// turn the returned block into a string while releasing it through the shared environment. The
// tests for failed allocation and excessive length call the functions directly, because they
// inspect the output pointer and length themselves.
class RecipientBlockTest : public velm_test::LeakCheckedTest {
 protected:
  void SetUp() override {
    // The override replaces the base SetUp, so the base one has to be called explicitly before the
    // environment is prepared.
    LeakCheckedTest::SetUp();
    env.Init(0);
  }
  // Runs an operation and gives its block as text, releasing it.
  std::string Take(uint8_t* block, int32_t length) {
    // A null block reads as "", just like an empty one, so a caller that cares about the
    // difference must test the pointer before calling Take.
    std::string s = block != nullptr ? std::string(reinterpret_cast<char*>(block), length) : "";
    env.Release(block);
    return s;
  }
  std::string Add(const std::string& text, const char* to, const char* cc, const char* bcc,
                  Status* status) {
    uint8_t* out = nullptr;
    int32_t length = -1;
    *status = AddRecipientBlock(&env, reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<int32_t>(text.size()), &out, &length, to, cc, bcc);
    return Take(out, length);
  }
  std::string Cut(const std::string& body, Status* status) {
    uint8_t* out = nullptr;
    int32_t length = -1;
    *status = CutRecipientBlock(&env, reinterpret_cast<const uint8_t*>(body.data()),
                                static_cast<int32_t>(body.size()), &out, &length);
    // Even a cut that leaves no text must hand out a block; the string comparison alone would miss
    // a null here.
    EXPECT_NE(out, nullptr);
    return Take(out, length);
  }
  Environment env;
};

// Commas separate the three lists but may also occur inside one: "dupont,martin" with "durand" and
// no bcc gives "dupont,martin,durand,".
TEST_F(RecipientBlockTest, AddAppendsTheListsBetweenTheMarkers) {
  const struct {
    std::string text;
    const char *to, *cc, *bcc;
    std::string body;
  } cases[] = {
      {"Hello", "dupont", "", "", "Hello#DESTBEGIN#dupont,,#DESTEND#"},
      {"", "", "", "", "#DESTBEGIN#,,#DESTEND#"},
      {"x", "dupont,martin", "durand", "", "x#DESTBEGIN#dupont,martin,durand,#DESTEND#"},
      {std::string("a\0b\r\n", 5), "t", "c", "b",
       std::string("a\0b\r\n", 5) + "#DESTBEGIN#t,c,b#DESTEND#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Status s = -99;
    std::string body = Add(c.text, c.to, c.cc, c.bcc, &s);
    EXPECT_EQ(s, VELM_OK);
    EXPECT_EQ(body, c.body);
    // The fixed 22 bytes are the start marker (11), the end marker (9) and two separating commas.
    EXPECT_EQ(body.size(),
              c.text.size() + 22 + std::strlen(c.to) + std::strlen(c.cc) + std::strlen(c.bcc));
    // The length the text message plans for before any key advances.
    EXPECT_EQ(MessageBodyLength(c.text.size(), c.to, c.cc, c.bcc), body.size());
  }
}

// Cutting needs no end marker, and a partial start marker stays in the text. In the 13-byte case
// the marker begins after "a" and a NUL, leaving 2 bytes.
TEST_F(RecipientBlockTest, CutKeepsTheTextBeforeTheFirstStartMarker) {
  const struct {
    std::string body, text;
  } cases[] = {
      {"Hello#DESTBEGIN#dupont,,#DESTEND#", "Hello"},
      {"#DESTBEGIN#,,#DESTEND#", ""},
      {"no block at all", "no block at all"},
      {"abc#DESTBEGIN#more text#DESTBEGIN#a,b,c#DESTEND#", "abc"},
      {"#DESTBEGI", "#DESTBEGI"},
      {"", ""},
      {std::string("a\0#DESTBEGIN#", 13), std::string("a\0", 2)},
      {"only the end marker #DESTEND#", "only the end marker #DESTEND#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Status s = -99;
    EXPECT_EQ(Cut(c.body, &s), c.text);
    EXPECT_EQ(s, VELM_OK);
  }
}

TEST_F(RecipientBlockTest, CheckWantsTheEndMarkerLastAfterAStartMarker) {
  const struct {
    std::string body;
    Status status;
  } cases[] = {
      {"Hello#DESTBEGIN#dupont,,#DESTEND#", VELM_OK},
      {"#DESTBEGIN##DESTEND#", VELM_OK},
      {"a#DESTBEGIN#b#DESTBEGIN#c,,#DESTEND#", VELM_OK},
      {std::string("\0#DESTBEGIN#\0,,#DESTEND#", 24), VELM_OK},
      {"Hello#DESTBEGIN#dupont,,#DESTEND", VELM_ERR_CHECK},
      {"Hello#DESTBEGIN#dupont,,#DESTEND#x", VELM_ERR_CHECK},
      {"Hello#DESTBEGIX#dupont,,#DESTEND#", VELM_ERR_CHECK},
      {"#DESTEND##DESTBEGIN#", VELM_ERR_CHECK},
      {"#DESTBEGIN#ESTEND#", VELM_ERR_CHECK},  // the markers may not overlap
      {"#DESTEND#", VELM_ERR_CHECK},
      {"", VELM_ERR_CHECK},
      {"Hello", VELM_ERR_CHECK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(CheckRecipientBlock(&env, reinterpret_cast<const uint8_t*>(c.body.data()),
                                  static_cast<int32_t>(c.body.size())),
              c.status);
  }
}

TEST_F(RecipientBlockTest, NoMemory) {
  // Pointing out at itself makes it non-null, so the later check proves that the failed call wrote
  // null.
  uint8_t* out = reinterpret_cast<uint8_t*>(&out);
  int32_t length = -1;
  fault::FailAt(1);
  EXPECT_EQ(AddRecipientBlock(&env, reinterpret_cast<const uint8_t*>("Hello"), 5, &out, &length,
                              "dupont", "", ""),
            VELM_ERR_MEMORY);
  EXPECT_EQ(out, nullptr);
  // The length is reported although no block was obtained: 5 text bytes + 22 + 6 for "dupont" =
  // 33.
  EXPECT_EQ(length, 33);
  out = reinterpret_cast<uint8_t*>(&out);
  // The failure is armed again so that the cut's own first allocation fails.
  fault::FailAt(1);
  EXPECT_EQ(
      CutRecipientBlock(&env, reinterpret_cast<const uint8_t*>("ab#DESTBEGIN#"), 13, &out, &length),
      VELM_ERR_MEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(length, 2);
  fault::FailAt(0);
}

TEST_F(RecipientBlockTest, AddRefusesBodiesPastThe32BitRange) {
  const uint8_t text[1] = {'x'};  // never read: the length is refused first
  // With empty lists, INT32_MAX - 21 is the smallest length refused: adding 22 gives 2147483648,
  // one past the signed range.
  for (int32_t n : {INT32_MAX - 21, INT32_MAX, -1}) {
    SCOPED_TRACE(n);
    uint8_t* out = reinterpret_cast<uint8_t*>(&out);
    int32_t length = -1;
    EXPECT_EQ(AddRecipientBlock(&env, text, n, &out, &length, "", "", ""), VELM_ERR_MEMORY);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(fault::Outstanding(), 0);
}

}  // namespace
}  // namespace velm
