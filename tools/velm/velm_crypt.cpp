// The encrypting and decrypting commands: text messages, files and bundles,
// every one through the library's exported functions.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bundle/extract.h"
#include "bundle/pj_archive.h"
#include "platform/tools.h"
#include "services/key_header.h"
#include "velm_bundle.h"
#include "velm_cli.h"
#include "velm_identity.h"
#include "velm_localtext.h"
#include "velm_output.h"
#include "velm_padcheck.h"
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
const OptionRule kPadReuse{0, kAllowPadReuse, false};

bool EndsWith(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char a = s[s.size() - tail.size() + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != tail[i]) return false;
  }
  return true;
}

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
      out.Open(file->Path(), folder.empty() ? "." : folder) && convert(in, &out) && out.Finish();
  if (in != stdin) std::fclose(in);
  return ok;
}

bool InputMustExist(const std::string& input) {
  if (input == "-") return true;
  if (!PathExists(input)) {
    FailText(input, "no such file");
    return false;
  }
  if (!IsRegularFile(input)) {
    FailText(input, "not a file");
    return false;
  }
  return true;
}

const char kEncryptHelp[] =
    "usage: velm encrypt [-o OUT] [--to LIST] [--cc LIST] [--bcc LIST] [-u USER] [-k KEYDIR] "
    "[--raw | --translit] [-v] [-f] FILE|-\n"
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
    "  -o, --output OUT   the encrypted message (default FILE.vel; '-' standard output;\n"
    "                     standard output also when the message comes from '-')\n"
    "      --to LIST      the To list\n"
    "      --cc LIST      the Cc list\n"
    "      --bcc LIST     the Bcc list\n"
    "  -u, --user USER    the sender's key name\n"
    "  -k, --keys KEYDIR  the key folder\n"
    "      --raw          the bytes as they are, already Windows-1252 with CR LF\n"
    "      --translit     a character without a Windows-1252 form becomes the nearest one\n"
    "  -v, --verbose      the library's progress lines, on standard error\n"
    "  -f, --force        replace an existing output file\n"
    "      --allow-pad-reuse  encrypt even when a key's pad would wrap and use pad\n"
    "                     bytes again (refused otherwise, before any key advances)\n";

const char kDecryptHelp[] =
    "usage: velm decrypt [-o OUT] [-k KEYDIR] [--raw] [-v] [-f] FILE|-\n"
    "\n"
    "Decrypts a text message; its keys are found in the key folder by the names, years and\n"
    "pad positions the message carries. Key files are only read.\n"
    "\n"
    "On Linux and other POSIX hosts the text is written as UTF-8 with LF line ends; on\n"
    "Windows as the message holds it, Windows-1252 with CR LF.\n"
    "\n"
    "  -o, --output OUT   the text (default FILE without its .vel, or FILE.txt when it has\n"
    "                     none; '-' standard output; standard output also for input '-')\n"
    "  -k, --keys KEYDIR  the key folder\n"
    "      --raw          the bytes as the message holds them, Windows-1252 with CR LF\n"
    "  -v, --verbose      the library's progress lines, on standard error\n"
    "  -f, --force        replace an existing output file\n";

const char kEncryptFileHelp[] =
    "usage: velm encrypt-file [-o OUT] [-u USER] [-k KEYDIR] [-v] [-f] FILE|-\n"
    "\n"
    "Encrypts any file as bytes with the master key and the user's key of the year: the\n"
    "result is 448 bytes longer than the file. Each encryption advances both key files.\n"
    "\n"
    "  -o, --output OUT   the encrypted file (default FILE.veb; '-' standard output;\n"
    "                     standard output also for input '-'; never a terminal)\n"
    "  -u, --user USER    the user's key name\n"
    "  -k, --keys KEYDIR  the key folder\n"
    "  -v, --verbose      the library's progress lines, on standard error\n"
    "  -f, --force        replace an existing output file\n"
    "      --allow-pad-reuse  encrypt even when a key's pad would wrap and use pad\n"
    "                     bytes again (refused otherwise, before any key advances)\n";

