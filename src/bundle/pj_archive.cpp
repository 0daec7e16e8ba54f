// The bundle object: adding entries, the two-pass writer and the bounded
// reader of the bundle block.
#include "bundle/pj_archive.h"

#include <climits>
#include <cstring>

namespace velm {

namespace {

// Fixed bytes of a bundle around its comment and entries: magic, mode, name
// field, comment length, entry count and terminator; and of an entry around
// its name and data: header and name length.
constexpr int64_t kBundleFrame = 8 + 4 + kPjNameFieldSize + 4 + 4 + 4;
constexpr int64_t kEntryFrame = kPjEntryHeaderSize + 4;

// Copies at most capacity - 1 characters so the NUL always fits, and returns the bytes stored
// including that NUL. With capacity 8, a 10-character text keeps 7 characters and returns 8; an
// empty text returns 1.
int32_t KeepText(char* field, int32_t capacity, const char* text) {
  std::size_t n = std::strlen(text);
  std::size_t keep = n < static_cast<std::size_t>(capacity - 1) ? n : capacity - 1;
  std::memcpy(field, text, keep);
  field[keep] = '\0';
  return static_cast<int32_t>(keep) + 1;
}

}  // namespace

Status PjArchive::Init(Environment* env, int32_t) {
  Reset(env);
  return VELM_OK;
}

int32_t PjArchive::SetName(const char* text) {
  // PutBundle writes the whole fixed-size field, so the bytes behind the NUL must not keep the
  // tail of a longer former name.
  std::memset(name_, 0, sizeof name_);
  return KeepText(name_, kPjNameFieldSize, text);
}

// Needs a buffer of up to kPjNameFieldSize bytes. Returns the name's length with its NUL, or 0
// when the field holds no NUL.
int32_t PjArchive::GetName(char* buffer) {
  // The field always ends in a NUL; one that did not would be no name.
  const void* end = std::memchr(name_, '\0', sizeof name_);
  if (end == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  std::size_t n = static_cast<const char*>(end) - name_;
  std::memcpy(buffer, name_, n + 1);
  return static_cast<int32_t>(n) + 1;
}

int32_t PjArchive::SetComment(const char* text) {
  return KeepText(comment_, kPjCommentFieldSize, text);
}

// On VELM_OK the bundle keeps the data pointer itself, and FreeEntries later wipes and releases
// that block through env_. On any other status the block stays the caller's. The name is copied,
// so the caller's text may go away at once.
Status PjArchive::AddEntry(const PjEntryHeader* header, uint8_t* data, int32_t size,
                           const char* name) {
  // The tables are part of the object: a full bundle refuses like a failed
  // allocation, and the caller still owns its block.
  if (count_ >= kPjMaxEntries) return VELM_ERR_MEMORY;
  std::size_t n = std::strlen(name);
  uint8_t* nameBlock = env_->NewPtr(static_cast<uint32_t>(n + 1));
  if (nameBlock == nullptr) return VELM_ERR_MEMORY;
  std::memcpy(nameBlock, name, n + 1);

  headers_[count_] = *header;
  names_[count_] = reinterpret_cast<char*>(nameBlock);
  Status status = VELM_OK;
  if (mode_ != kPjModeCompressed) {
    data_[count_] = data;
    sizes_[count_] = size;
  } else {
    // The entry still counts in compressed mode, with a null block and size 0, so the tables stay
    // aligned and PutBundle can write it as empty.
    data_[count_] = nullptr;
    sizes_[count_] = 0;
    status = VELM_ERR_COMPRESSION;
  }
  ++count_;
  return status;
}

// Expects a bundle without entries: the table slots are overwritten, not released. A block too
// short for the magic window, or without the magic, gives VELM_OK and no entries, so callers must
// look at CountEntries as well as the status.
Status PjArchive::LoadStruct(const uint8_t* block, int32_t length) {
  // The search below reads the full window, so a shorter block must not reach it.
  if (length <= kPjMagicWindow) return VELM_OK;
  int32_t at = env_->FindString(block, kPjMagicWindow, kPjMagic);
  if (at < 0) return VELM_OK;
  int32_t cursor = at + kPjMagicLength;

  // TakeBytes refuses quietly; a field it does not take means the bundle is
  // cut short, and loading padding as data would hand out damaged files.
  auto take = [&](void* destination, int32_t count) {
    int32_t before = cursor;
    env_->TakeBytes(block, length, destination, count, &cursor);
    // The cursor moves by exactly the count only when the field was taken whole; a negative count
    // is refused here too.
    return count >= 0 && cursor - before == count;
  };

  int32_t word = 0;
  if (!take(&word, 4)) return VELM_ERR_FORMAT;
  env_->FromBigEndian32(&word);
  mode_ = word;
  if (!take(name_, kPjNameFieldSize)) return VELM_ERR_FORMAT;
  name_[kPjNameFieldSize - 1] = '\0';

  int32_t commentLength = 0;
  if (!take(&commentLength, 4)) return VELM_ERR_FORMAT;
  env_->FromBigEndian32(&commentLength);
  // The comment needs room for its NUL, so a length equal to the field size is already too long.
  // The load then ends with no entries.
  if (commentLength >= kPjCommentFieldSize) return VELM_OK;
  if (commentLength < 0 || !take(comment_, commentLength)) return VELM_ERR_FORMAT;
  comment_[commentLength] = '\0';

  int32_t count = 0;
  if (!take(&count, 4)) return VELM_ERR_FORMAT;
  env_->FromBigEndian32(&count);
  if (count <= 0) return VELM_OK;
  // The entry tables have a fixed size; a larger count would write past them.
  if (count > kPjMaxEntries) return VELM_ERR_FORMAT;

  Status status = VELM_OK;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t wire[kPjEntryHeaderSize];
    int32_t nameLength = 0;
    if (!take(wire, kPjEntryHeaderSize) || !take(&nameLength, 4)) {
      status = VELM_ERR_FORMAT;
      break;
    }
    ReadEntryHeader(wire, &headers_[i]);
    // The swap must come before dataLength is read, since the wire holds it in big-endian order.
    SwapEntryHeader(&headers_[i]);
    env_->ToBigEndian32(&nameLength);
    int32_t dataLength = headers_[i].dataLength;
    // Both lengths are checked against what is left before anything is
    // obtained, so a damaged length never costs a huge block.
    int64_t left = static_cast<int64_t>(length) - cursor;
    // The sum is made in 64 bits: two damaged lengths of 2,000,000,000 add up to 4,000,000,000,
    // which would overflow 32 bits and could pass as small.
    if (nameLength < 0 || dataLength < 0 || static_cast<int64_t>(nameLength) + dataLength > left) {
      status = VELM_ERR_FORMAT;
      break;
    }
    uint8_t* name = env_->NewPtr(static_cast<uint32_t>(nameLength) + 1);
    if (name == nullptr) {
      status = VELM_ERR_MEMORY;
      break;
    }
    name[nameLength] = '\0';
    take(name, nameLength);
    uint8_t* data = env_->NewPtr(static_cast<uint32_t>(dataLength));
    if (data == nullptr) {
      // The name is not in the tables yet, so FreeEntries would not find it.
      env_->Release(name);
      status = VELM_ERR_MEMORY;
      break;
    }
    take(data, dataLength);
    names_[i] = reinterpret_cast<char*>(name);
    data_[i] = data;
    sizes_[i] = dataLength;
    // Raised only once the entry is complete, so cleanup never meets a half-filled slot. If entry
    // 2 fails for memory, count_ stays 2 and covers entries 0 and 1.
    count_ = i + 1;
  }

  // Damage drops every entry, even those read whole, while a memory failure keeps the loaded ones
  // for FreeEntries.
  if (status == VELM_ERR_FORMAT) {
    DropEntries();
    return status;
  }
  if (status != VELM_OK) return status;
  return mode_ == kPjModeCompressed && count_ > 0 ? VELM_ERR_COMPRESSION : VELM_OK;
}

// Runs PutBundle twice, first to measure and then to fill a block of exactly that size. On success
// the block is the caller's; on failure it is null and the length is left untouched.
Status PjArchive::WriteStruct(uint8_t** block, int32_t* length) {
  // A bundle must fit the 32-bit lengths of the format and of the cursor.
  int64_t total = kBundleFrame + static_cast<int64_t>(std::strlen(comment_));
  for (int32_t i = 0; i < count_; ++i)
    total += kEntryFrame + static_cast<int64_t>(std::strlen(names_[i])) +
             (data_[i] != nullptr ? sizes_[i] : 0);
  if (total > INT32_MAX) {
    *block = nullptr;
    return VELM_ERR_MEMORY;
  }

  int32_t cursor = 0;
  PutBundle(nullptr, &cursor, 0);
  uint8_t* out = env_->NewPtr(static_cast<uint32_t>(cursor));
  *block = out;
  if (out == nullptr) return VELM_ERR_MEMORY;
  // The writing pass must start at 0 again, or it would begin at the end of the block.
  cursor = 0;
  PutBundle(out, &cursor, 1);
  *length = cursor;
  return VELM_OK;
}

// Both passes must make the same calls with the same sizes, or the second would overrun the
// measured block. A 5-character comment and one entry with a 5-character name and 10 data bytes
// add 5 + 4 + 5 + 10 = 24 bytes and one entry header to the empty bundle.
void PjArchive::PutBundle(uint8_t* buffer, int32_t* cursor, int32_t pass) {
  int32_t word = 0;
  env_->PutBytes(kPjMagic, kPjMagicLength, buffer, cursor, pass);
  word = mode_;
  env_->ToBigEndian32(&word);
  env_->PutBytes(&word, 4, buffer, cursor, pass);
  env_->PutBytes(name_, kPjNameFieldSize, buffer, cursor, pass);

  int32_t commentLength = static_cast<int32_t>(std::strlen(comment_));
  word = commentLength;
  env_->ToBigEndian32(&word);
  env_->PutBytes(&word, 4, buffer, cursor, pass);
  env_->PutBytes(comment_, commentLength, buffer, cursor, pass);

  word = count_;
  env_->ToBigEndian32(&word);
  env_->PutBytes(&word, 4, buffer, cursor, pass);

  for (int32_t i = 0; i < count_; ++i) {
    // An entry without a data block (added in mode 2) is written with no
    // data, so the bundle stays readable.
    int32_t size = data_[i] != nullptr ? sizes_[i] : 0;
    // Swapping a copy leaves the stored header in host order for a later pass. Its length comes
    // from the block really held, not from the caller's header.
    PjEntryHeader copy = headers_[i];
    copy.dataLength = size;
    SwapEntryHeader(&copy);
    uint8_t wire[kPjEntryHeaderSize];
    WriteEntryHeader(&copy, wire);
    env_->PutBytes(wire, kPjEntryHeaderSize, buffer, cursor, pass);

    int32_t nameLength = static_cast<int32_t>(std::strlen(names_[i]));
    word = nameLength;
    env_->ToBigEndian32(&word);
    env_->PutBytes(&word, 4, buffer, cursor, pass);
    env_->PutBytes(names_[i], nameLength, buffer, cursor, pass);
    if (size > 0) env_->PutBytes(data_[i], size, buffer, cursor, pass);
  }

  // Closing zero word; LoadStruct stops after the last entry and does not read it.
  word = 0;
  env_->PutBytes(&word, 4, buffer, cursor, pass);
}

// Leaves count_ and the pointers as they are, so a bundle that stays in use must go through
// DropEntries, or the blocks would be released twice.
Status PjArchive::FreeEntries() {
  for (int32_t i = 0; i < count_; ++i) {
    env_->Release(names_[i]);
    // Entries hold the attachments' plain bytes.
    if (data_[i] != nullptr) env_->ReleaseWiped(data_[i]);
  }
  return VELM_OK;
}

void PjArchive::DropEntries() {
  FreeEntries();
  count_ = 0;
}

int32_t PjArchive::CountEntries() {
  return count_;
}

// The block handed out still belongs to the bundle and may be null for an entry added in
// compressed mode. A number out of range leaves both outputs untouched.
Status PjArchive::GetEntry(int32_t number, uint8_t** data, int32_t* size) {
  if (number < 0 || number >= CountEntries()) return VELM_ERR_GENERAL;
  *data = data_[number];
  *size = sizes_[number];
  return VELM_OK;
}

// Goes field by field, so compiler padding in the struct does not matter. Values stay in wire
// order until SwapEntryHeader runs.
int32_t PjArchive::ReadEntryHeader(const uint8_t* bytes, PjEntryHeader* destination) {
  PjEntryHeader h;
  uint16_t gap = 0;
  int32_t cursor = 0;
  auto take = [&](void* field, int32_t count) {
    env_->TakeBytes(bytes, kPjEntryHeaderSize, field, count, &cursor);
  };
  take(&h.field00, 2);
  take(&h.field02, 2);
  take(&h.field04, 2);
  // Two filler bytes at offset 6, and again at 18, put the 4-byte fields at offsets 8 and 20; the
  // fields end at 48.
  take(&gap, 2);
  take(&h.field08, 4);
  take(&h.field12, 2);
  take(&h.field14, 2);
  take(&h.field16, 2);
  take(&gap, 2);
  take(&h.field20, 4);
  take(&h.typeCode, 4);
  take(&h.creatorCode, 4);
  take(&h.field32, 4);
  take(&h.field36, 4);
  take(&h.dataLength, 4);
  take(&h.field44, 4);
  *destination = h;
  return cursor;
}

// Must keep the field order and widths of ReadEntryHeader. Expects a header already swapped to
// wire order, and writes the filler as zeros.
int32_t PjArchive::WriteEntryHeader(const PjEntryHeader* header, uint8_t* destination) {
  const uint16_t gap = 0;
  int32_t cursor = 0;
  auto put = [&](const void* field, int32_t count) {
    env_->PutBytes(field, count, destination, &cursor, 1);
  };
  put(&header->field00, 2);
  put(&header->field02, 2);
  put(&header->field04, 2);
  put(&gap, 2);
  put(&header->field08, 4);
  put(&header->field12, 2);
  put(&header->field14, 2);
  put(&header->field16, 2);
  put(&gap, 2);
  put(&header->field20, 4);
  put(&header->typeCode, 4);
  put(&header->creatorCode, 4);
  put(&header->field32, 4);
  put(&header->field36, 4);
  put(&header->dataLength, 4);
  put(&header->field44, 4);
  return cursor;
}

// The same swap serves both directions: LoadStruct uses it to reach host order, PutBundle to reach
// wire order. Applying it twice restores the header.
int32_t PjArchive::SwapEntryHeader(PjEntryHeader* header) {
  env_->SwapBigEndian16(&header->field00);
  env_->SwapBigEndian16(&header->field02);
  env_->SwapBigEndian16(&header->field04);
  env_->ToBigEndian32(&header->field08);
  env_->SwapBigEndian16(&header->field12);
  env_->SwapBigEndian16(&header->field14);
  env_->SwapBigEndian16(&header->field16);
  env_->ToBigEndian32(&header->field20);
  env_->ToBigEndian32(&header->typeCode);
  env_->ToBigEndian32(&header->creatorCode);
  env_->ToBigEndian32(&header->field32);
  env_->ToBigEndian32(&header->field36);
  env_->ToBigEndian32(&header->dataLength);
  env_->ToBigEndian32(&header->field44);
  return 0;
}

// Forgets the entries without releasing them, so a bundle that holds some needs DropEntries first.
// The tables need no clearing, as count_ bounds their use.
Status PjArchive::Reset(Environment* env) {
  env_ = env;
  mode_ = kPjModeStored;
  std::memset(name_, 0, sizeof name_);
  comment_[0] = '\0';
  count_ = 0;
  return VELM_OK;
}

}  // namespace velm
