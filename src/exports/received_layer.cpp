// Received layers as the decryptions open them: the key file a header names,
// checked before any pad byte is read, its pad, and the recipient marker.
#include "exports/received_layer.h"

#include <cstring>

#include "services/header_records.h"

namespace velm {

Status OpenPad(KeyCipher* cipher, const uint8_t* header, DataFile* key, PadStream* pad) {
  KeyHeader h;
  std::memcpy(&h, header, sizeof h);
  cipher->HeaderFromDisk(&h);
  return pad->Open(key, h.padLength, h.padPosition) == VELM_OK ? VELM_OK : VELM_ERR_GENERAL;
}

MarkerSearch::Span MarkerSearch::Next(Environment* env, uint8_t* slice, uint32_t count, bool more) {
  Span span;
  span.held = heldLength_;
  span.bytes = slice - heldLength_;
  std::memcpy(span.bytes, held_, static_cast<std::size_t>(heldLength_));
  span.length = heldLength_ + static_cast<int32_t>(count);
  span.found = env->FindString(span.bytes, span.length, kRecipientStartMarker);
  span.go = span.length;
  if (span.found >= 0) {
    span.go = span.found;
  } else if (more) {
    heldLength_ = span.length < kHold ? span.length : kHold;
    span.go = span.length - heldLength_;
    std::memcpy(held_, span.bytes + span.go, static_cast<std::size_t>(heldLength_));
  }
  return span;
}

Status OpenReceivedLayer(Environment* env, KeyCipher* cipher, const uint8_t* header, int32_t length,
                         DataFile** key, PadStream* pad) {
  KeyHeader h;
  std::memcpy(&h, header, sizeof h);
  cipher->HeaderFromDisk(&h);
  if (h.keyType != kKeyType) return VELM_ERR_KEY_TYPE;
  *key = env->KeyFileFor(&h);
  if (*key == nullptr || (*key)->Exists() != VELM_OK) return VELM_ERR_NO_KEY_FOR_BLOCK;
  // The key file's own header and length, read as ReadPad reads them: what
  // a short file leaves unread stays spaces.
  uint8_t own[kKeyHeaderSize];
  std::memset(own, 0x20, sizeof own);
  Status s = (*key)->Open(kOpenRead);
  if (s != VELM_OK) return s;
  (*key)->SetPos(0);
  s = (*key)->Read(own, kKeyHeaderSize);
  int32_t size = 0;
  if ((*key)->GetSize(&size) != VELM_OK) size = 0;
  (*key)->Close();
  KeyHeader k;
  std::memcpy(&k, own, sizeof k);
  cipher->HeaderFromDisk(&k);
  // Another key under the block's key name: no pad byte of it is read.
  if (s == VELM_OK && !SameKeyIdentity(h, k)) return VELM_ERR_NO_KEY_FOR_BLOCK;
  Status range = KeyCipher::CheckPadRange(k, h.padPosition, length, size);
  if (range == VELM_ERR_PAD_RANGE || s == VELM_OK) s = range;
  if (s == VELM_OK && pad->Open(*key, k.padLength, h.padPosition) != VELM_OK) s = VELM_ERR_GENERAL;
  return s;
}

}  // namespace velm
