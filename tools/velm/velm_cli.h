// The command shell's common ground: option parsing, error lines, defaults for
// the key folder and the user, whole reads.
#ifndef VELM_TOOLS_VELM_CLI_H
#define VELM_TOOLS_VELM_CLI_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "velm_output.h"

namespace velm_shell {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// One option of a command: its short letter (0 when none), its long name and
// whether a value follows it.
struct OptionRule {
  char shortName;
  const char* longName;
  bool takesValue;
};

// A command line after its command words: options by long name, operands in order.
class Args {
 public:
  // Parses argv[first..argc). False after printing a usage error for `command`.
  bool Parse(const std::string& command, const std::vector<OptionRule>& rules, int argc,
             char** argv, int first);
  bool Has(const std::string& longName) const { return values_.count(longName) != 0; }
  std::string Value(const std::string& longName) const;
  const std::vector<std::string>& Operands() const { return operands_; }
  bool Help() const { return help_; }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> operands_;
  bool help_ = false;
};

// A name or text as printed: control bytes as \xNN, so that no name that
// comes from a message, a key file or a bundle can move the cursor, retitle
// the terminal or fake a line of the output. Every error and warning line
// goes through it.
std::string Escaped(const std::string& name);

// What the shell says of a body that its tag or its end check found
// damaged behind a whole armour.
constexpr char kBodyDamaged[] = "the message body is damaged";

// The message of a status code from the system's table.
const char* StatusText(int32_t status);

// "velm: FILE: message (code)" on standard error; returns kExitFailure.
int Fail(const std::string& file, int32_t status);
// The failure of a decryption of `input`: for a key file that is missing,
// the key file it needs, found in `readable` (the input's bytes) as inspect
// finds it; otherwise as Fail. Returns kExitFailure.
int FailDecryption(const std::string& input, const std::string& readable, const std::string& keys,
                   int32_t status);
// What a decryption that succeeded says of its input's integrity, as the
// library reads `readable` (the input's bytes), or its first two headers
// `front` when not null: "verified", "unverified (made before integrity
// tags)", or empty when that cannot be read.
std::string IntegrityOf(const std::string& readable, const std::string& keys,
                        const uint8_t* front = nullptr);
// "FILE: WORDS" on standard error once the command's output is in place;
// nothing with -q or empty words.
void SayIntegrity(const std::string& input, const std::string& words);
// The line "velm: FILE: text\n" that FailText writes.
std::string ErrorLine(const std::string& file, const std::string& text);
// "velm: FILE: text" on standard error; returns kExitFailure.
int FailText(const std::string& file, const std::string& text);
// "velm COMMAND: text (see 'velm COMMAND --help')"; returns kExitUsage.
int UsageError(const std::string& command, const std::string& text);
// "velm: warning: text" on standard error.
void Warn(const std::string& text);

// The folder with the host separator added when it ends without one; an
// empty folder stays empty (the current folder).
std::string WithSeparator(const std::string& folder);
// The folder part of a path, with its separator ("" for a bare name).
std::string FolderOf(const std::string& path);
// The last component of a path.
std::string LeafOf(const std::string& path);

// "1,234,567".
std::string Grouped(int64_t value);
// "<keys>Clefs<sep>".
std::string KeySubfolder(const std::string& keyFolder);

// The key folder: -k, else VELMORIX_KEYS, else the host default; with its separator.
std::string ResolveKeyFolder(const Args& args);

// The current local year (2008 for a tag of 108).
int CurrentYear();
// The current local month, 1 to 12.
int CurrentMonth();

// Whole reads: a file by path, or standard input for "-". Print the failure
// and return false.
bool ReadInput(const std::string& path, std::vector<uint8_t>* data);
bool IsRegularFile(const std::string& path);
bool PathExists(const std::string& path);

// Writes bytes to standard output; prints the failure and returns false.
bool WriteStdout(const void* data, std::size_t size);

// While alive, what the library prints to standard output goes to standard
// error, so that progress lines never mix with the shell's output.
class ProgressToStderr {
 public:
  explicit ProgressToStderr(bool active);
  ~ProgressToStderr();
  ProgressToStderr(const ProgressToStderr&) = delete;
  ProgressToStderr& operator=(const ProgressToStderr&) = delete;

 private:
  int saved_ = -1;
};

// Text escaped as the inside of a JSON string (valid UTF-8 passes, other
// bytes become \u00XX).
std::string JsonString(const std::string& text);

// Decimal numbers of the command line; false when not a whole number in range.
bool ParseInt64(const std::string& text, int64_t* value);

// The years the key commands take.
constexpr int64_t kFirstKeyYear = 1990;
constexpr int64_t kLastKeyYear = 9999;
// --year YEAR into *year, else the current year. False after printing a usage
// error for `command` when YEAR is not a year the key commands take.
bool ParseKeyYear(const Args& args, const std::string& command, int64_t* year);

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

// The defaults lines of the help texts: the key folder, and with `user`
// how the user is found (for the commands that encrypt or name the user).
std::string DefaultsHelp(bool user);
// A command's help text and the defaults lines on standard output; kExitOk.
int PrintHelp(const char* text, bool user = false);

// ASCII letters in lower case: names compared as the file systems of both
// hosts may (case aside).
std::string Folded(std::string s);
// ASCII letters in upper case, as the library's folder queries answer names.
std::string Upper(std::string s);
// Whether `s` ends with `tail`, letter case aside.
bool EndsWithFolded(const std::string& s, const std::string& tail);

}  // namespace velm_shell

#endif
