// Path text as the shell splits and joins it with the host's separator, and
// what a path names on disk.
#include "paths.h"

#include <filesystem>
#include <system_error>

#include "platform/tools.h"

namespace velm_shell {

namespace fs = std::filesystem;

std::string WithSeparator(const std::string& folder) {
  if (folder.empty() || velm::tools::IsSeparator(folder.back())) return folder;
  return folder + velm::tools::Separator();
}

std::string FolderOf(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (velm::tools::IsSeparator(path[i - 1])) return path.substr(0, i);
  return std::string();
}

std::string LeafOf(const std::string& path) {
  return path.substr(FolderOf(path).size());
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

}  // namespace velm_shell