const char kDecryptFileHelp[] =
    "usage: velm decrypt-file [-o OUT] [-k KEYDIR] [-v] [-f] FILE|-\n"
    "\n"
    "Decrypts a file made by encrypt-file, byte for byte. Key files are only read.\n"
    "\n"
    "  -o, --output OUT   the decrypted file (default FILE without its .veb, or FILE.out\n"
    "                     when it has none; '-' standard output; standard output also for\n"
    "                     input '-'; never a terminal)\n"
    "  -k, --keys KEYDIR  the key folder\n"
    "  -v, --verbose      the library's progress lines, on standard error\n"
    "  -f, --force        replace an existing output file\n";

const char kPackHelp[] =
    "usage: velm pack -o OUT.vez [-u USER] [-k KEYDIR] [--comment TEXT] [-v] [-f] FILE|DIR...\n"
    "\n"
    "Packs the files into one bundle under their names (without folders) and encrypts it\n"
    "with the master key and the user's key of the year. A folder DIR stands for the files\n"
    "it holds, in name order (a folder holding anything else is refused).\n"
    "\n"
    "  -o, --output OUT   the encrypted bundle (needed)\n"
    "  -u, --user USER    the user's key name, also the bundle's name\n"
    "  -k, --keys KEYDIR  the key folder\n"
    "      --comment TEXT the bundle's comment\n"
    "  -v, --verbose      the library's progress lines, on standard error\n"
    "  -f, --force        replace an existing output file\n"
    "      --allow-pad-reuse  encrypt even when a key's pad would wrap and use pad\n"
    "                     bytes again (refused otherwise, before any key advances)\n"
    "\n"
    "A bundle whose encrypted file would reach 20,000,000 bytes is refused before any\n"
    "key advances: unpack could not open it.\n";

const char kUnpackHelp[] =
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
    "      --no-size-limit  open a bundle file of 20,000,000 bytes or more, which the\n"
    "                       library refuses (one made by another program)\n";

// The output of a decryption: -o, else standard output for standard input,
// else the input without its extension, else the input with `otherwise`.
std::string DecryptedName(const Args& args, const std::string& input, const char* extension,
                          const char* otherwise) {
  if (args.Has("output")) return args.Value("output");
  if (input == "-") return "-";
  const std::size_t n = std::strlen(extension);
  if (EndsWith(input, extension) && LeafOf(input).size() > n)
    return input.substr(0, input.size() - n);
  return input + otherwise;
}

}  // namespace

