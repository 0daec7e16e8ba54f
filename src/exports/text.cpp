// Text messages: a text file or a text in memory encrypted into the armoured
// message behind its two key comment lines, and such a message decrypted back.
#include <climits>
#include <cstdio>
#include <cstring>

#include "cipher/key_cipher.h"
#include "exports/export_common.h"
#include "exports/key_layer.h"
#include "formats/bin_ascii_codec.h"
#include "formats/recipient_block.h"
#include "formats/text_message.h"
#include "services/alloc.h"
#include "services/data_file.h"
#include "services/environment.h"
#include "velmorix.h"

using velm::DataFile;
using velm::DeleteCipher;
using velm::Environment;
using velm::Finish;
using velm::KeyCipher;
using velm::NewCipher;
using velm::Status;

namespace {

constexpr char kMessageSuffix[] = ".vel";
constexpr char kPlainSuffix[] = ".txt";
constexpr char kSourceLengthLine[] = "Source Length: %d\n";

// The layers take any length: the message's size is checked whole first.
constexpr int32_t kAnyLayer = INT32_MAX;
// The key lines name the key file as the caller's texts make its path.
constexpr bool kPathAsFound = false;

// The encrypted text message of a body: both layers over it, master then
// user, armoured behind their two key comment lines (NUL-terminated when
// `withNul`). The key cipher is made here (-1 when it is not obtained) and
// deleted whatever happened. Each input is released as soon as what is made
// of it exists (the body once both layers are made, the layers once
// armoured), so that no more than two copies of the message are held at a
// time.
Status SealBody(Environment* env, const char* keyFolder, const char* username, const char* tag,
                bool verbose, uint8_t** body, int32_t bodyLength, bool withNul, uint8_t** message,
                int32_t* messageLength) {
  KeyCipher* cipher = NewCipher(env);
  Status s = cipher == nullptr ? VELM_ERR_GENERAL : VELM_OK;
  // Every block is made before the keys advance: a call without memory
  // takes no pad bytes.
  const int32_t userLength = bodyLength + 2 * velm::kKeyHeaderSize;
  if (s == VELM_OK && bodyLength > INT32_MAX - 2 * velm::kKeyHeaderSize) s = VELM_ERR_MEMORY;
  const uint32_t slice = velm::SliceFor(bodyLength);
  uint8_t* user = s == VELM_OK ? env->NewPtrUnfilled(static_cast<uint32_t>(userLength)) : nullptr;
  uint8_t* work = user != nullptr ? env->NewPtrUnfilled(2 * slice) : nullptr;
  if (s == VELM_OK && work == nullptr) s = VELM_ERR_MEMORY;
  const velm::LayerContext layer = {env, cipher, keyFolder, tag, verbose, kPathAsFound};
  const velm::LayerPlan plan = {username,  bodyLength,          kAnyLayer,
                                kAnyLayer, &velm::kMasterLines, true};
  velm::LayerPair pair;
  if (s == VELM_OK) s = velm::TakeBothKeys(layer, plan, &pair);
  if (s == VELM_OK)
    s = cipher->SealTaken(*body, static_cast<uint32_t>(bodyLength), pair.masterHeader,
                          pair.masterKey, pair.userHeader, pair.userKey, user, work, slice);
  env->ReleaseWiped(*body, bodyLength);
  env->Release(work);  // wiped by SealTaken
  DeleteCipher(&cipher);
  if (s == VELM_OK)
    s = velm::AssembleTextMessageReleasingLayer(env, &user, userLength, pair.masterComment,
                                                pair.userComment, withNul, message, messageLength);
  env->ReleaseWiped(user, userLength);
  return s;
}

// Both layers of a received user layer, decrypted where it lies: the master
// layer, then the message body. The body is stored only when both succeed;
// the block is released on failure.
Status DecryptLayers(Environment* env, bool verbose, uint8_t** user, int32_t userLength,
                     uint8_t** body, int32_t* bodyLength) {
  KeyCipher* cipher = NewCipher(env);
  Status s = cipher == nullptr ? VELM_ERR_GENERAL : VELM_OK;
  int32_t masterLength = 0;
  // The headers as they came, for the tag check: the layers' decryption
  // converts them where they lie.
  uint8_t userHeader[velm::kKeyHeaderSize];
  uint8_t masterHeader[velm::kKeyHeaderSize];
  if (s == VELM_OK && userLength >= velm::kKeyHeaderSize)
    std::memcpy(userHeader, *user, sizeof userHeader);
  if (s == VELM_OK) {
    s = cipher->DecryptInPlace(*user, static_cast<uint32_t>(userLength), &masterLength);
    if (s == VELM_OK && verbose)
      std::printf("UnCrypt datalen2: %d\n", static_cast<int>(masterLength));
  }
  velm::ReceivedTag tag;
  if (s == VELM_OK && masterLength < velm::kKeyHeaderSize) s = VELM_ERR_FORMAT;
  if (s == VELM_OK) {
    std::memcpy(masterHeader, *user, sizeof masterHeader);
    s = tag.Start(cipher, env, userHeader, masterLength, masterHeader);
  }
  if (s == VELM_OK) {
    int32_t plainLength = 0;
    s = cipher->DecryptInPlace(*user, static_cast<uint32_t>(masterLength), &plainLength);
    if (s == VELM_OK) {
      tag.Update(*user, static_cast<std::size_t>(plainLength));
      s = tag.Finish();
    }
    if (s == VELM_OK) {
      *body = *user;
      *user = nullptr;
      *bodyLength = plainLength;
      if (verbose) std::printf("UnCrypt datalen: %d\n", static_cast<int>(plainLength));
      velm::PrintIntegrity(verbose, tag.Tagged());
    }
  }
  env->ReleaseWiped(*user, userLength);
  DeleteCipher(&cipher);
  return s;
}

// The message text of a decrypted body: local form, cut before its recipient
// block, in a new block (-7 when a block is not obtained). A body that does
// not end with its recipient block is damaged: -3.
Status PlainText(Environment* env, uint8_t** body, int32_t* bodyLength, uint8_t** text,
                 int32_t* textLength) {
  *text = nullptr;
  Status s = velm::CheckRecipientBlock(env, *body, *bodyLength);
  if (s == VELM_OK) s = env->TextFromCanonical(body, bodyLength);
  if (s == VELM_OK) s = velm::CutRecipientBlock(env, *body, *bodyLength, text, textLength);
  return s;
}

// The body of a message streamed into its armour: the bytes given go under
// both pads and through the armour writer into the file beside the target.
// Every pad byte comes from the ranges the header advances have made this
// call's own, which no other encryption can be handed: they are read
// without the keys' locks, and never past them.
class SealedStream {
 public:
  SealedStream(Environment* env, uint32_t userLength, uint8_t* work, uint32_t slice,
               velm::TargetBeside* out)
      : writer_(env, userLength),
        data_(work),
        masterPad_(work + slice),
        userPad_(work + 2 * slice),
        text_(work + 3 * slice),
        slice_(slice),
        left_(userLength),
        out_(out) {}

