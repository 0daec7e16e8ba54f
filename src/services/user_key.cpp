// The user of a key folder: named by the environment or the folder's
// designation file, else its one user key of the year that may encrypt.
#include "services/user_key.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "services/environment.h"
#include "services/key_files.h"
#include "velmorix.h"

namespace velm {

namespace {

void UpperCase(char* text) {
  for (; *text != '\0'; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

bool SameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
    char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 'a' + 'A') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

bool CopyText(const char* text, char* out, std::size_t capacity) {
  const std::size_t n = std::strlen(text);
  if (n + 1 > capacity) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, text, n + 1);
  return true;
}

// The key file of `name` as the encryptions find it (another case of the
// name included).
bool UserKeyPath(const char* keyFolder, const char* name, const char* yearTag, char* path) {
  if (!KeyFilePath(keyFolder, name, yearTag, path)) return false;
  char found[kPathCapacity];
  if (platform::FindPathIgnoringCase(path, found, sizeof found))
    std::memcpy(path, found, sizeof found);
  return true;
}

// The first line of the designation file, its line end and trailing spaces
// cut; false when there is no such regular file.
bool ReadDesignation(const char* keyFolder, char* name, bool* unreadable) {
  *unreadable = false;
  char path[kPathCapacity];
  const int n = std::snprintf(path, sizeof path, "%s%s", keyFolder, VELM_USER_FILE);
  if (n < 0 || n >= static_cast<int>(sizeof path)) return false;
  // Only a regular file: a FIFO in its place must not hold the call.
  std::FILE* in = platform::OpenFile(path, "rb", platform::FileRule::kRegular);
  if (in == nullptr) {
    *unreadable = platform::IsRegularFile(path);
    return *unreadable;
  }
  name[0] = '\0';
  const bool read = std::fgets(name, kUserNameCapacity, in) != nullptr;
  std::fclose(in);
  if (!read) name[0] = '\0';
  std::size_t length = std::strlen(name);
  while (length > 0 && (name[length - 1] == '\n' || name[length - 1] == '\r' ||
                        name[length - 1] == ' ' || name[length - 1] == '\t'))
    name[--length] = '\0';
  *unreadable = length == 0;
  return true;
}

// A name given by the environment or the designation: the user, unless it
// is refused or its key file is one for decrypting only.
UserChoice Named(const char* keyFolder, const char* yearTag, const char* name, UserSource source) {
  UserChoice choice;
  choice.source = source;
  CopyText(name, choice.name, sizeof choice.name);
  char path[kPathCapacity];
  if (!IsUserKeyName(name) || !UserKeyPath(keyFolder, name, yearTag, path)) {
    choice.found = UserFound::kRefusedName;
    return choice;
  }
  if (platform::IsReadOnly(path)) {
    choice.found = UserFound::kDecryptOnly;
    return choice;
  }
  choice.found = UserFound::kNamed;
  UpperCase(choice.name);
  return choice;
}

}  // namespace

bool HeaderNamesItsFile(const KeyHeader& header, const char* path) {
  char name[kKeyNameTextCapacity + 1];
  if (!ReceivedKeyName(header, name) || !IsUserKeyName(name)) return false;
  const char* leaf = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') leaf = p + 1;
  char file[kUserNameCapacity];
  if (!CopyText(leaf, file, sizeof file)) return false;
  if (char* dot = std::strrchr(file, '.')) *dot = '\0';
  return SameIgnoringCase(name, file);
}

bool IsUserKeyName(const char* name) {
  return IsPlainKeyName(name) && !SameIgnoringCase(name, kMasterKeyName);
}

int32_t ForEachUserKey(const char* keyFolder, const char* yearTag, UserKeyVisitor visit,
                       void* context) {
  // Every key file of the year: the path of a key named "*". A pattern that
  // does not fit names no folder of ours: nothing matches.
  char pattern[kPathCapacity];
  char entry[kUserNameCapacity];
  platform::DirSearch* search = nullptr;
  if (KeyFilePath(keyFolder, "*", yearTag, pattern))
    search = platform::FindFirst(pattern, entry, sizeof entry);
  if (search == nullptr) return -1;
  int32_t seen = 0;
  for (bool more = true; more; more = platform::FindNext(search, entry, sizeof entry)) {
    char upper[kUserNameCapacity];
    CopyText(entry, upper, sizeof upper);
    UpperCase(upper);
    if (std::strstr(upper, "MASTER") != nullptr || std::strlen(upper) <= 3 || entry[0] == '.')
      continue;
    char path[kPathCapacity];
    if (!KeyFilePath(keyFolder, entry, nullptr, path) || !platform::IsRegularFile(path)) continue;
    char name[kUserNameCapacity];
    CopyText(entry, name, sizeof name);
    if (char* dot = std::strrchr(name, '.')) *dot = '\0';
    ++seen;
    visit({entry, name, platform::IsReadOnly(path)}, context);
  }
  platform::FindClose(search);
  return seen;
}

namespace {

struct Count {
  int32_t writable = 0;
  int32_t readOnly = 0;
  char only[kUserNameCapacity] = {0};  // the first writable one
};

void CountKey(const UserKeyFile& key, void* context) {
  Count* count = static_cast<Count*>(context);
  if (key.readOnly) {
    ++count->readOnly;
  } else if (++count->writable == 1) {
    CopyText(key.name, count->only, sizeof count->only);
  }
}

}  // namespace

bool DesignatedUser(const char* keyFolder, char* name) {
  bool unreadable = false;
  return ReadDesignation(keyFolder, name, &unreadable) && !unreadable;
}

UserChoice FindUser(const char* keyFolder, const char* yearTag) {
  Count count;
  if (ForEachUserKey(keyFolder, yearTag, CountKey, &count) < 0) return UserChoice{};

  char given[kUserNameCapacity];
  if (platform::GetEnvironmentText(VELM_ENV_USER, given, sizeof given) && given[0] != '\0')
    return Named(keyFolder, yearTag, given, UserSource::kEnvironment);
  bool unreadable = false;
  if (ReadDesignation(keyFolder, given, &unreadable)) {
    if (!unreadable) return Named(keyFolder, yearTag, given, UserSource::kDesignation);
    UserChoice choice;
    choice.found = UserFound::kUnreadable;
    choice.source = UserSource::kDesignation;
    return choice;
  }
  UserChoice choice;
  if (count.writable == 1) {
    choice.found = UserFound::kNamed;
    choice.source = UserSource::kOnlyWritableKey;
    CopyText(count.only, choice.name, sizeof choice.name);
    UpperCase(choice.name);
  } else if (count.writable > 1) {
    choice.found = UserFound::kSeveral;
  } else if (count.readOnly > 0) {
    choice.found = UserFound::kDecryptOnly;
  } else {
    choice.found = UserFound::kNoUserKey;
  }
  return choice;
}

}  // namespace velm
