// Whose keys the shell uses and whether they can be trusted: the shell's own
// user, the key folder's designated user, and the ownership checks of the folder.
#ifndef VELM_TOOLS_VELM_IDENTITY_H
#define VELM_TOOLS_VELM_IDENTITY_H

#include <string>
#include <vector>

#include "velm_cli.h"
#include "velmorix.h"

namespace velm_shell {

// The file in the key folder (beside Clefs, where no key search looks) that
// names the folder's own user: the library reads it.
constexpr char kDesignationFile[] = VELM_USER_FILE;

// The user: -u, else the key folder's user as the library finds it for
// every caller (VELMORIX_USER, the designation file, the one user key of
// the year this machine may write). kExitOk, or the exit status after
// printing why none was taken (kExitUsage when several keys could be meant).
int ChooseUser(const Args& args, const std::string& keyFolder, std::string* user);

// Writes the designation file naming `name`; false after printing why.
bool DesignateUser(const std::string& keyFolder, const std::string& name);

// The user keys of `year` in the folder as the library sees them, each
// with whether this machine may write it (an imported key decrypts only).
struct UserKey {
  std::string name;
  std::string file;
  bool writable;
};
std::vector<UserKey> UserKeysOfYear(const std::string& keyFolder, int year);

// Refuses a key folder, Clefs folder or key file that another local user
// could have put or changed; false after printing which one and how to fix it.
bool TrustKeyFolder(const std::string& keyFolder);

}  // namespace velm_shell

#endif
