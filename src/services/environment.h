// The per-call services object: blocks, copying, number and hex text, search,
// byte order, canonical text, end of line, the year tag and the key folder.
#ifndef VELM_SERVICES_ENVIRONMENT_H
#define VELM_SERVICES_ENVIRONMENT_H

#include <cstdint>

#include "services/key_files.h"  // the key files OpenKeyFile and KeyFileFor name
#include "services/key_header.h"
#include "services/status.h"

namespace velm {

class DataFile;
class Environment;

constexpr int32_t kPathCapacity = 256;  // paths hold at most 255 characters

class Environment final {
 public:
  Environment() = default;
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  // Gives back the large blocks kept for reuse (see NewPtr).
  ~Environment();

  // Operations in slot order.
  virtual Status Init(int32_t ignored);
  // A block of `size` bytes, every byte 0x20; null when the heap is exhausted.
  // A large block released during the call is kept and serves a later large
  // block of the call that fits it: a call holds a message in several blocks
  // one after the other, and fresh memory costs the system a page fault and
  // the clearing of every page.
  virtual uint8_t* NewPtr(uint32_t size);
  // Releases *block (null allowed) and nulls the caller's pointer.
  virtual void DisposePtr(uint8_t** block, uint32_t size);
  virtual int32_t BlockMove(const void* source, void* destination, int32_t count);
  virtual int32_t NumToString(int32_t value, char* buffer);
  // A DataFile for key folder + "Clefs\" + name (NewKeyDataFile), not
  // opened; null when it cannot be created or the path would pass 255
  // characters.
  virtual DataFile* OpenKeyFile(const char* name);
  virtual int32_t TakeBytes(const void* buffer, int32_t bufferLength, void* destination,
                            int32_t count, int32_t* cursor);
  virtual void PutBytes(const void* source, int32_t count, void* buffer, int32_t* cursor,
                        int32_t pass);
  virtual DataFile* KeyFileFor(KeyHeader* header);
  virtual void LongToHex(uint32_t value, char** cursor);
  virtual uint32_t HexToLong(const char** cursor);
  virtual int32_t FindString(const void* data, int32_t length, const char* pattern);
  virtual int32_t FindStringBack(const void* data, int32_t length, const char* pattern);
  virtual int32_t ToBigEndian32(void* word);
  virtual int32_t FromBigEndian32(void* word);
  virtual int32_t SwapBigEndian16(void* half);
  // Canonical text of a block, converted within it (it only shrinks: the
  // block stays, *length becomes the canonical length); always 0.
  virtual Status TextToCanonical(uint8_t** buffer, int32_t* length);
  // Local text of a canonical block, replacing it through the pointers when
  // the length changes. VELM_OK, or VELM_ERR_MEMORY when the new block cannot be obtained (the
  // caller's block then stays in place).
  virtual Status TextFromCanonical(uint8_t** buffer, int32_t* length);
  virtual const char* GetEol();
  virtual int32_t IsLittleEndian();
  virtual int32_t GetYearTag(char* buffer);
  virtual int32_t SetKeyFolder(const char* path);

  // A block as NewPtr obtains it, without the spaces: for a caller that
  // writes every byte of it before any byte is read, where the fill would be
  // a pass over megabytes that is overwritten unread. Not a slot.
  uint8_t* NewPtrUnfilled(uint32_t size);
  // TextFromCanonical's conversion of n canonical bytes into `out`, which
  // holds n times the end of line's length, for a text that comes in
  // slices; `text` is mapped in place on the way. Returns the local length.
  uint32_t LocalTextInto(uint8_t* text, uint32_t n, uint8_t* out);
  // The length TextToCanonical gives n bytes of local text, for a text that
  // comes in slices: every LF is left out.
  static uint32_t CanonicalLengthOf(const uint8_t* text, uint32_t n);
  // Whether TextToCanonical leaves n bytes as they are: no LF and no byte
  // its table changes. Such a text is canonical already (the canonical
  // form holds neither), and its slices need no conversion.
  static bool IsCanonicalText(const uint8_t* text, uint32_t n);

  // Release helper for blocks held in pointers of any byte type.
  template <class T>
  void Release(T*& block) {
    uint8_t* b = reinterpret_cast<uint8_t*>(block);
    DisposePtr(&b, 0);
    block = nullptr;
  }
  // Release of a block whose first `length` bytes held pad bytes or plain
  // text: they are wiped first (null and lengths of 0 or less allowed).
  template <class T>
  void ReleaseWiped(T*& block, int64_t length) {
    if (block != nullptr && length > 0) Wipe(block, static_cast<uint64_t>(length));
    Release(block);
  }
  // The same for a block whose used length is not known here: all of it.
  template <class T>
  void ReleaseWiped(T*& block) {
    WipeWhole(block);
    Release(block);
  }
  // Zeroes `length` bytes, or a whole block, where the compiler cannot drop
  // it. Not slots.
  static void Wipe(void* block, uint64_t length);
  static void WipeWhole(void* block);
  const char* KeyFolder() const { return keyFolder_; }

 private:
  struct LargeBlock {
    uint8_t* block;
    uint32_t capacity;
  };
  static constexpr int kLiveSlots = 16;
  static constexpr int kSpareSlots = 4;

  uint8_t* NewLargeBlock(uint32_t size);
  void Forget(const uint8_t* block);
  void DropSpares();

  char eol_[4] = {0};
  char keyFolder_[kPathCapacity] = {0};
  bool keyFolderTooLong_ = false;
  // Large blocks handed out by this object, and released ones kept for reuse.
  LargeBlock live_[kLiveSlots] = {};
  LargeBlock spare_[kSpareSlots] = {};
  int liveCount_ = 0;
  int spareCount_ = 0;
};

}  // namespace velm

#endif
