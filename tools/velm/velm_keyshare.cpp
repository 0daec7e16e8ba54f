// Keys between the machines of an office: colleagues' keys brought in for
// decrypting only, keys copied out to hand over, and the folder's own user.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "exports/published.h"
#include "platform/tools.h"
#include "velm_cli.h"
#include "velm_identity.h"
#include "velm_keyfile.h"
#include "velm_output.h"
#include "velmorix.h"

namespace velm_shell {

namespace fs = std::filesystem;

namespace {

// Copies key files into and out of a key folder and sets the folder's own user. Import and export
// both work in two passes: every file is checked with WholeKeyFile and for name clashes first, and
// only then are folders made and files copied through CopyKeyFile. Write permission carries the
// meaning of a key: import makes user keys read-only so that they only decrypt here, and
// CmdKeysUse accepts only a writable one. Names are compared without case throughout, through
// SameNameIn or Folded.
const OptionRule kKeys{'k', "keys", true};

// "  fingerprint 4F2A ...", read out to compare the copies of a key; empty
// for a key issued without an identity.
std::string FingerprintNote(const velm::KeyHeader& header) {
  const std::string print = Fingerprint(header);
  return print.empty() ? "" : "  fingerprint " + print;
}

const char kImportHelp[] =
    "usage: velm keys import [-k KEYDIR] FILE...\n"
    "\n"
    "Copies key files handed over by colleagues into KEYDIR/Clefs under the name their\n"
    "headers give, read-only: such a key decrypts the colleague's mail and never encrypts\n"
    "here (\"decrypt only\" in 'velm keys'). A master key is copied writable, since every\n"
    "machine encrypts with its own copy of it. Existing key files are never replaced: a\n"
    "file of the same key (the same fingerprint) is said to be there already, and a\n"
    "different key under the name of one present is refused, naming both fingerprints,\n"
    "while the other files are imported (status 1 at the end).\n"
    "The names of the files written are listed on standard output.\n"
    "\n"
    "  -k, --keys KEYDIR  the key folder (made when missing)\n";

const char kExportHelp[] =
    "usage: velm keys export [-k KEYDIR] [--year YEAR] -o DIR NAME...\n"
    "\n"
    "Copies the key files NAME of the year from KEYDIR/Clefs into the folder DIR (made\n"
    "when missing), to hand them to colleagues, who bring them in with 'velm keys\n"
    "import'. The copies are read-only, so that one put into a key folder by hand decrypts\n"
    "only. Existing files in DIR are never replaced. The paths written are listed on\n"
    "standard output.\n"
    "\n"
    "  -k, --keys KEYDIR  the key folder\n"
    "      --year YEAR    the year of the keys (default the current year)\n"
    "  -o, --output DIR   the folder for the copies (needed)\n";

const char kUseHelp[] =
    "usage: velm keys use [-k KEYDIR] NAME\n"
    "\n"
    "Names the key folder's own user: encrypt, encrypt-file, pack and whoami take NAME\n"
    "when neither -u nor VELMORIX_USER names a user. NAME must have a user key of the\n"
    "current year in the folder that this machine may write. The name is kept in the\n"
    "key folder's file velm-user.\n"
    "\n"
    "  -k, --keys KEYDIR  the key folder\n";

// The folder, made owner-only when missing; false after printing why not.
bool EnsureFolder(const std::string& folderWithSeparator) {
  // The path is cut down to its last non-separator character, keeping a lone root.
  std::string path = folderWithSeparator;
  while (path.size() > 1 && velm::tools::IsSeparator(path.back())) path.pop_back();
  // An empty path needs no folder and counts as success, so the caller may pass one on.
  if (path.empty()) return true;
  bool existed = false;
  if (velm::tools::MakeFolderOwnerOnly(path, &existed) || existed) return true;
  Fail(folderWithSeparator, VELM_ERR_CREATE);
  return false;
}

// The name of an entry of `folder` that equals `file` without regard to
// case (the library takes such a file), or empty.
std::string SameNameIn(const std::string& folder, const std::string& file) {
  std::error_code ec;
  // A folder that cannot be opened leaves ec set and skips the loop, so it counts as holding no
  // such file. Import relies on this when the key folder is not made yet.
  fs::directory_iterator it(fs::path(folder), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The spelling on disk is returned, not the one asked for: looking for anna.124 may give
    // Anna.124. Callers build their paths from it, which matters where file names are
    // case-sensitive.
    if (Folded(name) == Folded(file)) return name;
  }
  return std::string();
}

// A key file whole, opened in *in: a regular file (never one that would
// hang the open), a key header of type 1 and exactly its pad behind it, told
// by the header and the file's size before a byte of the pad is read.
bool OpenWholeKeyFile(const std::string& path, velm::KeyHeader* header, std::FILE** in) {
  *in = velm::tools::OpenRegularFile(path);
  if (*in == nullptr) {
    FailText(path, errno == EINVAL    ? "not a key file (not a regular file)"
                   : PathExists(path) ? "cannot be read"
                                      : "no such file");
    return false;
  }
  // Unbuffered: the copy then starts where the descriptor stands, at 0.
  std::setvbuf(*in, nullptr, _IONBF, 0);
  uint8_t disk[velm::kKeyHeaderSize];
  const bool read = std::fread(disk, 1, sizeof disk, *in) == sizeof disk;
  const int64_t size = FileSizeOf(path);
  bool whole = false;
  if (!read) {
    FailText(path, "not a key file (shorter than a key header)");
  } else if ((*header = HeaderFromDisk(disk)).keyType != velm::kKeyType) {
    Fail(path, VELM_ERR_KEY_TYPE);
  } else if (header->padLength <= 0 || HeaderName(*header).empty() ||
             size != int64_t{velm::kKeyHeaderSize} + header->padLength) {
    FailText(path, "not a whole key file (its size differs from its header's pad length)");
  } else {
    whole = std::fseek(*in, 0, SEEK_SET) == 0;
    if (!whole) FailText(path, "cannot be read");
  }
  if (!whole) {
    std::fclose(*in);
    *in = nullptr;
  }
  return whole;
}

// Copies the key file `from`, checked whole, to the new file `to` (never
// replacing one), a slice at a time, and read-only when asked.
bool CopyKeyFile(const std::string& from, const std::string& to, bool readOnly) {
  velm::KeyHeader header;
  std::FILE* in = nullptr;
  if (!OpenWholeKeyFile(from, &header, &in)) return false;
  StagedOutput staged;
  Sink sink;
  const bool written = staged.Begin(to, false) && staged.OpenOwn(&sink, to) &&
                       sink.Take(in, from) && sink.Finish() &&
                       staged.Commit(int64_t{velm::kKeyHeaderSize} + header.padLength);
  std::fclose(in);
  if (!written) return false;
  // Made read-only once named: the folder is the owner's alone meanwhile.
  if (readOnly && !velm::tools::MakeReadOnly(to)) {
    std::remove(to.c_str());
    FailText(to, "cannot be made read-only");
    return false;
  }
  return true;
}

// A key file whole (OpenWholeKeyFile), its header in *header.
bool WholeKeyFile(const std::string& path, velm::KeyHeader* header) {
  std::FILE* in = nullptr;
  if (!OpenWholeKeyFile(path, header, &in)) return false;
  std::fclose(in);
  return true;
}

}  // namespace

int CmdKeysImport(int argc, char** argv, int first) {
  const std::string command = "keys import";
  Args args;
  if (!args.Parse(command, {kKeys}, argc, argv, first)) return kExitUsage;
  if (args.Help()) return PrintHelp(kImportHelp);
  if (args.Operands().empty()) return UsageError(command, "at least one FILE is needed");
  const std::string keys = ResolveKeyFolder(args);
  const std::string clefs = KeySubfolder(keys);

  // Every file is looked at before any is copied.
  struct Import {
    std::string from, file;
    bool master;
    std::string print;
  };
  std::vector<Import> imports;
  int rc = kExitOk;
  for (const std::string& from : args.Operands()) {
    velm::KeyHeader header;
    if (!WholeKeyFile(from, &header)) return kExitFailure;
    const std::string name = HeaderName(header);
    const std::string file = KeyFileName(name, header.keyYear);
    // The name becomes a file name and is printed: it must be a key name
    // as keys issue takes one.
    std::string why;
    if (!ValidKeyName(name, &why))
      return FailText(
          from, "its header names the key '" + name + "', which is no key name (" + why + ")");
    for (const Import& i : imports)
      if (Folded(i.file) == Folded(file))
        return FailText(from, "the key " + file + " is given twice");
    const std::string existing = SameNameIn(clefs, file);
    if (!existing.empty()) {
      // The same key (the same identity) is there already; another key of
      // that name is refused, and the rest of the files still come in.
      velm::KeyHeader present;
      const std::string ours = Fingerprint(header);
      const std::string theirs =
          ReadKeyHeader(clefs + existing, &present) ? Fingerprint(present) : "";
      if (!ours.empty() && ours == theirs) {
        std::printf("%s  already here (fingerprint %s)\n", Escaped(clefs + existing).c_str(),
                    ours.c_str());
      } else if (!ours.empty() || !theirs.empty()) {
        rc = FailText(from, "the key " + file + " (fingerprint " + (ours.empty() ? "none" : ours) +
                                ") is not the one in the key folder (fingerprint " +
                                (theirs.empty() ? "none" : theirs) + "); not imported");
      } else {
        rc = FailText(clefs + existing, "a key file of that name exists; keys are never replaced");
      }
      continue;
    }
    imports.push_back(
        {from, file, Folded(name) == Folded(velm::kMasterKeyName), FingerprintNote(header)});
  }
  if (!keys.empty() && !EnsureFolder(keys)) return kExitFailure;
  if (!EnsureFolder(clefs)) return kExitFailure;
  if (!TrustKeyFolder(keys)) return kExitFailure;
  for (const Import& i : imports) {
    if (!CopyKeyFile(i.from, clefs + i.file, !i.master)) return kExitFailure;
    std::printf("%s%s%s\n", Escaped(clefs + i.file).c_str(), i.master ? "" : "  decrypt only",
                i.print.c_str());
    std::fflush(stdout);
  }
  return rc;
}

int CmdKeysExport(int argc, char** argv, int first) {
  const std::string command = "keys export";
  Args args;
  if (!args.Parse(command, {kKeys, {0, "year", true}, {'o', "output", true}}, argc, argv, first))
    return kExitUsage;
  if (args.Help()) return PrintHelp(kExportHelp);
  if (!args.Has("output") || args.Value("output").empty())
    return UsageError(command, "the folder for the copies is named with -o DIR");
  if (args.Operands().empty()) return UsageError(command, "at least one NAME is needed");
  int64_t year = 0;
  if (!ParseKeyYear(args, command, &year)) return kExitUsage;
  const std::string keys = ResolveKeyFolder(args);
  const std::string clefs = KeySubfolder(keys);
  const std::string out = WithSeparator(args.Value("output"));

  std::vector<std::string> files, prints;
  for (const std::string& name : args.Operands()) {
    const std::string wanted = KeyFileName(name, static_cast<int32_t>(year));
    const std::string file = SameNameIn(clefs, wanted);
    if (file.empty()) return FailText(clefs + wanted, "no such key file");
    velm::KeyHeader header;
    if (!WholeKeyFile(clefs + file, &header)) return kExitFailure;
    if (PathExists(out + file)) return FailText(out + file, "exists; files are never replaced");
    files.push_back(file);
    prints.push_back(FingerprintNote(header));
  }
  if (!EnsureFolder(out)) return kExitFailure;
  for (std::size_t n = 0; n < files.size(); ++n) {
    const std::string& file = files[n];
    // Read-only, as an imported key is: a copy put into a key folder by
    // hand decrypts only, and never hands out its owner's pad bytes.
    if (!CopyKeyFile(clefs + file, out + file, true)) return kExitFailure;
    std::printf("%s%s\n", Escaped(out + file).c_str(), prints[n].c_str());
    std::fflush(stdout);
  }
  return kExitOk;
}

int CmdKeysUse(int argc, char** argv, int first) {
  const std::string command = "keys use";
  Args args;
  if (!args.Parse(command, {kKeys}, argc, argv, first)) return kExitUsage;
  if (args.Help()) return PrintHelp(kUseHelp, true);
  if (args.Operands().size() != 1)
    return UsageError(command,
                      args.Operands().empty() ? "a NAME is needed" : "only one NAME is taken");
  const std::string keys = ResolveKeyFolder(args);
  const std::string name = args.Operands()[0];
  const int year = CurrentYear();
  for (const UserKey& k : UserKeysOfYear(keys, year)) {
    if (Folded(k.name) != Folded(name)) continue;
    if (!k.writable)
      return FailText(KeySubfolder(keys) + k.file,
                      "is a key for decrypting only (read-only); it is not this machine's user");
    if (!DesignateUser(keys, k.name)) return kExitFailure;
    std::printf("%s\n", Escaped(k.name).c_str());
    std::fflush(stdout);
    return kExitOk;
  }
  return FailText(KeySubfolder(keys) + KeyFileName(name, year),
                  "no such user key of " + std::to_string(year) + " here");
}

}  // namespace velm_shell
