// Key headers as the shell reads and writes them (the library's record and
// its one byte-order conversion), and the key file names built from them.
#ifndef VELM_TOOLS_VELM_KEYFILE_H
#define VELM_TOOLS_VELM_KEYFILE_H

#include <cstdint>
#include <string>

#include "exports/published.h"

namespace velm_shell {

// The header of 224 bytes in disk form, in host order; and back
// (velm::ConvertKeyHeaderOrder).
velm::KeyHeader HeaderFromDisk(const uint8_t* disk);
void HeaderToDisk(const velm::KeyHeader& header, uint8_t* disk);

// The header at the front of the key file `path`; false when the file cannot
// be read or is shorter than a header (*opened, when given, tells which).
bool ReadKeyHeader(const std::string& path, velm::KeyHeader* header, bool* opened = nullptr);

// The key's name: the first keyNameLength bytes (at most 40) up to a NUL.
std::string HeaderName(const velm::KeyHeader& header);

// The fingerprint of the key's identity ("4F2A 9C11 ... 03FF"), read out to
// compare two copies of a key; empty for a key issued without one.
std::string Fingerprint(const velm::KeyHeader& header);

// What every machine of an office is told of its master key.
constexpr char kMasterOnce[] =
    "a year's master key is issued once, by one machine, and brought to the others with "
    "velm keys import";

// The key file's name: name + "." + (year - 1900).
std::string KeyFileName(const std::string& name, int32_t year);

// A key name that makes one file inside the Clefs folder and nothing else,
// and prints as it is: 1 to 40 characters, no control character, none of
// \ / : * ? " < > |, neither starting nor ending with '.' and ending with
// no space. False with *why set otherwise.
bool ValidKeyName(const std::string& name, std::string* why);

// Whether the pad fields can serve a pad read, as the library's pad reading
// judges them: a pad of at least one byte and a position from 0 to its length.
bool PadFieldsInRange(const velm::KeyHeader& header);

// Pad bytes left before the position wraps to 0 (a position equal to the pad
// length counts as 0); 0 for a header whose pad fields are out of range.
int64_t BytesBeforeWrap(const velm::KeyHeader& header);

// Pad bytes an encryption can still take without using one again: as
// BytesBeforeWrap, except that a position at the end of the pad means the
// pad has been used to its end.
int64_t PadBytesUnused(const velm::KeyHeader& header);

// A message of ordinary size, which a key should still take whole: small
// enough that a key of 64 KiB, the smallest the office issues, takes one
// with its layer's header and the tag's key when it is new.
constexpr int32_t kTypicalMessageBytes = 60 * 1024;

}  // namespace velm_shell

#endif
