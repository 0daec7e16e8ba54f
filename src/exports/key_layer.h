// One layer of encryption with a key file of the key folder, shared by the
// text and binary functions: the key file found, the pad taken, the lines.
#ifndef VELM_EXPORTS_KEY_LAYER_H
#define VELM_EXPORTS_KEY_LAYER_H

#include <cstdint>

#include "cipher/key_cipher.h"
#include "exports/export_common.h"
#include "services/data_file.h"
#include "services/environment.h"

namespace velm {

// The lines of one layer.
struct LayerLines {
  const char* key;      // "Master Key: %s\n", with the key file's path
  const char* length;   // "Crypt datalen2: %d\n", with the layer's length
  const char* failure;  // printed when the encryption fails; null: nothing
};

constexpr LayerLines kMasterLines = {"Master Key: %s\n", "Crypt datalen2: %d\n", nullptr};
constexpr LayerLines kUserLines = {"User Key: %s\n", "Crypt datalen: %d\n", nullptr};

// What both layers of one encryption share: the call's objects, the key
// folder as the caller gave it, the year tag, whether the call talks, and
// how its family names the key file in the key line.
struct LayerContext {
  Environment* env;
  KeyCipher* cipher;
  const char* keyFolder;
  const char* tag;
  bool talk;
  // The binary functions name the key file as found on disk; the text
  // functions as the caller's texts make its path, whatever the case of the
  // name on disk.
  bool pathAsFound;
};

// One layer over `length` bytes of `data` with the key file keyName + "."
// + tag: -7 / -1 for the key file object, -43 when the key file is missing,
// -7 for data longer than `maxData` (or of a negative length), else the
// status of Encrypt. The block is stored also when Encrypt fails. On
// success the key's comment line, made from the key file as this encryption
// left it, goes into `comment`; with a null `comment` it is made only for
// the verbose line.
Status EncryptLayer(const LayerContext& layer, const char* keyName, const LayerLines& lines,
                    const uint8_t* data, int32_t length, int32_t maxData, uint8_t** out,
                    int32_t* outLength, char* comment);

// A layer of data that is streamed: the pad range of `length` bytes taken
// from the key of keyName with the statuses and lines of EncryptLayer, its
// header (disk form) into `header` (kKeyHeaderSize bytes), the key file
// into *key for the pad's reading (the caller's to delete; null on failure).
Status TakeLayer(const LayerContext& layer, const char* keyName, const LayerLines& lines,
                 int32_t length, int32_t maxData, uint8_t* header, DataFile** key, char* comment);

// The start of a streamed encryption of `length` bytes from `file`, once
// the source's own checks are passed: the key cipher made in file->cipher
// (-1), the target's new file open in *out (TargetBeside::Open) before any
// key advances for it, then both layers taken with TakeLayer (layer.cipher
// is not used: the file's is), master then user, so that a missing user key
// leaves the master key advanced: the master layer over `length` bytes (at
// most masterMax), the user layer over the master's header and those bytes
// (at most userMax). The headers go into masterHeader and userHeader, the
// key files into file->masterKey and file->userKey, the comment lines into
// masterComment and userComment (null: none kept).
Status TakeBothLayers(const LayerContext& layer, StreamedFile* file, const char* target,
                      TargetBeside* out, const char* username, int32_t length, int32_t masterMax,
                      int32_t userMax, uint8_t* masterHeader, uint8_t* userHeader,
                      char* masterComment, char* userComment);

}  // namespace velm

#endif
