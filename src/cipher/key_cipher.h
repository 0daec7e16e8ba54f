// The pad cipher: one layer of XOR with pad bytes of a key file, the advance
// of the key's pad position on disk, and the key comment line.
#ifndef VELM_CIPHER_KEY_CIPHER_H
#define VELM_CIPHER_KEY_CIPHER_H

#include <cstddef>
#include <cstdint>

#include "cipher/block_tag.h"
#include "services/data_file.h"
#include "services/environment.h"
#include "services/key_header.h"

namespace velm {

// A key comment line holds at most 107 characters and its NUL.
constexpr int32_t kKeyCommentCapacity = 256;

// dst[i] = a[i] ^ b[i] for n bytes; dst may be a or b.
void XorBytes(uint8_t* dst, const uint8_t* a, const uint8_t* b, std::size_t n);
// dst[i] = a[i] ^ b[i] ^ c[i] for n bytes; dst may be any of them.
void XorBytes3(uint8_t* dst, const uint8_t* a, const uint8_t* b, const uint8_t* c, std::size_t n);

// Pad bytes of a key file read in order from a position on, the pad used
// cyclically; the key file stays open between reads. No lock is taken and
// nothing is written: the range read is one an advance has made the
// caller's own, or one a received block names.
class PadStream final {
 public:
  // Opens keyFile for reading from `position` (a position at the pad's end
  // is byte 0) of a pad of padLength bytes, both checked by the caller.
  Status Open(DataFile* keyFile, int32_t padLength, int32_t position);
  // The next `count` pad bytes into `out`. VELM_OK, or VELM_ERR_GENERAL when they
  // cannot be read.
  Status Read(uint8_t* out, uint32_t count);
  void Close();

 private:
  DataFile* file_ = nullptr;
  int32_t padLength_ = 0;
  int32_t position_ = 0;
};

// One key's share of an encryption: `count` pad bytes of keyFile, its
// header (disk form, the old position, the new use count) into `header`
// (kKeyHeaderSize bytes).
struct PadTake {
  DataFile* keyFile;
  int32_t count;
  uint8_t* header;
};

// Which take a failed TakePads stopped at (-1: none, as when a lock could
// not be taken); for a pad that would wrap, the pad bytes its key has left
// before the end of its pad, and those the take needs.
struct PadShortage {
  int32_t take = -1;
  bool wraps = false;
  // The last take whose pad wrapped because reuse was allowed, or -1.
  int32_t reused = -1;
  int64_t left = 0;
  int64_t needed = 0;
};

// True when the caller opted in to pad reuse for this call (the
// environment variable VELM_ENV_ALLOW_PAD_REUSE is "1" now).
bool PadReuseAllowed();

// The `advance` argument of KeyCipher::ReadPad.
constexpr int32_t kPadAtPosition = 0;
constexpr int32_t kPadAdvance = 1;

// The master header (disk form) that a block of tagged data carries: the
// key file's header with the tag record written in, into `sealed`. Finishes
// `tag`.
void SealMasterHeader(const uint8_t* masterHeader, BlockTag* tag, uint8_t* sealed);

class KeyCipher final {
 public:
  KeyCipher() = default;
  KeyCipher(const KeyCipher&) = delete;
  KeyCipher& operator=(const KeyCipher&) = delete;

  // Operations in slot order.
  virtual Status Init(Environment* env);
  virtual Status Dispose();
  virtual Status GetMakerInfo(void* ignored1, void* ignored2, uint8_t** outBlock,
                              int32_t* outNumber, char* text);
  // Fills destination (224 + count bytes) with the key header and `count` pad
  // bytes. kPadAdvance: from the key file's own position, then the key file's
  // header is rewritten (position moved, use counted) under an exclusive lock
  // and flushed to stable storage. kPadAtPosition: from `position`, nothing
  // written.
  // The header left in destination is in disk form with the old position.
  virtual Status ReadPad(uint8_t* destination, int32_t count, DataFile* keyFile, int32_t position,
                         int32_t advance);
  // Pad-encrypted block (header + data XOR pad) of n bytes into *out, n + 224
  // bytes in *outLength. The block is handed out also on failure, then
  // holding spaces only: never data combined with pad bytes the key kept.
  virtual Status Encrypt(const uint8_t* data, uint32_t n, uint8_t** out, int32_t* outLength,
                         DataFile* keyFile);
  // The data of a pad-encrypted block; the block's first 224 bytes are left
  // in host order. The key file is found from the header in the key folder.
  virtual Status Decrypt(uint8_t* block, uint32_t n, uint8_t** out, int32_t* outLength);
  virtual Status ReadHeader(KeyHeader* header, DataFile* keyFile);
  virtual void HeaderFromDisk(KeyHeader* header);
  virtual void HeaderToDisk(KeyHeader* header);
  // "$VELMORIX initial, clef v1 NAME.108 MID 12\r\n", or "Erreur Clef\r\n".
  virtual Status GetKeyComment(char* line, DataFile* keyFile);
  virtual Status GetKeyName(KeyHeader* header, uint32_t length, char* name);

