// The table of status codes: the codes the system reports, each with one
// name and one message, and the lookups the shell and the tests print with.
#include "services/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace velm {
namespace {

// The texts are held as std::string so that the later comparisons with the lookups' C strings
// compare characters, not addresses.
struct Row {
  Status code;
  std::string name;
  std::string message;
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
// The list macro applies this to each of its entries; #name turns the constant's identifier into
// text, so the expected names come from the table itself.
#define VELM_TEST_ROW(code, name, message) rows.push_back({code, #name, message});
  VELM_STATUS_LIST(VELM_TEST_ROW)
#undef VELM_TEST_ROW
  return rows;
}

TEST(StatusTable, HoldsExactlyTheCodesOfTheSystem) {
  std::set<Status> codes;
  // A set would silently merge a repeated code, so duplicates must be caught at insertion: second
  // is false when the code is already there.
  for (const Row& r : Rows()) EXPECT_TRUE(codes.insert(r.code).second) << "twice: " << r.code;
  // Whole sets are compared, so adding or dropping a code in the table fails until this list
  // changes too.
  const std::set<Status> expected = {0,  -1,  -2,  -3,  -4,  -5,  -6,  -7,  -8,
                                     -9, -10, -13, -16, -23, -24, -43, -53, -73};
  EXPECT_EQ(codes, expected);
}

TEST(StatusTable, NamedConstantsCarryTheirCodes) {
  const struct {
    Status constant;
    Status code;
  } cases[] = {
      {VELM_OK, 0},
      {VELM_ERR_GENERAL, -1},
      {VELM_ERR_NOT_OPEN, -2},
      {VELM_ERR_CHECK, -3},
      {VELM_ERR_FORMAT, -4},
      {VELM_ERR_NO_KEY_FOR_BLOCK, -5},
      {VELM_ERR_KEY_TYPE, -6},
      {VELM_ERR_MEMORY, -7},
      {VELM_ERR_PAD_RANGE, -8},
      {VELM_ERR_USER_NAME, -9},
      {VELM_ERR_DECRYPT_ONLY, -10},
      {VELM_ERR_CREATE, -13},
      {VELM_ERR_COMPRESSION, -16},
      {VELM_ERR_READ, -23},
      {VELM_ERR_WRITE, -24},
      {VELM_ERR_NOT_FOUND, -43},
      {VELM_ERR_TOO_LARGE, -53},
      {VELM_ERR_EMPTY_BUNDLE, -73},
  };
  for (const auto& c : cases) EXPECT_EQ(c.constant, c.code);
}

TEST(StatusTable, NamesAndMessagesAreUniqueAndFoundByCode) {
  std::set<std::string> names, messages;
  for (const Row& r : Rows()) {
    EXPECT_TRUE(names.insert(r.name).second) << "name twice: " << r.name;
    EXPECT_TRUE(messages.insert(r.message).second) << "message twice: " << r.message;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(r.name.rfind("VELM_", 0), 0u) << r.name;
    EXPECT_FALSE(r.message.empty()) << r.name;
    EXPECT_EQ(r.message.find('\n'), std::string::npos) << r.name;  // one line
    const char* name = StatusName(r.code);
    const char* message = StatusMessage(r.code);
    // The assertions end the test on a null, which must not reach the std::string comparisons
    // below.
    ASSERT_NE(name, nullptr) << r.code;
    ASSERT_NE(message, nullptr) << r.code;
    EXPECT_EQ(name, r.name);
    EXPECT_EQ(message, r.message);
  }
}

TEST(StatusTable, CodesOutsideTheTableHaveNoNameOrMessage) {
  // Gaps and neighbours of real codes: -11 follows -10, -42 and -44 surround -43, and 13 is -13
  // without its sign.
  for (Status code : {1, 13, -11, -42, -44, -100, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(StatusName(code), nullptr) << code;
    EXPECT_EQ(StatusMessage(code), nullptr) << code;
  }
}

}  // namespace
}  // namespace velm
