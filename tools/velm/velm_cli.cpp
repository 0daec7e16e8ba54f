// Option parsing, error lines, defaults and staged outputs shared by every
// command of the shell.
#include "velm_cli.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "exports/published.h"
#include "platform/tools.h"
#include "velm_progress.h"
#include "velmorix.h"

namespace velm_shell {

namespace fs = std::filesystem;

namespace {

// The result points into `rules`, so it stays valid only while that vector lives unchanged; null
// means no rule has the name.
const OptionRule* FindLong(const std::vector<OptionRule>& rules, const std::string& name) {
  for (const OptionRule& s : rules)
    if (name == s.longName) return &s;
  return nullptr;
}

// A rule whose shortName is 0 has no letter and is skipped here, so it is reached by its long name
// alone.
const OptionRule* FindShort(const std::vector<OptionRule>& rules, char c) {
  for (const OptionRule& s : rules)
    if (s.shortName != 0 && s.shortName == c) return &s;
  return nullptr;
}

}  // namespace

// Walks the arguments from `first` on, sorting them into operands_ and values_. The first bad
// option is reported through UsageError and ends the walk with false, leaving what was stored
// before it. A help flag does not stop the walk, so a later unknown option still fails.
bool Args::Parse(const std::string& command, const std::vector<OptionRule>& rules, int argc,
                 char** argv, int first) {
  bool optionsEnded = false;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" must be caught before the option tests, because it is the operand that ReadInput
    // takes as standard input. After "--" even "-x" is an operand.
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      operands_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg.compare(0, 2, "--") == 0) {
      std::string name = arg.substr(2);
      std::string value;
      bool inlineValue = false;
      // The split is at the first '=', so "--name=a=b" gives the name "name" and the value "a=b".
      std::string::size_type eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        inlineValue = true;
      }
      // Help and quiet are matched ahead of the rules, so they work without a rule. With an inline
      // value, as in "--quiet=x", they go through the rule lookup like other names.
      if (name == "help" && !inlineValue) {
        help_ = true;
        continue;
      }
      if (name == "quiet" && !inlineValue) {
        SetQuiet(true);
        continue;
      }
      const OptionRule* rule = FindLong(rules, name);
      if (rule == nullptr) {
        UsageError(command, "unknown option '--" + name + "'");
        return false;
      }
      if (!rule->takesValue && inlineValue) {
        UsageError(command, "option '--" + name + "' takes no value");
        return false;
      }
      if (rule->takesValue && !inlineValue) {
        if (i + 1 >= argc) {
          UsageError(command, "option '--" + name + "' needs a value");
          return false;
        }
        // The next argument is taken whatever it looks like, even with a leading '-'; advancing i
        // keeps it from being parsed again.
        value = argv[++i];
      }
      // Long and short forms store under the same long name, so the last one given wins.
      values_[rule->longName] = value;
      continue;
    }
    // A cluster of short options; a value may follow its letter directly.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      char c = arg[k];
      if (c == 'h') {
        help_ = true;
        continue;
      }
      if (c == 'q') {
        SetQuiet(true);
        continue;
      }
      const OptionRule* rule = FindShort(rules, c);
      if (rule == nullptr) {
        UsageError(command, std::string("unknown option '-") + c + "'");
        return false;
      }
      if (!rule->takesValue) {
        values_[rule->longName] = std::string();
        continue;
      }
      // With "-kDIR" the rest of the cluster, "DIR", is the value. With "-qk DIR" nothing follows
      // the k, so the next argument is used.
      std::string value = arg.substr(k + 1);
      if (value.empty()) {
        if (i + 1 >= argc) {
          UsageError(command, std::string("option '-") + c + "' needs a value");
          return false;
        }
        value = argv[++i];
      }
      values_[rule->longName] = value;
      // The value used up the rest of the cluster; going on would read its characters as option
      // letters.
      break;
    }
  }
  return true;
}

std::string Args::Value(const std::string& longName) const {
  auto it = values_.find(longName);
  return it == values_.end() ? std::string() : it->second;
}

const char* StatusText(int32_t status) {
// The status list expands this macro once per entry, so each code becomes a case returning its
// message, and two entries with one code would not compile.
#define VELM_SHELL_STATUS_CASE(code, name, message) \
  case code:                                        \
    return message;
  switch (status) {
    VELM_STATUS_LIST(VELM_SHELL_STATUS_CASE)
    default:
      return "unknown failure";
  }
#undef VELM_SHELL_STATUS_CASE
}

