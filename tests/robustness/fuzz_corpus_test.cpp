// The fuzz targets built into the unit tests: every committed corpus input,
// crash inputs included, replayed through its target in every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

// The targets and their frame, compiled here so that no build needs more than
// the unit tests to replay the corpora.
// NOLINTBEGIN(bugprone-suspicious-include): the sources are meant to be included
#include "../../fuzz/fuzz_support.cpp"
#include "../../fuzz/fuzz_target.cpp"
#include "../../fuzz/targets/bundle_load.cpp"
#include "../../fuzz/targets/bundle_roundtrip.cpp"
#include "../../fuzz/targets/cipher_decrypt.cpp"
#include "../../fuzz/targets/codec_decode.cpp"
#include "../../fuzz/targets/codec_roundtrip.cpp"
#include "../../fuzz/targets/crypt_roundtrip.cpp"
#include "../../fuzz/targets/cut_recipient_block.cpp"
#include "../../fuzz/targets/decrypt_binary_mem.cpp"
#include "../../fuzz/targets/decrypt_bundle_file.cpp"
#include "../../fuzz/targets/decrypt_out_of_memory.cpp"
#include "../../fuzz/targets/decrypt_text_mem.cpp"
#include "../../fuzz/targets/header_records.cpp"
#include "../../fuzz/targets/tagged_block.cpp"
#include "../../fuzz/targets/text_from_canonical.cpp"
// NOLINTEND(bugprone-suspicious-include)

namespace {

namespace fs = std::filesystem;

fs::path CorpusRoot() {
  return fs::path(__FILE__).parent_path() / ".." / ".." / "fuzz" / "corpus";
}

class FuzzCorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzCorpusTest, EveryInputPassesItsTarget) {
  const velm_fuzz::Target* target = velm_fuzz::FindTarget(GetParam());
  ASSERT_NE(target, nullptr) << GetParam() << " is not built in";
  std::vector<fs::path> inputs = velm_fuzz::InputFiles(CorpusRoot() / GetParam());
  ASSERT_FALSE(inputs.empty()) << "no corpus at " << (CorpusRoot() / GetParam()).string();
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    velm_fuzz::Bytes bytes = velm_fuzz::ReadBytes(input.string());
    // A broken expectation aborts the program with the target's report.
    velm_fuzz::RunOne(*target, bytes.data(), bytes.size());
  }
  EXPECT_TRUE(velm_fuzz::Sandbox::Get().StrayEntries().empty());
  EXPECT_TRUE(velm_fuzz::Sandbox::Get().ChangedKeys().empty());
}

// Every target linked in has a corpus, and every corpus a target.
TEST(FuzzCorpusList, TargetsAndCorporaMatch) {
  std::vector<std::string> corpora;
  for (const auto& e : fs::directory_iterator(CorpusRoot()))
    if (e.is_directory()) corpora.push_back(e.path().filename().string());
  for (const velm_fuzz::Target& t : velm_fuzz::Targets())
    EXPECT_NE(std::find(corpora.begin(), corpora.end(), t.name), corpora.end()) << t.name;
  for (const std::string& c : corpora)
    EXPECT_NE(velm_fuzz::FindTarget(c), nullptr) << "corpus without target: " << c;
}

std::vector<std::string> TargetNames() {
  std::vector<std::string> names;
  for (const velm_fuzz::Target& t : velm_fuzz::Targets()) names.push_back(t.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpusTest, ::testing::ValuesIn(TargetNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
