// The text armour of encrypted messages: bytes to lines of a 64-character
// alphabet between "#BINASCII1#" and "#ENDBINASCII1#", with length and check value.
#ifndef VELM_FORMATS_BIN_ASCII_CODEC_H
#define VELM_FORMATS_BIN_ASCII_CODEC_H

#include <cstdint>

#include "formats/armour_tables.h"  // kArmourAlphabet
#include "services/data_file.h"
#include "services/environment.h"

namespace velm {

class BinAsciiCodec final {
 public:
  BinAsciiCodec() = default;
  BinAsciiCodec(const BinAsciiCodec&) = delete;
  BinAsciiCodec& operator=(const BinAsciiCodec&) = delete;

  // Operations in slot order.
  virtual Status Init(Environment* env);
  // The armoured text of n bytes in a new block (not NUL-terminated). VELM_ERR_MEMORY when
  // a block cannot be obtained or the text would pass 2^31 - 1 bytes; the out
  // arguments are then not set.
  virtual Status Encode(const uint8_t* data, uint32_t n, uint8_t** outText, int32_t* outLength);
  // The bytes of the first armour found in `length` bytes of text, whatever
  // stands around it. VELM_ERR_FORMAT (markers, too few characters, declared length too
  // large: *outLength then holds it), VELM_ERR_CHECK (check value differs: the L bytes are
  // handed out all the same), VELM_ERR_MEMORY (memory, or a text past 2^31 - 1 bytes).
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

struct ArmourMethod;

// The armour of n data bytes written a piece at a time, for data that is
// not held whole: Start, then the n bytes in pieces of any lengths, then
// Finish give together the text EncodeInto writes. Each call writes at `text`
// and returns the bytes it wrote; the text it writes may be followed by up to
// kScratch bytes that it overwrites as scratch.
class ArmourWriter final {
 public:
  static constexpr uint32_t kScratch = 64;
  // The text of Start and of Finish, at most, with an end of line of up to 8
  // bytes.
  static constexpr uint32_t kEdgeRoom = 128;
  ArmourWriter(Environment* env, uint32_t n);
  ArmourWriter(Environment* env, uint32_t n, const ArmourMethod& method);
  // The most text a piece of `count` bytes writes.
  uint64_t PieceRoom(uint32_t count) const;
  uint32_t Start(uint8_t* text);
  uint32_t Piece(const uint8_t* data, uint32_t count, uint8_t* text);
  uint32_t Finish(uint8_t* text);

 private:
  // Whole groups of 3 bytes from p on, `groups` of them, data up to dataEnd.
  uint8_t* Groups(const uint8_t* p, uint32_t groups, const uint8_t* dataEnd, uint8_t* w);

  Environment* env_;
  const ArmourMethod& method_;
  const char* eol_;
  uint32_t eolLength_;
  uint32_t n_;
  uint32_t column_ = 0;
  uint32_t fold_ = 0;
  uint8_t carry_[3] = {0, 0, 0};
  uint32_t carried_ = 0;
};

// The first armour of a file, read a slice at a time for a message that is
// not held whole: Open finds and checks it as Decode does (markers, length,
// check value), then Read hands out its bytes in order. The work block holds
// WorkSize(slice) bytes; the file is read through it at its own positions.
class ArmourReader final {
 public:
  static uint64_t WorkSize(uint32_t slice);
  ArmourReader(Environment* env, DataFile* file, int32_t size, uint8_t* work, uint32_t slice);
  // The statuses of Decode: VELM_ERR_FORMAT (markers, too few characters, a declared
  // length too large, *declared holding it then), VELM_ERR_CHECK (check value differs),
  // VELM_ERR_GENERAL (the file cannot be read); VELM_OK with the length in *declared.
  // Unless `checkNow`, the check value is left to Verify: a caller that reads
  // every byte once saves a pass over the armour.
  Status Open(int32_t* declared, bool checkNow = true);
  // The check value of a reader opened without checking it: from the bytes
  // handed out when they were all of them, else from a pass of its own.
  // VELM_OK, VELM_ERR_CHECK or VELM_ERR_GENERAL; VELM_OK when Open checked.
  Status Verify();
  // The armour's first bytes, for a message whose decryption has succeeded:
  // only the start marker and the length field are looked for, and the
  // check value is not read, so that no pass goes over the whole armour.
  // VELM_ERR_FORMAT without them, VELM_ERR_GENERAL when the file cannot be
  // read; Read then hands out the first bytes.
  Status OpenFront(int32_t* declared);
  // The next `count` bytes of the data (never past the declared length):
  // VELM_OK or VELM_ERR_GENERAL. Bytes that no group gives are spaces, as in Decode's block.
  Status Read(uint8_t* out, uint32_t count);

 private:
  // Back to the first group after the length field.
  void Rewind();
  // Decodes every declared byte and compares the check value, then rewinds.
  Status CheckWhole();
  // Decodes the groups of the next slice of text into the decoded area.
  Status DecodeSlice();
  // `count` bytes of text from the file's position `at` into the text area.
  Status ReadText(int64_t at, uint32_t count);

  Environment* env_;
  DataFile* file_;
  int32_t size_;
  uint8_t* text_;
  uint8_t* decoded_;
  uint32_t slice_;
  int64_t from_ = 0, to_ = 0;  // the armour body: after the start marker, before the end
  int64_t firstGroup_ = 0;     // the file position after the length field
  uint32_t declared_ = 0;
  uint32_t groups_ = 0;  // the groups that give the declared bytes
  int64_t textAt_ = 0;   // the next text to decode
  uint32_t groupsLeft_ = 0;
  uint32_t handed_ = 0;            // data bytes handed out
  uint8_t sum_ = 0;                // the XOR of those bytes
  uint32_t stored_ = 0;            // the check value the armour carries
  bool deferred_ = false;          // the check value is left to Verify
  uint32_t have_ = 0, taken_ = 0;  // decoded bytes in the decoded area, and those handed out
  uint8_t carry_[4] = {0, 0, 0, 0};
  uint32_t carried_ = 0;
};

// Length of the armoured text of n data bytes with an end of line of
// `eolLength` bytes; wide enough that no data length can wrap it.
uint64_t ArmouredLength(uint64_t n, uint32_t eolLength);

// How many bytes of [from, to) are armour characters, as the decoder counts
// them.
uint32_t CountArmourCharacters(const uint8_t* from, const uint8_t* to);

}  // namespace velm

#endif
