// Who the user of a key folder is, through the library's query: the cases of
// the one table (identity_cases.txt) that the shell and the package share.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/identity_cases.h"
#include "support/key_folder.h"
#include "support/process.h"
#include "velmorix.h"

#ifndef VELM_IDENTITY_CASES
#error "VELM_IDENTITY_CASES names the table of identity cases"
#endif

namespace {

TEST(IdentityTest, TheQueryFindsTheUserByTheOneRule) {
  for (const velm_test::IdentityCase& c : velm_test::ReadIdentityCases(VELM_IDENTITY_CASES)) {
    SCOPED_TRACE(c.what);
    velm_test::KeyFolder keys;
    velm_test::MakeIdentityFolder(c, &keys);
    velm_test::ScopedEnvironment user(VELM_ENV_USER, c.environment ? c.user.c_str() : nullptr);
    char name[260];
    std::memset(name, '#', sizeof name);
    name[sizeof name - 1] = '\0';
    const int32_t result = GetUserKeyName(name, keys.Folder().c_str());
    if (c.noKeyFiles) {
      EXPECT_EQ(result, -1);
      continue;
    }
    EXPECT_EQ(result, 1);
    if (c.expected.empty()) {
      EXPECT_EQ(name[0], '#') << "a user was named: " << name;
    } else {
      EXPECT_STREQ(name, c.expected.c_str());
    }
    // The second query empties the buffer first: empty means nobody.
    char byDefault[260] = "stale";
    EXPECT_EQ(VELClefParDefaut(keys.Folder().c_str(), byDefault), 1);
    EXPECT_STREQ(byDefault, c.expected.c_str());
  }
}

}  // namespace