int CmdEncrypt(int argc, char** argv, int first) {
  const std::string command = "encrypt";
  Args args;
  if (!args.Parse(command,
                  {kOutput,
                   {0, "to", true},
                   {0, "cc", true},
                   {0, "bcc", true},
                   kUser,
                   kKeys,
                   kRaw,
                   {0, "translit", false},
                   kVerbose,
                   kForce,
                   kPadReuse},
                  argc, argv, first))
    return kExitUsage;
  if (args.Help()) return PrintHelp(kEncryptHelp);
  std::string input;
  if (!SingleOperand(command, args, &input)) return kExitUsage;
  if (args.Has("raw") && args.Has("translit"))
    return UsageError(command, "--raw and --translit exclude each other");
  std::string output = args.Has("output") ? args.Value("output")
                       : input == "-"     ? std::string("-")
                                          : input + ".vel";
  bool force = args.Has("force");
  std::string to = args.Value("to"), cc = args.Value("cc"), bcc = args.Value("bcc");
  if (!InputMustExist(input)) return kExitFailure;
  std::string keys = ResolveKeyFolder(args);
  std::string user;
  if (int rc = ChooseUser(args, keys, &user)) return rc;
  if (!TrustKeyFolder(keys)) return kExitFailure;

  StagedOutput staged;
  if (!staged.Begin(output, force)) return kExitFailure;
  // The text reaches the library in its own form, converted in full before
  // any key is used.
  LibraryInput source;
  velm::tools::PendingFile converted;
  std::string sourcePath;
  if (args.Has("raw") || !ConvertsLocalText()) {
    if (!source.Open(input, staged.Folder())) return kExitFailure;
    sourcePath = source.Path();
  } else {
    if (!ConvertInto(input, staged.Folder(), &converted, [&](std::FILE* in, Sink* out) {
          return ToLibraryText(in, input, out, args.Has("translit"));
        }))
      return kExitFailure;
    sourcePath = converted.Path();
  }
  int64_t body = 0;
  if (!TextBodyLength(sourcePath, input, nullptr, to, cc, bcc, false, &body)) return kExitFailure;
  KeyFolderLock lock;
  if (int rc = CheckKeysBeforeEncrypting(input, keys, user, body, args.Has(kAllowPadReuse), &lock))
    return rc;
  const std::string target = staged.LibraryTarget();
  if (target.empty()) return kExitFailure;
  int32_t status;
  {
    ReleaseOnceReserved release(&lock);
    ProgressToStderr progress(args.Has("verbose"));
    status = crypter3(sourcePath.c_str(), target.c_str(), user.c_str(), keys.c_str(), to.c_str(),
                      cc.c_str(), bcc.c_str(), args.Has("verbose") ? 1 : 0);
  }
  if (status != VELM_OK) return Fail(input, status);
  return staged.Commit() ? kExitOk : kExitFailure;
}

int CmdDecrypt(int argc, char** argv, int first) {
  const std::string command = "decrypt";
  Args args;
  if (!args.Parse(command, {kOutput, kKeys, kRaw, kVerbose, kForce}, argc, argv, first))
    return kExitUsage;
  if (args.Help()) return PrintHelp(kDecryptHelp);
  std::string input;
  if (!SingleOperand(command, args, &input)) return kExitUsage;
  const std::string output = DecryptedName(args, input, ".vel", ".txt");
  bool force = args.Has("force");
  if (!InputMustExist(input)) return kExitFailure;
  std::string keys = ResolveKeyFolder(args);
  if (!TrustKeyFolder(keys)) return kExitFailure;

  StagedOutput staged;
  if (!staged.Begin(output, force)) return kExitFailure;
  LibraryInput source;
  if (!source.Open(input, staged.Folder())) return kExitFailure;
  const bool convert = !args.Has("raw") && ConvertsLocalText();
  const std::string target = staged.LibraryTarget();
  if (target.empty()) return kExitFailure;
  int32_t status;
  {
    ProgressToStderr progress(args.Has("verbose"));
    status = decrypter3(source.Path().c_str(), target.c_str(), keys.c_str(),
                        args.Has("verbose") ? 1 : 0);
  }
  if (status != VELM_OK) return FailDecryption(input, source.Path(), keys, status);
  if (convert) {
    // The text in the library's form goes as soon as it is converted.
    std::FILE* in = std::fopen(target.c_str(), "rb");
    if (in == nullptr) return Fail(input, VELM_ERR_READ);
    Sink out;
    bool ok =
        out.Open(staged.OwnTarget(), output) && FromLibraryText(in, input, &out) && out.Finish();
    std::fclose(in);
    std::remove(target.c_str());
    if (!ok) return kExitFailure;
  }
  return staged.Commit() ? kExitOk : kExitFailure;
}

