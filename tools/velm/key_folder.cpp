// The key folder a command works in, the folder of its key files, and the
// defaults lines of the help texts that say how both are found.
#include "key_folder.h"

#include <cstdio>

#include "diagnostics.h"
#include "exports/published.h"
#include "paths.h"
#include "platform/tools.h"
#include "velmorix.h"

namespace velm_shell {

std::string KeySubfolder(const std::string& keyFolder) {
  // The library's own name of the folder, with this host's separator.
  static_assert(velm::kKeySubfolder[sizeof velm::kKeySubfolder - 2] == '\\', "ends with '\\'");
  const std::string name(velm::kKeySubfolder, sizeof velm::kKeySubfolder - 2);
  return keyFolder + name + velm::tools::Separator();
}

std::string ResolveKeyFolder(const Args& args) {
  if (args.Has("keys")) return WithSeparator(args.Value("keys"));
  std::string folder = velm::tools::GetEnv("VELMORIX_KEYS");
  if (folder.empty()) {
    char libraryDefault[16] = {0};
    VELCheminParDefaut(libraryDefault);
    folder = velm::tools::DefaultKeyFolder(libraryDefault);
  }
  return WithSeparator(folder);
}

std::string DefaultsHelp(bool user) {
  char libraryDefault[16] = {0};
  VELCheminParDefaut(libraryDefault);
  return "The key folder is -k KEYDIR, else $VELMORIX_KEYS, else " +
         velm::tools::DefaultKeyFolder(libraryDefault) +
         "\n(a separator is added to a folder given without one).\n" +
         (user ? "The user is -u USER, else $VELMORIX_USER, else the user that the key folder's\n"
                 "file velm-user names ('velm keys use NAME'), else the one user key of the\n"
                 "year in the folder that this machine may write.\n"
               : "") +
         "Every command takes -q, --quiet: no warnings and no progress line (a progress\n"
         "line appears on standard error for work of over a second when it is a terminal).\n";
}

int PrintHelp(const char* text, bool user) {
  std::fputs(text, stdout);
  std::fputs("\n", stdout);
  std::fputs(DefaultsHelp(user).c_str(), stdout);
  return kExitOk;
}

}  // namespace velm_shell
