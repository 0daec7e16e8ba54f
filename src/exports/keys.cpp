// Key folder queries: the default key folder and the user of a key folder.
#include <cstring>

#include "exports/call_objects.h"
#include "services/environment.h"
#include "services/user_key.h"
#include "velmorix.h"

namespace {

constexpr char kDefaultKeyFolder[] = "c:\\velmorix\\";

}  // namespace

extern "C" VELM_API int32_t VELM_CALL GetUserKeyName(char* name, const char* keyFolderPath) {
  velm::CallEnvironment call;
  if (call.get() == nullptr) return -1;
  // The user is found by the one rule of every caller: never the first key
  // met, which on an office machine may be a colleague's.
  const velm::UserChoice user = velm::FindUser(keyFolderPath, call.YearTag());
  if (user.found == velm::UserFound::kNoKeyFiles) return -1;
  if (user.found == velm::UserFound::kNamed)
    std::memcpy(name, user.name, std::strlen(user.name) + 1);
  return 1;
}

extern "C" VELM_API int32_t VELM_CALL VELClefParDefaut(const char* keyFolderPath, char* name) {
  name[0] = '\0';
  return GetUserKeyName(name, keyFolderPath);
}

extern "C" VELM_API int32_t VELM_CALL VELCheminParDefaut(char* buffer) {
  std::memcpy(buffer, kDefaultKeyFolder, sizeof kDefaultKeyFolder);
  return static_cast<int32_t>(sizeof kDefaultKeyFolder);
}
