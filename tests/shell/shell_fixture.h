// Runs the real velm binary (velm natively, velm.exe under wine) in a fresh
// folder with its own key folder, and captures its exit status and output.
#ifndef VELM_TESTS_SHELL_FIXTURE_H
#define VELM_TESTS_SHELL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/tools.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace velm_shell_test {

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// The fields of a key header as stored (big-endian).
struct StoredHeader {
  int32_t keyType, keyYear, extraLength, keyNameLength, padLength, padPosition, useCount;
  std::string name;
  bool zeroElsewhere;   // extraBytes, the rest of keyName and reserved all zero
                        // but for the identity record
  bool identity;        // the identity record, version 1, at offset 100
  velm_test::Bytes id;  // its 16 bytes
};

inline int32_t BigEndianAt(const velm_test::Bytes& b, std::size_t at) {
  return static_cast<int32_t>((uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) |
                              (uint32_t{b[at + 2]} << 8) | b[at + 3]);
}

inline StoredHeader ParseHeader(const velm_test::Bytes& b) {
  StoredHeader h{};
  if (b.size() < 224) return h;
  h.keyType = BigEndianAt(b, 0);
  h.keyYear = BigEndianAt(b, 4);
  h.extraLength = BigEndianAt(b, 8);
  h.keyNameLength = BigEndianAt(b, 44);
  h.padLength = BigEndianAt(b, 88);
  h.padPosition = BigEndianAt(b, 92);
  h.useCount = BigEndianAt(b, 96);
  int n = h.keyNameLength < 0 ? 0 : h.keyNameLength > 40 ? 40 : h.keyNameLength;
  h.name.assign(b.begin() + 48, b.begin() + 48 + n);
  h.zeroElsewhere = true;
  for (std::size_t i = 12; i < 44; ++i) h.zeroElsewhere = h.zeroElsewhere && b[i] == 0;
  for (std::size_t i = 48 + n; i < 88; ++i) h.zeroElsewhere = h.zeroElsewhere && b[i] == 0;
  static const uint8_t kRecord[8] = {'V', 'K', 'I', 'D', 1, 0, 0, 0};
  h.identity = std::equal(kRecord, kRecord + 8, b.begin() + 100);
  if (h.identity) h.id.assign(b.begin() + 108, b.begin() + 124);
  for (std::size_t i = h.identity ? 124 : 100; i < 224; ++i)
    h.zeroElsewhere = h.zeroElsewhere && b[i] == 0;
  return h;
}

// The fingerprint velm shows of the key file at `path`: its identity in
// eight groups of four hex digits.
inline std::string FingerprintOf(const std::string& path) {
  const StoredHeader h = ParseHeader(velm_test::ReadFile(path));
  std::string text;
  static const char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < h.id.size(); ++i) {
    if (i > 0 && i % 2 == 0) text += ' ';
    text += kDigits[h.id[i] >> 4];
    text += kDigits[h.id[i] & 0xF];
  }
  return text;
}

inline std::string RandomData(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

inline std::string Text(const velm_test::Bytes& b) {
  return std::string(b.begin(), b.end());
}

inline int CurrentYear() {
  std::time_t now = std::time(nullptr);
  return std::localtime(&now)->tm_year + 1900;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velm::tools::UnsetEnv("VELMORIX_USER");
    velm::tools::UnsetEnv("VELMORIX_KEYS");
    // The POSIX default key folder lives under HOME: keep it inside the test.
    velm::tools::SetEnv("HOME", work_.Root().string());
    keys_ = work_.Folder() + "keys" + velm::tools::Separator();
    year_ = CurrentYear();
    tag_ = std::to_string(year_ - 1900);
  }

  // Runs velm with `args`; `input` goes to its standard input when given.
  Result Run(const std::vector<std::string>& args, const std::string* input = nullptr) {
    std::vector<std::string> argv{VELM_SHELL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string in;
    if (input != nullptr) {
      in = io_.Path("stdin.bin");
      velm_test::WriteFile(in, *input);
    }
    std::string out = io_.Path("stdout.bin"), err = io_.Path("stderr.bin");
    Result r;
    r.code = velm_test::RunProcess(argv, {in, out, err});
    velm_test::Bytes o = velm_test::ReadFile(out), e = velm_test::ReadFile(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
  }
  Result RunIn(const std::vector<std::string>& args, const std::string& input) {
    return Run(args, &input);
  }

  // Issues key files of the current year into the test's key folder.
  void Issue(const std::vector<std::string>& names, const std::string& padSize = "64K") {
    std::vector<std::string> args{
        "keys", "issue", "-k", keys_, "--year", std::to_string(year_), "--pad-size", padSize};
    args.insert(args.end(), names.begin(), names.end());
    Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
  }

  // Issues key files of the coming year, the last name as this machine's own.
  void IssueNextYear(const std::vector<std::string>& names, const std::string& padSize = "64K") {
    std::vector<std::string> args{
        "keys", "issue", "-k", keys_, "--year", std::to_string(year_ + 1), "--pad-size", padSize};
    args.insert(args.end(), names.begin(), names.end());
    Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
  }

  std::string KeyPath(const std::string& name) const {
    return keys_ + "Clefs" + velm::tools::Separator() + name + "." + tag_;
  }
  StoredHeader KeyHeaderOf(const std::string& name) const {
    return ParseHeader(velm_test::ReadFile(KeyPath(name)));
  }
  std::string File(const std::string& name) const { return work_.Path(name); }

  // Names in a folder of the test that the shell's temporary files would have.
  std::vector<std::string> LeftoverTemps(const std::string& folder) const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
      std::string n = e.path().filename().string();
      if (n.rfind(".velm-", 0) == 0) found.push_back(n);
    }
    return found;
  }

  velm_test::TempDir work_;
  velm_test::TempDir io_;
  std::string keys_;
  int year_ = 0;
  std::string tag_;
};

// "velm: FILE: message (code)" with its line end.
inline std::string ErrorLine(const std::string& file, const std::string& message, int code) {
  return "velm: " + file + ": " + message + " (" + std::to_string(code) + ")\n";
}

}  // namespace velm_shell_test

#endif