  // Room the work block needs besides its three slices.
  static uint64_t TextRoom(Environment* env, uint32_t slice) {
    velm::ArmourWriter w(env, 0);
    uint64_t room = w.PieceRoom(slice + 2);
    if (room < velm::ArmourWriter::kEdgeRoom) room = velm::ArmourWriter::kEdgeRoom;
    return room + velm::ArmourWriter::kScratch;
  }

  Status Start(velm::PadStream* master, velm::PadStream* user) {
    master_ = master;
    user_ = user;
    return out_->Write(text_, static_cast<int32_t>(writer_.Start(text_)));
  }
  // The headers of both layers: the user layer's as it is, the master
  // layer's under the user pad.
  Status Headers(const uint8_t* userHeader, const uint8_t* masterHeader) {
    if (left_ < 2u * velm::kKeyHeaderSize) return VELM_ERR_GENERAL;
    std::memcpy(data_, userHeader, velm::kKeyHeaderSize);
    Status s = Armour(velm::kKeyHeaderSize);
    if (s == VELM_OK) s = user_->Read(userPad_, velm::kKeyHeaderSize);
    if (s == VELM_OK) {
      velm::XorBytes(data_, masterHeader, userPad_, velm::kKeyHeaderSize);
      s = Armour(velm::kKeyHeaderSize);
    }
    return s;
  }
  // `count` bytes of the body (at most a slice) at Data(): under both pads.
  Status Body(uint32_t count) {
    // Never a pad byte past the ranges taken: a source that grew between
    // the two readings is refused.
    if (count > left_) return VELM_ERR_GENERAL;
    Status s = master_->Read(masterPad_, count);
    if (s == VELM_OK) s = user_->Read(userPad_, count);
    if (s != VELM_OK) return s;
    velm::XorBytes3(data_, data_, masterPad_, userPad_, count);
    return Armour(count);
  }
  Status Bytes(const uint8_t* bytes, uint32_t count) {
    Status s = VELM_OK;
    for (uint32_t done = 0; s == VELM_OK && done < count;) {
      const uint32_t c = count - done < slice_ ? count - done : slice_;
      std::memcpy(data_, bytes + done, c);
      s = Body(c);
      done += c;
    }
    return s;
  }
  Status Finish() {
    if (left_ != 0) return VELM_ERR_GENERAL;
    return out_->Write(text_, static_cast<int32_t>(writer_.Finish(text_)));
  }
  uint8_t* Data() { return data_; }