int CmdEncryptFile(int argc, char** argv, int first) {
  const std::string command = "encrypt-file";
  Args args;
  if (!args.Parse(command, {kOutput, kUser, kKeys, kVerbose, kForce, kPadReuse}, argc, argv, first))
    return kExitUsage;
  if (args.Help()) return PrintHelp(kEncryptFileHelp);
  std::string input;
  if (!SingleOperand(command, args, &input)) return kExitUsage;
  std::string output = args.Has("output") ? args.Value("output")
                       : input == "-"     ? std::string("-")
                                          : input + ".veb";
  bool force = args.Has("force");
  bool verbose = args.Has("verbose");
  if (!RefuseTerminal(output) || !InputMustExist(input)) return kExitFailure;
  std::string keys = ResolveKeyFolder(args);
  std::string user;
  if (int rc = ChooseUser(args, keys, &user)) return rc;
  if (!TrustKeyFolder(keys)) return kExitFailure;

  StagedOutput staged;
  if (!staged.Begin(output, force)) return kExitFailure;
  LibraryInput source;
  if (!source.Open(input, staged.Folder())) return kExitFailure;
  if (source.Size() > static_cast<int64_t>(kMaxBlock - kLayersLength))
    return Fail(input, VELM_ERR_MEMORY);
  KeyFolderLock lock;
  if (int rc = CheckKeysBeforeEncrypting(input, keys, user, source.Size(), args.Has(kAllowPadReuse),
                                         &lock))
    return rc;
  const std::string target = staged.LibraryTarget();
  if (target.empty()) return kExitFailure;
  int32_t status;
  {
    ReleaseOnceReserved release(&lock);
    ProgressToStderr progress(verbose);
    status = crypterbinaire2(source.Path().c_str(), target.c_str(), user.c_str(), keys.c_str(),
                             verbose ? 1 : 0);
  }
  if (status != VELM_OK) return Fail(input, status);
  return staged.Commit(source.Size() + kLayersLength) ? kExitOk : kExitFailure;
}

