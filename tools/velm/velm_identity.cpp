// The shell's own user and the trust of its key folder: an office machine
// holds its colleagues' keys to read their mail, and must never encrypt with one.
#include "velm_identity.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "exports/published.h"
#include "platform/tools.h"
#include "velm_keyfile.h"
#include "velm_output.h"
#include "velmorix.h"

namespace velm_shell {

namespace fs = std::filesystem;

namespace {

// Joins with ", " the names of the keys whose writable flag equals `writable`, in the order of
// `keys`. The result is empty when no key matches. ChooseUser asks for true to list the keys that
// could be the user's own, and for false to list those that only decrypt.
std::string NameList(const std::vector<UserKey>& keys, bool writable) {
  std::string list;
  for (const UserKey& k : keys)
    if (k.writable == writable) list += (list.empty() ? "" : ", ") + k.name;
  return list;
}

// The library's formatter takes the year counted from 1900, so 2024 is passed as 124.
std::string YearTag(int year) {
  char tag[16] = {0};
  velm::FormatYearTag(year - 1900, tag);
  return tag;
}

// Called back once for each key the library finds; `context` must be the vector that
// UserKeysOfYear passes. The flag is turned round here: the library says read-only, UserKey says
// writable.
void AddUserKey(const velm::UserKeyFile& key, void* context) {
  static_cast<std::vector<UserKey>*>(context)->push_back({key.name, key.file, !key.readOnly});
}

}  // namespace

std::vector<UserKey> UserKeysOfYear(const std::string& keyFolder, int year) {
  std::vector<UserKey> found;
  // The temporary tag string lives until this whole call ends, so its c_str() stays valid through
  // all the callbacks.
  velm::ForEachUserKey(keyFolder.c_str(), YearTag(year).c_str(), AddUserKey, &found);
  // Sorted by file name, so the names listed in messages do not depend on the order in which the
  // library meets the files.
  std::sort(found.begin(), found.end(),
            [](const UserKey& a, const UserKey& b) { return a.file < b.file; });
  return found;
}

int ChooseUser(const Args& args, const std::string& keyFolder, std::string* user) {
  // The option wins over every other source, and the name is taken as given: whether a key exists
  // for it is not looked up here.
  if (args.Has("user")) {
    *user = args.Value("user");
    // An empty -u is an error and does not fall back to the default user, which could pick a name
    // the caller did not mean.
    if (user->empty()) return FailText("-u", "the user name is empty");
    return kExitOk;
  }
  // The user as every mail program asks for it; the library's reasons only
  // when it names nobody.
  char name[velm::kUserNameCapacity] = {0};
  // Both tests must hold, the status and a name really left in the buffer; otherwise the search
  // below is made to find the reason.
  if (VELClefParDefaut(keyFolder.c_str(), name) == 1 && name[0] != '\0') {
    *user = name;
    return kExitOk;
  }
  const int year = CurrentYear();
  const velm::UserChoice choice = velm::FindUser(keyFolder.c_str(), YearTag(year).c_str());
  const std::string clefs = KeySubfolder(keyFolder);
  const std::string y = std::to_string(year);
  // What the messages blame for a bad name: the environment variable, or else the path of the
  // designation file. Where no source named anybody, the cases below speak of the Clefs folder
  // instead.
  const std::string named = choice.source == velm::UserSource::kEnvironment
                                ? std::string(VELM_ENV_USER)
                                : keyFolder + kDesignationFile;
  switch (choice.found) {
    case velm::UserFound::kNamed:
      *user = choice.name;
      return kExitOk;
    // A usage error, since a choice by the caller settles it. Only writable keys are listed,
    // because a read-only one cannot be the answer.
    case velm::UserFound::kSeveral:
      FailText(clefs, "several user keys of " + y + " here (" +
                          NameList(UserKeysOfYear(keyFolder, year), true) +
                          "); say which is yours with -u NAME, VELMORIX_USER or 'velm keys use "
                          "NAME'");
      return kExitUsage;
    case velm::UserFound::kDecryptOnly:
      // With a source, one chosen name turned out to be read-only and is shown alone; without one,
      // the folder holds only such keys and they are all listed.
      if (choice.source != velm::UserSource::kNone)
        return FailText(named, "names " + std::string(choice.name) +
                                   ", a key for decrypting only (read-only); issue or name your "
                                   "own key with -u");
      return FailText(clefs, "only keys for decrypting of " + y + " here (" +
                                 NameList(UserKeysOfYear(keyFolder, year), false) +
                                 "); issue or name your own key with -u");
    case velm::UserFound::kRefusedName:
      FailText(named, "'" + std::string(choice.name) +
                          "' names no user key of its own (a path, or the master key)");
      return kExitUsage;
    case velm::UserFound::kUnreadable:
      return FailText(named, "names no user; write one with 'velm keys use NAME'");
    case velm::UserFound::kNoUserKey:
      return FailText(clefs, "only master keys of " + y + " here; name the user with -u");
    // Shares the last return, which also covers a value that no case lists, so each path ends with
    // a status.
    case velm::UserFound::kNoKeyFiles:
      break;
  }
  return FailText(clefs, "no key file of " + y + " here; name the user with -u");
}

bool DesignateUser(const std::string& keyFolder, const std::string& name) {
  const std::string text = name + "\n";
  StagedOutput staged;
  // The && chain stops at the first failure, so Commit runs only after the whole text was written.
  // The file name is appended to keyFolder as it stands; no separator is added here.
  return staged.Begin(keyFolder + kDesignationFile, true) &&
         staged.Write(text.data(), text.size()) && staged.Commit();
}

namespace {

// False after printing why `path` cannot be trusted; a missing path is left
// to the command, which reports it in its own words. A pad that another
// user may read is a key given away: key folders and key files (`secret`)
// are refused when anyone else may read them, as ssh refuses a private key.
bool Trusted(const std::string& path, bool folder, bool secret) {
  using velm::tools::Trust;
  // An empty path means the current folder, and the messages need something to name.
  const std::string shown = path.empty() ? "." : path;
  switch (velm::tools::TrustOf(shown)) {
    case Trust::kTrusted:
    case Trust::kMissing:
      return true;
    case Trust::kOtherOwner:
      FailText(shown, std::string("the ") + (folder ? "folder" : "key file") +
                          " belongs to another user, who could change the keys; use a key "
                          "folder of your own (or chown it to yourself)");
      return false;
    case Trust::kGroupWritable:
    case Trust::kOthersWritable:
      // One case serves two answers, so TrustOf is asked again just to word the message.
      FailText(shown,
               std::string("the ") + (folder ? "folder" : "key file") + " is writable by " +
                   (velm::tools::TrustOf(shown) == Trust::kGroupWritable ? "its group" : "others") +
                   ", who could change the keys; fix it with: chmod go-w " + shown);
      return false;
    case Trust::kGroupReadable:
    case Trust::kOthersReadable:
      // Being readable matters only for pads; the designation file, passed with `secret` false,
      // holds just a user name.
      if (!secret) return true;
      FailText(shown,
               std::string("the ") + (folder ? "folder" : "key file") + " is readable by " +
                   (velm::tools::TrustOf(shown) == Trust::kGroupReadable ? "its group" : "others") +
                   ", who could read the pads; fix it with: chmod go-rwx " + shown);
      return false;
  }
  return true;
}

}  // namespace

// Checks the key folder, then Clefs, then each file in it, and last the designation file. It stops
// at the first refusal, so one problem is printed at a time.
bool TrustKeyFolder(const std::string& keyFolder) {
  const std::string clefs = KeySubfolder(keyFolder);
  // The folders without their final separator, as they are named.
  auto bare = [](std::string s) {
    while (s.size() > 1 && velm::tools::IsSeparator(s.back())) s.pop_back();
    return s;
  };
  if (!Trusted(bare(keyFolder), true, true) || !Trusted(bare(clefs), true, true)) return false;
  std::vector<std::string> files;
  std::error_code ec;
  // With `ec`, errors end the loop instead of throwing; a missing folder simply gives no files.
  fs::directory_iterator it(fs::path(clefs), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // Names starting with a dot are passed over; ValidKeyName accepts no such key name.
    if (!file.empty() && file[0] != '.') files.push_back(file);
  }
  // Directory order is unspecified; sorting makes repeated runs report the same file first.
  std::sort(files.begin(), files.end());
  for (const std::string& file : files)
    if (!Trusted(clefs + file, false, true)) return false;
  return Trusted(keyFolder + kDesignationFile, false, false);
}

}  // namespace velm_shell
