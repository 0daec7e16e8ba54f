// Key headers read and written by the shell, in the library's byte order
// and with its pad range rule, and the key file names built from them.
#include "velm_keyfile.h"

#include <cstdio>
#include <cstring>

#include "exports/published.h"
#include "velmorix.h"

namespace velm_shell {

namespace {

// The library's conversion, the same both ways, with an environment of its own.
void ConvertOrder(velm::KeyHeader* header) {
  // A fresh environment for each conversion, which must be initialised before the library uses it.
  velm::Environment env;
  env.Init(0);
  velm::ConvertKeyHeaderOrder(&env, header);
}

}  // namespace

// `disk` must hold at least sizeof(KeyHeader) bytes. They are copied, not cast, so the pointer
// needs no alignment.
velm::KeyHeader HeaderFromDisk(const uint8_t* disk) {
  velm::KeyHeader h;
  std::memcpy(&h, disk, sizeof h);
  ConvertOrder(&h);
  return h;
}

// Converts a copy, so the caller's header keeps the host's order.
void HeaderToDisk(const velm::KeyHeader& header, uint8_t* disk) {
  velm::KeyHeader h = header;
  ConvertOrder(&h);
  std::memcpy(disk, &h, sizeof h);
}

// `opened`, which may be null, tells a file that cannot be opened from one too short for a header;
// both return false and leave *header untouched.
bool ReadKeyHeader(const std::string& path, velm::KeyHeader* header, bool* opened) {
  uint8_t disk[velm::kKeyHeaderSize];
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (opened != nullptr) *opened = in != nullptr;
  if (in == nullptr) return false;
  const std::size_t got = std::fread(disk, 1, sizeof disk, in);
  std::fclose(in);
  if (got != sizeof disk) return false;
  *header = HeaderFromDisk(disk);
  return true;
}

// Empty when the header carries no identity, which callers must expect.
std::string Fingerprint(const velm::KeyHeader& header) {
  uint8_t id[velm::kKeyIdSize];
  if (velm::ReadKeyIdentity(header, id) != velm::HeaderRecord::kPresent) return "";
  char text[velm::kFingerprintCapacity];
  velm::FormatFingerprint(id, text);
  return text;
}

// The stored length is clamped to the field before use, as it may come from a damaged message. The
// name then ends at its first NUL: length 5 over "AB\0CD" gives "AB".
std::string HeaderName(const velm::KeyHeader& header) {
  int32_t n = header.keyNameLength;
  if (n < 0) n = 0;
  if (n > velm::kKeyNameCapacity) n = velm::kKeyNameCapacity;
  std::string name(header.keyName, static_cast<std::size_t>(n));
  std::string::size_type nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
  return name;
}

// Year 2024 gives "NAME.124". The 64-bit subtraction cannot overflow, whatever year a header
// holds.
std::string KeyFileName(const std::string& name, int32_t year) {
  return name + "." + std::to_string(static_cast<int64_t>(year) - 1900);
}

// *why is set only on refusal.
bool ValidKeyName(const std::string& name, std::string* why) {
  if (name.empty() || name.size() > static_cast<std::size_t>(velm::kKeyNameCapacity)) {
    *why = "a key name holds 1 to " + std::to_string(velm::kKeyNameCapacity) + " characters";
    return false;
  }
  if (name[0] == '.' || name.back() == '.' || name.back() == ' ') {
    *why = "a key name neither starts nor ends with '.' and ends with no space";
    return false;
  }
  // Unsigned, so bytes from 0x80 up are not taken for control characters. NUL is caught by the
  // first test, before strchr could match its own terminator.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|", c) != nullptr) {
      *why = "a key name holds no control character and none of \\ / : * ? \" < > |";
      return false;
    }
  }
  return true;
}

bool PadFieldsInRange(const velm::KeyHeader& header) {
  return velm::KeyCipher::CheckPadRange(header, header.padPosition, 1, -1) != VELM_ERR_PAD_RANGE;
}

// With length 1000, position 400 leaves 600; position 1000 counts as 0 and leaves 1000. Fields out
// of range give 0.
int64_t BytesBeforeWrap(const velm::KeyHeader& header) {
  if (!PadFieldsInRange(header)) return 0;
  int64_t position = header.padPosition == header.padLength ? 0 : header.padPosition;
  return static_cast<int64_t>(header.padLength) - position;
}

int64_t PadBytesUnused(const velm::KeyHeader& header) {
  // Tested first: a position at the end means nothing is unused, where BytesBeforeWrap would give
  // the full length.
  if (header.padPosition == header.padLength) return 0;
  return BytesBeforeWrap(header);
}

}  // namespace velm_shell
