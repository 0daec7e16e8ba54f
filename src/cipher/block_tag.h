// The integrity tag of a block's data: Poly1305 under 32 pad bytes, over the
// data and its length, fed a slice at a time as the data streams.
#ifndef VELM_CIPHER_BLOCK_TAG_H
#define VELM_CIPHER_BLOCK_TAG_H

#include <cstddef>
#include <cstdint>

#include "cipher/poly1305.h"
#include "services/header_records.h"

namespace velm {

static_assert(kBlockTagSize == kPoly1305TagSize, "the tag record holds a Poly1305 tag");

// Whether encrypted files carry their data's tag: always, but in a build
// made to time what the tag costs (VELM_UNTAGGED_TIMING), whose files are
// written as files were before tags.
#ifdef VELM_UNTAGGED_TIMING
constexpr bool kFilesTagged = false;
#else
constexpr bool kFilesTagged = true;
#endif

// The pad bytes that key one block's tag.
constexpr std::size_t kBlockTagKeySize = kPoly1305KeySize;

// What the tag covers: the data, zeros up to a multiple of 16 bytes, then a
// 16-byte block holding the data's length in bytes as a 64-bit little-endian
// number and 8 zero bytes. The length in a block of its own tells data that
// ends in zero bytes from the same data without them, which the zeros of the
// padding alone would not. Finish wipes the key.
class BlockTag final {
 public:
  void Start(const uint8_t key[kBlockTagKeySize]);
  void Update(const uint8_t* data, std::size_t length);
  void Finish(uint8_t tag[kBlockTagSize]);

 private:
  Poly1305 mac_;
  uint64_t length_ = 0;
};

}  // namespace velm

#endif
