// Whose key a key folder sends with: the one rule of the user, shared by the
// key folder queries, the shell and every other caller through them.
#ifndef VELM_SERVICES_USER_KEY_H
#define VELM_SERVICES_USER_KEY_H

#include <cstdint>

#include "services/key_header.h"

namespace velm {

// The name buffer of the key folder queries: at least this many bytes.
constexpr int32_t kUserNameCapacity = 260;

// How FindUser ended.
enum class UserFound {
  kNoKeyFiles,   // no key file of the year at all (the queries' -1)
  kNamed,        // `name` holds the user
  kNoUserKey,    // key files of the year, but no user key among them
  kSeveral,      // several user keys this process may write, none named
  kDecryptOnly,  // the user keys here are read-only, or the one named is
  kRefusedName,  // VELMORIX_USER or the designation file names no user key
  kUnreadable,   // the designation file is there but names nobody
};

// Where the user came from, or would have.
enum class UserSource { kNone, kEnvironment, kDesignation, kOnlyWritableKey };

struct UserChoice {
  UserFound found = UserFound::kNoKeyFiles;
  UserSource source = UserSource::kNone;
  // The user, upper-cased as the queries answer it (kNamed); the name
  // refused (kRefusedName, kDecryptOnly by name); else empty.
  char name[kUserNameCapacity] = {0};
};

// One user key of a year: its file's name in "Clefs", the key name (the
// file's name up to its last '.'), and whether it is marked read-only.
struct UserKeyFile {
  const char* file;
  const char* name;
  bool readOnly;
};
using UserKeyVisitor = void (*)(const UserKeyFile& key, void* context);

// Calls `visit` for each user key of the year in `keyFolder` (a path ending
// with its separator), in the order of the directory search: each regular
// file of "Clefs" named name + "." + yearTag whose upper-cased name holds
// no "MASTER", is longer than 3 characters and does not begin with ".".
// -1 when no key file of the year is there at all, else the user keys seen.
int32_t ForEachUserKey(const char* keyFolder, const char* yearTag, UserKeyVisitor visit,
                       void* context);

// The user of `keyFolder` (a path ending with its separator) for the key
// files of `yearTag`: VELMORIX_USER when set, else the first line of the
// folder's designation file (VELM_USER_FILE), else the one user key of the
// year (ForEachUserKey) that this process may write. A read-only key file
// is a colleague's, for
// decrypting only: it is never the user, also when named. A name that is a
// path or the master's is refused. An empty VELMORIX_USER counts as unset.
// Several writable user keys and no name give no user: never a colleague.
UserChoice FindUser(const char* keyFolder, const char* yearTag);

// The user that the designation file of `keyFolder` (a path ending with its
// separator) names, as FindUser reads it, into `name` (kUserNameCapacity
// bytes); false when the folder designates nobody.
bool DesignatedUser(const char* keyFolder, char* name);

// True when `name` may name the caller's own user key: a plain key name
// (IsPlainKeyName) that is not the master key's in any case.
bool IsUserKeyName(const char* name);

// True when the header (host order) of the key file `path` names the user key
// the file is named after: its name in "Clefs" without the "." and year tag,
// in any case. A copy of the master key or of another key put under a user's
// name would make both layers of one message from one pad. It would also
// encrypt with a key its header does not own.
bool HeaderNamesItsFile(const KeyHeader& header, const char* path);

}  // namespace velm

#endif