std::string Escaped(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: as negative chars, bytes from 0x80 up would pass the control test
  // and index kHex below zero. They are copied unchanged instead.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The exit code is returned so that a caller can print and leave in one statement, as in `return
// Fail(...)`.
int Fail(const std::string& file, int32_t status) {
  std::fprintf(stderr, "velm: %s: %s (%d)\n", Escaped(file).c_str(), StatusText(status),
               static_cast<int>(status));
  return kExitFailure;
}

// The newline is added after escaping, so a line break inside either text shows as \x0a and the
// message stays on one line. Text that was already escaped passes unchanged, since a backslash is
// not itself escaped.
std::string ErrorLine(const std::string& file, const std::string& text) {
  return "velm: " + Escaped(file) + ": " + Escaped(text) + "\n";
}

int FailText(const std::string& file, const std::string& text) {
  std::fputs(ErrorLine(file, text).c_str(), stderr);
  return kExitFailure;
}

int UsageError(const std::string& command, const std::string& text) {
  std::string name = command.empty() ? "velm" : "velm " + command;
  std::fprintf(stderr, "%s: %s (see '%s --help')\n", name.c_str(), Escaped(text).c_str(),
               name.c_str());
  return kExitUsage;
}

// Quiet mode silences warnings only; the error printers above do not consult it.
void Warn(const std::string& text) {
  if (Quiet()) return;
  std::fprintf(stderr, "velm: warning: %s\n", Escaped(text).c_str());
}

// An empty folder must stay empty: a lone separator would name the root instead of the current
// folder.
std::string WithSeparator(const std::string& folder) {
  if (folder.empty() || velm::tools::IsSeparator(folder.back())) return folder;
  return folder + velm::tools::Separator();
}

std::string FolderOf(const std::string& path) {
  // The index runs one ahead of the character tested, so the unsigned counter stops at 0 without
  // wrapping. With '/' as separator, "a/b/c.txt" gives "a/b/".
  for (std::size_t i = path.size(); i > 0; --i)
    if (velm::tools::IsSeparator(path[i - 1])) return path.substr(0, i);
  return std::string();
}

std::string Grouped(int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one before the 2
    // (six left) and one before the 5 (three left). The sign is added last so that it is not
    // counted.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

std::string LeafOf(const std::string& path) {
  return path.substr(FolderOf(path).size());
}

std::string KeySubfolder(const std::string& keyFolder) {
  // The library's own name of the folder, with this host's separator.
  static_assert(velm::kKeySubfolder[sizeof velm::kKeySubfolder - 2] == '\\', "ends with '\\'");
  // The array size counts the closing NUL, so taking off 2 drops both it and the final '\\'.
  // `keyFolder` is joined as it is and must already end with its separator, as ResolveKeyFolder
  // returns it.
  const std::string name(velm::kKeySubfolder, sizeof velm::kKeySubfolder - 2);
  return keyFolder + name + velm::tools::Separator();
}

std::string ResolveKeyFolder(const Args& args) {
  if (args.Has("keys")) return WithSeparator(args.Value("keys"));
  std::string folder = velm::tools::GetEnv("VELMORIX_KEYS");
  // A variable that is set but empty counts as unset and leads to the default.
  if (folder.empty()) {
    char libraryDefault[16] = {0};
    VELCheminParDefaut(libraryDefault);
    folder = velm::tools::DefaultKeyFolder(libraryDefault);
  }
  return WithSeparator(folder);
}

int CurrentMonth() {
  std::time_t now = std::time(nullptr);
  std::tm* local = std::localtime(&now);
  return local == nullptr ? 1 : local->tm_mon + 1;
}

int CurrentYear() {
  std::time_t now = std::time(nullptr);
  std::tm* local = std::localtime(&now);
  return local == nullptr ? 1900 : local->tm_year + 1900;
}

// The error_code form makes a failed query answer false instead of throwing.
bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

bool ReadInput(const std::string& path, std::vector<uint8_t>* data) {
  data->clear();
  std::FILE* in = stdin;
  if (path != "-") {
    if (!PathExists(path)) {
      FailText(path, "no such file");
      return false;
    }
    if (!IsRegularFile(path)) {
      FailText(path, "not a file");
      return false;
    }
    in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
      Fail(path, VELM_ERR_GENERAL);
      return false;
    }
  }
  // A file is read straight into a buffer of its size (one byte more, so that
  // the read that fills it also meets the end); standard input, and a file
  // that grows meanwhile, double the buffer as they go.
  constexpr std::size_t kLimit = 0x7FFFFFFFu;
  // Stays 0 for standard input or when the size query fails. A file over the limit gets kLimit +
  // 1, enough to be refused before anything is allocated.
  std::size_t expected = 0;
  if (in != stdin) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec) expected = size > kLimit ? kLimit + 1 : static_cast<std::size_t>(size);
  }
  bool ok = expected <= kLimit;
  if (!ok) Fail(path, VELM_ERR_MEMORY);
  std::size_t have = 0;
  // The buffer must not start empty: doubling 0 stays 0, and a read of no bytes would look like
  // the end of the input. A 100-byte file gets 101 bytes, and the next read returns 0.
  if (ok) data->resize(expected > 0 ? expected + 1 : 65536);
  while (ok) {
    if (have == data->size()) data->resize(data->size() * 2);
    const std::size_t got = std::fread(data->data() + have, 1, data->size() - have, in);
    have += got;
    if (have > kLimit) {
      ok = false;
      Fail(path, VELM_ERR_MEMORY);
    } else if (got == 0) {
      if (std::ferror(in)) {
        ok = false;
        Fail(path, VELM_ERR_READ);
      }
      break;
    }
  }
  // Cuts the buffer to the bytes read, or empties it on failure so that no partial input is left
  // to the caller.
  data->resize(ok ? have : 0);
  if (in != stdin) std::fclose(in);
  return ok;
}

