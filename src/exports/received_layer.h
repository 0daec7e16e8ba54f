// Received layers as the decryptions open them: the key file a header names,
// checked before any pad byte is read, its pad, and the recipient marker.
#ifndef VELM_EXPORTS_RECEIVED_LAYER_H
#define VELM_EXPORTS_RECEIVED_LAYER_H

#include <cstdint>

#include "cipher/key_cipher.h"
#include "formats/recipient_block.h"
#include "services/data_file.h"
#include "services/environment.h"

namespace velm {

// Opens the pad of a layer whose header (disk form) is `header` on `key`, at
// the header's position. VELM_OK or VELM_ERR_GENERAL.
Status OpenPad(KeyCipher* cipher, const uint8_t* header, DataFile* key, PadStream* pad);

// Finds the first recipient marker of received data that comes a slice at a
// time, for the decryptions that write up to it. Each slice lies with room
// for kHold bytes before it. The bytes held back from the slice before go
// there, since they may begin a marker that ends in this one.
class MarkerSearch final {
 public:
  // A marker cut by a slice's end has all but its last byte in that slice.
  static constexpr int32_t kHold = static_cast<int32_t>(sizeof kRecipientStartMarker) - 2;

  // What one slice gives.
  struct Span {
    uint8_t* bytes;  // the bytes held back, then the slice
    int32_t length;  // of all of them
    int32_t held;    // of the bytes held back, before the slice
    int32_t found;   // where the marker begins in them, or -1
    int32_t go;      // the bytes that go out: up to the marker, else all
                     // but those held back for the next slice (`more`)
  };
  // The `count` bytes at `slice`, more slices following when `more`.
  Span Next(Environment* env, uint8_t* slice, uint32_t count, bool more);

 private:
  uint8_t held_[kHold] = {0};
  int32_t heldLength_ = 0;
};

// Opens a received layer whose header (disk form) is `header`, with `length`
// bytes of data behind it. Its key file is found in the key folder into *key
// and checked as Decrypt checks it. Then its pad is opened at the header's
// position. VELM_OK; VELM_ERR_KEY_TYPE; VELM_ERR_NO_KEY_FOR_BLOCK for a key
// file missing or of another identity; or ReadPad's statuses for the range.
// *key, when set, is the caller's to dispose and delete.
Status OpenReceivedLayer(Environment* env, KeyCipher* cipher, const uint8_t* header, int32_t length,
                         DataFile** key, PadStream* pad);

}  // namespace velm

#endif
