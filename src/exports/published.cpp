// The answers the library gives its own shell beyond velmorix.h: why an
// encryption would be refused, and the pad a text message takes.
#include "exports/published.h"

#include <climits>
#include <cstdio>

#include "cipher/key_cipher.h"
#include "exports/export_common.h"
#include "exports/key_layer.h"
#include "formats/text_message.h"
#include "platform/platform.h"

namespace velm {

KeyRefusal ExplainRefusal(const char* keyFolder, const char* username, int64_t masterLength) {
  KeyRefusal why;
  CallEnvironment call;
  Environment* env = call.get();
  KeyCipher* cipher = env != nullptr ? NewCipher(env) : nullptr;
  if (cipher == nullptr) {
    why.status = VELM_ERR_MEMORY;
    return why;
  }
  const LayerContext layer = {env, cipher, keyFolder, call.YearTag(), false, true};
  const int32_t length = masterLength < 0 || masterLength > INT32_MAX - 2 * kKeyHeaderSize
                             ? 0
                             : static_cast<int32_t>(masterLength);
  const LayerPlan plan = {username, length, INT32_MAX, INT32_MAX, &kMasterLines, false};
  LayerPair pair;
  why.status = CheckBothKeys(layer, plan, &pair);
  DataFile* refused = pair.userKey != nullptr ? pair.userKey : pair.masterKey;
  if (why.status == VELM_OK && (pair.masterKey == nullptr || pair.userKey == nullptr))
    why.status = VELM_ERR_GENERAL;
  else if (why.status == VELM_OK &&
           platform::SameFile(pair.masterKey->Path(), pair.userKey->Path()))
    why.status = VELM_ERR_USER_NAME;
  for (int layerIndex = 0; why.status == VELM_OK && layerIndex < 2; ++layerIndex) {
    DataFile* key = layerIndex == 0 ? pair.masterKey : pair.userKey;
    KeyHeader h;
    if (cipher->ReadHeader(&h, key) != VELM_OK) continue;
    const int64_t needed = layerIndex == 0 ? length : UserPadTake(length);
    if (needed > KeyCipher::FreshPadBytes(h)) {
      why.status = VELM_ERR_PAD_RANGE;
      why.left = KeyCipher::CheckPadRange(h, h.padPosition, 0, -1) == VELM_OK
                     ? static_cast<int64_t>(h.padLength) - h.padPosition
                     : 0;
      why.needed = needed;
      refused = key;
    }
  }
  if (why.status != VELM_OK && refused != nullptr) {
    why.master = refused == pair.masterKey;
    std::snprintf(why.path, sizeof why.path, "%s", refused->Path());
  }
  DeleteCipher(&cipher);
  return why;
}

void EncryptionKeyFiles(const char* keyFolder, const char* username, char* masterPath,
                        char* userPath) {
  masterPath[0] = userPath[0] = '\0';
  CallEnvironment call;
  Environment* env = call.get();
  if (env == nullptr) return;
  const char* tag = call.YearTag();
  DataFile* file = nullptr;
  if (NewKeyDataFile(env, keyFolder, kMasterKeyName, tag, &file) == VELM_OK)
    std::snprintf(masterPath, kPathCapacity, "%s", file->Path());
  DeleteDataFile(&file);
  if (IsUserKeyName(username) && NewKeyDataFile(env, keyFolder, username, tag, &file) == VELM_OK)
    std::snprintf(userPath, kPathCapacity, "%s", file->Path());
  DeleteDataFile(&file);
}

bool KeyFileLockedElsewhere(const char* path) {
  return path[0] != '\0' && platform::LockedElsewhere(path);
}

Status TextFileBodyLength(const char* path, const char* to, const char* cc, const char* bcc,
                          int64_t* length) {
  *length = 0;
  CallEnvironment call;
  Environment* env = call.get();
  if (env == nullptr) return VELM_ERR_GENERAL;
  StreamedFile file(env);
  Status s = file.Open(path, nullptr);
  if (s == VELM_OK) s = file.NewWork(file.slice);
  int32_t text = 0;
  if (s == VELM_OK) s = CanonicalLength(file.in, file.length, file.work, file.slice, &text);
  if (s == VELM_OK)
    *length = static_cast<int64_t>(MessageBodyLength(static_cast<uint32_t>(text), to, cc, bcc));
  return s;
}

}  // namespace velm
