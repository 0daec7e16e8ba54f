// The text message exports: a file or a text in memory encrypted into the
// armoured message behind its key comment lines, and decrypted back.
#include <climits>
#include <cstdio>
#include <cstring>

#include "cipher/key_cipher.h"
#include "exports/call_objects.h"
#include "exports/key_layer.h"
#include "exports/received_layer.h"
#include "exports/source_file.h"
#include "exports/target_file.h"
#include "exports/text_stream.h"
#include "formats/bin_ascii_codec.h"
#include "formats/recipient_block.h"
#include "formats/text_message.h"
#include "services/alloc.h"
#include "services/data_file.h"
#include "services/environment.h"
#include "services/verbose.h"
#include "velmorix.h"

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

// The status of a check that came first when it failed, else `then`.
Status Earlier(Status first, Status then) {
  return first != VELM_OK ? first : then;
}

// Whose keys seal a message: the key folder, the user and the year tag.
struct Sender {
  const char* keyFolder;
  const char* username;
  const char* tag;
};

// The encrypted text message of a body, with a NUL after it. Both layers go
// over the body, master then user, armoured behind their two key comment
// lines. The key cipher is made here and deleted whatever happened:
// VELM_ERR_GENERAL when it is not obtained. Each input is released once
// what is made of it exists: the body once both layers are made, the
// layers once armoured. So no more than two copies of the message are held
// at a time.
Status SealBody(Environment* env, const Sender& sender, uint8_t** body, int32_t bodyLength,
                uint8_t** message, int32_t* messageLength) {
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
  // The memory calls print nothing.
  const velm::LayerContext layer = {env, cipher, sender.keyFolder, sender.tag, false, kPathAsFound};
  const velm::LayerPlan plan = {sender.username, bodyLength,          kAnyLayer,
                                kAnyLayer,       &velm::kMasterLines, true};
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
                                                pair.userComment, true, message, messageLength);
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

// The message text of a decrypted body: local form, cut before its
// recipient block, in a new block. VELM_ERR_MEMORY when a block is not
// obtained. A body that does not end with its recipient block is damaged:
// VELM_ERR_CHECK.
Status PlainText(Environment* env, uint8_t** body, int32_t* bodyLength, uint8_t** text,
                 int32_t* textLength) {
  *text = nullptr;
  Status s = velm::CheckRecipientBlock(env, *body, *bodyLength);
  if (s == VELM_OK) s = env->TextFromCanonical(body, bodyLength);
  if (s == VELM_OK) s = velm::CutRecipientBlock(env, *body, *bodyLength, text, textLength);
  return s;
}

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
    s = file.NewWork(3 * static_cast<uint64_t>(slice) + velm::SealedStream::TextRoom(env, slice));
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

  const velm::CallLayers layers = {{pair.masterHeader, file.masterKey, pair.masterComment},
                                   {pair.userHeader, file.userKey, pair.userComment}};
  const velm::MessageHead head(env, layers);
  int32_t messageLength = 0;
  const uint32_t userLength = static_cast<uint32_t>(body) + 2 * velm::kKeyHeaderSize;
  if (s == VELM_OK)
    messageLength = static_cast<int32_t>(head.length + velm::ArmouredLength(userLength, eolLength));
  if (talk) {
    std::printf("Target File: %s\n", target);
    std::printf("Target File Length: %d\n", static_cast<int>(messageLength));
  }
  if (s == VELM_OK) {
    velm::SealedStream sealed(env, userLength, file.work, slice, &out);
    const velm::TextSource text = {file.in, file.length, textLength, canonical};
    const velm::RecipientLists lists = {fieldto, fieldcc, fieldbcc};
    s = velm::WriteMessage(env, file.cipher, text, lists, head, layers, &sealed, &out);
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
    s = SealBody(env, {keyFolderPath, Username, tag}, &body, bodyLength, &message, &messageLength);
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

  // The message is read a slice at a time: its armour is found first, both
  // layers' keys next, and only then does its text go out, beside the
  // target until the tag and the recipient block at its end are checked.
  // The armour's check value is taken from the same pass, and a failure
  // reports it first, as a check of the whole armour before would have.
  // The verbose lines follow that check, so a call that talks checks first.
  velm::StreamedFile file(env);
  Status s = file.Open(source, talk ? kSourceLengthLine : nullptr);
  const uint32_t slice = file.slice;
  const uint64_t armourWork = velm::ArmourReader::WorkSize(slice);
  if (s == VELM_OK) s = file.NewWork(armourWork + velm::PlainStream::WorkSize(slice));
  velm::ArmourReader armour(env, file.in, file.length, file.work, slice);
  int32_t userLength = 0;
  if (s == VELM_OK) s = armour.Open(&userLength, talk);
  if (s == VELM_OK) s = file.MakeCipher();
  velm::PlainStream plain(env, file.work + armourWork, slice);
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
  if (s != VELM_OK) s = Earlier(armour.Verify(), s);
  if (s == VELM_OK) {
    velm::TargetBeside out;
    s = out.Open(path);
    if (s == VELM_OK) s = plain.Write(&armour, bodyLength, &out);
    s = Earlier(armour.Verify(), s);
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
