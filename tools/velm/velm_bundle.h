// Bundles as the shell handles them beside the library: the size a pack will
// reach before any key advances, and extraction that is all or nothing.
#ifndef VELM_TOOLS_VELM_BUNDLE_H
#define VELM_TOOLS_VELM_BUNDLE_H

#include <cstdint>
#include <string>
#include <vector>

namespace velm_shell {

// The length of the bundle the library packs from these files (paths as the
// library takes them, '\' separated), named `user`, with `comment`. False
// after printing why it cannot be worked out.
bool BundleLength(const std::vector<std::string>& libraryPaths,
                  const std::vector<std::string>& files, const std::string& user,
                  const std::string& comment, const std::string& output, int64_t* length);

// Refuses (kExitFailure, after printing the size and the limit) a bundle of
// `length` bytes whose encrypted file could not be unpacked.
int RefuseOversizedBundle(const std::string& output, int64_t length);

}  // namespace velm_shell

#endif