 private:
  Status Armour(uint32_t count) {
    left_ -= count;
    return out_->Write(text_, static_cast<int32_t>(writer_.Piece(data_, count, text_)));
  }

  velm::ArmourWriter writer_;
  uint8_t* data_;
  uint8_t* masterPad_;
  uint8_t* userPad_;
  uint8_t* text_;
  uint32_t slice_;
  uint32_t left_;
  velm::TargetBeside* out_;
  velm::PadStream* master_ = nullptr;
  velm::PadStream* user_ = nullptr;
};

// The message of a source file of `length` bytes whose canonical text is
// textLength bytes (the source itself when `canonical`), both layers taken: the head, then the
// armour of the user layer made slice by slice from the source and the recipient block.
Status WriteMessage(Environment* env, KeyCipher* cipher, DataFile* source, int32_t length,
                    int32_t textLength, bool canonical, const char* to, const char* cc,
                    const char* bcc, const char* head, uint32_t headLength,
                    const uint8_t* masterHeader, DataFile* masterKey, const uint8_t* userHeader,
                    DataFile* userKey, SealedStream* sealed, uint32_t slice,
                    velm::TargetBeside* out) {
  velm::PadStream master, user;
  const uint8_t* piece[velm::kRecipientPieces];
  uint32_t pieceLength[velm::kRecipientPieces];
  velm::RecipientBlockPieces(to, cc, bcc, piece, pieceLength);
  // The master header, which goes out first, carries the body's tag: the
  // body is made once for the tag alone, then again under the pads.
  velm::BlockTag tag;
  uint32_t bodyLength = static_cast<uint32_t>(textLength);
  for (int i = 0; i < velm::kRecipientPieces; ++i) bodyLength += pieceLength[i];
  Status s = velm::StartTag(cipher, userHeader, userKey, static_cast<int32_t>(bodyLength), &tag);
  for (int pass = 0; pass < 2 && s == VELM_OK; ++pass) {
    const bool tagging = pass == 0;
    if (s == VELM_OK) s = source->SetPos(0) == VELM_OK ? VELM_OK : VELM_ERR_GENERAL;
    int32_t converted = 0;
    for (uint32_t done = 0; s == VELM_OK && done < static_cast<uint32_t>(length);) {
      const uint32_t c = static_cast<uint32_t>(length) - done < slice
                             ? static_cast<uint32_t>(length) - done
                             : slice;
      uint8_t* data = sealed->Data();
      s = velm::ReadSome(source, data, c);
      int32_t kept = static_cast<int32_t>(c);
      // The canonical form only shrinks the text: it stays in its slice.
      if (s == VELM_OK && !canonical) s = env->TextToCanonical(&data, &kept);
      if (s == VELM_OK && tagging) tag.Update(data, static_cast<std::size_t>(kept));
      if (s == VELM_OK && !tagging) s = sealed->Body(static_cast<uint32_t>(kept));
      converted += kept;
      done += c;
    }
    if (s == VELM_OK && converted != textLength) s = VELM_ERR_GENERAL;
    for (int i = 0; s == VELM_OK && i < velm::kRecipientPieces; ++i) {
      if (tagging)
        tag.Update(piece[i], pieceLength[i]);
      else
        s = sealed->Bytes(piece[i], pieceLength[i]);
    }
    if (s != VELM_OK || !tagging) break;
    uint8_t sealedHeader[velm::kKeyHeaderSize];
    velm::SealMasterHeader(masterHeader, &tag, sealedHeader);
    s = velm::OpenPad(cipher, masterHeader, masterKey, &master);
    if (s == VELM_OK) s = velm::OpenPad(cipher, userHeader, userKey, &user);
    if (s == VELM_OK) s = out->Write(head, static_cast<int32_t>(headLength));
    if (s == VELM_OK) s = sealed->Start(&master, &user);
    if (s == VELM_OK) s = sealed->Headers(userHeader, sealedHeader);
  }
  if (s == VELM_OK) s = sealed->Finish();
  master.Close();
  user.Close();
  return s;
}

// The text of a received message file streamed out of its armour: both
// layers' keys found and checked from the layers' headers, then the body
// under both pads, in local form and cut before its recipient block, into
// the file beside the target; the recipient block checked at the end.
class PlainStream {
 public:
  static uint64_t WorkSize(uint32_t slice) {
    // Body, user pad and master pad slices, the bytes held before the body
    // slice, and the local text of a slice with them.
    return 3 * static_cast<uint64_t>(slice) + kHold + 2 * (static_cast<uint64_t>(slice) + kHold);
  }
  PlainStream(Environment* env, uint8_t* work, uint32_t slice)
      : env_(env),
        body_(work + kHold),
        userPad_(work + kHold + slice),
        masterPad_(work + kHold + 2 * slice),
        local_(work + kHold + 3 * slice),
        slice_(slice) {}
  ~PlainStream() { Close(); }