  // ReadPad's advance without reading the pad: TakePads of one key, pad
  // reuse as the caller's environment allows it (PadReuseAllowed).
  Status TakePad(uint8_t* header, int32_t count, DataFile* keyFile);
  // Takes the pad ranges of `n` keys together, so that either all of them
  // advance or none does. Every key file is locked in the order given. Callers
  // put the master key first, so that two encryptions never wait on each other
  // in a circle. Every header is read and its range checked against the header
  // and the file's length. Only when all pass is each header rewritten past its
  // range and flushed to stable storage; then the locks go. A range that would
  // pass the end of its pad, or reach it exactly, is refused with
  // VELM_ERR_PAD_RANGE and described in *shortage, unless `reuse`: a position
  // brought back to 0 makes a used pad look fresh. Otherwise ReadPad's
  // statuses. On failure no key has advanced, unless writing a header failed.
  Status TakePads(const PadTake* takes, int32_t n, bool reuse, PadShortage* shortage);
  // The checks ReadPad makes before reading `count` pad bytes from
  // `position` of a key file whose header (host order) is `header` and
  // whose length is fileSize: VELM_OK, VELM_ERR_PAD_RANGE for a position or
  // length out of range, VELM_ERR_GENERAL for bytes out of reach.
  static Status CheckPadRange(const KeyHeader& header, int32_t position, int32_t count,
                              int64_t fileSize);
  // The pad bytes an encryption may still take from a key whose header
  // (host order) is `header` without using one again: those before the end
  // of its pad, less the last, since taking it brings the position back to
  // 0. 0 for pad fields out of range.
  static int64_t FreshPadBytes(const KeyHeader& header);
  // Makes both layers of `n` bytes of data at once, with the ranges that
  // TakePads made this call's own. The headers are in disk form; the user range
  // holds the tag key after the layer's own bytes. `block` (the caller's, n +
  // 448 bytes) receives the user header, then the master header with the data's
  // tag (SealMasterHeader) and the data XOR the master pad, all XOR the user
  // pad. The tag is made from each slice as it is combined. The pads come a
  // slice at a time through `work` (2 * slice bytes, slice at least 224). The
  // caller makes every block before the keys advance, so that no memory failure
  // costs pad bytes. VELM_OK, or VELM_ERR_GENERAL when a pad cannot be read;
  // the block then holds spaces only.
  Status SealTaken(const uint8_t* data, uint32_t n, const uint8_t* masterHeader,
                   DataFile* masterKey, const uint8_t* userHeader, DataFile* userKey,
                   uint8_t* block, uint8_t* work, uint32_t slice);

  // The pad bytes that key the tag of a block whose user layer holds
  // userData bytes of data (the whole master layer) behind its header (disk
  // form): the user pad's kBlockTagKeySize bytes right after the layer's
  // own, which the encryption took with them, the pad used cyclically. The
  // key file is opened and closed here. VELM_OK, VELM_ERR_PAD_RANGE for pad
  // fields out of range, VELM_ERR_GENERAL when the bytes cannot be read.
  Status ReadTagKey(const uint8_t* userHeader, DataFile* userKey, int64_t userData,
                    uint8_t key[kBlockTagKeySize]);

  // Decrypt within the block itself, for a block of the caller's own that
  // nothing reads after: the data, n - 224 bytes, is left at its start and
  // its length in *outLength. On failure the whole block holds spaces.
  Status DecryptInPlace(uint8_t* block, uint32_t n, int32_t* outLength);

 private:
  // Whether the key file's identity record allows it to have made a block
  // with this header (host order): SameKeyIdentity.
  bool SameIdentityAsKeyFile(const KeyHeader& block, DataFile* keyFile);
  // Decrypt and DecryptInPlace: the data into `output`, a new block when null.
  Status DecryptLayer(uint8_t* block, uint32_t n, uint8_t* output, uint8_t** out,
                      int32_t* outLength);
  // Decrypt's pad: ReadPad of `slice` bytes at a time into `work` (slice +
  // 224 bytes) from `position` on, each slice XOR `data` into `output`, over
  // `length` bytes; `output` may lie up to 224 bytes before `data` in the
  // same block. The status of the first ReadPad that fails.
  Status ReadPadSlices(uint8_t* work, uint32_t slice, DataFile* keyFile, int32_t position,
                       const uint8_t* data, uint8_t* output, uint32_t length);

  Environment* env_ = nullptr;
};

// The integrity check of a received block, made over its data as it comes:
// the tag record of its master header, keyed by the user pad's bytes after
// the user layer's own. A block without a tag is taken only when its master
// header is what its key file makes (MadeFromKeyFile): a tagged block whose
// record was damaged is not.
class ReceivedTag final {
 public:
  // The headers of both layers (disk form) and the user layer's data
  // length. VELM_OK (Tagged() tells which kind), VELM_ERR_CHECK for a
  // master header that is neither, VELM_ERR_NO_KEY_FOR_BLOCK for a key file
  // not found, the statuses of ReadTagKey.
  Status Start(KeyCipher* cipher, Environment* env, const uint8_t* userHeader, int64_t userData,
               const uint8_t* masterHeader);
  void Update(const uint8_t* data, std::size_t n) {
    if (tagged_) tag_.Update(data, n);
  }
  // VELM_OK, or VELM_ERR_CHECK when the data's tag is not the one carried.
  Status Finish();
  bool Tagged() const { return tagged_; }
  // The tag that Update feeds, for a caller that feeds it another way
  // (SliceOut): null for a block without a tag.
  BlockTag* Fed() { return tagged_ ? &tag_ : nullptr; }

 private:
  BlockTag tag_;
  uint8_t carried_[kBlockTagSize] = {0};
  bool tagged_ = false;
};

}  // namespace velm

#endif
