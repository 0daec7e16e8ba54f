// The key folder a command works in, the folder of its key files, and the
// defaults lines of the help texts that say how both are found.
#ifndef VELM_TOOLS_VELM_KEY_FOLDER_H
#define VELM_TOOLS_VELM_KEY_FOLDER_H

#include <string>

#include "args.h"

namespace velm_shell {

// "<keys>Clefs<sep>".
std::string KeySubfolder(const std::string& keyFolder);

// The key folder: -k, else VELMORIX_KEYS, else the host default; with its separator.
std::string ResolveKeyFolder(const Args& args);

// The defaults lines of the help texts: the key folder, and with `user`
// how the user is found (for the commands that encrypt or name the user).
std::string DefaultsHelp(bool user);
// A command's help text and the defaults lines on standard output; kExitOk.
int PrintHelp(const char* text, bool user = false);

}  // namespace velm_shell

#endif
