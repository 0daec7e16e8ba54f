// The integrity tag of a block's data: the Poly1305 input built from the data
// and its length.
#include "cipher/block_tag.h"

namespace velm {

void BlockTag::Start(const uint8_t key[kBlockTagKeySize]) {
  mac_.Start(key);
  length_ = 0;
}

void BlockTag::Update(const uint8_t* data, std::size_t length) {
  mac_.Update(data, length);
  length_ += length;
}

void BlockTag::Finish(uint8_t tag[kBlockTagSize]) {
  uint8_t tail[16 + 16] = {};
  const std::size_t padding = (16 - length_ % 16) % 16;
  for (int i = 0; i < 8; ++i) tail[padding + i] = static_cast<uint8_t>(length_ >> (8 * i));
  mac_.Update(tail, padding + 16);
  mac_.Finish(tag);
  length_ = 0;
}

}  // namespace velm