bool WriteStdout(const void* data, std::size_t size) {
  // The flush is part of the check, since a full disk may show only when buffered bytes go out.
  // With size 0 `data` is not touched.
  if ((size > 0 && std::fwrite(data, 1, size, stdout) != size) || std::fflush(stdout) != 0) {
    FailText("-", "standard output could not be written");
    return false;
  }
  return true;
}

// The redirection lasts as long as the object, so callers scope it tightly: UnpackBundle ends its
// block before it prints the extracted paths.
ProgressToStderr::ProgressToStderr(bool active) {
  if (active) saved_ = velm::tools::RedirectStdoutToStderr();
}

ProgressToStderr::~ProgressToStderr() {
  velm::tools::RestoreStdout(saved_);
}

// The surrounding quotes are left to the caller.
std::string JsonString(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence passes whole; any other byte is taken as
    // the Latin-1 letter of its value.
    std::size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    // The length is checked before the loop reads ahead, so a sequence cut off by the end of the
    // text is not read past it.
    bool valid = len > 0 && i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k) valid = (s[i + k] & 0xC0) == 0x80;
    if (valid) {
      out.append(text, i, len);
      i += len;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
    }
  }
  return out;
}

bool ParseInt64(const std::string& text, int64_t* value) {
  // Eighteen digits stay below the int64_t maximum of about 9.2e18, so the sum below cannot
  // overflow. Signs and spaces are refused, and `*value` is written only on success.
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

bool ParseKeyYear(const Args& args, const std::string& command, int64_t* year) {
  *year = CurrentYear();
  // The parse must come first, because the range tests read the year it stores. On false `*year`
  // may hold the refused number.
  if (args.Has("year") &&
      (!ParseInt64(args.Value("year"), year) || *year < kFirstKeyYear || *year > kLastKeyYear)) {
    UsageError(command, "the year is a number from " + std::to_string(kFirstKeyYear) + " to " +
                            std::to_string(kLastKeyYear));
    return false;
  }
  return true;
}

std::string DefaultsHelp(bool user) {
  // Asks for the default the same way as ResolveKeyFolder, so the help names the folder that would
  // be used; the two must change together.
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

// Only ASCII letters change, whatever the locale, so UTF-8 bytes stay intact. Extraction uses the
// result as its key for duplicates: "A.txt" and "a.txt" collide.
std::string Folded(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool EndsWithFolded(const std::string& s, const std::string& tail) {
  // The size test must come first, or the subtraction would wrap for a string shorter than the
  // tail. An empty tail matches.
  return s.size() >= tail.size() && Folded(s.substr(s.size() - tail.size())) == Folded(tail);
}

}  // namespace velm_shell
