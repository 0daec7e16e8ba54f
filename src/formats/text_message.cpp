// Assembly of the encrypted text message behind its key comment lines, and
// the finding of its armour again on receipt.
#include "formats/text_message.h"

#include <climits>
#include <cstring>

#include "cipher/key_cipher.h"
#include "formats/bin_ascii_codec.h"
#include "services/alloc.h"

namespace velm {

namespace {

constexpr uint32_t kLayerHeaders = 2 * static_cast<uint32_t>(kKeyHeaderSize);

BinAsciiCodec* NewCodec(Environment* env) {
  BinAsciiCodec* codec = NewObject<BinAsciiCodec>();
  if (codec != nullptr) codec->Init(env);
  return codec;
}

void DeleteCodec(BinAsciiCodec* codec) {
  if (codec == nullptr) return;
  codec->Dispose();
  DeleteObject(codec);
}

}  // namespace

uint64_t MessageBodyLength(uint64_t textLength, const char* to, const char* cc, const char* bcc) {
  return textLength + kRecipientBlockOverhead + std::strlen(to) + std::strlen(cc) +
         std::strlen(bcc);
}

Status CheckTextMessageSize(uint64_t bodyLength, uint32_t eolLength) {
  // Far past the range already: the armour length rule must not wrap.
  if (bodyLength > INT32_MAX) return VELM_ERR_MEMORY;
  uint64_t comments = 2 * static_cast<uint64_t>(kKeyCommentCapacity - 1) + eolLength;
  uint64_t message = comments + ArmouredLength(bodyLength + kLayerHeaders, eolLength) + 1;
  return message > INT32_MAX ? VELM_ERR_MEMORY : VELM_OK;
}

uint32_t JoinCommentLines(Environment* env, const char* masterLine, const char* userLine,
                          char* joined) {
  joined[0] = '\0';
  std::strncat(joined, masterLine, kKeyCommentCapacity - 1);
  std::strncat(joined, userLine, kKeyCommentCapacity - 1);
  std::strncat(joined, env->GetEol(), 7);
  return static_cast<uint32_t>(std::strlen(joined));
}

namespace {

// AssembleTextMessage and AssembleTextMessageReleasingLayer; `release`, when not null, is the
// caller's pointer to the user layer, released once it is armoured.
Status Assemble(Environment* env, const uint8_t* userLayer, int32_t userLength,
                const char* masterLine, const char* userLine, bool withNul, uint8_t** release,
                uint8_t** out, int32_t* outLength) {
  *out = nullptr;
  BinAsciiCodec* codec = NewCodec(env);
  Status s = codec == nullptr ? VELM_ERR_MEMORY : VELM_OK;

  // The comment lines come from buffers of kKeyCommentCapacity bytes.
  char joined[2 * kKeyCommentCapacity + 8];
  const uint32_t head = JoinCommentLines(env, masterLine, userLine, joined);
  const uint64_t armourLength = ArmouredLength(static_cast<uint32_t>(userLength),
                                               static_cast<uint32_t>(std::strlen(env->GetEol())));
  const uint64_t total = head + armourLength;
  if (s == VELM_OK && total + (withNul ? 1 : 0) > INT32_MAX) s = VELM_ERR_MEMORY;
  uint8_t* message = nullptr;
  if (s == VELM_OK) {
    // The comment lines and the armour fill it whole, and the NUL is written.
    message = env->NewPtrUnfilled(static_cast<uint32_t>(total) + (withNul ? 1 : 0));
    if (message == nullptr) s = VELM_ERR_MEMORY;
  }
  if (s == VELM_OK) {
    // The armour is written in its place in the message: no block of its own
    // and no copy of it.
    env->BlockMove(joined, message, static_cast<int32_t>(head));
    codec->EncodeInto(userLayer, static_cast<uint32_t>(userLength), message + head);
    if (withNul) message[total] = 0;
    *out = message;
    *outLength = static_cast<int32_t>(total);
  }
  if (release != nullptr) env->Release(*release);
  DeleteCodec(codec);
  return s;
}

}  // namespace

Status AssembleTextMessage(Environment* env, const uint8_t* userLayer, int32_t userLength,
                           const char* masterLine, const char* userLine, bool withNul,
                           uint8_t** out, int32_t* outLength) {
  return Assemble(env, userLayer, userLength, masterLine, userLine, withNul, nullptr, out,
                  outLength);
}

Status AssembleTextMessageReleasingLayer(Environment* env, uint8_t** userLayer, int32_t userLength,
                                         const char* masterLine, const char* userLine, bool withNul,
                                         uint8_t** out, int32_t* outLength) {
  return Assemble(env, *userLayer, userLength, masterLine, userLine, withNul, userLayer, out,
                  outLength);
}

Status DecodeTextMessage(Environment* env, const uint8_t* text, uint32_t length,
                         uint8_t** userLayer, int32_t* userLength) {
  *userLayer = nullptr;
  BinAsciiCodec* codec = NewCodec(env);
  if (codec == nullptr) return VELM_ERR_MEMORY;
  Status s = codec->Decode(text, length, userLayer, userLength);
  DeleteCodec(codec);
  return s;
}

}  // namespace velm
