// The key commands: the state of the key files of a folder, the issue of new
// key files from the system's random source, and the user key of the year.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "exports/published.h"
#include "platform/tools.h"
#include "velm_cli.h"
#include "velm_identity.h"
#include "velm_keyfile.h"
#include "velm_progress.h"
#include "velmorix.h"

namespace velm_shell {

namespace fs = std::filesystem;

namespace {

// Lists the key files of a folder with their warnings, issues new key files with random pads, and
// prints the user that would be chosen. CmdKeys reads the headers into KeyState records first and
// prints and warns from that list in a second pass. CmdKeysIssue checks names, sizes and existing
// files before it makes a folder or writes a key, then passes each header to WriteKeyFile, which
// builds the file under a temporary name and renames it. The year is part of a file's name: a key
// Office of 2024 is Office.124. CmdWhoami only prints what ChooseUser returns.
const OptionRule kKeys{'k', "keys", true};

// A key of the current year with less than this share of its pad left gets a
// warning, as one that could not take a message of kTypicalMessageBytes does.
constexpr int64_t kLowPadPercent = 10;

const std::string kKeysHelp =
    "usage: velm keys [-k KEYDIR] [--json] [--check]\n"
    "       velm keys issue [-k KEYDIR] [--year YEAR] --pad-size SIZE [--mine] NAME...\n"
    "       velm keys import [-k KEYDIR] FILE...\n"
    "       velm keys export [-k KEYDIR] [--year YEAR] -o DIR NAME...\n"
    "       velm keys use [-k KEYDIR] NAME\n"
    "\n"
    "Lists the key files of the key folder, one line each: the file, the key's year, its\n"
    "pad size, its pad position, the pad bytes left before the position wraps to the start\n"
    "of the pad (from there on pad bytes are used again) and its use count; a key that\n"
    "this machine may not write (an imported colleague's key) is marked \"decrypt only\".\n"
    "A key of the current year that could not take a message of " +
    std::to_string(kTypicalMessageBytes / 1024) +
    " KiB before its pad\n"
    "wraps (of a user key a message also takes its master layer's header and its tag's\n"
    "key) or that has less than " +
    std::to_string(kLowPadPercent) +
    "% of its pad left gets a warning on standard error,\n"
    "as does a current year without a master key or without a user key of this machine,\n"
    "and in December the coming year without them.\n"
    "\n"
    "  -k, --keys KEYDIR  the key folder\n"
    "      --json         the same as one JSON object\n"
    "      --check        exit with 1 when any warning was given, 0 when nothing is\n"
    "                     missing (for a daily job)\n";

const std::string kIssueHelp =
    "usage: velm keys issue [-k KEYDIR] [--year YEAR] --pad-size SIZE [--mine] NAME...\n"
    "\n"
    "Makes one key file per NAME in KEYDIR/Clefs, for the year YEAR: a fresh header\n"
    "(position 0, use count 0) and SIZE pad bytes from the system's cryptographic random\n"
    "source. The master key, which every user shares, is the NAME Master. Existing key\n"
    "files are never replaced; each file appears under its name only when written whole.\n"
    "On POSIX systems the files, and the folders made for them, are readable by their\n"
    "owner only.\n"
    "\n"
    "  -k, --keys KEYDIR     the key folder (made when missing)\n"
    "      --year YEAR       the year of the keys, " +
    std::to_string(kFirstKeyYear) + " to " + std::to_string(kLastKeyYear) +
    " (default the current year)\n"
    "      --pad-size SIZE   pad bytes per key; K, M and G multiply by 1024, 1024^2, 1024^3\n"
    "      --mine            the one user NAME given is this machine's own user: the key\n"
    "                        folder's file velm-user names it (see 'velm keys use')\n";

const char kWhoamiHelp[] =
    "usage: velm whoami [-k KEYDIR]\n"
    "\n"
    "Prints the user that encrypt, encrypt-file and pack take when -u names none:\n"
    "VELMORIX_USER, else the user that the key folder's file velm-user names, else the\n"
    "one user key of the current year that this machine may write. With several such\n"
    "keys and no designation it fails with exit status 2 and names them.\n"
    "\n"
    "  -k, --keys KEYDIR  the key folder\n";

// Names of the entries of a folder (empty when it cannot be read).
std::vector<std::string> FolderEntries(const std::string& folder, bool* readable) {
  // Only plain names are returned, so callers put the folder in front again. The same list serves
  // CmdKeys, for which an unreadable folder is an error, and CmdKeysIssue, for which it is an
  // ordinary start.
  std::vector<std::string> names;
  std::error_code ec;
  // With an error_code the iterator reports a missing folder through ec instead of throwing; the
  // loop is then skipped and the list stays empty.
  fs::directory_iterator it(fs::path(folder), ec);
  *readable = !ec;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  // Directory order is unspecified, so sorting is what keeps the listing the same from one run to
  // the next.
  std::sort(names.begin(), names.end());
  return names;
}

// One listed key file: its name without the folder, its header in host order, and whether the
// owner lacks write permission on it. That permission is the whole difference between a key that
// encrypts here and one that only decrypts.
struct KeyState {
  std::string file;
  velm::KeyHeader header;
  bool decryptOnly;
};

// The warning for a key of the current year that is close to reusing its pad.
std::string LowKeyWarning(const KeyState& s) {
  const int64_t left = PadBytesUnused(s.header);
  // The pad the next message of ordinary size takes of this key, counted as
  // the encryption counts it, against what the key gives before it wraps.
  const int64_t needed = velm::MessagePadTake(HeaderName(s.header).c_str(), kTypicalMessageBytes);
  if (needed > velm::KeyCipher::FreshPadBytes(s.header))
    return s.file + ": " + std::to_string(left) +
           " pad bytes left before the pad wraps; a message of " +
           std::to_string(kTypicalMessageBytes / 1024) +
           " KiB would be refused, its pad would wrap";
  if (left * 100 < kLowPadPercent * s.header.padLength)
    return s.file + ": " + std::to_string(left) + " pad bytes left before the pad wraps, " +
           "less than " + std::to_string(kLowPadPercent) +
           "% of its pad; issue a new key before it runs out";
  return std::string();
}

// Warnings for a year that has no master key, or no user key that this
// machine may write, among the listed keys: this year's (nothing can be
// encrypted without them) or the coming one's (needed from January on).
// The number of warnings given.
int WarnMissingYear(const std::string& keys, const std::vector<KeyState>& states, int year,
                    bool coming) {
  bool master = false, own = false;
  for (const KeyState& s : states)
    master = master || (s.header.keyYear == year &&
                        Folded(HeaderName(s.header)) == Folded(velm::kMasterKeyName));
  // A user key as the library counts them, that this machine may write.
  char tag[16] = {0};
  velm::FormatYearTag(year - 1900, tag);
  velm::ForEachUserKey(
      keys.c_str(), tag,
      [](const velm::UserKeyFile& key, void* found) {
        if (!key.readOnly) *static_cast<bool*>(found) = true;
      },
      &own);
  const std::string y = std::to_string(year);
  const std::string clefs = KeySubfolder(keys);
  if (!master)
    Warn("no master key of " + y + " in " + clefs +
         (coming ? "; every user needs it from January on (velm keys issue --year " + y + " ...; " +
                       kMasterOnce + ")"
                 : "; nothing can be encrypted until it is there (velm keys import)"));
  if (!own)
    Warn("no user key of " + y + " of this machine in " + clefs +
         (coming ? "; issue one before January (velm keys issue --year " + y + " --mine ...)"
                 : "; nothing can be encrypted until it is there (velm keys issue --year " + y +
                       " --mine ...)"));
  return (master ? 0 : 1) + (own ? 0 : 1);
}

}  // namespace

int CmdKeys(int argc, char** argv, int first) {
  Args args;
  if (!args.Parse("keys", {kKeys, {0, "json", false}, {0, "check", false}}, argc, argv, first))
    return kExitUsage;
  if (args.Help()) return PrintHelp(kKeysHelp.c_str());
  if (!args.Operands().empty())
    return UsageError("keys", "unexpected '" + args.Operands()[0] + "'");
  std::string keys = ResolveKeyFolder(args);
  std::string clefs = KeySubfolder(keys);
  bool readable = false;
  std::vector<std::string> entries = FolderEntries(clefs, &readable);
  if (!readable) return FailText(clefs, "no key folder here");
  if (!TrustKeyFolder(keys)) return kExitFailure;

  std::vector<KeyState> states;
  int rc = kExitOk;
  int warnings = 0;
  for (const std::string& name : entries) {
    std::string path = clefs + name;
    if (name.empty() || name[0] == '.' || !IsRegularFile(path)) continue;
    KeyState s{name, {}, !velm::tools::OwnerMayWrite(path)};
    bool opened = false;
    if (!ReadKeyHeader(path, &s.header, &opened)) {
      rc = opened ? FailText(path, "not a key file (shorter than a key header)")
                  : Fail(path, VELM_ERR_GENERAL);
      continue;
    }
    if (s.header.keyType != velm::kKeyType) {
      rc = Fail(path, VELM_ERR_KEY_TYPE);
      continue;
    }
    if (KeyFileName(HeaderName(s.header), s.header.keyYear) != name)
      Warn(path + ": its header names the key " +
           KeyFileName(HeaderName(s.header), s.header.keyYear));
    states.push_back(s);
  }

  bool json = args.Has("json");
  if (json) std::printf("{\"folder\":\"%s\",\"keys\":[", JsonString(keys).c_str());
  for (std::size_t i = 0; i < states.size(); ++i) {
    const velm::KeyHeader& h = states[i].header;
    int64_t left = PadBytesUnused(h);
    // Only a key that encrypts here, this year, can reuse its pad now.
    std::string warning =
        h.keyYear == CurrentYear() && !states[i].decryptOnly ? LowKeyWarning(states[i]) : "";
    const bool low = !warning.empty();
    const std::string print =
        Fingerprint(h).empty() ? "null" : "\"" + JsonString(Fingerprint(h)) + "\"";
    if (json) {
      std::printf(
          "%s{\"file\":\"%s\",\"name\":\"%s\",\"year\":%d,\"padSize\":%d,\"position\":%d,"
          "\"left\":%lld,\"uses\":%d,\"fingerprint\":%s,\"warning\":%s,\"decryptOnly\":%s}",
          i == 0 ? "" : ",", JsonString(states[i].file).c_str(), JsonString(HeaderName(h)).c_str(),
          static_cast<int>(h.keyYear), static_cast<int>(h.padLength),
          static_cast<int>(h.padPosition), static_cast<long long>(left),
          static_cast<int>(h.useCount), print.c_str(), low ? "true" : "false",
          states[i].decryptOnly ? "true" : "false");
    } else {
      std::printf("%-16s year %d  pad %d  position %d  left %lld  uses %d%s\n",
                  Escaped(states[i].file).c_str(), static_cast<int>(h.keyYear),
                  static_cast<int>(h.padLength), static_cast<int>(h.padPosition),
                  static_cast<long long>(left), static_cast<int>(h.useCount),
                  states[i].decryptOnly ? "  decrypt only" : "");
      if (!Fingerprint(h).empty())
        std::printf("%-16s fingerprint %s\n", "", Fingerprint(h).c_str());
    }
    if (low) {
      Warn(warning);
      ++warnings;
    }
  }
  if (json) std::printf("]}\n");
  std::fflush(stdout);
  // This year's keys always; the coming year's once December has come.
  warnings += WarnMissingYear(keys, states, CurrentYear(), false);
  if (CurrentMonth() == 12) warnings += WarnMissingYear(keys, states, CurrentYear() + 1, true);
  if (args.Has("check") && warnings > 0 && rc == kExitOk) rc = kExitFailure;
  return rc;
}

namespace {

// A last letter K, M or G, in either case, is taken off and becomes the factor: "64K" leaves "64"
// and gives 65536, "2M" gives 2097152. Without a suffix the whole text is the number.
bool ParsePadSize(const std::string& text, int64_t* size) {
  if (text.empty()) return false;
  int64_t factor = 1;
  std::string digits = text;
  char last = digits.back();
  if (last == 'k' || last == 'K')
    factor = 1024;
  else if (last == 'm' || last == 'M')
    factor = 1024 * 1024;
  else if (last == 'g' || last == 'G')
    factor = 1024 * 1024 * 1024;
  if (factor != 1) digits.pop_back();
  int64_t n;
  if (!ParseInt64(digits, &n) || n > (int64_t{1} << 40)) return false;
  *size = n * factor;
  return true;
}

// Writes the key file whole under a temporary name, then gives it its name
// without ever replacing a file of that name.
bool WriteKeyFile(const std::string& clefs, const std::string& fileName,
                  const velm::KeyHeader& header) {
  std::string target = clefs + fileName;
  // Made in the key folder itself, so the rename at the end stays within one file system and needs
  // no copying.
  std::string temp = velm::tools::CreateTempFile(clefs, ".velm-");
  if (temp.empty()) {
    Fail(target, VELM_ERR_CREATE);
    return false;
  }
  // From here on an interrupt removes the half-written file. Each way out below must call
  // ForgetOnInterrupt, or a later interrupt would still act on this name.
  velm::tools::RemoveOnInterrupt(temp);
  bool ok = false;
  // When the file cannot be opened, ok stays false and the common failure branch below removes the
  // temporary file.
  if (std::FILE* out = std::fopen(temp.c_str(), "wb")) {
    uint8_t disk[velm::kKeyHeaderSize];
    HeaderToDisk(header, disk);
    ok = std::fwrite(disk, 1, sizeof disk, out) == sizeof disk;
    std::vector<uint8_t> chunk(1 << 20);
    int64_t left = header.padLength;
    Progress progress(fileName + ": writing random pad", header.padLength);
    while (ok && left > 0) {
      progress.Update(header.padLength - left);
      // The last piece is usually short: a pad of 2500000 bytes is written as two pieces of
      // 1048576 and one of 402848.
      std::size_t n = static_cast<std::size_t>(std::min<int64_t>(left, chunk.size()));
      // This failure leaves on its own path because it has its own message; the common branch
      // would report a general error.
      if (!velm::tools::RandomBytes(chunk.data(), n)) {
        FailText(target, "the system's random source failed");
        std::fclose(out);
        std::remove(temp.c_str());
        velm::tools::ForgetOnInterrupt();
        return false;
      }
      ok = std::fwrite(chunk.data(), 1, n, out) == n;
      left -= static_cast<int64_t>(n);
    }
    std::fill(chunk.begin(), chunk.end(), 0);
    // The calls stand before "&& ok" so that they run even after a failed write: the stream must
    // be closed in any case. The data is synced before the rename, so the final name is not given
    // to contents still waiting to be written.
    ok = velm::tools::SyncStream(out) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
  }
  if (!ok) {
    std::remove(temp.c_str());
    velm::tools::ForgetOnInterrupt();
    Fail(target, VELM_ERR_GENERAL);
    return false;
  }
  bool exists = false;
  // The earlier look at the folder cannot rule out a file that appeared since, so the rename
  // itself refuses to replace one, and exists tells that case from other failures.
  if (!velm::tools::RenameFile(temp, target, false, &exists)) {
    std::remove(temp.c_str());
    velm::tools::ForgetOnInterrupt();
    if (exists)
      FailText(target, "a key file of that name exists; keys are never replaced");
    else
      Fail(target, VELM_ERR_CREATE);
    return false;
  }
  velm::tools::ForgetOnInterrupt();
  // A key once issued is handed to colleagues: a crash must not lose its name.
  // The key is in place even when that cannot be made sure of: said, not failed.
  if (velm::tools::SyncFolderOf(target) != 0)
    Warn(target + ": issued, but its folder could not be flushed to disk");
  return true;
}

// The user that the key folder's file velm-user names now, as the library
// reads it; empty when none.
std::string DesignatedName(const std::string& keys) {
  char name[velm::kUserNameCapacity] = {0};
  return velm::DesignatedUser(keys.c_str(), name) ? std::string(name) : std::string();
}

// Trailing separators are taken off before the folder is made, but a lone "/" is kept, as it is
// the root. A folder that is already there counts as success.
bool MakeFolder(const std::string& folderWithSeparator) {
  std::string path = folderWithSeparator;
  while (path.size() > 1 && velm::tools::IsSeparator(path.back())) path.pop_back();
  bool existed = false;
  if (velm::tools::MakeFolderOwnerOnly(path, &existed) || existed) return true;
  Fail(folderWithSeparator, VELM_ERR_CREATE);
  return false;
}

}  // namespace

int CmdKeysIssue(int argc, char** argv, int first) {
  const std::string command = "keys issue";
  Args args;
  if (!args.Parse(command, {kKeys, {0, "year", true}, {0, "pad-size", true}, {0, "mine", false}},
                  argc, argv, first))
    return kExitUsage;
  if (args.Help()) return PrintHelp(kIssueHelp.c_str());
  int64_t year = 0, padSize = 0;
  if (!ParseKeyYear(args, command, &year)) return kExitUsage;
  if (!args.Has("pad-size")) return UsageError(command, "--pad-size SIZE is needed");
  // The whole key file, header and pad, has a 32-bit length.
  constexpr int64_t kLargestPad = 0x7FFFFFFF - velm::kKeyHeaderSize;
  if (!ParsePadSize(args.Value("pad-size"), &padSize) || padSize < 1 || padSize > kLargestPad)
    return UsageError(command, "the pad size is 1 to " + std::to_string(kLargestPad) + " bytes");
  if (args.Operands().empty()) return UsageError(command, "at least one NAME is needed");

  std::vector<std::string> names;
  std::set<std::string> seen;
  for (std::string name : args.Operands()) {
    std::string why;
    if (!ValidKeyName(name, &why)) return UsageError(command, "'" + name + "': " + why);
    // The encrypting functions look for the master key under exactly this name.
    if (Folded(name) == "master") name = "Master";
    if (!seen.insert(Folded(name)).second)
      return UsageError(command, "the name " + name + " is given twice");
    names.push_back(name);
  }

  std::string mine;
  if (args.Has("mine")) {
    for (const std::string& name : names)
      if (Folded(name) != "master") {
        if (!mine.empty())
          return UsageError(command,
                            "--mine names one user; " + mine + " and " + name + " are both given");
        mine = name;
      }
    if (mine.empty()) return UsageError(command, "--mine needs a user NAME besides Master");
  }

  std::string keys = ResolveKeyFolder(args);
  std::string clefs = KeySubfolder(keys);
  // Refuse before anything is written, whatever the case of an existing name:
  // the library takes a key file whose name differs only in case.
  bool readable = false;
  std::vector<std::string> existing = FolderEntries(clefs, &readable);
  for (const std::string& name : names) {
    std::string file = KeyFileName(name, static_cast<int32_t>(year));
    for (const std::string& e : existing)
      if (Folded(e) == Folded(file))
        return FailText(clefs + e, "a key file of that name exists; keys are never replaced");
  }
  // A new key goes only where nobody else may read or change it.
  if (!TrustKeyFolder(keys)) return kExitFailure;
  if (!keys.empty() && !MakeFolder(keys)) return kExitFailure;
  if (!MakeFolder(clefs)) return kExitFailure;

  for (const std::string& name : names) {
    velm::KeyHeader header;
    std::memset(&header, 0, sizeof header);
    header.keyType = velm::kKeyType;
    header.keyYear = static_cast<int32_t>(year);
    header.keyNameLength = static_cast<int32_t>(name.size());
    std::memcpy(header.keyName, name.data(), name.size());
    header.padLength = static_cast<int32_t>(padSize);
    header.padPosition = 0;
    header.useCount = 0;
    // The identity every block of the key will carry: two keys issued
    // under one name are told apart by it, and by its fingerprint.
    uint8_t id[velm::kKeyIdSize];
    std::string file = KeyFileName(name, header.keyYear);
    if (!velm::tools::RandomBytes(id, sizeof id)) return Fail(clefs + file, VELM_ERR_GENERAL);
    velm::WriteKeyIdentity(&header, id);
    if (!WriteKeyFile(clefs, file, header)) return kExitFailure;
    std::printf("%s\n", (clefs + file).c_str());
    std::fflush(stdout);
    if (name != "Master" && Upper(name).find("MASTER") != std::string::npos)
      Warn(file + ": a name holding MASTER is never taken as the user key of the folder");
    if (name == velm::kMasterKeyName) Warn(file + ": " + kMasterOnce);
  }
  if (mine.empty()) return kExitOk;
  // Another user named before is no longer the one this folder encrypts as:
  // said, so that a slip of the name does not go unseen.
  const std::string before = DesignatedName(keys);
  if (!DesignateUser(keys, mine)) return kExitFailure;
  if (!before.empty() && Folded(before) != Folded(mine))
    Warn(keys + kDesignationFile + ": the key folder's user is now " + mine + ", no longer " +
         before);
  return kExitOk;
}

int CmdWhoami(int argc, char** argv, int first) {
  Args args;
  if (!args.Parse("whoami", {kKeys}, argc, argv, first)) return kExitUsage;
  if (args.Help()) return PrintHelp(kWhoamiHelp, true);
  if (!args.Operands().empty())
    return UsageError("whoami", "unexpected '" + args.Operands()[0] + "'");
  std::string keys = ResolveKeyFolder(args);
  std::string name;
  if (int rc = ChooseUser(args, keys, &name)) return rc;
  std::printf("%s\n", Escaped(name).c_str());
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace velm_shell
