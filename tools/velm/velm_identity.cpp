// The shell's own user and the trust of its key folder: an office machine
// holds its colleagues' keys to read their mail, and must never encrypt with one.
#include "velm_identity.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/tools.h"
#include "velm_keyfile.h"
#include "velm_output.h"
#include "velmorix.h"

namespace velm_shell {

namespace fs = std::filesystem;

namespace {

// The designated user's name, empty when the folder names none; false after
// printing why the designation cannot be read.
bool ReadDesignation(const std::string& keyFolder, std::string* name) {
  name->clear();
  const std::string path = keyFolder + kDesignationFile;
  if (!PathExists(path)) return true;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    FailText(path, "the key folder's user cannot be read");
    return false;
  }
  char line[256] = {0};
  const bool read = std::fgets(line, sizeof line, in) != nullptr;
  std::fclose(in);
  *name = read ? line : "";
  while (!name->empty() && (name->back() == '\n' || name->back() == '\r' || name->back() == ' '))
    name->pop_back();
  if (name->empty()) {
    FailText(path, "names no user; write one with 'velm keys use NAME'");
    return false;
  }
  return true;
}

std::string NameList(const std::vector<UserKey>& keys) {
  std::string list;
  for (const UserKey& k : keys) list += (list.empty() ? "" : ", ") + k.name;
  return list;
}

}  // namespace

std::vector<UserKey> UserKeysOfYear(const std::string& keyFolder, int year) {
  std::vector<UserKey> found;
  const std::string clefs = KeySubfolder(keyFolder);
  const std::string tail = "." + std::to_string(year - 1900);
  std::error_code ec;
  fs::directory_iterator it(fs::path(clefs), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // The library's rule for the user key of a folder: no MASTER in the
    // name, and more than the year tag's dot and digits.
    if (file.size() <= tail.size() || file.compare(file.size() - tail.size(), tail.size(), tail))
      continue;
    if (Upper(file).find("MASTER") != std::string::npos || file.size() <= 3 || file[0] == '.')
      continue;
    const std::string path = clefs + file;
    if (!IsRegularFile(path)) continue;
    found.push_back(
        {file.substr(0, file.size() - tail.size()), file, velm::tools::OwnerMayWrite(path)});
  }
  std::sort(found.begin(), found.end(),
            [](const UserKey& a, const UserKey& b) { return a.file < b.file; });
  return found;
}

int ChooseUser(const Args& args, const std::string& keyFolder, std::string* user) {
  if (args.Has("user")) {
    *user = args.Value("user");
    if (user->empty()) return FailText("-u", "the user name is empty");
    return kExitOk;
  }
  *user = velm::tools::GetEnv("VELMORIX_USER");
  if (!user->empty()) return kExitOk;
  if (!ReadDesignation(keyFolder, user)) return kExitFailure;
  if (!user->empty()) return kExitOk;

  const int year = CurrentYear();
  const std::string clefs = KeySubfolder(keyFolder);
  std::vector<UserKey> keys = UserKeysOfYear(keyFolder, year);
  std::vector<UserKey> own;
  for (const UserKey& k : keys)
    if (k.writable) own.push_back(k);
  const std::string y = std::to_string(year);
  if (own.size() == 1) {
    // Upper-cased, as the library's query of the folder answers it.
    *user = Upper(own[0].name);
    return kExitOk;
  }
  if (own.size() > 1) {
    FailText(clefs, "several user keys of " + y + " here (" + NameList(own) +
                        "); say which is yours with -u NAME, VELMORIX_USER or 'velm keys use "
                        "NAME'");
    return kExitUsage;
  }
  if (!keys.empty())
    return FailText(clefs, "only keys for decrypting of " + y + " here (" + NameList(keys) +
                               "); issue or name your own key with -u");
  // The library's own query tells a folder without keys of the year from one
  // with master keys only.
  char name[260] = {0};
  const bool any = VELClefParDefaut(keyFolder.c_str(), name) != -1;
  return FailText(clefs, any ? "only master keys of " + y + " here; name the user with -u"
                             : "no key file of " + y + " here; name the user with -u");
}

bool DesignateUser(const std::string& keyFolder, const std::string& name) {
  const std::string text = name + "\n";
  StagedOutput staged;
  return staged.Begin(keyFolder + kDesignationFile, true) &&
         staged.Write(text.data(), text.size()) && staged.Commit();
}

namespace {

// False after printing why `path` cannot be trusted; a missing path is left
// to the command, which reports it in its own words.
bool Trusted(const std::string& path, bool folder) {
  using velm::tools::Trust;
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
      FailText(shown,
               std::string("the ") + (folder ? "folder" : "key file") + " is writable by " +
                   (velm::tools::TrustOf(shown) == Trust::kGroupWritable ? "its group" : "others") +
                   ", who could change the keys; fix it with: chmod go-w " + shown);
      return false;
  }
  return true;
}

}  // namespace

bool TrustKeyFolder(const std::string& keyFolder) {
  const std::string clefs = KeySubfolder(keyFolder);
  // The folders without their final separator, as they are named.
  auto bare = [](std::string s) {
    while (s.size() > 1 && velm::tools::IsSeparator(s.back())) s.pop_back();
    return s;
  };
  if (!Trusted(bare(keyFolder), true) || !Trusted(bare(clefs), true)) return false;
  std::vector<std::string> files;
  std::error_code ec;
  fs::directory_iterator it(fs::path(clefs), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!file.empty() && file[0] != '.') files.push_back(file);
  }
  std::sort(files.begin(), files.end());
  for (const std::string& file : files)
    if (!Trusted(clefs + file, false)) return false;
  return Trusted(keyFolder + kDesignationFile, false);
}

}  // namespace velm_shell