  // The headers of both layers and their keys: the statuses and lines of the
  // in-memory decryption; the body's length in *bodyLength.
  Status Layers(KeyCipher* cipher, velm::ArmourReader* armour, int32_t userLength, bool verbose,
                int32_t* bodyLength) {
    uint8_t header[velm::kKeyHeaderSize];
    const int32_t masterLength = userLength - velm::kKeyHeaderSize;
    Status s = userLength < velm::kKeyHeaderSize ? VELM_ERR_FORMAT
                                                 : armour->Read(header, velm::kKeyHeaderSize);
    uint8_t userHeader[velm::kKeyHeaderSize];
    std::memcpy(userHeader, header, sizeof userHeader);
    if (s == VELM_OK)
      s = velm::OpenReceivedLayer(env_, cipher, header, masterLength, &userKey_, &user_);
    if (s != VELM_OK) return s;
    if (verbose) std::printf("UnCrypt datalen2: %d\n", static_cast<int>(masterLength));
    const int32_t length = masterLength - velm::kKeyHeaderSize;
    s = masterLength < velm::kKeyHeaderSize ? VELM_ERR_FORMAT
                                            : armour->Read(header, velm::kKeyHeaderSize);
    if (s == VELM_OK) s = user_.Read(userPad_, velm::kKeyHeaderSize);
    if (s == VELM_OK) {
      velm::XorBytes(header, header, userPad_, velm::kKeyHeaderSize);
      s = velm::OpenReceivedLayer(env_, cipher, header, length, &masterKey_, &master_);
    }
    if (s == VELM_OK) s = tag_.Start(cipher, env_, userHeader, masterLength, header);
    if (s != VELM_OK) return s;
    if (verbose) std::printf("UnCrypt datalen: %d\n", static_cast<int>(length));
    *bodyLength = length;
    return VELM_OK;
  }
  bool Tagged() const { return tag_.Tagged(); }

