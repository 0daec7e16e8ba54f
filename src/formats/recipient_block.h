// The recipient block that follows a message text inside the encryption:
// "#DESTBEGIN#" To "," Cc "," Bcc "#DESTEND#".
#ifndef VELM_FORMATS_RECIPIENT_BLOCK_H
#define VELM_FORMATS_RECIPIENT_BLOCK_H

#include <cstdint>

#include "services/environment.h"

namespace velm {

// The recipient block's markers, and the separator between its lists.
inline constexpr char kRecipientStartMarker[] = "#DESTBEGIN#";
inline constexpr char kRecipientEndMarker[] = "#DESTEND#";
inline constexpr char kRecipientSeparator[] = ",";
// Bytes the recipient block adds besides the three lists.
inline constexpr uint32_t kRecipientBlockOverhead = (sizeof kRecipientStartMarker - 1) +
                                                    2 * (sizeof kRecipientSeparator - 1) +
                                                    (sizeof kRecipientEndMarker - 1);

// The recipient block of three lists as its pieces in order: start marker,
// To, separator, Cc, separator, Bcc, end marker; for a body that is not
// made whole in memory.
constexpr int kRecipientPieces = 7;
void RecipientBlockPieces(const char* to, const char* cc, const char* bcc,
                          const uint8_t* piece[kRecipientPieces],
                          uint32_t length[kRecipientPieces]);

// The message body: text then recipient block, in a new block. VELM_OK, or VELM_ERR_MEMORY when
// it cannot be obtained or its length would pass the 32-bit range (*out null).
Status AddRecipientBlock(Environment* env, const uint8_t* text, int32_t n, uint8_t** out,
                         int32_t* outLength, const char* to, const char* cc, const char* bcc);
// 0 when a decrypted text body ends as every body made here ends: with
// "#DESTEND#" after an earlier "#DESTBEGIN#". VELM_ERR_CHECK otherwise: the message was
// damaged on its way (its armour check value can match all the same).
Status CheckRecipientBlock(Environment* env, const uint8_t* body, int32_t n);
// The text before the first "#DESTBEGIN#" (all of it when there is none), in
// a new block that is not NUL-terminated. VELM_OK, or VELM_ERR_MEMORY (*out null).
Status CutRecipientBlock(Environment* env, const uint8_t* body, int32_t n, uint8_t** out,
                         int32_t* outLength);

}  // namespace velm

#endif
