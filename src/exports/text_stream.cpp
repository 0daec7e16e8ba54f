// The streamed text message files: the sealing stream and the message it
// writes, and the plain stream that a received message's text comes out of.
#include "exports/text_stream.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "exports/key_layer.h"
#include "formats/recipient_block.h"
#include "formats/text_message.h"

namespace velm {

// The joined comment lines are put in `text` and the result of the call is kept as their length,
// the number of bytes WriteMessage sends ahead of the armour.
MessageHead::MessageHead(Environment* env, const CallLayers& layers)
    : length(JoinCommentLines(env, layers.master.comment, layers.user.comment, text)) {}

// Splits `work` into three slices (data, master pad, user pad) and the armoured text after them,
// so the block needs 3 * slice + TextRoom(env, slice) bytes. It is borrowed from the caller.
// `left_` starts at the whole user layer, both headers included, and must reach zero by Finish.
SealedStream::SealedStream(Environment* env, uint32_t userLength, uint8_t* work, uint32_t slice,
                           TargetBeside* out)
    : writer_(env, userLength),
      data_(work),
      masterPad_(work + slice),
      userPad_(work + 2 * slice),
      text_(work + 3 * slice),
      slice_(slice),
      left_(userLength),
      out_(out) {}

// Start, the pieces and Finish build their text in the same buffer, so the room is the larger of a
// piece's and kEdgeRoom, with kScratch on top. The writer made here is just asked for its sizes.
uint64_t SealedStream::TextRoom(Environment* env, uint32_t slice) {
  ArmourWriter w(env, 0);
  uint64_t room = w.PieceRoom(slice + 2);
  if (room < ArmourWriter::kEdgeRoom) room = ArmourWriter::kEdgeRoom;
  return room + ArmourWriter::kScratch;
}

// Keeps pointers to the pads without owning them: they must be open before Headers or Body reads
// them, and the caller closes them.
Status SealedStream::Start(PadStream* master, PadStream* user) {
  master_ = master;
  user_ = user;
  return out_->Write(text_, static_cast<int32_t>(writer_.Start(text_)));
}

// The user header goes out unencrypted, since the receiver opens the user pad from it. The master
// header is sealed under the first kKeyHeaderSize bytes of the user pad. The master pad is not
// touched here, so Body finds both pads where PlainStream::Write will.
Status SealedStream::Headers(const uint8_t* userHeader, const uint8_t* masterHeader) {
  if (left_ < 2u * kKeyHeaderSize) return VELM_ERR_GENERAL;
  std::memcpy(data_, userHeader, kKeyHeaderSize);
  Status s = Armour(kKeyHeaderSize);
  if (s == VELM_OK) s = user_->Read(userPad_, kKeyHeaderSize);
  if (s == VELM_OK) {
    XorBytes(data_, masterHeader, userPad_, kKeyHeaderSize);
    s = Armour(kKeyHeaderSize);
  }
  return s;
}

Status SealedStream::Body(uint32_t count) {
  // Never a pad byte past the ranges taken: a source that grew between
  // the two readings is refused.
  if (count > left_) return VELM_ERR_GENERAL;
  // Both pads advance by the same count, which keeps them in step with the body. The `count` bytes
  // must already lie in Data() and are encrypted there, so they may not exceed one slice.
  Status s = master_->Read(masterPad_, count);
  if (s == VELM_OK) s = user_->Read(userPad_, count);
  if (s != VELM_OK) return s;
  XorBytes3(data_, data_, masterPad_, userPad_, count);
  return Armour(count);
}

// Copies before sealing because Body encrypts in place and the caller's bytes must stay as they
// are. With a slice of 4096, 10000 bytes go as 4096, 4096 and 1808; a count of zero writes
// nothing.
Status SealedStream::Bytes(const uint8_t* bytes, uint32_t count) {
  Status s = VELM_OK;
  for (uint32_t done = 0; s == VELM_OK && done < count;) {
    const uint32_t c = count - done < slice_ ? count - done : slice_;
    std::memcpy(data_, bytes + done, c);
    s = Body(c);
    done += c;
  }
  return s;
}

Status SealedStream::Finish() {
  // The writer was set up for exactly userLength bytes, so a message that came out shorter is
  // refused rather than closed.
  if (left_ != 0) return VELM_ERR_GENERAL;
  return out_->Write(text_, static_cast<int32_t>(writer_.Finish(text_)));
}

Status SealedStream::Armour(uint32_t count) {
  // Callers have compared `count` with `left_` beforehand; without that the unsigned subtraction
  // would wrap.
  left_ -= count;
  return out_->Write(text_, static_cast<int32_t>(writer_.Piece(data_, count, text_)));
}

// Pass 0 reads, converts and tags the body and sends nothing to `out`. The pads are then opened
// and the head, armour start and headers written, and pass 1 seals the same body. On failure `out`
// may hold part of a message, so the caller must commit it only on VELM_OK.
Status WriteMessage(Environment* env, KeyCipher* cipher, const TextSource& source,
                    const RecipientLists& lists, const MessageHead& head, const CallLayers& layers,
                    SealedStream* sealed, TargetBeside* out) {
  PadStream master, user;
  const uint8_t* piece[kRecipientPieces];
  uint32_t pieceLength[kRecipientPieces];
  RecipientBlockPieces(lists.to, lists.cc, lists.bcc, piece, pieceLength);
  // The master header, which goes out first, carries the body's tag: the
  // body is made once for the tag alone, then again under the pads.
  BlockTag tag;
  // The tag is started with the full body length, the canonical text plus the recipient pieces,
  // before any of it is read.
  uint32_t bodyLength = static_cast<uint32_t>(source.canonicalLength);
  for (int i = 0; i < kRecipientPieces; ++i) bodyLength += pieceLength[i];
  Status s =
      StartTag(cipher, layers.user.header, layers.user.key, static_cast<int32_t>(bodyLength), &tag);
  for (int pass = 0; pass < 2 && s == VELM_OK; ++pass) {
    const bool tagging = pass == 0;
    if (s == VELM_OK) s = source.file->SetPos(0) == VELM_OK ? VELM_OK : VELM_ERR_GENERAL;
    int32_t converted = 0;
    for (uint32_t done = 0; s == VELM_OK && done < static_cast<uint32_t>(source.length);) {
      const uint32_t c = static_cast<uint32_t>(source.length) - done < sealed->Slice()
                             ? static_cast<uint32_t>(source.length) - done
                             : sealed->Slice();
      // The source is read straight into the stream's own data slice, where it is converted and
      // then encrypted by Body without another copy.
      uint8_t* data = sealed->Data();
      s = ReadSome(source.file, data, c);
      int32_t kept = static_cast<int32_t>(c);
      // The canonical form only shrinks the text: it stays in its slice.
      if (s == VELM_OK && !source.canonical) s = env->TextToCanonical(&data, &kept);
      if (s == VELM_OK && tagging) tag.Update(data, static_cast<std::size_t>(kept));
      if (s == VELM_OK && !tagging) s = sealed->Body(static_cast<uint32_t>(kept));
      converted += kept;
      done += c;
    }
    // The key ranges were taken for canonicalLength. A source whose converted length has changed
    // since is refused, in pass 0 before the pads are opened.
    if (s == VELM_OK && converted != source.canonicalLength) s = VELM_ERR_GENERAL;
    for (int i = 0; s == VELM_OK && i < kRecipientPieces; ++i) {
      if (tagging)
        tag.Update(piece[i], pieceLength[i]);
      else
        s = sealed->Bytes(piece[i], pieceLength[i]);
    }
    // The second pass ends here; what follows belongs between the passes and runs once.
    if (s != VELM_OK || !tagging) break;
    uint8_t sealedHeader[kKeyHeaderSize];
    // The tag goes into a copy of the master header. The pads are still opened from the header as
    // it was taken, and the copy is what the receiver gets.
    SealMasterHeader(layers.master.header, &tag, sealedHeader);
    s = OpenPad(cipher, layers.master.header, layers.master.key, &master);
    if (s == VELM_OK) s = OpenPad(cipher, layers.user.header, layers.user.key, &user);
    if (s == VELM_OK) s = out->Write(head.text, static_cast<int32_t>(head.length));
    if (s == VELM_OK) s = sealed->Start(&master, &user);
    if (s == VELM_OK) s = sealed->Headers(layers.user.header, sealedHeader);
  }
  if (s == VELM_OK) s = sealed->Finish();
  // Reached on failure too, even when a pad was never opened.
  master.Close();
  user.Close();
  return s;
}

// The body, with kHold bytes ahead of it, and two pads take 3 * slice + kHold. The local text
// takes twice a slice plus held bytes, as a body of nothing but carriage returns doubles. A slice
// of 1000 gives 5000 + 3 * kHold.
uint64_t PlainStream::WorkSize(uint32_t slice) {
  return 3 * static_cast<uint64_t>(slice) + kHold + 2 * (static_cast<uint64_t>(slice) + kHold);
}

// `body_` starts kHold bytes into the block, leaving room for bytes held from the slice before to
// lie directly ahead of the new one.
PlainStream::PlainStream(Environment* env, uint8_t* work, uint32_t slice)
    : env_(env),
      body_(work + kHold),
      userPad_(work + kHold + slice),
      masterPad_(work + kHold + 2 * slice),
      local_(work + kHold + 3 * slice),
      slice_(slice) {}

// Must succeed before Write, which continues on the same armour and pads. The body length is
// userLength less two headers. A failure may leave a key file or pad open, so the caller runs
// Close in either case.
Status PlainStream::Layers(KeyCipher* cipher, ArmourReader* armour, int32_t userLength,
                           bool verbose, int32_t* bodyLength) {
  uint8_t header[kKeyHeaderSize];
  const int32_t masterLength = userLength - kKeyHeaderSize;
  Status s = userLength < kKeyHeaderSize ? VELM_ERR_FORMAT : armour->Read(header, kKeyHeaderSize);
  uint8_t userHeader[kKeyHeaderSize];
  std::memcpy(userHeader, header, sizeof userHeader);
  if (s == VELM_OK) s = OpenReceivedLayer(env_, cipher, header, masterLength, &userKey_, &user_);
  if (s != VELM_OK) return s;
  if (verbose) std::printf("UnCrypt datalen2: %d\n", static_cast<int>(masterLength));
  const int32_t length = masterLength - kKeyHeaderSize;
  s = masterLength < kKeyHeaderSize ? VELM_ERR_FORMAT : armour->Read(header, kKeyHeaderSize);
  // These user pad bytes cover the master header. Taking them here leaves the user pad at the
  // first body byte, level with the still unread master pad.
  if (s == VELM_OK) s = user_.Read(userPad_, kKeyHeaderSize);
  if (s == VELM_OK) {
    XorBytes(header, header, userPad_, kKeyHeaderSize);
    s = OpenReceivedLayer(env_, cipher, header, length, &masterKey_, &master_);
  }
  if (s == VELM_OK) s = tag_.Start(cipher, env_, userHeader, masterLength, header);
  if (s != VELM_OK) return s;
  if (verbose) std::printf("UnCrypt datalen: %d\n", static_cast<int>(length));
  *bodyLength = length;
  return VELM_OK;
}

// Text goes to `out` before the tag and the recipient block are checked, so `out` may be committed
// only after VELM_OK. Bytes from the first marker on are not written, but still count for the tag,
// the tail and the local length.
Status PlainStream::Write(ArmourReader* armour, int32_t length, TargetBeside* out) {
  MarkerSearch search;
  int64_t cut = -1;          // where the first recipient marker begins
  uint64_t localLength = 0;  // of the whole body, as the in-memory conversion counts it
  uint8_t tail[kTail];
  int32_t tailLength = 0;
  Status s = VELM_OK;
  for (uint32_t done = 0; s == VELM_OK && done < static_cast<uint32_t>(length);) {
    const uint32_t c = static_cast<uint32_t>(length) - done < slice_
                           ? static_cast<uint32_t>(length) - done
                           : slice_;
    s = armour->Read(body_, c);
    if (s == VELM_OK) s = user_.Read(userPad_, c);
    if (s == VELM_OK) s = master_.Read(masterPad_, c);
    if (s != VELM_OK) break;
    XorBytes3(body_, body_, userPad_, masterPad_, c);
    tag_.Update(body_, c);
    KeepTail(tail, &tailLength, body_, c);
    const uint32_t at = done;
    done += c;
    if (cut >= 0) {
      localLength += LocalLength(body_, c);
      continue;
    }
    // The last argument says whether more body follows: a marker may be split between two slices,
    // but not after the last one.
    const MarkerSearch::Span span =
        search.Next(env_, body_, c, done < static_cast<uint32_t>(length));
    if (span.found >= 0) {
      // The span starts `held` bytes before this slice. With at = 100, held = 5 and found = 2, the
      // marker begins at body offset 97, in the slice before.
      cut = static_cast<int64_t>(at) - span.held + span.found;
      localLength +=
          LocalLength(span.bytes + span.found, static_cast<uint32_t>(span.length - span.found));
    }
    // The local form of what goes out: the marker's bytes are the same in
    // both forms, so the cut falls at the same place.
    const uint32_t local = env_->LocalTextInto(span.bytes, static_cast<uint32_t>(span.go), local_);
    localLength += local;
    s = out->Write(local_, static_cast<int32_t>(local));
  }
  if (s != VELM_OK) return s;
  // The recipient block's check of the whole body: its first marker (when
  // it ends before the body's last bytes) and the body's last bytes.
  uint8_t window[sizeof kRecipientStartMarker - 1 + kTail];
  int32_t w = 0;
  const int64_t markerLength = static_cast<int64_t>(sizeof kRecipientStartMarker - 1);
  // A marker reaching into the last kTail bytes is not added, since the tail already holds those
  // bytes. For a body shorter than kTail the right side is negative and the tail is the whole
  // body.
  if (cut >= 0 && cut + markerLength <= static_cast<int64_t>(length) - kTail) {
    std::memcpy(window, kRecipientStartMarker, static_cast<std::size_t>(markerLength));
    w = static_cast<int32_t>(markerLength);
  }
  std::memcpy(window + w, tail, static_cast<std::size_t>(tailLength));
  // A body whose tag differs is damaged, whatever its end looks like.
  s = tag_.Finish();
  if (s == VELM_OK) s = CheckRecipientBlock(env_, window, w + tailLength);
  // The local text must stay within the 32-bit lengths of the system.
  if (s == VELM_OK && localLength > INT32_MAX) s = VELM_ERR_MEMORY;
  return s;
}

// decrypter3 calls this before the commit and again at its end, so a second call must remain
// harmless.
void PlainStream::Close() {
  user_.Close();
  master_.Close();
  DeleteDataFile(&userKey_);
  DeleteDataFile(&masterKey_);
}

void PlainStream::KeepTail(uint8_t* tail, int32_t* tailLength, const uint8_t* bytes, uint32_t n) {
  if (n >= static_cast<uint32_t>(kTail)) {
    std::memcpy(tail, bytes + n - kTail, kTail);
    *tailLength = kTail;
    return;
  }
  // Keeps just as many old bytes as fit before the new ones. If kTail were 8, with 6 bytes held
  // and 5 arriving, the last 3 old bytes move to the front and the 5 follow. The ranges can
  // overlap, hence memmove.
  const int32_t keep =
      *tailLength + static_cast<int32_t>(n) > kTail ? kTail - static_cast<int32_t>(n) : *tailLength;
  std::memmove(tail, tail + *tailLength - keep, static_cast<std::size_t>(keep));
  std::memcpy(tail + keep, bytes, n);
  *tailLength = keep + static_cast<int32_t>(n);
}

// Each carriage return counts twice, as it becomes two bytes in local form: "a\rb\r" is 4 bytes
// and gives 6. The result must agree with LocalTextInto, because Write adds both into one total.
uint64_t PlainStream::LocalLength(const uint8_t* bytes, uint32_t n) {
  uint64_t length = n;
  for (const uint8_t* p = bytes;
       (p = static_cast<const uint8_t*>(
            std::memchr(p, '\r', static_cast<std::size_t>(bytes + n - p)))) != nullptr;
       ++p)
    ++length;
  return length;
}

}  // namespace velm