  // The body of `length` bytes, written up to its first recipient marker.
  Status Write(velm::ArmourReader* armour, int32_t length, velm::TargetBeside* out) {
    velm::MarkerSearch search;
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
      velm::XorBytes3(body_, body_, userPad_, masterPad_, c);
      tag_.Update(body_, c);
      KeepTail(tail, &tailLength, body_, c);
      const uint32_t at = done;
      done += c;
      if (cut >= 0) {
        localLength += LocalLength(body_, c);
        continue;
      }
      const velm::MarkerSearch::Span span =
          search.Next(env_, body_, c, done < static_cast<uint32_t>(length));
      if (span.found >= 0) {
        cut = static_cast<int64_t>(at) - span.held + span.found;
        localLength +=
            LocalLength(span.bytes + span.found, static_cast<uint32_t>(span.length - span.found));
      }
      // The local form of what goes out: the marker's bytes are the same in
      // both forms, so the cut falls at the same place.
      const uint32_t local =
          env_->LocalTextInto(span.bytes, static_cast<uint32_t>(span.go), local_);
      localLength += local;
      s = out->Write(local_, static_cast<int32_t>(local));
    }
    if (s != VELM_OK) return s;
    // The recipient block's check of the whole body: its first marker (when
    // it ends before the body's last bytes) and the body's last bytes.
    uint8_t window[sizeof velm::kRecipientStartMarker - 1 + kTail];
    int32_t w = 0;
    const int64_t markerLength = static_cast<int64_t>(sizeof velm::kRecipientStartMarker - 1);
    if (cut >= 0 && cut + markerLength <= static_cast<int64_t>(length) - kTail) {
      std::memcpy(window, velm::kRecipientStartMarker, static_cast<std::size_t>(markerLength));
      w = static_cast<int32_t>(markerLength);
    }
    std::memcpy(window + w, tail, static_cast<std::size_t>(tailLength));
    // A body whose tag differs is damaged, whatever its end looks like.
    s = tag_.Finish();
    if (s == VELM_OK) s = velm::CheckRecipientBlock(env_, window, w + tailLength);
    // The local text must stay within the 32-bit lengths of the system.
    if (s == VELM_OK && localLength > INT32_MAX) s = VELM_ERR_MEMORY;
    return s;
  }

  void Close() {
    user_.Close();
    master_.Close();
    velm::DeleteDataFile(&userKey_);
    velm::DeleteDataFile(&masterKey_);
  }

 private:
  static constexpr int32_t kHold = velm::MarkerSearch::kHold;
  // The body's last bytes that the recipient block's check looks at.
  static constexpr int32_t kTail = static_cast<int32_t>(sizeof velm::kRecipientEndMarker) - 1;

  static void KeepTail(uint8_t* tail, int32_t* tailLength, const uint8_t* bytes, uint32_t n) {
    if (n >= static_cast<uint32_t>(kTail)) {
      std::memcpy(tail, bytes + n - kTail, kTail);
      *tailLength = kTail;
      return;
    }
    const int32_t keep = *tailLength + static_cast<int32_t>(n) > kTail
                             ? kTail - static_cast<int32_t>(n)
                             : *tailLength;
    std::memmove(tail, tail + *tailLength - keep, static_cast<std::size_t>(keep));
    std::memcpy(tail + keep, bytes, n);
    *tailLength = keep + static_cast<int32_t>(n);
  }
  // The local length of canonical bytes that do not go out: each CR grows.
  static uint64_t LocalLength(const uint8_t* bytes, uint32_t n) {
    uint64_t length = n;
    for (const uint8_t* p = bytes;
         (p = static_cast<const uint8_t*>(
              std::memchr(p, '\r', static_cast<std::size_t>(bytes + n - p)))) != nullptr;
         ++p)
      ++length;
    return length;
  }

