// The recipient block: appended behind a message text before encryption and
// cut off at its start marker after decryption.
#include "formats/recipient_block.h"

#include <climits>
#include <cstring>

namespace velm {

// Lists the block in the order it is written: start marker, to, separator, cc, separator, bcc, end
// marker. The pieces point at the caller's strings and are not copied, so those must outlive their
// use; none may be null, since each is measured with strlen.
void RecipientBlockPieces(const char* to, const char* cc, const char* bcc,
                          const uint8_t* piece[kRecipientPieces],
                          uint32_t length[kRecipientPieces]) {
  const char* const texts[kRecipientPieces] = {kRecipientStartMarker, to,  kRecipientSeparator, cc,
                                               kRecipientSeparator,   bcc, kRecipientEndMarker};
  for (int i = 0; i < kRecipientPieces; ++i) {
    piece[i] = reinterpret_cast<const uint8_t*>(texts[i]);
    length[i] = static_cast<uint32_t>(std::strlen(texts[i]));
  }
}

Status AddRecipientBlock(Environment* env, const uint8_t* text, int32_t n, uint8_t** out,
                         int32_t* outLength, const char* to, const char* cc, const char* bcc) {
  const int32_t toLength = static_cast<int32_t>(std::strlen(to));
  const int32_t ccLength = static_cast<int32_t>(std::strlen(cc));
  const int32_t bccLength = static_cast<int32_t>(std::strlen(bcc));
  // Summed in 64 bits so that the limit test sees the true total: n = 2147483647 plus one byte
  // would overflow an int32_t. The overhead must equal the markers and both separators together,
  // because the copying below has no bounds check of its own.
  const int64_t m =
      static_cast<int64_t>(n) + kRecipientBlockOverhead + toLength + ccLength + bccLength;
  // A body past the 32-bit lengths of the system cannot be carried.
  if (n < 0 || m > INT32_MAX) {
    *out = nullptr;
    *outLength = 0;
    return VELM_ERR_MEMORY;
  }
  *outLength = static_cast<int32_t>(m);
  uint8_t* body = env->NewPtrUnfilled(static_cast<uint32_t>(m));  // every byte is copied in
  *out = body;
  // *outLength already holds the full length here, so only the status and the null block tell of
  // the failure.
  if (body == nullptr) return VELM_ERR_MEMORY;

  int32_t at = env->BlockMove(text, body, n);
  const uint8_t* piece[kRecipientPieces];
  uint32_t length[kRecipientPieces];
  RecipientBlockPieces(to, cc, bcc, piece, length);
  // Each move's return value advances the offset, so the pieces follow the text without gaps.
  for (int i = 0; i < kRecipientPieces; ++i)
    at += env->BlockMove(piece[i], body + at, static_cast<int32_t>(length[i]));
  return VELM_OK;
}

Status CheckRecipientBlock(Environment* env, const uint8_t* body, int32_t n) {
  const int32_t end = n - static_cast<int32_t>(sizeof kRecipientEndMarker - 1);
  // A body shorter than the end marker is refused before memcmp could read ahead of its start.
  if (end < 0 || std::memcmp(body + end, kRecipientEndMarker, sizeof kRecipientEndMarker - 1) != 0)
    return VELM_ERR_CHECK;
  // The search stops at the end marker, so the start marker must lie wholly before it.
  return env->FindString(body, end, kRecipientStartMarker) >= 0 ? VELM_OK : VELM_ERR_CHECK;
}

Status CutRecipientBlock(Environment* env, const uint8_t* body, int32_t n, uint8_t** out,
                         int32_t* outLength) {
  int32_t c = env->FindString(body, n, kRecipientStartMarker);
  // Without a marker the whole body is kept; a negative n becomes 0 rather than a huge unsigned
  // size.
  if (c < 0) c = n < 0 ? 0 : n;
  *outLength = c;
  uint8_t* text = env->NewPtrUnfilled(static_cast<uint32_t>(c));  // every byte is copied in
  *out = text;
  if (text == nullptr) return VELM_ERR_MEMORY;
  env->BlockMove(body, text, c);
  return VELM_OK;
}

}  // namespace velm
