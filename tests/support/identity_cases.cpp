// Reads the table of identity cases and makes the key folder of one case.
#include "support/identity_cases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "velmorix.h"

namespace velm_test {

namespace {

// Strips spaces only, so a tab stays; a field of nothing but spaces comes back empty.
std::string Trimmed(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// std::getline yields no field after a final separator, so "a|b|" would give two; the empty one
// added at the end makes it three.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '|')) fields.push_back(Trimmed(field));
  // A line ending with an empty field.
  if (!line.empty() && line.back() == '|') fields.emplace_back();
  return fields;
}

}  // namespace

std::vector<IdentityCase> ReadIdentityCases(const std::string& path) {
  std::vector<IdentityCase> cases;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::string line;
  while (std::getline(in, line)) {
    // With CRLF line ends the carriage return would stay in the last field, since Trimmed takes
    // off only spaces.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = Fields(line);
    EXPECT_EQ(f.size(), 5u) << line;
    // A malformed row fails the test, yet the rows after it are still read; skipping it keeps f[4]
    // in range.
    if (f.size() != 5) continue;
    IdentityCase c;
    c.what = f[0];
    std::stringstream names(f[1]);
    std::string name;
    while (names >> name) {
      // "Anna:ro" gives the name "Anna" and readOnly; without the mark, find returns npos and
      // substr keeps the whole name.
      const std::size_t colon = name.find(":ro");
      c.keys.push_back({name.substr(0, colon), colon != std::string::npos});
    }
    // "-" means no designation file, while an empty field means a file with an empty line. The
    // environment field below makes the same distinction.
    c.designated = f[2] != "-";
    if (c.designated) c.designation = f[2];
    c.environment = f[3] != "-";
    if (c.environment) c.user = f[3];
    c.noKeyFiles = f[4] == "!";
    if (f[4] != "-" && f[4] != "!") c.expected = f[4];
    cases.push_back(c);
  }
  EXPECT_FALSE(cases.empty()) << path;
  return cases;
}

void MakeIdentityFolder(const IdentityCase& c, KeyFolder* keys) {
  namespace fs = std::filesystem;
  for (const IdentityCase::Key& k : c.keys) {
    KeyPlan plan;
    plan.name = k.name;
    plan.padLength = 64;
    const std::string path = keys->MakeKey(plan);
    if (k.readOnly)
      fs::permissions(path, fs::perms::owner_read | fs::perms::group_read,
                      fs::perm_options::replace);
  }
  if (c.designated) WriteFile(keys->Path(VELM_USER_FILE), c.designation + "\n");
}

}  // namespace velm_test
