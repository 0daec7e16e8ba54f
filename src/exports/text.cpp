// Text messages: a text file or a text in memory encrypted into the armoured
// message behind its two key comment lines, and such a message decrypted back.
#include <climits>
#include <cstdio>
#include <cstring>

#include "cipher/key_cipher.h"
#include "exports/export_common.h"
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

struct LayerLines {
  const char* key;     // "Master Key: %s\n"
  const char* length;  // "Crypt datalen2: %d\n"
};

constexpr LayerLines kMasterLines = {"Master Key: %s\n", "Crypt datalen2: %d\n"};
constexpr LayerLines kUserLines = {"User Key: %s\n", "Crypt datalen: %d\n"};

// One layer of encryption with the key file keyName + "." + tag of the key
// folder: -7 / -1 for the key file object, -43 when the key file is missing,
// else the status of Encrypt. On success the key's comment line, made from
// the key file as this encryption left it, goes into `comment`. The block is
// stored also when Encrypt fails.
Status EncryptLayer(Environment* env, KeyCipher* cipher, const char* keyFolder, const char* keyName,
                    const char* tag, const LayerLines& lines, bool verbose, const uint8_t* data,
                    int32_t length, uint8_t** out, int32_t* outLength, char* comment) {
  DataFile* key = nullptr;
  Status s = velm::NewKeyDataFile(env, keyFolder, keyName, tag, &key);
  if (s == VELM_OK) {
    if (verbose) {
      // The path as the caller's texts make it (the object holds it as found
      // on disk); it fits, or the object would have been refused.
      char path[velm::kPathCapacity];
      std::snprintf(path, sizeof path, "%sClefs\\%s.%s", keyFolder, keyName, tag);
      std::printf(lines.key, path);
    }
    if (key->Exists() != VELM_OK)
      s = VELM_ERR_NOT_FOUND;
    else
      s = cipher->Encrypt(data, static_cast<uint32_t>(length), out, outLength, key);
    if (s == VELM_OK) {
      if (verbose) std::printf(lines.length, static_cast<int>(*outLength));
      cipher->GetKeyComment(comment, key);
      if (verbose) std::printf("GetKeyComment: %s\n", comment);
    }
  }
  velm::DeleteDataFile(&key);
  return s;
}

// The encrypted text message of a body: both layers over it, master then
// user, armoured behind their two key comment lines (NUL-terminated when
// `withNul`). The key cipher is made here (-1 when it is not obtained) and
// deleted whatever happened. Each input is released as soon as what is made
// of it exists (the body after the master layer, the master layer after the
// user layer, the user layer once armoured), so that no more than two copies
// of the message are held at a time.
Status SealBody(Environment* env, const char* keyFolder, const char* username, const char* tag,
                bool verbose, uint8_t** body, int32_t bodyLength, bool withNul, uint8_t** message,
                int32_t* messageLength) {
  uint8_t* master = nullptr;
  int32_t masterLength = 0;
  uint8_t* user = nullptr;
  int32_t userLength = 0;
  char masterLine[velm::kKeyCommentCapacity] = "";
  char userLine[velm::kKeyCommentCapacity] = "";
  KeyCipher* cipher = NewCipher(env);
  Status s = cipher == nullptr ? VELM_ERR_GENERAL : VELM_OK;
  if (s == VELM_OK)
    s = EncryptLayer(env, cipher, keyFolder, velm::kMasterKeyName, tag, kMasterLines, verbose,
                     *body, bodyLength, &master, &masterLength, masterLine);
  env->Release(*body);
  if (s == VELM_OK)
    s = EncryptLayer(env, cipher, keyFolder, username, tag, kUserLines, verbose, master,
                     masterLength, &user, &userLength, userLine);
  env->Release(master);
  DeleteCipher(&cipher);
  if (s == VELM_OK)
    s = velm::AssembleTextMessage(env, &user, userLength, masterLine, userLine, withNul, message,
                                  messageLength);
  env->Release(user);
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
  if (s == VELM_OK) {
    s = cipher->DecryptInPlace(*user, static_cast<uint32_t>(userLength), &masterLength);
    if (s == VELM_OK && verbose)
      std::printf("UnCrypt datalen2: %d\n", static_cast<int>(masterLength));
  }
  if (s == VELM_OK) {
    int32_t plainLength = 0;
    s = cipher->DecryptInPlace(*user, static_cast<uint32_t>(masterLength), &plainLength);
    if (s == VELM_OK) {
      *body = *user;
      *user = nullptr;
      *bodyLength = plainLength;
      if (verbose) std::printf("UnCrypt datalen: %d\n", static_cast<int>(plainLength));
    }
  }
  env->Release(*user);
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

}  // namespace

