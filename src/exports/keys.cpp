// Key folder queries: the default key folder and the user key of the year.
#include <cstring>

#include "exports/export_common.h"
#include "platform/platform.h"
#include "services/environment.h"
#include "velmorix.h"

namespace {

constexpr char kDefaultKeyFolder[] = "c:\\velmorix\\";
constexpr std::size_t kEntryCapacity = 260;

void UpperCase(char* text) {
  for (; *text != '\0'; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

// The first entry that is neither a master key nor too short to be a key
// name goes into `name`, cut at its last '.'.
bool TakeUserKey(char* entry, char* name) {
  UpperCase(entry);
  if (std::strstr(entry, "MASTER") != nullptr) return false;
  if (std::strlen(entry) <= 3) return false;
  std::strcpy(name, entry);
  if (char* dot = std::strrchr(name, '.')) *dot = '\0';
  return true;
}

}  // namespace

extern "C" VELM_API int32_t VELM_CALL GetUserKeyName(char* name, const char* keyFolderPath) {
  velm::CallEnvironment call;
  if (call.get() == nullptr) return -1;
  const char* tag = call.YearTag();

  // Every key file of the year: the path of a key named "*". A pattern that
  // does not fit names no folder of ours: nothing matches.
  char pattern[velm::kPathCapacity];
  if (!velm::KeyFilePath(keyFolderPath, "*", tag, pattern)) return -1;

  char entry[kEntryCapacity];
  velm::platform::DirSearch* search = velm::platform::FindFirst(pattern, entry, sizeof entry);
  if (search == nullptr) return -1;
  bool more = true;
  while (more && !TakeUserKey(entry, name))
    more = velm::platform::FindNext(search, entry, sizeof entry);
  return velm::platform::FindClose(search) ? 1 : 0;
}

extern "C" VELM_API int32_t VELM_CALL VELClefParDefaut(const char* keyFolderPath, char* name) {
  name[0] = '\0';
  return GetUserKeyName(name, keyFolderPath);
}

extern "C" VELM_API int32_t VELM_CALL VELCheminParDefaut(char* buffer) {
  std::memcpy(buffer, kDefaultKeyFolder, sizeof kDefaultKeyFolder);
  return static_cast<int32_t>(sizeof kDefaultKeyFolder);
}
