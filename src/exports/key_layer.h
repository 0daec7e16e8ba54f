// The two layers of one encryption with key files of the key folder, shared
// by the text and binary functions: both keys checked and taken, the lines.
#ifndef VELM_EXPORTS_KEY_LAYER_H
#define VELM_EXPORTS_KEY_LAYER_H

#include <cstdint>

#include "cipher/key_cipher.h"
#include "exports/source_file.h"
#include "exports/target_file.h"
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

// What one encryption asks of its two keys: the user's name, the master
// layer's data length (the user layer takes that and the master header,
// and the tag's key from the user pad: UserPadTake),
// the largest data each layer may take, the master layer's lines.
struct LayerPlan {
  const char* username;
  int32_t masterLength;
  int32_t masterMax;
  int32_t userMax;
  const LayerLines* masterLines;
  // The text messages carry both keys' comment lines; the binary functions
  // make them only for the verbose lines.
  bool comments;
};

// The two layers of one encryption once taken: their key files, their
// headers as the advance left them (disk form), and their comment lines.
// The key files still held are deleted with it.
struct LayerPair {
  LayerPair() = default;
  LayerPair(const LayerPair&) = delete;
  LayerPair& operator=(const LayerPair&) = delete;
  ~LayerPair();

  DataFile* masterKey = nullptr;
  DataFile* userKey = nullptr;
  uint8_t masterHeader[kKeyHeaderSize] = {0};
  uint8_t userHeader[kKeyHeaderSize] = {0};
  char masterComment[kKeyCommentCapacity] = "";
  char userComment[kKeyCommentCapacity] = "";
};

// The user layer's data for a master layer of masterLength bytes of data
// (the master layer whole), and the user pad bytes an encryption takes: the
// layer's, then the tag's key. The user key takes the tag's key because it
// has one writer; the master key's pad bytes are used on every machine.
int64_t UserLayerData(int32_t masterLength);
int64_t UserPadTake(int32_t masterLength);

// What a decryption that talks says of the block's integrity
// (kVerified or kUnverified).
void PrintIntegrity(bool talk, bool tagged);

// The tag of an encryption whose layers are taken (headers in disk form):
// started with its key, the user pad's bytes after the user layer's own.
// Before the user pad is opened for the layer: the key file is closed
// after. The statuses of KeyCipher::ReadTagKey.
Status StartTag(KeyCipher* cipher, const uint8_t* userHeader, DataFile* userKey,
                int32_t masterLength, BlockTag* tag);

// Runs the checks of both keys that come before any lock. The user name is
// judged before any key file is opened: a path could reach a key of another
// folder, and the master named as user would make both layers of the one key
// every user holds. Then the master key file is checked, then the user's,
// each with the statuses TakeBothKeys lists before its advance. The key files
// made go into `pair`.
Status CheckBothKeys(const LayerContext& layer, const LayerPlan& plan, LayerPair* pair);

// Takes the pad ranges of both layers, so that both keys advance or neither
// does. These refusals come before any key is touched. VELM_ERR_USER_NAME for
// a user name that is a path or the master's (IsUserKeyName), or for two
// layers from one file. VELM_ERR_MEMORY or VELM_ERR_GENERAL when a key file
// object is not made. VELM_ERR_NOT_FOUND for a missing key file, master
// first. VELM_ERR_MEMORY for a layer longer than its limit or of a negative
// length. VELM_ERR_DECRYPT_ONLY for a read-only key file. Then both headers
// advance under both locks (KeyCipher::TakePads, master first). A pad that
// would wrap is refused with VELM_ERR_PAD_RANGE unless the caller allows pad
// reuse. The lines of both layers are printed in their order, each key's as
// far as it got, and a line saying why a key was refused.
Status TakeBothKeys(const LayerContext& layer, const LayerPlan& plan, LayerPair* pair);

// Starts a streamed encryption of plan.masterLength bytes from `file`, once
// the source's own checks are passed. Makes the key cipher in file->cipher
// (VELM_ERR_GENERAL when it is not made). Opens the target's new file in *out
// (TargetBeside::Open) before any key advances for it. Then takes both layers
// with TakeBothKeys; layer.cipher is not used, the file's is. The key files go
// into file->masterKey and file->userKey.
Status TakeBothLayers(const LayerContext& layer, const LayerPlan& plan, StreamedFile* file,
                      const char* target, TargetBeside* out, LayerPair* pair);

}  // namespace velm

#endif
