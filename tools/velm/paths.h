// Path text as the shell splits and joins it with the host's separator, and
// what a path names on disk.
#ifndef VELM_TOOLS_VELM_PATHS_H
#define VELM_TOOLS_VELM_PATHS_H

#include <string>

namespace velm_shell {

// The folder with the host separator added when it ends without one; an
// empty folder stays empty (the current folder).
std::string WithSeparator(const std::string& folder);
// The folder part of a path, with its separator ("" for a bare name).
std::string FolderOf(const std::string& path);
// The last component of a path.
std::string LeafOf(const std::string& path);

bool IsRegularFile(const std::string& path);
bool PathExists(const std::string& path);

}  // namespace velm_shell

#endif
