// The encrypting and decrypting commands: text messages, files and bundles,
// every one through the library's exported functions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exports/published.h"
#include "platform/tools.h"
#include "velm_bundle.h"
#include "velm_cli.h"
#include "velm_identity.h"
#include "velm_keyfile.h"
#include "velm_localtext.h"
#include "velm_output.h"
#include "velmorix.h"

namespace velm_shell {

namespace fs = std::filesystem;

namespace {

constexpr int32_t kMaxBlock = 0x7FFFFFFF;
constexpr int32_t kLayersLength = 2 * velm::kKeyHeaderSize;  // one key header per layer
// What the bundle's fields hold besides their NUL, and what extraction keeps of a name.
constexpr std::size_t kBundleNameLimit = velm::kPjNameFieldSize - 1;
constexpr std::size_t kCommentLimit = velm::kPjCommentFieldSize - 1;
constexpr std::size_t kEntryNameLimit = velm::kPjExtractedNameLimit;

const OptionRule kOutput{'o', "output", true};
const OptionRule kUser{'u', "user", true};
const OptionRule kKeys{'k', "keys", true};
const OptionRule kVerbose{'v', "verbose", false};
const OptionRule kForce{'f', "force", false};
const OptionRule kRaw{0, "raw", false};
// The option that lets an encryption use pad bytes again, with a warning:
// the library's opt-in (VELM_ENV_ALLOW_PAD_REUSE) for this run.
constexpr char kAllowPadReuse[] = "allow-pad-reuse";
const OptionRule kPadReuse{0, kAllowPadReuse, false};

// One operand, FILE or "-".
bool SingleOperand(const std::string& command, const Args& args, std::string* operand) {
  if (args.Operands().size() != 1) {
    UsageError(command, args.Operands().empty() ? "a FILE or '-' is needed"
                                                : "only one FILE or '-' is taken");
    return false;
  }
  *operand = args.Operands()[0];
  return true;
}

// Binary data is not written where a person reads.
bool RefuseTerminal(const std::string& output) {
  if (output == "-" && velm::tools::IsTerminal(stdout)) {
    FailText("-", "binary output is not written to a terminal (give -o FILE or redirect it)");
    return false;
  }
  return true;
}

// The input, standard input for "-", converted by `convert` into a new
// unnamed file in `folder`.
template <typename Convert>
bool ConvertInto(const std::string& input, const std::string& folder,
                 velm::tools::PendingFile* file, Convert convert) {
  std::FILE* in = input == "-" ? stdin : std::fopen(input.c_str(), "rb");
  if (in == nullptr) {
    FailText(input, "cannot be read");
    return false;
  }
  if (!file->Create(folder)) {
    Fail(folder.empty() ? "." : folder, VELM_ERR_CREATE);
    if (in != stdin) std::fclose(in);
    return false;
  }
  Sink out;
  bool ok =
      out.OpenPending(file, folder.empty() ? "." : folder) && convert(in, &out) && out.Finish();
  if (in != stdin) std::fclose(in);
  return ok;
}

// Option lines that the help texts of several commands share.
const char kKeysLine[] = "  -k, --keys KEYDIR  the key folder\n";
const char kVerboseLine[] =
    "  -v, --verbose      the library's progress lines, on standard error\n";
const char kForceLine[] = "  -f, --force        replace an existing output file\n";
const char kPadReuseLines[] =
    "      --allow-pad-reuse  encrypt even when a key's pad would wrap and use pad\n"
    "                     bytes again (refused otherwise, before any key advances)\n";

// What the encrypting commands add to their input's name, and the decrypting
// ones take away (or, from a name without it, add the other).
const char kMessageExtension[] = ".vel";
const char kFileExtension[] = ".veb";
const char kDecryptedMessageExtension[] = ".txt";
const char kDecryptedFileExtension[] = ".out";

const std::string kEncryptHelp =
    std::string(
        "usage: velm encrypt [-o OUT] [--to LIST] [--cc LIST] [--bcc LIST] [-u USER] [-k KEYDIR] "
        "[--raw | --translit] [-v] [-f] [--allow-pad-reuse] FILE|-\n"
        "\n"
        "Encrypts a text message with the master key and the user's key of the year and writes\n"
        "it armoured, behind its two key comment lines. The To, Cc and Bcc lists travel inside\n"
        "the encryption. Each encryption advances both key files.\n"
        "\n"
        "On Linux and other POSIX hosts the message is read as UTF-8 with LF line ends and\n"
        "encrypted as Windows-1252 with CR LF, the text form of the messages; a character\n"
        "Windows-1252 cannot hold is refused, naming its line and column, before any key is\n"
        "used. On Windows the message is read as it is, in that form already.\n"
        "\n"
        "  -o, --output OUT   the encrypted message (default FILE") +
    kMessageExtension +
    "; '-' standard output;\n"
    "                     standard output also when the message comes from '-')\n"
    "      --to LIST      the To list\n"
    "      --cc LIST      the Cc list\n"
    "      --bcc LIST     the Bcc list\n"
    "  -u, --user USER    the sender's key name\n" +
    kKeysLine +
    "      --raw          the bytes as they are, already Windows-1252 with CR LF\n"
    "      --translit     a character without a Windows-1252 form becomes the nearest one\n" +
    kVerboseLine + kForceLine + kPadReuseLines;

const std::string kDecryptHelp =
    std::string(
        "usage: velm decrypt [-o OUT] [-k KEYDIR] [--raw] [-v] [-f] FILE|-\n"
        "\n"
        "Decrypts a text message; its keys are found in the key folder by the names, years and\n"
        "pad positions the message carries. Key files are only read.\n"
        "\n"
        "On Linux and other POSIX hosts the text is written as UTF-8 with LF line ends; on\n"
        "Windows as the message holds it, Windows-1252 with CR LF.\n"
        "\n"
        "  -o, --output OUT   the text (default FILE without its ") +
    kMessageExtension + ", or FILE" + kDecryptedMessageExtension +
    " when it has\n"
    "                     none; '-' standard output; standard output also for input '-')\n" +
    kKeysLine +
    "      --raw          the bytes as the message holds them, Windows-1252 with CR LF\n" +
    kVerboseLine + kForceLine;

const std::string kEncryptFileHelp =
    "usage: velm encrypt-file [-o OUT] [-u USER] [-k KEYDIR] [-v] [-f] [--allow-pad-reuse] "
    "FILE|-\n"
    "\n"
    "Encrypts any file as bytes with the master key and the user's key of the year: the\n"
    "result is " +
    std::to_string(kLayersLength) +
    " bytes longer than the file. Each encryption advances both key files.\n"
    "\n"
    "  -o, --output OUT   the encrypted file (default FILE" +
    kFileExtension +
    "; '-' standard output;\n"
    "                     standard output also for input '-'; never a terminal)\n"
    "  -u, --user USER    the user's key name\n" +
    kKeysLine + kVerboseLine + kForceLine + kPadReuseLines;

const std::string kDecryptFileHelp =
    std::string(
        "usage: velm decrypt-file [-o OUT] [-k KEYDIR] [-v] [-f] FILE|-\n"
        "\n"
        "Decrypts a file made by encrypt-file, byte for byte. Key files are only read.\n"
        "\n"
        "  -o, --output OUT   the decrypted file (default FILE without its ") +
    kFileExtension + ", or FILE" + kDecryptedFileExtension +
    "\n"
    "                     when it has none; '-' standard output; standard output also for\n"
    "                     input '-'; never a terminal)\n" +
    kKeysLine + kVerboseLine + kForceLine;

const std::string kPackHelp =
    std::string(
        "usage: velm pack -o OUT.vez [-u USER] [-k KEYDIR] [--comment TEXT] [-v] [-f] "
        "[--allow-pad-reuse] FILE|DIR...\n"
        "\n"
        "Packs the files into one bundle under their names (without folders) and encrypts it\n"
        "with the master key and the user's key of the year. A folder DIR stands for the files\n"
        "it holds, in name order (a folder holding anything else is refused).\n"
        "\n"
        "  -o, --output OUT   the encrypted bundle (needed)\n"
        "  -u, --user USER    the user's key name, also the bundle's name\n") +
    kKeysLine + "      --comment TEXT the bundle's comment\n" + kVerboseLine + kForceLine +
    kPadReuseLines +
    "\n"
    "A bundle whose encrypted file would reach " +
    Grouped(velm::kPjMaxBundleFile) +
    " bytes is refused before any\n"
    "key advances: unpack could not open it.\n";

const std::string kUnpackHelp =
    "usage: velm unpack [-d DIR] [-k KEYDIR] [-v] [-f] [--no-size-limit] FILE.vez\n"
    "\n"
    "Decrypts a bundle and writes its files into a folder, all or nothing: they appear only\n"
    "when every entry was decrypted and written, and a failure at any entry leaves the\n"
    "folder as it was. Two entries of one name (letter case aside) are refused. The paths\n"
    "written are listed on standard output, control characters as \\xNN.\n"
    "\n"
    "  -d, --directory DIR  the folder for the files (default the current folder; made when\n"
    "                       missing)\n"
    "  -k, --keys KEYDIR    the key folder\n"
    "  -v, --verbose        the library's progress lines, on standard error\n"
    "  -f, --force          replace existing files of the same names\n"
    "      --no-size-limit  open a bundle file of " +
    Grouped(velm::kPjMaxBundleFile) +
    " bytes or more, which the\n"
    "                       library refuses (one made by another program)\n";

// A key folder without any key file of the current year, as an office's is
// in January before the new keys are brought in: an encryption is refused
// saying so, before a user is chosen. False after printing why.
bool KeysOfTheYearHere(const std::string& keys) {
  const std::string clefs = KeySubfolder(keys);
  const std::string year = std::to_string(CurrentYear());
  const std::string tail = KeyFileName("", CurrentYear());  // "." and the year tag
  std::error_code ec;
  fs::directory_iterator it(fs::path(clefs.empty() ? "." : clefs), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > tail.size() && name[0] != '.' &&
        name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  }
  FailText(clefs, "no key of " + year + " here yet: bring them in with velm keys import");
  return false;
}

struct CryptJob;

// What the four commands of messages and files differ by. One body runs each
// (RunCryptCommand): the options, the one operand and the output's name, the
// key folder (and, to encrypt, the user), the output staged; then the
// command's own steps, which hand the input to the library's calls through
// Encryption or Decryption.
struct CryptCommand {
  const char* name;
  const std::string* help;
  std::vector<OptionRule> options;
  bool encrypts;          // with the user's key: both keys are checked before the call
  bool binary;            // bytes, never written to a terminal
  const char* extension;  // added to the input's name to encrypt, taken away to decrypt
  const char* otherwise;  // added to decrypt an input whose name lacks `extension`
  int (*steps)(CryptJob* job);
};

// One run of such a command, as far as the shared body brings it.
struct CryptJob {
  Args args;
  std::string input;  // FILE or "-"
  std::string output;
  std::string keys;
  std::string user;  // when encrypting
  bool verbose = false;
  StagedOutput staged;
  LibraryInput source;  // opened by the steps
  // What the library read of the input's integrity once it decrypted it,
  // said when the command ends well (a decryption step leaves the job as
  // it found it otherwise).
  mutable std::string integrity;
};

// The output: -o, else standard output for standard input, else the input's
// name with the command's extension added (to encrypt) or taken away (to
// decrypt; `otherwise` added when the name lacks it).
std::string OutputName(const CryptCommand& command, const Args& args, const std::string& input) {
  if (args.Has("output")) return args.Value("output");
  if (input == "-") return "-";
  if (command.encrypts) return input + command.extension;
  const std::size_t n = std::strlen(command.extension);
  if (EndsWithFolded(input, command.extension) && LeafOf(input).size() > n)
    return input.substr(0, input.size() - n);
  return input + command.otherwise;
}

bool OpenSource(CryptJob* job) {
  return job->source.Open(job->input, job->staged.Folder());
}

// A key file's own name in a path as the library makes it, whose last
// separator may be the library's "\\" on any host.
std::string KeyFileLeaf(const std::string& path) {
  return path.substr(path.find_last_of("/\\") + 1);
}

// The key whose pad would wrap, named as its header names it, with the bytes
// it has left and needs.
std::string PadShortage(const std::string& keys, const velm::KeyRefusal& why) {
  velm::KeyHeader header;
  const std::string name = ReadKeyHeader(KeySubfolder(keys) + KeyFileLeaf(why.path), &header)
                               ? KeyFileName(HeaderName(header), header.keyYear)
                               : KeyFileLeaf(why.path);
  std::string what = "key " + name + " has " + Grouped(why.left) +
                     " bytes left before its pad wraps; this encryption needs " +
                     Grouped(why.needed);
  if (why.needed == why.left) what += ", and the pad's last byte stays unused";
  return what;
}

// With --allow-pad-reuse, the library is told to let a wrapping pad through
// for this run, and the shell warns when the keys as they stand would wrap.
bool AllowReuseIfAsked(const Args& args, const std::string& input, const std::string& keys,
                       const std::string& user, const std::function<int64_t()>& length) {
  if (!args.Has(kAllowPadReuse)) return true;
  if (!velm::tools::SetEnv(VELM_ENV_ALLOW_PAD_REUSE, "1")) {
    FailText(input, "the library cannot be told to allow pad reuse");
    return false;
  }
  const velm::KeyRefusal why = velm::ExplainRefusal(keys.c_str(), user.c_str(), length());
  if (why.status == VELM_ERR_PAD_RANGE) {
    Warn(input + ": " + PadShortage(keys, why) + ": pad bytes are used again (--allow-pad-reuse)");
  }
  return true;
}

// The message for an encryption of `input` by `user` that the library
// refused before any key advanced, in the library's own judgement of the
// keys as they are now (the master layer's data length, when `length` gives
// it); else the status's own line. The exit status.
int FailEncryption(const std::string& input, const std::string& keys, const std::string& user,
                   int32_t status, const std::function<int64_t()>& length) {
  const bool keyRefusal = status == VELM_ERR_NOT_FOUND || status == VELM_ERR_USER_NAME ||
                          status == VELM_ERR_DECRYPT_ONLY || status == VELM_ERR_PAD_RANGE;
  if (!keyRefusal) return Fail(input, status);
  const velm::KeyRefusal why =
      velm::ExplainRefusal(keys.c_str(), user.c_str(), status == VELM_ERR_PAD_RANGE ? length() : 0);
  if (why.status != status) return Fail(input, status);
  const std::string path = why.path;
  // The key file as the shell names paths: its key folder's Clefs, its name.
  const std::string shown = path.empty() ? user : KeySubfolder(keys) + KeyFileLeaf(path);
  const std::string nothing = "nothing was encrypted, no key advanced";
  switch (status) {
    case VELM_ERR_NOT_FOUND:
      return FailText(
          shown, "no such key file (" +
                     (why.master ? std::string("the master key") : "the key of the user " + user) +
                     " of " + std::to_string(CurrentYear()) + "); " + nothing + " (" +
                     std::to_string(VELM_ERR_NOT_FOUND) + ")");
    case VELM_ERR_DECRYPT_ONLY:
      return FailText(shown,
                      "the key file is read-only: a key for decrypting only (an imported "
                      "colleague's key) never encrypts; encrypt with your own key (-u)");
    case VELM_ERR_USER_NAME:
      if (path.empty() && user.find_first_of("/\\:") != std::string::npos) {
        FailText(user, "is a path, not a user name (a user key is named without its folder)");
      } else if (path.empty() && !velm::IsPlainKeyName(user.c_str())) {
        FailText(user, "names no user key (not a key name); " + nothing);
      } else if (velm::KeyHeader header; !path.empty() && ReadKeyHeader(shown, &header) &&
                                         velm::IsUserKeyName(HeaderName(header).c_str())) {
        // A copy of another user's key under this name.
        FailText(shown, "its header names the key " + Escaped(HeaderName(header)) + ", not " +
                            Escaped(user) +
                            ": a copy under another name never "
                            "encrypts; " +
                            nothing);
      } else {
        // Named so, or a second name of the master key's file.
        FailText(user, "is the master key (" + KeySubfolder(keys) +
                           KeyFileName(velm::kMasterKeyName, CurrentYear()) +
                           "); encrypt with a user key; " + nothing);
      }
      return kExitUsage;
    default:
      break;
  }
  return FailText(
      input, PadShortage(keys, why) + " (" + std::to_string(VELM_ERR_PAD_RANGE) + "); " + nothing);
}

// How long a key file may stay locked by another process before the shell
// says what it waits for: the library holds a key's lock for the few
// milliseconds its header advances.
constexpr auto kLockNotice = std::chrono::seconds(3);

// Before an encryption: while another process holds a key file of it
// locked, the library would wait for it without a word; after kLockNotice
// the shell says which file it waits for, and goes on once it is free.
void WaitWhileKeysLocked(const std::string& keys, const std::string& user) {
  char master[velm::kPathCapacity], own[velm::kPathCapacity];
  velm::EncryptionKeyFiles(keys.c_str(), user.c_str(), master, own);
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    const char* held = velm::KeyFileLockedElsewhere(master) ? master
                       : velm::KeyFileLockedElsewhere(own)  ? own
                                                            : nullptr;
    if (held == nullptr) return;
    if (!told && std::chrono::steady_clock::now() - start >= kLockNotice) {
      Warn(KeySubfolder(keys) + Escaped(KeyFileLeaf(held)) +
           ": locked by another process; waiting until it lets the key go");
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// An encrypting call into a target for the staged output; the output
// published when it holds `expected` bytes (-1: not known). `length` gives
// the master layer's data length, asked only to explain a refusal or to
// warn of pad reuse. The library checks both keys before either advances.
// The exit status.
template <typename Call>
int Encryption(CryptJob* job, const std::function<int64_t()>& length, int64_t expected, Call call) {
  if (!AllowReuseIfAsked(job->args, job->input, job->keys, job->user, length)) return kExitFailure;
  const std::string target = job->staged.DirectTarget();
  if (target.empty()) return kExitFailure;
  WaitWhileKeysLocked(job->keys, job->user);
  int32_t status;
  {
    ProgressToStderr progress(job->verbose);
    status = call(target.c_str());
  }
  if (status != VELM_OK) return FailEncryption(job->input, job->keys, job->user, status, length);
  return job->staged.Commit(expected) ? kExitOk : kExitFailure;
}

// A decrypting call: true when it succeeded, else false after printing why
// (for a key file that is missing, the key file the input needs).
template <typename Call>
bool Decryption(const CryptJob& job, Call call) {
  int32_t status;
  {
    ProgressToStderr progress(job.verbose);
    status = call();
  }
  if (status == VELM_OK) {
    job.integrity = IntegrityOf(job.source.Path(), job.keys);
    return true;
  }
  FailDecryption(job.input, job.source.Path(), job.keys, status);
  return false;
}

int EncryptMessage(CryptJob* job) {
  const Args& args = job->args;
  // The text reaches the library converted in full before any key is used:
  // in its canonical form, which the library takes as it is, or, for the
  // library's lines, which show the length of its local form, in that form.
  velm::tools::PendingFile converted;
  std::string sourcePath;
  if (args.Has("raw") || !ConvertsLocalText()) {
    if (!OpenSource(job)) return kExitFailure;
    sourcePath = job->source.Path();
  } else {
    const bool canonical = !job->verbose;
    if (!ConvertInto(job->input, job->staged.Folder(), &converted, [&](std::FILE* in, Sink* out) {
          return ToLibraryText(in, job->input, out, args.Has("translit"), canonical);
        }))
      return kExitFailure;
    sourcePath = converted.Path();
  }
  const std::string to = args.Value("to"), cc = args.Value("cc"), bcc = args.Value("bcc");
  // The pad the message takes, as the library counts it.
  const auto body = [&] {
    int64_t length = 0;
    velm::TextFileBodyLength(sourcePath.c_str(), to.c_str(), cc.c_str(), bcc.c_str(), &length);
    return length;
  };
  return Encryption(job, body, -1, [&](const char* target) {
    return crypter3(sourcePath.c_str(), target, job->user.c_str(), job->keys.c_str(), to.c_str(),
                    cc.c_str(), bcc.c_str(), job->verbose ? 1 : 0);
  });
}

int DecryptMessage(CryptJob* job) {
  if (!OpenSource(job)) return kExitFailure;
  const bool convert = !job->args.Has("raw") && ConvertsLocalText();
  // Text to convert is read back from the call's target; raw text is the
  // output as it is.
  const std::string target = convert ? job->staged.LibraryTarget() : job->staged.DirectTarget();
  if (target.empty()) return kExitFailure;
  if (!Decryption(*job, [&] {
        return decrypter3(job->source.Path().c_str(), target.c_str(), job->keys.c_str(),
                          job->verbose ? 1 : 0);
      }))
    return kExitFailure;
  if (convert) {
    // The text in the library's form goes as soon as it is converted.
    std::FILE* in = std::fopen(target.c_str(), "rb");
    if (in == nullptr) return Fail(job->input, VELM_ERR_READ);
    Sink out;
    bool ok = job->staged.OpenOwn(&out, job->output) && FromLibraryText(in, job->input, &out) &&
              out.Finish();
    std::fclose(in);
    std::remove(target.c_str());
    if (!ok) return kExitFailure;
  }
  return job->staged.Commit() ? kExitOk : kExitFailure;
}

int EncryptFile(CryptJob* job) {
  if (!OpenSource(job)) return kExitFailure;
  const int64_t size = job->source.Size();
  if (size > static_cast<int64_t>(kMaxBlock - kLayersLength))
    return Fail(job->input, VELM_ERR_MEMORY);
  return Encryption(
      job, [size] { return size; }, size + kLayersLength,
      [&](const char* target) {
        return crypterbinaire2(job->source.Path().c_str(), target, job->user.c_str(),
                               job->keys.c_str(), job->verbose ? 1 : 0);
      });
}

int DecryptFile(CryptJob* job) {
  if (!OpenSource(job)) return kExitFailure;
  StagedOutput& staged = job->staged;
  const int64_t plainSize = job->source.Size() - kLayersLength;

  // The file call names its target after its source: it is given a second
  // name of the source whose target is the staged output.
  const std::string alias =
      plainSize >= 0 ? staged.DecryptSource(job->source.Path()) : std::string();
  if (!alias.empty()) {
    if (!Decryption(*job, [&] {
          return decrypterbinaire(alias.c_str(), job->keys.c_str(), job->verbose ? 1 : 0);
        }))
      return kExitFailure;
    // The call cuts its data before a "#DESTBEGIN#" it happens to hold: a
    // shorter result is made again whole, through memory.
    if (FileSizeOf(staged.Result()) == plainSize)
      return staged.Commit(plainSize) ? kExitOk : kExitFailure;
  }

  // The memory call, which cuts nothing. A file is mapped rather than read:
  // no copy of it, and no new memory for it (the call converts the header in
  // its block, which stays in this process).
  velm::tools::MappedFile mapped;
  std::vector<uint8_t> data;
  uint8_t* bytes = nullptr;
  std::size_t size = 0;
  if (mapped.Map(job->source.Path(), kMaxBlock)) {
    velm::tools::ExitOnMappedFault(
        ErrorLine(job->input, "the file was cut short while it was read"));
    bytes = mapped.Data();
    size = mapped.Size();
  } else {
    if (!ReadInput(job->source.Path(), &data)) return kExitFailure;
    bytes = data.data();
    size = data.size();
  }
  void* block = nullptr;
  int32_t length = 0;
  const bool decrypted = Decryption(*job, [&] {
    return decrypterbinaireMem2(bytes, static_cast<int32_t>(size), &block, &length,
                                job->keys.c_str(), job->verbose ? 1 : 0);
  });
  const int rc = !decrypted ? kExitFailure
                 : staged.Write(block, static_cast<std::size_t>(length)) && staged.Commit(length)
                     ? kExitOk
                     : kExitFailure;
  VelmDisposePtr(block);
  return rc;
}

// The table of the four commands, a row each: name, help, options, whether
// it encrypts, whether its output is bytes, its extension, what a decrypted
// name lacking it gets, and its steps.
// clang-format off
const CryptCommand kEncryptCommand{
    "encrypt", &kEncryptHelp,
    {kOutput, {0, "to", true}, {0, "cc", true}, {0, "bcc", true}, kUser, kKeys, kRaw,
     {0, "translit", false}, kVerbose, kForce, kPadReuse},
    true, false, kMessageExtension, nullptr, EncryptMessage};
const CryptCommand kDecryptCommand{
    "decrypt", &kDecryptHelp,
    {kOutput, kKeys, kRaw, kVerbose, kForce},
    false, false, kMessageExtension, kDecryptedMessageExtension, DecryptMessage};
const CryptCommand kEncryptFileCommand{
    "encrypt-file", &kEncryptFileHelp,
    {kOutput, kUser, kKeys, kVerbose, kForce, kPadReuse},
    true, true, kFileExtension, nullptr, EncryptFile};
const CryptCommand kDecryptFileCommand{
    "decrypt-file", &kDecryptFileHelp,
    {kOutput, kKeys, kVerbose, kForce},
    false, true, kFileExtension, kDecryptedFileExtension, DecryptFile};
// clang-format on

// The one body of the four commands.
int RunCryptCommand(const CryptCommand& command, int argc, char** argv, int first) {
  CryptJob job;
  Args& args = job.args;
  if (!args.Parse(command.name, command.options, argc, argv, first)) return kExitUsage;
  if (args.Help()) return PrintHelp(command.help->c_str(), command.encrypts);
  if (!SingleOperand(command.name, args, &job.input)) return kExitUsage;
  if (args.Has("raw") && args.Has("translit"))
    return UsageError(command.name, "--raw and --translit exclude each other");
  job.output = OutputName(command, args, job.input);
  job.verbose = args.Has("verbose");
  if ((command.binary && !RefuseTerminal(job.output)) || !InputIsReadable(job.input))
    return kExitFailure;
  job.keys = ResolveKeyFolder(args);
  if (command.encrypts) {
    if (!KeysOfTheYearHere(job.keys)) return kExitFailure;
    if (int rc = ChooseUser(args, job.keys, &job.user)) return rc;
  }
  if (!TrustKeyFolder(job.keys)) return kExitFailure;
  if (!job.staged.Begin(job.output, args.Has("force"), true)) return kExitFailure;
  const int rc = command.steps(&job);
  if (rc == kExitOk) SayIntegrity(job.input, job.integrity);
  return rc;
}

}  // namespace

int CmdEncrypt(int argc, char** argv, int first) {
  return RunCryptCommand(kEncryptCommand, argc, argv, first);
}

int CmdDecrypt(int argc, char** argv, int first) {
  return RunCryptCommand(kDecryptCommand, argc, argv, first);
}

int CmdEncryptFile(int argc, char** argv, int first) {
  return RunCryptCommand(kEncryptFileCommand, argc, argv, first);
}

int CmdDecryptFile(int argc, char** argv, int first) {
  return RunCryptCommand(kDecryptFileCommand, argc, argv, first);
}

namespace {

// The name a file listed as `libraryPath` is extracted under, as the library
// stores and extracts it; empty when it names no file.
std::string EntryName(const std::string& libraryPath) {
  char name[velm::kPjExtractedNameLimit + 1];
  velm::ExtractedName(velm::StoredEntryName(libraryPath.c_str()), name);
  return name;
}

}  // namespace

int CmdPack(int argc, char** argv, int first) {
  const std::string command = "pack";
  Args args;
  if (!args.Parse(command,
                  {kOutput, kUser, kKeys, {0, "comment", true}, kVerbose, kForce, kPadReuse}, argc,
                  argv, first))
    return kExitUsage;
  if (args.Help()) return PrintHelp(kPackHelp.c_str(), true);
  if (!args.Has("output") || args.Value("output").empty())
    return UsageError(command, "the bundle is named with -o OUT.vez");
  std::string output = args.Value("output");
  if (output == "-") return UsageError(command, "a bundle is written to a file, not to '-'");
  if (args.Operands().empty()) return UsageError(command, "at least one FILE is needed");
  std::string comment = args.Value("comment");
  if (comment.size() > kCommentLimit)
    return UsageError(command,
                      "the comment holds at most " + std::to_string(kCommentLimit) + " characters");
  bool force = args.Has("force");

  std::string list;
  std::vector<std::string> libraryPaths;
  std::set<std::string> names;
  std::vector<std::string> files;
  for (const std::string& operand : args.Operands())
    if (!PackOperandFiles(operand, &files)) return kExitFailure;
  for (const std::string& file : files) {
    if (file == "-") return UsageError(command, "attachments are files, not '-'");
    if (file.find('|') != std::string::npos)
      return UsageError(command, "'" + file + "': a file name with '|' cannot be packed");
    if (!InputIsReadable(file)) return kExitFailure;
    // The library takes a file's name after its last backslash.
    std::string libraryPath = file;
    std::replace(libraryPath.begin(), libraryPath.end(), '/', '\\');
    const std::string entry = EntryName(libraryPath);
    if (entry.empty()) return FailText(file, "has no name to store");
    if (!names.insert(Folded(entry)).second)
      return FailText(file, "another file of the bundle is extracted under the name " + entry);
    if (entry != LeafOf(file))
      Warn(file + ": extracted under " +
           (LeafOf(file).compare(0, entry.size(), entry) == 0
                ? "its first " + std::to_string(kEntryNameLimit) + " characters, "
                : std::string("the name ")) +
           entry);
    if (!list.empty()) list += '|';
    list += libraryPath;
    libraryPaths.push_back(libraryPath);
  }

  std::string keys = ResolveKeyFolder(args);
  std::string user;
  if (!KeysOfTheYearHere(keys)) return kExitFailure;
  if (int rc = ChooseUser(args, keys, &user)) return rc;
  if (!TrustKeyFolder(keys)) return kExitFailure;
  if (user.size() > kBundleNameLimit)
    return UsageError(command, "the user name of a bundle holds at most " +
                                   std::to_string(kBundleNameLimit) + " characters");
  int64_t length = 0;
  if (!BundleLength(libraryPaths, files, user, comment, output, &length)) return kExitFailure;
  if (int rc = RefuseOversizedBundle(output, length)) return rc;
  // Before anything waits on the keys: a FIFO as the output waits here for
  // its reader.
  StagedOutput staged;
  if (!staged.Begin(output, force, true)) return kExitFailure;
  const auto bundleLength = [length] { return length; };
  if (!AllowReuseIfAsked(args, output, keys, user, bundleLength)) return kExitFailure;

  const std::string target = staged.LibraryTarget();
  if (target.empty()) return kExitFailure;
  // An attachment the library cannot open (it opens them for update) goes
  // as an unnamed copy, under a second name that keeps its entry name.
  std::vector<std::unique_ptr<LibraryInput>> copies;
  list.clear();
  for (std::size_t i = 0; i < libraryPaths.size(); ++i) {
    const std::string& file = files[i];
    std::string path = libraryPaths[i];
    if (!OpensForUpdate(file)) {
      copies.push_back(std::make_unique<LibraryInput>());
      if (!copies.back()->Open(file, staged.Folder())) return kExitFailure;
      path = staged.SecondName(copies.back()->Path(), LeafOf(file));
      if (path.empty()) return kExitFailure;
      std::replace(path.begin(), path.end(), '/', '\\');
    }
    if (!list.empty()) list += '|';
    list += path;
  }
  WaitWhileKeysLocked(keys, user);
  int32_t status;
  {
    ProgressToStderr progress(args.Has("verbose"));
    status = VELCrypterPieceJointe2(list.c_str(), target.c_str(), user.c_str(), keys.c_str(),
                                    comment.c_str(), 0, args.Has("verbose") ? 1 : 0);
  }
  if (status != VELM_OK) return FailEncryption(output, keys, user, status, bundleLength);
  return staged.Commit() ? kExitOk : kExitFailure;
}

int CmdUnpack(int argc, char** argv, int first) {
  const std::string command = "unpack";
  Args args;
  if (!args.Parse(command,
                  {{'d', "directory", true}, kKeys, kVerbose, kForce, {0, "no-size-limit", false}},
                  argc, argv, first))
    return kExitUsage;
  if (args.Help()) return PrintHelp(kUnpackHelp.c_str());
  std::string bundle;
  if (!SingleOperand(command, args, &bundle)) return kExitUsage;
  if (bundle == "-") return UsageError(command, "a bundle is read from a file, not from '-'");
  if (!InputIsReadable(bundle)) return kExitFailure;
  std::string keys = ResolveKeyFolder(args);
  if (!TrustKeyFolder(keys)) return kExitFailure;
  return UnpackBundle(bundle, WithSeparator(args.Value("directory")), keys, args.Has("force"),
                      args.Has("no-size-limit"), args.Has("verbose"));
}

}  // namespace velm_shell
