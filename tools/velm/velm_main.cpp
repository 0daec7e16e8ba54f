// The command shell velm: encrypts and decrypts mail, files and attachment
// bundles through the library, and looks after the key folder.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/tools.h"
#include "velm_cli.h"
#include "velm_progress.h"

#ifndef VELM_VERSION
// Used when the build defines no version of its own. A definition from outside must be a string
// literal too, quotes included, since main prints it with %s.
#define VELM_VERSION "0"
#endif

namespace {

// Fixed text, kept by hand: a command added to the tables in main shows up here only if it is
// written in as well.
const char kUsage[] =
    "usage: velm COMMAND [OPTIONS] [FILE...]\n"
    "\n"
    "Encrypts and decrypts mail, files and attachment bundles with the one-time-pad key\n"
    "files of a key folder: every encryption uses the master key and the user's key of the\n"
    "year, and takes fresh pad bytes from both.\n"
    "\n"
    "Commands:\n"
    "  encrypt       encrypt a text message (FILE.vel)\n"
    "  decrypt       decrypt a text message\n"
    "  encrypt-file  encrypt any file as bytes (FILE.veb)\n"
    "  decrypt-file  decrypt a file made by encrypt-file\n"
    "  pack          pack attachments into an encrypted bundle (.vez)\n"
    "  unpack        decrypt a bundle and extract its files\n"
    "  keys          list the key files of the key folder\n"
    "  keys issue    make new key files\n"
    "  keys import   bring in colleagues' keys, for decrypting only\n"
    "  keys export   copy keys into a folder, to hand them to colleagues\n"
    "  keys use      name the key folder's own user\n"
    "  whoami        the user this machine encrypts as\n"
    "  inspect       the keys a message, file or bundle needs, without decrypting it\n"
    "\n"
    "'velm COMMAND --help' tells the options of a command. FILE '-' is standard input\n"
    "(or output). -q, --quiet silences warnings and progress lines; -V, --version\n"
    "prints the version. Exit status: 0 success, 1 failure, 2 usage error.\n";

// The stream is the caller's choice: stdout when help was asked for, stderr when the command is
// missing, so that piped output stays free of it. The defaults are put together at run time and
// follow after an empty line.
void PrintUsage(std::FILE* out) {
  std::fputs(kUsage, out);
  std::fputs("\n", out);
  std::fputs(velm_shell::DefaultsHelp(true).c_str(), out);
}

}  // namespace

int main(int argc, char** argv) {
  // Both calls come before the first output, so they hold for the usage text and for every command
  // alike.
  velm::tools::SetBinaryStreams();
  velm::tools::IgnoreBrokenPipe();
  if (argc < 2) {
    PrintUsage(stderr);
    return velm_shell::kExitUsage;
  }
  // -q before the command holds for it as well.
  int at = 1;
  // Stops at the first other word, leaving `at` on the command. For "velm -q keys issue" it ends
  // at 2; a -q after the command is left to that command.
  while (at < argc && (std::strcmp(argv[at], "-q") == 0 || std::strcmp(argv[at], "--quiet") == 0)) {
    velm_shell::SetQuiet(true);
    ++at;
  }
  // Reached when nothing but quiet options was given, as in "velm -q".
  if (at >= argc) {
    PrintUsage(stderr);
    return velm_shell::kExitUsage;
  }
  std::string command = argv[at];
  if (command == "--help" || command == "-h" || command == "help") {
    PrintUsage(stdout);
    return velm_shell::kExitOk;
  }
  if (command == "--version" || command == "-V") {
    std::printf("velm %s\n", VELM_VERSION);
    return velm_shell::kExitOk;
  }
  using Command = int (*)(int, char**, int);
  // A command gets the whole argv and the index of its first own argument; what it returns becomes
  // the exit status.
  struct Entry {
    const char* name;
    Command run;
  };
  static const Entry kCommands[] = {
      {"encrypt", velm_shell::CmdEncrypt},
      {"decrypt", velm_shell::CmdDecrypt},
      {"encrypt-file", velm_shell::CmdEncryptFile},
      {"decrypt-file", velm_shell::CmdDecryptFile},
      {"pack", velm_shell::CmdPack},
      {"unpack", velm_shell::CmdUnpack},
      {"keys", velm_shell::CmdKeys},
      {"whoami", velm_shell::CmdWhoami},
      {"inspect", velm_shell::CmdInspect},
  };
  static const Entry kKeyCommands[] = {
      {"issue", velm_shell::CmdKeysIssue},
      {"import", velm_shell::CmdKeysImport},
      {"export", velm_shell::CmdKeysExport},
      {"use", velm_shell::CmdKeysUse},
  };
  // Two-word commands are tried first and start at `at + 2`: in "velm keys issue X" that is 3, the
  // index of X. With another word after "keys", or none, the loop below runs CmdKeys, which gets
  // that word as its first argument.
  if (command == "keys" && at + 1 < argc)
    for (const Entry& e : kKeyCommands)
      if (std::strcmp(argv[at + 1], e.name) == 0) return e.run(argc, argv, at + 2);
  for (const Entry& e : kCommands)
    if (command == e.name) return e.run(argc, argv, at + 1);
  return velm_shell::UsageError("", "unknown command '" + command + "'");
}
