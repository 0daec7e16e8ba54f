// One layer of encryption with a key file of the key folder: the steps and
// lines that the text and binary functions share.
#include "exports/key_layer.h"

#include <cstdio>
#include <cstring>

#include "exports/export_common.h"

namespace velm {

namespace {

// The key file of keyName for a layer of `length` bytes of data, the key
// line printed; the statuses of EncryptLayer before Encrypt.
Status LayerKey(const LayerContext& layer, const char* keyName, const LayerLines& lines,
                int32_t length, int32_t maxData, DataFile** key) {
  Status s = NewKeyDataFile(layer.env, layer.keyFolder, keyName, layer.tag, key);
  if (s != VELM_OK) return s;
  if (layer.talk) {
    // As the caller's texts make it, the path fits: the object holds it.
    char given[kPathCapacity];
    if (!layer.pathAsFound) KeyFilePath(layer.keyFolder, keyName, layer.tag, given);
    std::printf(lines.key, layer.pathAsFound ? (*key)->Path() : given);
  }
  if ((*key)->Exists() != VELM_OK) return VELM_ERR_NOT_FOUND;
  if (length < 0 || length > maxData) return VELM_ERR_MEMORY;
  return VELM_OK;
}

// The lines that end a layer of `outLength` bytes made with `key` (status s),
// and its comment line.
void LayerEnd(const LayerContext& layer, DataFile* key, const LayerLines& lines, Status s,
              int32_t outLength, char* comment) {
  if (s != VELM_OK) {
    if (layer.talk && lines.failure != nullptr) std::printf("%s", lines.failure);
    return;
  }
  if (layer.talk) std::printf(lines.length, static_cast<int>(outLength));
  if (comment == nullptr && !layer.talk) return;
  char own[kKeyCommentCapacity];
  char* line = comment != nullptr ? comment : own;
  layer.cipher->GetKeyComment(line, key);
  if (layer.talk) std::printf("GetKeyComment: %s\n", line);
}

}  // namespace

Status EncryptLayer(const LayerContext& layer, const char* keyName, const LayerLines& lines,
                    const uint8_t* data, int32_t length, int32_t maxData, uint8_t** out,
                    int32_t* outLength, char* comment) {
  DataFile* key = nullptr;
  Status s = LayerKey(layer, keyName, lines, length, maxData, &key);
  if (s == VELM_OK) {
    s = layer.cipher->Encrypt(data, static_cast<uint32_t>(length), out, outLength, key);
    LayerEnd(layer, key, lines, s, *outLength, comment);
  }
  DeleteDataFile(&key);
  return s;
}

Status TakeLayer(const LayerContext& layer, const char* keyName, const LayerLines& lines,
                 int32_t length, int32_t maxData, uint8_t* header, DataFile** key, char* comment) {
  Status s = LayerKey(layer, keyName, lines, length, maxData, key);
  if (s == VELM_OK) {
    std::memset(header, 0x20, kKeyHeaderSize);
    s = layer.cipher->TakePad(header, length, *key);
    LayerEnd(layer, *key, lines, s, length + kKeyHeaderSize, comment);
  }
  if (s != VELM_OK) DeleteDataFile(key);
  return s;
}

Status TakeBothLayers(const LayerContext& layer, StreamedFile* file, const char* target,
                      TargetBeside* out, const char* username, int32_t length, int32_t masterMax,
                      int32_t userMax, uint8_t* masterHeader, uint8_t* userHeader,
                      char* masterComment, char* userComment) {
  Status s = file->MakeCipher();
  if (s == VELM_OK) s = out->Open(target);
  LayerContext own = layer;
  own.cipher = file->cipher;
  if (s == VELM_OK)
    s = TakeLayer(own, kMasterKeyName, kMasterLines, length, masterMax, masterHeader,
                  &file->masterKey, masterComment);
  if (s == VELM_OK)
    s = TakeLayer(own, username, kUserLines, length + kKeyHeaderSize, userMax, userHeader,
                  &file->userKey, userComment);
  return s;
}

}  // namespace velm
