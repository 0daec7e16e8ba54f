// The records kept in a key header's unread bytes: the key's identity, which
// every key file carries into its blocks, and the integrity tag of a block.
//
// Layout, in the 124 `reserved` bytes (header offsets 100 to 223):
//
//   offset  length  content
//   100     4       "VKID", the identity record's marker
//   104     1       its version, 1
//   105     3       zero (other values: a later version's record)
//   108     16      the key identifier, random bytes drawn when the key is issued
//   124     4       "VTAG", the tag record's marker
//   128     1       its version, 1
//   129     3       zero (as above)
//   132     16      the tag of the block's data and its length
//   148     76      untouched
//
// Why there: a key header is copied whole into every block it encrypts, and
// every reader and writer of the format carries `reserved` unchanged and
// never reads it, so an identity written into a key file travels in every
// block the key makes, and a reader that follows the old rules decrypts a
// block with these records byte for byte. `extraBytes` is left alone: its
// used length is a field that other writers may set and that the key file
// lookup rewrites. The identity comes first because every key file has one;
// the tag record is written only into the header of a block's copy (the
// master layer), never into a key file.
//
// Why a marker and a version: a header without the marker (a block made
// before these records, a key issued elsewhere) reads as "no identity" or
// "no tag", and key files issued before hold zeros there. Four marker bytes
// make a chance match in other bytes a 1 in 2^32 event; the version and the
// three zero bytes let a later layout be told apart instead of misread.
//
// A block without a tag must not be a tagged block whose marker was damaged:
// MadeFromKeyFile tells a block its writer copied from a key file (the
// fields a key never changes are the key file's, the tag record's place
// included when the block has no tag) from one whose header was damaged or
// made by another key.
#ifndef VELM_SERVICES_HEADER_RECORDS_H
#define VELM_SERVICES_HEADER_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "services/key_header.h"

namespace velm {

constexpr std::size_t kKeyIdSize = 16;
constexpr std::size_t kBlockTagSize = 16;
// Eight groups of four hex digits with a space between, and the NUL.
constexpr std::size_t kFingerprintCapacity = 40;

enum class HeaderRecord {
  kAbsent,   // no marker: made before these records, or by another writer
  kPresent,  // the record of this layout; its bytes were copied out
  kNewer,    // the marker with another version: a later layout's record
};

// Writes the identity record into a key file's header (either byte order:
// the records are bytes).
void WriteKeyIdentity(KeyHeader* header, const uint8_t id[kKeyIdSize]);
// The identity record of a key file's or a block's header; id is written
// only for kPresent.
HeaderRecord ReadKeyIdentity(const KeyHeader& header, uint8_t id[kKeyIdSize]);

// Writes the tag record into a block's copy of its key header.
void WriteBlockTag(KeyHeader* header, const uint8_t tag[kBlockTagSize]);
// The tag record of a block's header; tag is written only for kPresent.
HeaderRecord ReadBlockTag(const KeyHeader& header, uint8_t tag[kBlockTagSize]);

// The identifier as people read it out to compare two copies of a key:
// "4F2A 9C11 0B7E D3A5 7710 E2C4 19AB 03FF".
void FormatFingerprint(const uint8_t id[kKeyIdSize], char text[kFingerprintCapacity]);

// Whether a block's header is what a writer copies of this key file's header:
// key type, year, name bytes, pad length, extraBytes and reserved equal (the
// tag record's bytes excepted when the block holds one). The pad position
// and use count differ by design; the two length fields that the key file
// lookup may lower are left out. Both headers in the same byte order.
bool MadeFromKeyFile(const KeyHeader& block, const KeyHeader& keyFile);

// Whether a block's header may come from this key file as far as identities
// tell: neither holds an identity record, or both hold the same bytes there.
// A key issued with an identity puts it into every block it makes, so a
// block with none, or another, was made by another key of that name.
bool SameKeyIdentity(const KeyHeader& block, const KeyHeader& keyFile);

}  // namespace velm

#endif
