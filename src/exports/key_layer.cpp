// The two layers of one encryption: both key files found and checked, their
// pads taken together, and the lines that the text and binary functions share.
#include "exports/key_layer.h"

#include <cstdio>
#include <cstring>

#include "exports/call_objects.h"
#include "exports/published.h"
#include "platform/platform.h"
#include "services/key_files.h"
#include "services/user_key.h"

namespace velm {

LayerPair::~LayerPair() {
  DeleteDataFile(&masterKey);
  DeleteDataFile(&userKey);
}

namespace {

// The key file of keyName for a layer of `length` bytes of data: the object
// (VELM_ERR_MEMORY / VELM_ERR_GENERAL), VELM_ERR_NOT_FOUND when it is not
// there, VELM_ERR_MEMORY for a length out of range, VELM_ERR_DECRYPT_ONLY
// for a key file marked read-only.
Status LayerKey(const LayerContext& layer, const char* keyName, int32_t length, int32_t maxData,
                DataFile** key) {
  Status s = NewKeyDataFile(layer.env, layer.keyFolder, keyName, layer.tag, key);
  if (s != VELM_OK) return s;
  if ((*key)->Exists() != VELM_OK) return VELM_ERR_NOT_FOUND;
  if (length < 0 || length > maxData) return VELM_ERR_MEMORY;
  // A colleague's key, kept to read their mail, would hand out pad bytes
  // that its owner uses too. Root may write a read-only file: the mark
  // itself decides.
  if (platform::IsReadOnly((*key)->Path())) return VELM_ERR_DECRYPT_ONLY;
  return VELM_OK;
}

// The key line of a layer whose key file object exists.
void PrintKeyLine(const LayerContext& layer, const char* keyName, const LayerLines& lines,
                  DataFile* key) {
  if (!layer.talk || key == nullptr) return;
  // As the caller's texts make it, the path fits: the object holds it.
  char given[kPathCapacity];
  if (!layer.pathAsFound) KeyFilePath(layer.keyFolder, keyName, layer.tag, given);
  std::printf(lines.key, layer.pathAsFound ? key->Path() : given);
}

// The lines that end a layer of `outLength` bytes taken from `key`, and its
// comment line into `comment` when kept.
void PrintLayerEnd(const LayerContext& layer, DataFile* key, const LayerLines& lines,
                   int32_t outLength, bool keep, char* comment) {
  if (layer.talk) std::printf(lines.length, static_cast<int>(outLength));
  if (!keep && !layer.talk) return;
  char own[kKeyCommentCapacity];
  char* line = keep ? comment : own;
  layer.cipher->GetKeyComment(line, key);
  if (layer.talk) std::printf("GetKeyComment: %s\n", line);
}

// The line that says why a key was refused.
void PrintRefusal(const LayerContext& layer, Status s, DataFile* key, const PadShortage& shortage,
                  const char* username) {
  if (!layer.talk) return;
  if (s == VELM_ERR_USER_NAME) {
    std::printf("User name %s names no user key of its own: nothing encrypted, no key advanced\n",
                username);
  } else if (s == VELM_ERR_DECRYPT_ONLY && key != nullptr) {
    std::printf("Key %s is read-only, decrypt only: nothing encrypted, no key advanced\n",
                key->Path());
  } else if (s == VELM_ERR_PAD_RANGE && key != nullptr && shortage.wraps) {
    std::printf(
        "Key %s has %lld pad bytes left before its pad wraps, %lld needed: nothing encrypted, "
        "no key advanced\n",
        key->Path(), static_cast<long long>(shortage.left),
        static_cast<long long>(shortage.needed));
  }
}

}  // namespace

int64_t UserLayerData(int32_t masterLength) {
  return static_cast<int64_t>(masterLength) + kKeyHeaderSize;
}

int64_t UserPadTake(int32_t masterLength) {
  return UserLayerData(masterLength) + static_cast<int64_t>(kBlockTagKeySize);
}

void PrintIntegrity(bool talk, bool tagged) {
  if (talk) std::printf("Integrity: %s\n", tagged ? kVerified : kUnverified);
}

Status StartTag(KeyCipher* cipher, const uint8_t* userHeader, DataFile* userKey,
                int32_t masterLength, BlockTag* tag) {
  uint8_t key[kBlockTagKeySize];
  const Status s = cipher->ReadTagKey(userHeader, userKey, UserLayerData(masterLength), key);
  if (s == VELM_OK) tag->Start(key);
  Environment::Wipe(key, sizeof key);
  return s;
}

Status CheckBothKeys(const LayerContext& layer, const LayerPlan& plan, LayerPair* pair) {
  Status s = IsUserKeyName(plan.username) ? VELM_OK : VELM_ERR_USER_NAME;
  const int64_t userLength = UserLayerData(plan.masterLength);
  if (s == VELM_OK)
    s = LayerKey(layer, kMasterKeyName, plan.masterLength, plan.masterMax, &pair->masterKey);
  if (s == VELM_OK)
    s = LayerKey(layer, plan.username,
                 userLength > INT32_MAX ? -1 : static_cast<int32_t>(userLength), plan.userMax,
                 &pair->userKey);
  // A key file whose header names another key (the master's, a copy under
  // a user's name) is no user key; a header that cannot be read is the pad
  // take's failure to report.
  KeyHeader header;
  if (s == VELM_OK && layer.cipher->ReadHeader(&header, pair->userKey) == VELM_OK &&
      !HeaderNamesItsFile(header, pair->userKey->Path()))
    s = VELM_ERR_USER_NAME;
  return s;
}

Status TakeBothKeys(const LayerContext& layer, const LayerPlan& plan, LayerPair* pair) {
  Status s = CheckBothKeys(layer, plan, pair);
  const int64_t userLength = UserLayerData(plan.masterLength);
  const int64_t userTake = UserPadTake(plan.masterLength);
  if (s == VELM_OK && userTake > INT32_MAX) s = VELM_ERR_MEMORY;
  PadShortage shortage;
  bool taking = false;
  if (s == VELM_OK) {
    const PadTake takes[2] = {{pair->masterKey, plan.masterLength, pair->masterHeader},
                              {pair->userKey, static_cast<int32_t>(userTake), pair->userHeader}};
    taking = true;
    s = layer.cipher->TakePads(takes, 2, PadReuseAllowed(), &shortage);
  }

  // The lines in the order of the layers: a key is named once its object
  // is made, unless the master key already failed, and a layer's lines
  // follow only when both keys advanced.
  DataFile* refused = nullptr;
  if (s == VELM_ERR_DECRYPT_ONLY)
    refused = pair->userKey != nullptr ? pair->userKey : pair->masterKey;
  else if (taking && shortage.take >= 0)
    refused = shortage.take == 0 ? pair->masterKey : pair->userKey;
  const bool masterFailed =
      s != VELM_OK && (pair->userKey == nullptr || (taking && refused != pair->userKey));
  PrintKeyLine(layer, kMasterKeyName, *plan.masterLines, pair->masterKey);
  if (s == VELM_OK) {
    PrintLayerEnd(layer, pair->masterKey, *plan.masterLines, plan.masterLength + kKeyHeaderSize,
                  plan.comments, pair->masterComment);
  } else if (taking && masterFailed && layer.talk && plan.masterLines->failure != nullptr) {
    std::printf("%s", plan.masterLines->failure);
  }
  if (!masterFailed) PrintKeyLine(layer, plan.username, kUserLines, pair->userKey);
  if (s == VELM_OK)
    PrintLayerEnd(layer, pair->userKey, kUserLines,
                  static_cast<int32_t>(userLength) + kKeyHeaderSize, plan.comments,
                  pair->userComment);
  PrintRefusal(layer, s, refused, shortage, plan.username);
  if (s == VELM_OK && shortage.reused >= 0 && layer.talk)
    std::printf("Key %s: pad bytes used again (%s=1)\n",
                (shortage.reused == 0 ? pair->masterKey : pair->userKey)->Path(),
                VELM_ENV_ALLOW_PAD_REUSE);
  return s;
}

Status TakeBothLayers(const LayerContext& layer, const LayerPlan& plan, StreamedFile* file,
                      const char* target, TargetBeside* out, LayerPair* pair) {
  Status s = file->MakeCipher();
  if (s == VELM_OK) s = out->Open(target);
  LayerContext own = layer;
  own.cipher = file->cipher;
  if (s == VELM_OK) s = TakeBothKeys(own, plan, pair);
  // The file's objects hold the key files for the pad's reading.
  file->masterKey = pair->masterKey;
  file->userKey = pair->userKey;
  pair->masterKey = nullptr;
  pair->userKey = nullptr;
  return s;
}

}  // namespace velm
