// Bundles as the shell handles them: the size a pack reaches, measured before
// any key advances, the files a pack operand stands for, and all-or-nothing extraction.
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

// The files a pack operand stands for: the file itself, or the files of a
// folder in name order. False after printing why (a folder holding anything
// but files, a name the bundle list cannot carry, an empty folder).
bool PackOperandFiles(const std::string& operand, std::vector<std::string>* files);

// Decrypts the bundle file and extracts its entries into `folder` (with its
// separator; empty for the current folder), all or nothing. The folder is
// left as it was for two entries of one name, a name that names no file, an
// existing file without `force`, or any entry that cannot be written or moved
// into place. The paths written are printed, control bytes escaped. A file of
// the size the library refuses is opened only with `noSizeLimit`. kExitOk, or
// kExitFailure after printing why.
int UnpackBundle(const std::string& bundle, const std::string& folder, const std::string& keys,
                 bool force, bool noSizeLimit, bool verbose);

}  // namespace velm_shell

#endif