extern "C" VELM_API int32_t VELM_CALL crypter3(const char* source, const char* target,
                                               const char* Username, const char* keyFolderPath,
                                               const char* fieldto, const char* fieldcc,
                                               const char* fieldbcc, int32_t verbose) {
  const bool talk = verbose != 0;
  if (talk) {
    std::printf("Velmorix Shell - version 1.01 - ORVANE\n");
    std::printf("Source filename: %s\n", source);
    std::printf("Username       : %s\n", Username);
    std::printf("keyFolderPath       : %s\n", keyFolderPath);
    std::printf("fieldto       : %s\n", fieldto);
    std::printf("fieldcc       : %s\n", fieldcc);
    std::printf("fieldbcc       : %s\n", fieldbcc);
  }
  Environment* env = velm::NewObject<Environment>();
  if (env == nullptr) return Finish(VELM_ERR_GENERAL);
  env->Init(0);
  char tag[16];
  env->GetYearTag(tag);
  const uint32_t eolLength = static_cast<uint32_t>(std::strlen(env->GetEol()));
  if (talk) {
    std::printf("Len EOL=%d\n", static_cast<int>(eolLength));
    std::printf("Year-1900: %s\n", tag);
  }

  // The message text, in canonical form, with its recipient block.
  uint8_t* text = nullptr;
  int32_t textLength = 0;
  Status s =
      velm::ReadWholeFile(env, source, talk ? kSourceLengthLine : nullptr, &text, &textLength);
  if (s == VELM_OK) s = env->TextToCanonical(&text, &textLength);
  if (s == VELM_OK)
    s = velm::CheckTextMessageSize(
        velm::MessageBodyLength(static_cast<uint32_t>(textLength), fieldto, fieldcc, fieldbcc),
        eolLength);
  uint8_t* body = nullptr;
  int32_t bodyLength = 0;
  if (s == VELM_OK)
    s = velm::AddRecipientBlock(env, text, textLength, &body, &bodyLength, fieldto, fieldcc,
                                fieldbcc);
  env->Release(text);

  uint8_t* message = nullptr;
  int32_t messageLength = 0;
  if (s == VELM_OK)
    s = SealBody(env, keyFolderPath, Username, tag, talk, &body, bodyLength, false, &message,
                 &messageLength);
  if (talk) std::printf("End of encoding process\n");

  // The target is replaced only by a whole message; its object is made in
  // any case, for the lines that name it.
  DataFile* out = velm::NewObject<DataFile>();
  if (out == nullptr) {
    s = VELM_ERR_GENERAL;
  } else {
    out->Init(env);
    Status named = out->SetPath(target);
    if (talk) {
      std::printf("Target File: %s\n", target);
      std::printf("Target File Length: %d\n", static_cast<int>(messageLength));
    }
    // A name past 255 characters would name another file.
    if (s == VELM_OK && named != VELM_OK) s = VELM_ERR_GENERAL;
    if (s == VELM_OK) s = velm::WriteNewFile(out, message, messageLength);
    velm::DeleteDataFile(&out);
  }

  env->Release(body);
  env->Release(message);
  velm::DeleteObject(env);
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL crypter2(const char* source, const char* Username,
                                               const char* keyFolderPath, const char* fieldto,
                                               const char* fieldcc, const char* fieldbcc,
                                               int32_t verbose) {
  std::size_t n = std::strlen(source);
  char* target = static_cast<char*>(velm::HeapAlloc(n + sizeof kMessageSuffix));
  if (target == nullptr) return Finish(VELM_ERR_MEMORY);
  std::memcpy(target, source, n);
  std::memcpy(target + n, kMessageSuffix, sizeof kMessageSuffix);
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
  Environment* env = velm::NewObject<Environment>();
  if (env == nullptr) return Finish(VELM_ERR_GENERAL);
  env->Init(0);
  char tag[16];
  env->GetYearTag(tag);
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

  env->Release(body);
  velm::DeleteObject(env);
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL crypterMem(const char* text, char** out, const char* Username,
                                                 const char* fieldto, const char* fieldcc,
                                                 const char* fieldbcc) {
  return crypterMem2(text, out, Username, "", fieldto, fieldcc, fieldbcc);
}

extern "C" VELM_API int32_t VELM_CALL decrypter3(const char* source, const char* target,
                                                 const char* keyFolderPath, int32_t verbose) {
  const bool talk = verbose != 0;
  Environment* env = velm::NewObject<Environment>();
  if (env == nullptr) return Finish(VELM_ERR_GENERAL);
  env->Init(0);
  env->SetKeyFolder(keyFolderPath);
  if (talk) std::printf("VELMORIX DECRYPTAGE - v1.01 - ORVANE\n");

  uint8_t* message = nullptr;
  int32_t messageLength = 0;
  Status s = velm::ReadWholeFile(env, source, talk ? kSourceLengthLine : nullptr, &message,
                                 &messageLength);
  uint8_t* user = nullptr;
  int32_t userLength = 0;
  if (s == VELM_OK)
    s = velm::DecodeTextMessage(env, message, static_cast<uint32_t>(messageLength), &user,
                                &userLength);
  env->Release(message);  // only its armour was needed
  uint8_t* body = nullptr;
  int32_t bodyLength = 0;
  if (s == VELM_OK) s = DecryptLayers(env, talk, &user, userLength, &body, &bodyLength);

  // The target object is made in any case, for the lines that name it; the
  // file is replaced only by a text that is complete in memory.
  DataFile* out = velm::NewObject<DataFile>();
  if (out == nullptr) {
    s = VELM_ERR_GENERAL;
  } else {
    out->Init(env);
    const bool named = target[0] != '\0';
    Status path = out->SetPath(named ? target : source);
    if (!named && path == VELM_OK) path = out->AppendPath(kPlainSuffix);
    if (talk) {
      if (named)
        std::printf("Target File: %s\n", target);
      else
        std::printf("Target File: %s%s\n", source, kPlainSuffix);
      std::printf("Target File Length: %d\n", static_cast<int>(bodyLength));
    }
    if (s == VELM_OK && path != VELM_OK) s = VELM_ERR_GENERAL;
    uint8_t* plain = nullptr;
    int32_t plainLength = 0;
    if (s == VELM_OK) s = PlainText(env, &body, &bodyLength, &plain, &plainLength);
    if (s == VELM_OK) s = velm::WriteNewFile(out, plain, plainLength);
    env->Release(plain);
    velm::DeleteDataFile(&out);
  }

  env->Release(message);
  env->Release(user);
  env->Release(body);
  velm::DeleteObject(env);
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
  Environment* env = velm::NewObject<Environment>();
  if (env == nullptr) return Finish(VELM_ERR_GENERAL);
  env->Init(0);
  env->SetKeyFolder(keyFolderPath);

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

  env->Release(plain);
  env->Release(user);
  env->Release(body);
  velm::DeleteObject(env);
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL decrypterMem(const char* text, char** out) {
  return decrypterMem2(text, out, "");
}
