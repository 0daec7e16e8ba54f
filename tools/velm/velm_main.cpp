// The command shell velm: encrypts and decrypts mail, files and attachment
// bundles through the library, and looks after the key folder.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/tools.h"
#include "velm_cli.h"

#ifndef VELM_VERSION
#define VELM_VERSION "0"
#endif

namespace {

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
    "  whoami        the user key of the current year\n"
    "  inspect       the keys a message, file or bundle needs, without decrypting it\n"
    "\n"
    "'velm COMMAND --help' tells the options of a command. FILE '-' is standard input\n"
    "(or output). Exit status: 0 success, 1 failure, 2 usage error.\n";

void PrintUsage(std::FILE* out) {
  std::fputs(kUsage, out);
  std::fputs("\n", out);
  std::fputs(velm_shell::DefaultsHelp().c_str(), out);
}

}  // namespace

int main(int argc, char** argv) {
  velm::tools::SetBinaryStreams();
  if (argc < 2) {
    PrintUsage(stderr);
    return velm_shell::kExitUsage;
  }
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    PrintUsage(stdout);
    return velm_shell::kExitOk;
  }
  if (command == "--version") {
    std::printf("velm %s\n", VELM_VERSION);
    return velm_shell::kExitOk;
  }
  using Command = int (*)(int, char**, int);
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
  if (command == "keys" && argc > 2 && std::strcmp(argv[2], "issue") == 0)
    return velm_shell::CmdKeysIssue(argc, argv, 3);
  for (const Entry& e : kCommands)
    if (command == e.name) return e.run(argc, argv, 2);
  return velm_shell::UsageError("", "unknown command '" + command + "'");
}
