// The 224-byte key header at the front of every key file and pad-encrypted
// block; numeric fields are big-endian on disk, host order in memory.
#ifndef VELM_SERVICES_KEY_HEADER_H
#define VELM_SERVICES_KEY_HEADER_H

#include <cstddef>
#include <cstdint>

namespace velm {

struct KeyHeader {
  int32_t keyType;      // must be kKeyType
  int32_t keyYear;      // e.g. 2008; year tag is keyYear - 1900
  int32_t extraLength;  // used length of extraBytes, at most 32
  uint8_t extraBytes[32];
  int32_t keyNameLength;  // 1 to 40 in a valid header
  char keyName[40];       // not NUL-terminated
  int32_t padLength;      // pad bytes after the header
  int32_t padPosition;    // next pad byte (key file) / first pad byte used (block)
  int32_t useCount;
  uint8_t reserved[124];
};

constexpr int32_t kKeyHeaderSize = 224;
constexpr int32_t kKeyNameCapacity = 40;
// The one key format: a header of another keyType names no key file and
// decrypts nothing.
constexpr int32_t kKeyType = 1;
static_assert(sizeof(KeyHeader) == kKeyHeaderSize, "key header is 224 bytes");
static_assert(offsetof(KeyHeader, keyNameLength) == 44, "key header layout");
static_assert(offsetof(KeyHeader, padLength) == 88, "key header layout");
static_assert(offsetof(KeyHeader, useCount) == 96, "key header layout");

// Offsets of the seven numeric fields, in conversion order.
constexpr int kKeyHeaderNumericOffsets[7] = {0, 4, 8, 44, 88, 92, 96};

class Environment;

// The one conversion of a header between disk form and host order, in place
// and the same both ways: when the environment's IsLittleEndian answers 1,
// its ToBigEndian32 reverses each numeric field, in the order above; the
// byte fields are never touched. The cipher's HeaderFromDisk and
// HeaderToDisk are this, and so is the shell's reading of key headers.
void ConvertKeyHeaderOrder(Environment* env, KeyHeader* header);

}  // namespace velm

#endif
