// The streamed text message files: a source sealed into its message a slice
// at a time, and a received message's text streamed out of its armour.
#ifndef VELM_EXPORTS_TEXT_STREAM_H
#define VELM_EXPORTS_TEXT_STREAM_H

#include <cstdint>

#include "cipher/key_cipher.h"
#include "exports/call_objects.h"
#include "exports/received_layer.h"
#include "exports/source_file.h"
#include "exports/target_file.h"
#include "formats/bin_ascii_codec.h"
#include "services/data_file.h"
#include "services/environment.h"

namespace velm {

// One key layer of a call once taken: its header as the advance left it
// (disk form), its key file and its comment line.
struct CallLayer {
  const uint8_t* header;
  DataFile* key;
  const char* comment;
};

// The two layers of a call, master and user.
struct CallLayers {
  CallLayer master;
  CallLayer user;
};

// The head of a message: the master line, the user line and an end of line.
struct MessageHead {
  MessageHead(Environment* env, const CallLayers& layers);
  char text[2 * kKeyCommentCapacity + 8];
  uint32_t length;
};

// The source of a streamed message: `length` bytes in `file`, whose
// canonical text is canonicalLength bytes. A source that is canonical
// already is read as it is.
struct TextSource {
  DataFile* file;
  int32_t length;
  int32_t canonicalLength;
  bool canonical;
};

// The three recipient lists of a message.
struct RecipientLists {
  const char* to;
  const char* cc;
  const char* bcc;
};

// The body of a message streamed into its armour: the bytes given go under
// both pads and through the armour writer into the file beside the target.
// Every pad byte comes from the ranges the header advances have made this
// call's own, which no other encryption can be handed: they are read
// without the keys' locks, and never past them.
class SealedStream {
 public:
  // The work block holds three slices and TextRoom bytes after them.
  SealedStream(Environment* env, uint32_t userLength, uint8_t* work, uint32_t slice,
               TargetBeside* out);

  // Room the work block needs besides its three slices.
  static uint64_t TextRoom(Environment* env, uint32_t slice);

  // Writes the armour's start. Both pads are read from here on.
  Status Start(PadStream* master, PadStream* user);
  // The headers of both layers: the user layer's as it is, the master
  // layer's under the user pad.
  Status Headers(const uint8_t* userHeader, const uint8_t* masterHeader);
  // `count` bytes of the body (at most a slice) at Data(): under both pads.
  Status Body(uint32_t count);
  // `count` bytes of the body from `bytes`, a slice at a time.
  Status Bytes(const uint8_t* bytes, uint32_t count);
  // Writes the armour's end once every byte of the user layer went in.
  Status Finish();
  uint8_t* Data() { return data_; }
  uint32_t Slice() const { return slice_; }

 private:
  Status Armour(uint32_t count);

  ArmourWriter writer_;
  uint8_t* data_;
  uint8_t* masterPad_;
  uint8_t* userPad_;
  uint8_t* text_;
  uint32_t slice_;
  uint32_t left_;
  TargetBeside* out_;
  PadStream* master_ = nullptr;
  PadStream* user_ = nullptr;
};

// The message of `source` with both layers taken: the head, then the
// armour of the user layer made slice by slice from the source and the
// recipient block. The master header carries the body's tag, so the body
// is read twice: once for the tag, once under the pads. VELM_OK; the
// statuses of the tag's start and of the pads; VELM_ERR_GENERAL when the
// source cannot be read or is not as long as it was.
Status WriteMessage(Environment* env, KeyCipher* cipher, const TextSource& source,
                    const RecipientLists& lists, const MessageHead& head, const CallLayers& layers,
                    SealedStream* sealed, TargetBeside* out);

// The text of a received message file streamed out of its armour: both
// layers' keys found and checked from the layers' headers, then the body
// under both pads, in local form and cut before its recipient block, into
// the file beside the target; the recipient block checked at the end.
class PlainStream {
 public:
  // Body, user pad and master pad slices, the bytes held before the body
  // slice, and the local text of a slice with them.
  static uint64_t WorkSize(uint32_t slice);
  PlainStream(Environment* env, uint8_t* work, uint32_t slice);
  PlainStream(const PlainStream&) = delete;
  PlainStream& operator=(const PlainStream&) = delete;
  ~PlainStream() { Close(); }

  // The headers of both layers and their keys: the statuses and lines of the
  // in-memory decryption; the body's length in *bodyLength.
  Status Layers(KeyCipher* cipher, ArmourReader* armour, int32_t userLength, bool verbose,
                int32_t* bodyLength);
  bool Tagged() const { return tag_.Tagged(); }

  // The body of `length` bytes, written up to its first recipient marker.
  // VELM_ERR_CHECK for a tag that differs or a recipient block that is not
  // whole; VELM_ERR_MEMORY for a local text past the system's 32-bit
  // lengths; the statuses of reading and writing.
  Status Write(ArmourReader* armour, int32_t length, TargetBeside* out);

  // Closes both pads and deletes both key files.
  void Close();

 private:
  static constexpr int32_t kHold = MarkerSearch::kHold;
  // The body's last bytes that the recipient block's check looks at.
  static constexpr int32_t kTail = static_cast<int32_t>(sizeof kRecipientEndMarker) - 1;

  static void KeepTail(uint8_t* tail, int32_t* tailLength, const uint8_t* bytes, uint32_t n);
  // The local length of canonical bytes that do not go out: each CR grows.
  static uint64_t LocalLength(const uint8_t* bytes, uint32_t n);

  Environment* env_;
  uint8_t* body_;
  uint8_t* userPad_;
  uint8_t* masterPad_;
  uint8_t* local_;
  uint32_t slice_;
  DataFile* userKey_ = nullptr;
  DataFile* masterKey_ = nullptr;
  PadStream user_, master_;
  ReceivedTag tag_;
};

}  // namespace velm

#endif
