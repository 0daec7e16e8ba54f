// The one table of who the user of a key folder is (keys/identity_cases.txt),
// read by the library's, the shell's and the Python package's tests.
#ifndef VELM_TESTS_IDENTITY_CASES_H
#define VELM_TESTS_IDENTITY_CASES_H

#include <string>
#include <vector>

#include "support/key_folder.h"

namespace velm_test {

struct IdentityCase {
  std::string what;
  struct Key {
    std::string name;
    bool readOnly;
  };
  std::vector<Key> keys;  // key files of the current year
  bool designated = false;
  std::string designation;  // the designation file's line
  bool environment = false;
  std::string user;         // VELMORIX_USER
  std::string expected;     // the user found; empty: none
  bool noKeyFiles = false;  // the query answers -1
};

// The cases of the table at `path`; the test fails when it cannot be read.
std::vector<IdentityCase> ReadIdentityCases(const std::string& path);

// The case's key files and designation file in `keys`; read-only keys get
// the read-only mark (no owner-write bit), which is what the library judges.
void MakeIdentityFolder(const IdentityCase& c, KeyFolder* keys);

}  // namespace velm_test

#endif
