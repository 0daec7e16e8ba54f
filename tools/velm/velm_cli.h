// The commands' entry points, and in one include the headers every command
// uses: arguments, diagnostics, paths, the key folder, the clock, input and output.
#ifndef VELM_TOOLS_VELM_CLI_H
#define VELM_TOOLS_VELM_CLI_H

#include "args.h"
#include "case_fold.h"
#include "clock.h"
#include "diagnostics.h"
#include "input_output.h"
#include "json.h"
#include "key_folder.h"
#include "numbers.h"
#include "paths.h"
#include "velm_inspect.h"
#include "velm_output.h"

namespace velm_shell {

// Commands.
int CmdEncrypt(int argc, char** argv, int first);
int CmdDecrypt(int argc, char** argv, int first);
int CmdEncryptFile(int argc, char** argv, int first);
int CmdDecryptFile(int argc, char** argv, int first);
int CmdPack(int argc, char** argv, int first);
int CmdUnpack(int argc, char** argv, int first);
int CmdKeys(int argc, char** argv, int first);
int CmdKeysIssue(int argc, char** argv, int first);
int CmdKeysImport(int argc, char** argv, int first);
int CmdKeysExport(int argc, char** argv, int first);
int CmdKeysUse(int argc, char** argv, int first);
int CmdWhoami(int argc, char** argv, int first);
int CmdInspect(int argc, char** argv, int first);

}  // namespace velm_shell

#endif