int CmdDecryptFile(int argc, char** argv, int first) {
  const std::string command = "decrypt-file";
  Args args;
  if (!args.Parse(command, {kOutput, kKeys, kVerbose, kForce}, argc, argv, first))
    return kExitUsage;
  if (args.Help()) return PrintHelp(kDecryptFileHelp);
  std::string input;
  if (!SingleOperand(command, args, &input)) return kExitUsage;
  const std::string output = DecryptedName(args, input, ".veb", ".out");
  bool force = args.Has("force");
  bool verbose = args.Has("verbose");
  if (!RefuseTerminal(output) || !InputMustExist(input)) return kExitFailure;
  std::string keys = ResolveKeyFolder(args);
  if (!TrustKeyFolder(keys)) return kExitFailure;

  StagedOutput staged;
  if (!staged.Begin(output, force)) return kExitFailure;
  LibraryInput source;
  if (!source.Open(input, staged.Folder())) return kExitFailure;
  const int64_t plainSize = source.Size() - kLayersLength;

  // The file call names its target after its source: it is given a second
  // name of the source whose target is the staged output.
  const std::string alias = plainSize >= 0 ? staged.DecryptSource(source.Path()) : std::string();
  if (!alias.empty()) {
    int32_t status;
    {
      ProgressToStderr progress(verbose);
      status = decrypterbinaire(alias.c_str(), keys.c_str(), verbose ? 1 : 0);
    }
    if (status != VELM_OK) return FailDecryption(input, source.Path(), keys, status);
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
  if (mapped.Map(source.Path(), kMaxBlock)) {
    velm::tools::ExitOnMappedFault(ErrorLine(input, "the file was cut short while it was read"));
    bytes = mapped.Data();
    size = mapped.Size();
  } else {
    if (!ReadInput(source.Path(), &data)) return kExitFailure;
    bytes = data.data();
    size = data.size();
  }
  void* block = nullptr;
  int32_t length = 0;
  int32_t status;
  {
    ProgressToStderr progress(verbose);
    status = decrypterbinaireMem2(bytes, static_cast<int32_t>(size), &block, &length, keys.c_str(),
                                  verbose ? 1 : 0);
  }
  int rc = status != VELM_OK ? FailDecryption(input, source.Path(), keys, status)
           : staged.Write(block, static_cast<std::size_t>(length)) && staged.Commit(length)
               ? kExitOk
               : kExitFailure;
  VelmDisposePtr(block);
  return rc;
}

namespace {

// The name a file is stored and extracted under: what follows its last
// backslash, slash or colon, cut to the length extraction keeps.
std::string EntryName(const std::string& path) {
  std::string::size_type cut = path.find_last_of("\\/:");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  return name.substr(0, std::min(name.size(), kEntryNameLimit));
}

}  // namespace

int CmdPack(int argc, char** argv, int first) {
  const std::string command = "pack";
  Args args;
  if (!args.Parse(command,
                  {kOutput, kUser, kKeys, {0, "comment", true}, kVerbose, kForce, kPadReuse}, argc,
                  argv, first))
    return kExitUsage;
  if (args.Help()) return PrintHelp(kPackHelp);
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
    if (!InputMustExist(file)) return kExitFailure;
    std::string entry = EntryName(file);
    if (entry.empty() || entry == "." || entry == "..")
      return FailText(file, "has no name to store");
    if (!names.insert(Folded(entry)).second)
      return FailText(file, "another file of the bundle is extracted under the name " + entry);
    if (EntryName(file).size() < LeafOf(file).size())
      Warn(file + ": extracted under its first " + std::to_string(kEntryNameLimit) +
           " characters, " + entry);
    // The library takes a file's name after its last backslash.
    std::string libraryPath = file;
    std::replace(libraryPath.begin(), libraryPath.end(), '/', '\\');
    if (!list.empty()) list += '|';
    list += libraryPath;
    libraryPaths.push_back(libraryPath);
  }

  std::string keys = ResolveKeyFolder(args);
  std::string user;
  if (int rc = ChooseUser(args, keys, &user)) return rc;
  if (!TrustKeyFolder(keys)) return kExitFailure;
  if (user.size() > kBundleNameLimit)
    return UsageError(command, "the user name of a bundle holds at most " +
                                   std::to_string(kBundleNameLimit) + " characters");
  int64_t length = 0;
  if (!BundleLength(libraryPaths, files, user, comment, output, &length)) return kExitFailure;
  if (int rc = RefuseOversizedBundle(output, length)) return rc;
  KeyFolderLock lock;
  if (int rc =
          CheckKeysBeforeEncrypting(output, keys, user, length, args.Has(kAllowPadReuse), &lock))
    return rc;

  StagedOutput staged;
  if (!staged.Begin(output, force)) return kExitFailure;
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
  int32_t status;
  {
    ReleaseOnceReserved release(&lock);
    ProgressToStderr progress(args.Has("verbose"));
    status = VELCrypterPieceJointe2(list.c_str(), target.c_str(), user.c_str(), keys.c_str(),
                                    comment.c_str(), 0, args.Has("verbose") ? 1 : 0);
  }
  if (status != VELM_OK) return Fail(output, status);
  return staged.Commit() ? kExitOk : kExitFailure;
}

int CmdUnpack(int argc, char** argv, int first) {
  const std::string command = "unpack";
  Args args;
  if (!args.Parse(command,
                  {{'d', "directory", true}, kKeys, kVerbose, kForce, {0, "no-size-limit", false}},
                  argc, argv, first))
    return kExitUsage;
  if (args.Help()) return PrintHelp(kUnpackHelp);
  std::string bundle;
  if (!SingleOperand(command, args, &bundle)) return kExitUsage;
  if (bundle == "-") return UsageError(command, "a bundle is read from a file, not from '-'");
  if (!InputMustExist(bundle)) return kExitFailure;
  std::string keys = ResolveKeyFolder(args);
  if (!TrustKeyFolder(keys)) return kExitFailure;
  return UnpackBundle(bundle, WithSeparator(args.Value("directory")), keys, args.Has("force"),
                      args.Has("no-size-limit"), args.Has("verbose"));
}

}  // namespace velm_shell