  Environment* env_;
  uint8_t* body_;
  uint8_t* userPad_;
  uint8_t* masterPad_;
  uint8_t* local_;
  uint32_t slice_;
  DataFile* userKey_ = nullptr;
  DataFile* masterKey_ = nullptr;
  velm::PadStream user_, master_;
  velm::ReceivedTag tag_;
};

}  // namespace

extern "C" VELM_API int32_t VELM_CALL crypter3(const char* source, const char* target,
                                               const char* Username, const char* keyFolderPath,
                                               const char* fieldto, const char* fieldcc,
                                               const char* fieldbcc, int32_t verbose) {
  const bool talk = velm::TalksWhenNotZero(verbose);
  if (talk) {
    std::printf("Velmorix Shell - version 1.01 - ORVANE\n");
    std::printf("Source filename: %s\n", source);
    std::printf("Username       : %s\n", Username);
    std::printf("keyFolderPath       : %s\n", keyFolderPath);
    std::printf("fieldto       : %s\n", fieldto);
    std::printf("fieldcc       : %s\n", fieldcc);
    std::printf("fieldbcc       : %s\n", fieldbcc);
  }
  velm::CallEnvironment call;
  Environment* env = call.get();
  if (env == nullptr) return Finish(VELM_ERR_GENERAL);
  const char* tag = call.YearTag();
  const uint32_t eolLength = static_cast<uint32_t>(std::strlen(env->GetEol()));
  if (talk) {
    std::printf("Len EOL=%d\n", static_cast<int>(eolLength));
    std::printf("Year-1900: %s\n", tag);
  }

  // The source is read first for its canonical length, which gives both
  // layers' lengths, so that both keys advance, on disk, before any byte of
  // the message goes out; then for the message. A source that is canonical
  // already (as the shell hands its converted text) is not converted again.
  velm::StreamedFile file(env);
  Status s = file.Open(source, talk ? kSourceLengthLine : nullptr);
  const uint32_t slice = file.slice;
  if (s == VELM_OK)
    s = file.NewWork(3 * static_cast<uint64_t>(slice) + SealedStream::TextRoom(env, slice));
  int32_t textLength = 0;
  bool canonical = false;
  if (s == VELM_OK)
    s = velm::CanonicalLength(file.in, file.length, file.work, slice, &textLength, &canonical);
  const uint64_t bodyLength =
      velm::MessageBodyLength(static_cast<uint32_t>(textLength), fieldto, fieldcc, fieldbcc);
  if (s == VELM_OK) s = velm::CheckTextMessageSize(bodyLength, eolLength);

  // The target is replaced only by a whole message.
  velm::TargetBeside out;
  velm::LayerPair pair;
  const int32_t body = static_cast<int32_t>(bodyLength);
  const velm::LayerContext layer = {env, nullptr, keyFolderPath, tag, talk, kPathAsFound};
  const velm::LayerPlan plan = {Username, body, kAnyLayer, kAnyLayer, &velm::kMasterLines, true};
  if (s == VELM_OK) s = velm::TakeBothLayers(layer, plan, &file, target, &out, &pair);
  if (talk) std::printf("End of encoding process\n");

  char head[2 * velm::kKeyCommentCapacity + 8];
  uint32_t headLength = 0;
  int32_t messageLength = 0;
  const uint32_t userLength = static_cast<uint32_t>(body) + 2 * velm::kKeyHeaderSize;
  if (s == VELM_OK) {
    headLength = velm::JoinCommentLines(env, pair.masterComment, pair.userComment, head);
    messageLength = static_cast<int32_t>(headLength + velm::ArmouredLength(userLength, eolLength));
  }
  if (talk) {
    std::printf("Target File: %s\n", target);
    std::printf("Target File Length: %d\n", static_cast<int>(messageLength));
  }
  if (s == VELM_OK) {
    SealedStream sealed(env, userLength, file.work, slice, &out);
    s = WriteMessage(env, file.cipher, file.in, file.length, textLength, canonical, fieldto,
                     fieldcc, fieldbcc, head, headLength, pair.masterHeader, file.masterKey,
                     pair.userHeader, file.userKey, &sealed, slice, &out);
    // The source may be the target itself: it is closed before it is replaced.
    file.in->Close();
    if (s == VELM_OK) s = out.Commit();
  }
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL crypter2(const char* source, const char* Username,
                                               const char* keyFolderPath, const char* fieldto,
                                               const char* fieldcc, const char* fieldbcc,
                                               int32_t verbose) {
  char* target = velm::NewSuffixedName(source, kMessageSuffix);
  if (target == nullptr) return Finish(VELM_ERR_MEMORY);
  Status s = crypter3(source, target, Username, keyFolderPath, fieldto, fieldcc, fieldbcc, verbose);
  velm::HeapFree(target);
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL crypter(const char* source, const char* Username,
                                              const char* fieldto, const char* fieldcc,
                                              const char* fieldbcc) {
  return crypter2(source, Username, "", fieldto, fieldcc, fieldbcc, 0);
}

extern "C" VELM_API int32_t VELM_CALL crypterMem2(const char* text, char** out,
                                                  const char* Username, const char* keyFolderPath,
                                                  const char* fieldto, const char* fieldcc,
                                                  const char* fieldbcc) {
  velm::CallEnvironment call;
  Environment* env = call.get();
  if (env == nullptr) return Finish(VELM_ERR_GENERAL);
  const char* tag = call.YearTag();
  const uint32_t eolLength = static_cast<uint32_t>(std::strlen(env->GetEol()));

  // Text and recipient block are converted together.
  const std::size_t textLength = std::strlen(text);
  Status s = velm::CheckTextMessageSize(
      velm::MessageBodyLength(textLength, fieldto, fieldcc, fieldbcc), eolLength);
  uint8_t* body = nullptr;
  int32_t bodyLength = 0;
  if (s == VELM_OK)
    s = velm::AddRecipientBlock(env, reinterpret_cast<const uint8_t*>(text),
                                static_cast<int32_t>(textLength), &body, &bodyLength, fieldto,
                                fieldcc, fieldbcc);
  if (s == VELM_OK) s = env->TextToCanonical(&body, &bodyLength);

  uint8_t* message = nullptr;
  int32_t messageLength = 0;
  if (s == VELM_OK)
    s = SealBody(env, keyFolderPath, Username, tag, false, &body, bodyLength, true, &message,
                 &messageLength);
  if (s != VELM_OK) env->Release(message);
  *out = reinterpret_cast<char*>(message);

  env->ReleaseWiped(body, bodyLength);
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL crypterMem(const char* text, char** out, const char* Username,
                                                 const char* fieldto, const char* fieldcc,
                                                 const char* fieldbcc) {
  return crypterMem2(text, out, Username, "", fieldto, fieldcc, fieldbcc);
}

extern "C" VELM_API int32_t VELM_CALL decrypter3(const char* source, const char* target,
                                                 const char* keyFolderPath, int32_t verbose) {
  const bool talk = velm::TalksWhenNotZero(verbose);
  velm::CallEnvironment call(keyFolderPath);
  Environment* env = call.get();
  if (env == nullptr) return Finish(VELM_ERR_GENERAL);
  if (talk) std::printf("VELMORIX DECRYPTAGE - v1.01 - ORVANE\n");

  // The message is read a slice at a time: its armour is found and checked
  // whole first, both layers' keys next, and only then does its text go out,
  // beside the target until the recipient block at its end is checked too.
  velm::StreamedFile file(env);
  Status s = file.Open(source, talk ? kSourceLengthLine : nullptr);
  const uint32_t slice = file.slice;
  const uint64_t armourWork = velm::ArmourReader::WorkSize(slice);
  if (s == VELM_OK) s = file.NewWork(armourWork + PlainStream::WorkSize(slice));
  velm::ArmourReader armour(env, file.in, file.length, file.work, slice);
  int32_t userLength = 0;
  if (s == VELM_OK) s = armour.Open(&userLength);
  if (s == VELM_OK) s = file.MakeCipher();
  PlainStream plain(env, file.work + armourWork, slice);
  int32_t bodyLength = 0;
  if (s == VELM_OK) s = plain.Layers(file.cipher, &armour, userLength, talk, &bodyLength);

  const bool named = target[0] != '\0';
  char path[velm::kPathCapacity + 8];
  std::snprintf(path, sizeof path, "%s%s", named ? target : source, named ? "" : kPlainSuffix);
  if (talk) {
    std::printf("Target File: %s\n", path);
    std::printf("Target File Length: %d\n", static_cast<int>(bodyLength));
  }
  // A name past 255 characters would name another file.
  if (s == VELM_OK && std::strlen(path) >= static_cast<std::size_t>(velm::kPathCapacity))
    s = VELM_ERR_GENERAL;
  if (s == VELM_OK) {
    velm::TargetBeside out;
    s = out.Open(path);
    if (s == VELM_OK) s = plain.Write(&armour, bodyLength, &out);
    if (s == VELM_OK) velm::PrintIntegrity(talk, plain.Tagged());
    plain.Close();
    // The source may be the target itself: it is closed before it is replaced.
    file.in->Close();
    if (s == VELM_OK) s = out.Commit();
  }
  plain.Close();
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL decrypter2(const char* source, const char* keyFolderPath,
                                                 int32_t verbose) {
  return decrypter3(source, "", keyFolderPath, verbose);
}

extern "C" VELM_API int32_t VELM_CALL decrypter(const char* source) {
  return decrypter2(source, "", 0);
}

extern "C" VELM_API int32_t VELM_CALL decrypterMem2(const char* text, char** out,
                                                    const char* keyFolderPath) {
  *out = nullptr;
  velm::CallEnvironment call(keyFolderPath);
  Environment* env = call.get();
  if (env == nullptr) return Finish(VELM_ERR_GENERAL);

  const std::size_t textLength = std::strlen(text);
  Status s = textLength > INT32_MAX ? VELM_ERR_MEMORY : VELM_OK;
  uint8_t* user = nullptr;
  int32_t userLength = 0;
  if (s == VELM_OK)
    s = velm::DecodeTextMessage(env, reinterpret_cast<const uint8_t*>(text),
                                static_cast<uint32_t>(textLength), &user, &userLength);
  uint8_t* body = nullptr;
  int32_t bodyLength = 0;
  if (s == VELM_OK) s = DecryptLayers(env, false, &user, userLength, &body, &bodyLength);
  uint8_t* plain = nullptr;
  int32_t plainLength = 0;
  if (s == VELM_OK) s = PlainText(env, &body, &bodyLength, &plain, &plainLength);
  // Handed out as a NUL-terminated text: a NUL inside the text ends it there.
  if (s == VELM_OK) {
    uint8_t* result = env->NewPtrUnfilled(static_cast<uint32_t>(plainLength) + 1);  // all copied in
    if (result == nullptr) {
      s = VELM_ERR_MEMORY;
    } else {
      env->BlockMove(plain, result, plainLength);
      result[plainLength] = 0;
      *out = reinterpret_cast<char*>(result);
    }
  }

  env->ReleaseWiped(plain, plainLength);
  env->Release(user);
  env->ReleaseWiped(body, bodyLength);
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL decrypterMem(const char* text, char** out) {
  return decrypterMem2(text, out, "");
}
