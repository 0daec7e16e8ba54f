// The encrypted text message: the two key comment lines, an empty line and
// the armoured user layer, as a file holds it or with a NUL for memory.
#ifndef VELM_FORMATS_TEXT_MESSAGE_H
#define VELM_FORMATS_TEXT_MESSAGE_H

#include <cstdint>

#include "formats/recipient_block.h"
#include "services/environment.h"

namespace velm {

// The message body of a text of textLength bytes and the three lists.
uint64_t MessageBodyLength(uint64_t textLength, const char* to, const char* cc, const char* bcc);

// 0 when every length that a body of bodyLength bytes leads to (two layers,
// armour, comment lines at their buffers' capacity, the NUL of the memory
// form) stays within 2^31 - 1 bytes; VELM_ERR_MEMORY otherwise, so that such a message
// is refused before any key advances.
Status CheckTextMessageSize(uint64_t bodyLength, uint32_t eolLength);

// The head of a message: master line, user line and end of line, each line
// taken up to its buffer's capacity, into `joined` (2 * kKeyCommentCapacity
// + 8 bytes); returns its length.
uint32_t JoinCommentLines(Environment* env, const char* masterLine, const char* userLine,
                          char* joined);

// Armours the user layer and joins master line, user line, end of line and
// armour into one new block (with a NUL after it when withNul); *outLength
// counts the message without the NUL. VELM_ERR_MEMORY when the codec or a block is not
// obtained (Encode's status otherwise); *out is then null.
Status AssembleTextMessage(Environment* env, const uint8_t* userLayer, int32_t userLength,
                           const char* masterLine, const char* userLine, bool withNul,
                           uint8_t** out, int32_t* outLength);
// The same, taking the caller's user layer: it is released (and *userLayer
// nulled) as soon as it is armoured, whatever the status, so that the
// message block takes the memory the layer leaves.
Status AssembleTextMessageReleasingLayer(Environment* env, uint8_t** userLayer, int32_t userLength,
                                         const char* masterLine, const char* userLine, bool withNul,
                                         uint8_t** out, int32_t* outLength);

// The user layer of a received message: the armour found anywhere in the
// text, decoded. VELM_ERR_MEMORY when the codec is not obtained, else Decode's status; a
// block handed out with VELM_ERR_CHECK is stored too and the caller releases it.
Status DecodeTextMessage(Environment* env, const uint8_t* text, uint32_t length,
                         uint8_t** userLayer, int32_t* userLength);

}  // namespace velm

#endif
