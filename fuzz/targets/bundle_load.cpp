// Reading any block as a bundle and extracting what it holds: statuses,
// entries that stay within what was read, and files that land only in the
// destination folder, each with its entry's bytes.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "../fuzz_support.h"
#include "../fuzz_target.h"
#include "bundle/extract.h"
#include "bundle/pj_archive.h"
#include "services/alloc.h"

// Helpers live in a namespace of their own: the unit tests build every
// target into one program.
namespace bundle_load_fuzz {

// Names that mean the same file on every host the library runs on: plain
// lower-case letters, digits and an extension, no device name of Windows.
bool PortableName(const std::string& leaf) {
  if (leaf.empty() || leaf.size() > 32 || leaf.front() == '.' || leaf.back() == '.') return false;
  int dots = 0;
  for (char c : leaf) {
    if (c == '.')
      ++dots;
    else if (!(std::islower(static_cast<unsigned char>(c)) ||
               std::isdigit(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
      return false;
  }
  if (dots > 1) return false;
  std::string stem = leaf.substr(0, leaf.find('.'));
  static const char* const kDevices[] = {"con", "prn", "aux", "nul", "clock$"};
  for (const char* d : kDevices)
    if (stem == d) return false;
  if (stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
      std::isdigit(static_cast<unsigned char>(stem[3])))
    return false;
  return true;
}

// The file name an entry is extracted under (the rule of the extraction).
std::string LeafOf(const char* name) {
  std::string n(name, std::min<std::size_t>(std::strlen(name), 32));
  std::size_t cut = n.find_last_of("\\/:");
  return cut == std::string::npos ? n : n.substr(cut + 1);
}

}  // namespace bundle_load_fuzz

VELM_FUZZ_TARGET(bundle_load) {
  using namespace bundle_load_fuzz;
  velm_fuzz::Sandbox& box = velm_fuzz::Sandbox::Get();
  velm::Environment env;
  env.Init(0);
  velm::PjArchive* bundle = velm::NewObject<velm::PjArchive>();
  VELM_FUZZ_CHECK(bundle != nullptr);
  bundle->Reset(&env);

  velm::Status s = bundle->LoadStruct(data, static_cast<int32_t>(size));
  VELM_FUZZ_CHECK(s == VELM_OK || s == VELM_ERR_FORMAT || s == VELM_ERR_COMPRESSION);
  const int32_t count = bundle->CountEntries();
  VELM_FUZZ_CHECK(count >= 0 && count <= velm::kPjMaxEntries);
  if (s == VELM_ERR_FORMAT) VELM_FUZZ_CHECK(count == 0);
  if (s == VELM_ERR_COMPRESSION) VELM_FUZZ_CHECK(count > 0 && bundle->Mode() == 2);

  // Names and data come out of the block: together they cannot pass it.
  std::size_t carried = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* bytes = nullptr;
    int32_t n = -1;
    VELM_FUZZ_CHECK(bundle->GetEntry(i, &bytes, &n) == VELM_OK);
    VELM_FUZZ_CHECK(n >= 0 && bytes != nullptr);
    VELM_FUZZ_CHECK(bundle->EntryHeader(i).dataLength == n);
    carried += static_cast<std::size_t>(n) + std::strlen(bundle->EntryName(i));
    VELM_FUZZ_CHECK(carried <= size);
    velm_fuzz::Touch(bytes, static_cast<std::size_t>(n));
  }
  uint8_t* none = nullptr;
  int32_t noneSize = 0;
  VELM_FUZZ_CHECK(bundle->GetEntry(count, &none, &noneSize) == VELM_ERR_GENERAL);
  VELM_FUZZ_CHECK(bundle->GetEntry(-1, &none, &noneSize) == VELM_ERR_GENERAL);

  if (s == VELM_OK) {
    velm::Status x = velm::VELExtractFiles(bundle, box.DestFolder().c_str(), &env, 0);
    VELM_FUZZ_CHECK(x == VELM_OK || x == VELM_ERR_EMPTY_BUNDLE || x == VELM_ERR_CREATE ||
                    x == VELM_ERR_WRITE);
    VELM_FUZZ_CHECK((x == VELM_ERR_EMPTY_BUNDLE) == (count == 0));
    if (x == VELM_OK) {
      // The last entry of a name wins; names that hosts read differently
      // are left out of the comparison.
      std::map<std::string, std::pair<int32_t, bool>> last;
      for (int32_t i = 0; i < count; ++i) {
        std::string leaf = LeafOf(bundle->EntryName(i));
        std::string folded = leaf;
        for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        bool portable = PortableName(leaf);
        auto it = last.find(folded);
        if (it != last.end()) portable = portable && it->second.second;
        last[folded] = {i, portable};
      }
      for (const auto& [leaf, which] : last) {
        if (!which.second) continue;
        uint8_t* bytes = nullptr;
        int32_t n = 0;
        bundle->GetEntry(which.first, &bytes, &n);
        velm_fuzz::Bytes file = velm_fuzz::ReadBytes(box.DestFolder() + leaf);
        VELM_FUZZ_CHECK(std::filesystem::exists(box.DestFolder() + leaf));
        VELM_FUZZ_CHECK(file == velm_fuzz::Bytes(bytes, bytes + n));
      }
    }
  }
  VELM_FUZZ_CHECK(box.StrayEntries().empty());
  box.ClearWork();
  bundle->FreeEntries();
  velm::DeleteObject(bundle);
}
