// Inside the armour codec: the methods that write and read lines (the
// portable word method and the wide one), and the codec driven by a given one.
#ifndef VELM_FORMATS_ARMOUR_METHOD_H
#define VELM_FORMATS_ARMOUR_METHOD_H

#include <cstdint>

#include "services/status.h"

namespace velm {

class Environment;

// What a method does faster than the word method. A null entry leaves that
// work to the word method, which every method falls back on for the lines
// it does not take (the first and last ones, and lines with other bytes).
struct ArmourMethod {
  // Whole lines of groups from p on, at most `groups` / kGroupsPerLine of
  // them, each followed by its end of line; data up to dataEnd. Returns the
  // lines written; the XOR of their groups' values goes into *fold.
  uint32_t (*encodeLines)(const uint8_t* p, const uint8_t* dataEnd, uint32_t groups, uint8_t* w,
                          const char* eol, uint32_t eolLength, uint32_t* fold);
  // Whole lines of alphabet characters from *reader on (an alphabet character
  // stands there), of the `groups` still wanted, into o, which has room for a
  // group's bytes after them; text up to `to`. Moves *reader past the lines
  // and their ends; returns the lines decoded, their values' XOR into *fold.
  uint32_t (*decodeLines)(const uint8_t** reader, const uint8_t* to, uint32_t groups, uint8_t* o,
                          uint32_t* fold);
  // How many bytes of [from, to) are alphabet characters.
  uint32_t (*count)(const uint8_t* from, const uint8_t* to);
};

// The word method alone: every processor runs it.
extern const ArmourMethod kPortableArmour;
// 32-byte byte shuffles; all entries null in a build for a processor family
// that has none. Its code may run only where the processor has them.
extern const ArmourMethod kWideArmour;

// The method this processor runs, chosen at the first call.
const ArmourMethod& ChosenArmour();

// --- the word method's steps, which the drivers and the wide method share ---

// Writes `groups` groups of 3 bytes from p as 4 characters each at w; data up
// to dataEnd. Returns the XOR of the bytes read, spread over the three low
// bytes of the result.
uint32_t EncodeGroups(const uint8_t* p, uint32_t groups, uint8_t* w, const uint8_t* dataEnd);
// Decodes the next groups (at least one, at most a line's worth and `groups`)
// of alphabet characters from *reader on, where an alphabet character stands
// and at least `groups` groups follow before `to`, into o (room for one byte
// after them); `work` holds 4 bytes. Moves *reader past them and adds their
// words' XOR into *fold; returns how many it decoded.
uint32_t DecodeGroups(const uint8_t** reader, const uint8_t* to, uint32_t groups, uint8_t* o,
                      uint8_t* work, bool littleEndian, uint32_t* fold);
// The alphabet characters of [from, to) counted two at a time.
uint32_t CountAlphabetByPairs(const uint8_t* from, const uint8_t* to);
// Copies the next `count` alphabet characters from `from` on (there are at
// least that many before `to`) into work; returns the position after the last.
const uint8_t* CollectAlphabet(const uint8_t* from, const uint8_t* to, uint8_t* work,
                               uint32_t count);
// The last `count` alphabet characters before `to` (there are at least that
// many from `from` on), in order.
void CollectLastAlphabet(const uint8_t* from, const uint8_t* to, uint8_t* out, uint32_t count);

// --- the codec by a given method: the tests hold each method to the others ---

// BinAsciiCodec::EncodeInto by `method`.
void EncodeArmour(Environment* env, const ArmourMethod& method, const uint8_t* data, uint32_t n,
                  uint8_t* text);
// BinAsciiCodec::Decode by `method`.
Status DecodeArmour(Environment* env, const ArmourMethod& method, const uint8_t* text,
                    uint32_t length, uint8_t** outData, int32_t* outLength);

}  // namespace velm

#endif
