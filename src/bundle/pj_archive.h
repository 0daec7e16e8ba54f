// A bundle of attachment files in memory: entries with their names, headers
// and bytes, written out as one big-endian block and read back from one.
#ifndef VELM_BUNDLE_PJ_ARCHIVE_H
#define VELM_BUNDLE_PJ_ARCHIVE_H

#include <cstdint>

#include "services/environment.h"
#include "services/status.h"

namespace velm {

// The entry header in host byte order. On the wire it is 48 bytes, with two
// zero gaps after field04 and field16; only dataLength means anything to us,
// the other fields are carried as they come.
struct PjEntryHeader {
  int16_t field00;
  int16_t field02;
  int16_t field04;
  int32_t field08;
  int16_t field12;
  int16_t field14;
  int16_t field16;
  int32_t field20;
  uint32_t typeCode;
  uint32_t creatorCode;
  int32_t field32;
  int32_t field36;
  int32_t dataLength;
  int32_t field44;
};

constexpr int32_t kPjEntryHeaderSize = 48;
// "????": the four-character code of a file of unknown type and maker; it
// reads the same in both byte orders.
constexpr uint32_t kPjUnknownCode = 0x3F3F3F3Fu;
constexpr char kPjMagic[] = "VELM-200";
constexpr int32_t kPjMagicLength = 8;
// A block of this many bytes or fewer holds no bundle; the magic must start
// within the first this-many bytes.
constexpr int32_t kPjMagicWindow = 72;
constexpr int32_t kPjMaxEntries = 1000;
// An encrypted bundle file of this size or more is refused before it is decrypted.
constexpr int32_t kPjMaxBundleFile = 20000000;
constexpr int32_t kPjNameFieldSize = 64;
constexpr int32_t kPjCommentFieldSize = 10000;
// Mode 2 declares compressed entries, which we do not implement.
constexpr int32_t kPjModeStored = 1;
constexpr int32_t kPjModeCompressed = 2;

class PjArchive final {
 public:
  PjArchive() = default;
  PjArchive(const PjArchive&) = delete;
  PjArchive& operator=(const PjArchive&) = delete;

  // Operations in slot order.
  // Resets with `env`; the mode is dropped, a new bundle always stores.
  virtual Status Init(Environment* env, int32_t mode);
  // Both keep what fits their field (63 and 9,999 characters) and answer the
  // kept length + 1.
  virtual int32_t SetName(const char* text);
  // Copies the name with its NUL and answers its length + 1.
  virtual int32_t GetName(char* buffer);
  virtual int32_t SetComment(const char* text);
  // Takes the caller's data block over (VELM_OK). VELM_ERR_MEMORY: name block not obtained or
  // the tables are full; nothing is added and the caller keeps its block.
  // VELM_ERR_COMPRESSION in mode 2: the entry is added without data, the caller keeps its block.
  virtual Status AddEntry(const PjEntryHeader* header, uint8_t* data, int32_t size,
                          const char* name);
  // Fills a just-reset object from a bundle block. 0 (also for a block with
  // no bundle), VELM_ERR_COMPRESSION for mode 2 with entries, VELM_ERR_MEMORY, or VELM_ERR_FORMAT
  // for a bundle that is cut short or malformed (then no entry is kept).
  virtual Status LoadStruct(const uint8_t* block, int32_t length);
  // A new block of exactly the bundle's length into *block (null on VELM_ERR_MEMORY).
  virtual Status WriteStruct(uint8_t** block, int32_t* length);
  virtual Status FreeEntries();
  virtual int32_t CountEntries();
  // Lends entry `number`'s data block; VELM_ERR_GENERAL when out of range (outs untouched).
  virtual Status GetEntry(int32_t number, uint8_t** data, int32_t* size);
  // Between a header and its 48 wire bytes, without byte-order conversion.
  virtual int32_t ReadEntryHeader(const uint8_t* bytes, PjEntryHeader* destination);
  virtual int32_t WriteEntryHeader(const PjEntryHeader* header, uint8_t* destination);
  // Host order <-> big-endian, field by field, in place.
  virtual int32_t SwapEntryHeader(PjEntryHeader* header);
  virtual Status Reset(Environment* env);

  int32_t Mode() const { return mode_; }
  const char* Name() const { return name_; }
  const char* Comment() const { return comment_; }
  // Entry `i`'s name and header (i below the entry count).
  const char* EntryName(int32_t i) const { return names_[i]; }
  const PjEntryHeader& EntryHeader(int32_t i) const { return headers_[i]; }

 private:
  // One run of the writing sequence; pass 0 only measures.
  void PutBundle(uint8_t* buffer, int32_t* cursor, int32_t pass);
  // Releases every entry read so far and leaves the object empty.
  void DropEntries();

  int32_t mode_ = kPjModeStored;
  char name_[kPjNameFieldSize] = {0};
  char comment_[kPjCommentFieldSize] = {0};
  int32_t count_ = 0;
  Environment* env_ = nullptr;
  uint8_t* data_[kPjMaxEntries] = {nullptr};
  int32_t sizes_[kPjMaxEntries] = {0};
  char* names_[kPjMaxEntries] = {nullptr};
  PjEntryHeader headers_[kPjMaxEntries] = {};
};

}  // namespace velm

#endif
