// Writing the entries of a loaded bundle as files into a destination folder,
// never outside it.
#ifndef VELM_BUNDLE_EXTRACT_H
#define VELM_BUNDLE_EXTRACT_H

#include <cstdint>

#include "bundle/pj_archive.h"
#include "services/environment.h"

namespace velm {

// Entry names are cut to this many characters before extraction.
constexpr int32_t kPjExtractedNameLimit = 32;

// The name a file listed for a bundle as `path` is stored under: the
// characters after its last backslash, looked for from the last character
// back to the second; the whole path when there is none, or when it is the
// final character. Only the backslash separates here.
const char* StoredEntryName(const char* path);

// The file name an entry named `name` is extracted under, written to `out`
// (kPjExtractedNameLimit + 1 bytes): its first 32 characters, then the part
// after their last '\', '/' or ':'. False, with `out` empty, when that names
// no file: empty, "." or "..".
bool ExtractedName(const char* name, char* out);

// Writes every entry, in order, as destinationFolder + its file name (the
// name cut to 32 characters, then the part after its last '\', '/' or ':').
// Stops at the first failing entry. VELM_OK; VELM_ERR_EMPTY_BUNDLE no entries; VELM_ERR_CREATE a
// name that is empty, "." or "..", a path past 255 characters or a file that cannot be created;
// VELM_ERR_WRITE a short write; VELM_ERR_MEMORY. Progress lines only when verbose is 1.
Status VELExtractFiles(PjArchive* bundle, const char* destinationFolder, Environment* env,
                       int32_t verbose);

}  // namespace velm

#endif
