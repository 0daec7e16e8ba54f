// The text armour of encrypted messages: bytes to lines of a 64-character
// alphabet between "#BINASCII1#" and "#ENDBINASCII1#", with length and check value.
#ifndef VELM_FORMATS_BIN_ASCII_CODEC_H
#define VELM_FORMATS_BIN_ASCII_CODEC_H

#include <cstdint>

#include "formats/armour_tables.h"  // kArmourAlphabet
#include "services/environment.h"

namespace velm {

class BinAsciiCodec final {
 public:
  BinAsciiCodec() = default;
  BinAsciiCodec(const BinAsciiCodec&) = delete;
  BinAsciiCodec& operator=(const BinAsciiCodec&) = delete;

  // Operations in slot order.
  virtual Status Init(Environment* env);
  // The armoured text of n bytes in a new block (not NUL-terminated). -7 when
  // a block cannot be obtained or the text would pass 2^31 - 1 bytes; the out
  // arguments are then not set.
  virtual Status Encode(const uint8_t* data, uint32_t n, uint8_t** outText, int32_t* outLength);
  // The bytes of the first armour found in `length` bytes of text, whatever
  // stands around it. -4 (markers, too few characters, declared length too
  // large: *outLength then holds it), -3 (check value differs: the L bytes are
  // handed out all the same), -7 (memory, or a text past 2^31 - 1 bytes).
  virtual Status Decode(const uint8_t* text, uint32_t length, uint8_t** outData,
                        int32_t* outLength);
  virtual Status Dispose();

  // Encode's text written at `text`, which holds ArmouredLength(n, end of
  // line length) bytes: for a caller that places the armour inside a larger
  // block of its own.
  void EncodeInto(const uint8_t* data, uint32_t n, uint8_t* text);

 private:
  Environment* env_ = nullptr;
};

// Length of the armoured text of n data bytes with an end of line of
// `eolLength` bytes; wide enough that no data length can wrap it.
uint64_t ArmouredLength(uint64_t n, uint32_t eolLength);

// How many bytes of [from, to) are armour characters, as the decoder counts
// them.
uint32_t CountArmourCharacters(const uint8_t* from, const uint8_t* to);

}  // namespace velm

#endif
