// Binary encryption and decryption of files and memory blocks: the user key
// layer around the master key layer, and the release of handed-out blocks.
#include <climits>
#include <cstdio>
#include <cstring>

#include "cipher/key_cipher.h"
#include "exports/export_common.h"
#include "formats/recipient_block.h"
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

constexpr char kEncryptedSuffix[] = ".veb";
constexpr int32_t kSuffixLength = 4;
constexpr int32_t kTwoHeaders = 2 * velm::kKeyHeaderSize;
// The largest source that both layers can carry within 32-bit lengths.
constexpr int32_t kMaxSource = INT32_MAX - kTwoHeaders;

struct LayerLines {
  const char* key;      // "Master Key: %s\n"
  const char* length;   // "Crypt datalen2: %d\n"
  const char* failure;  // printed when Encrypt fails; may be null
};

constexpr LayerLines kMasterLines = {"Master Key: %s\n", "Crypt datalen2: %d\n", nullptr};
constexpr LayerLines kUserLines = {"User Key: %s\n", "Crypt datalen: %d\n", nullptr};
constexpr LayerLines kMemMasterLines = {"Master Key: %s\n", "Crypt datalen2: %d\n",
                                        "VELMORIX ERR - Crypt (Master) failed \n\r"};

// One layer of encryption with the key file keyName + "." + tag of the key
// folder: -7 / -1 for the key file object, -43 when it is missing, else the
// status of Encrypt. Data longer than `maxData` is refused with -7 before
// the key is touched. The block is stored also when Encrypt fails.
Status EncryptLayer(Environment* env, KeyCipher* cipher, const char* keyFolder, const char* keyName,
                    const char* tag, const LayerLines& lines, int32_t verbose, const uint8_t* data,
                    int32_t length, int32_t maxData, uint8_t** out, int32_t* outLength) {
  DataFile* key = nullptr;
  Status s = velm::NewKeyDataFile(env, keyFolder, keyName, tag, &key);
  if (s == VELM_OK) {
    if (verbose) std::printf(lines.key, key->Path());
    if (key->Exists() != VELM_OK) {
      s = VELM_ERR_NOT_FOUND;
    } else {
      if (length < 0 || length > maxData)
        s = VELM_ERR_MEMORY;
      else
        s = cipher->Encrypt(data, static_cast<uint32_t>(length), out, outLength, key);
      if (s != VELM_OK) {
        if (verbose && lines.failure != nullptr) std::printf("%s", lines.failure);
      } else if (verbose) {
        std::printf(lines.length, static_cast<int>(*outLength));
        char comment[velm::kKeyCommentCapacity];
        cipher->GetKeyComment(comment, key);
        std::printf("GetKeyComment: %s\n", comment);
      }
    }
  }
  velm::DeleteDataFile(&key);
  return s;
}

}  // namespace

extern "C" VELM_API int32_t VELM_CALL crypterbinaire2(const char* source, const char* target,
                                                      const char* username,
                                                      const char* keyFolderPath, int32_t verbose) {
  if (verbose) {
    std::printf("Velmorix Shell - version 1.01 - ORVANE\n");
    std::printf("Source filename: %s\n", source);
    std::printf("Username       : %s\n", username);
  }
  Environment* env = velm::NewObject<Environment>();
  if (env == nullptr) return Finish(VELM_ERR_GENERAL);
  env->Init(0);
  char tag[16];
  env->GetYearTag(tag);
  if (verbose) std::printf("Year-1900: %s\n", tag);

  uint8_t* plain = nullptr;
  int32_t plainLength = 0;
  Status s = velm::ReadWholeFile(env, source, verbose ? "Source length: %d\n" : nullptr, &plain,
                                 &plainLength);
  KeyCipher* cipher = nullptr;
  if (s == VELM_OK) {
    cipher = NewCipher(env);
    if (cipher == nullptr) s = VELM_ERR_GENERAL;
  }
  uint8_t* master = nullptr;
  int32_t masterLength = 0;
  if (s == VELM_OK)
    s = EncryptLayer(env, cipher, keyFolderPath, velm::kMasterKeyName, tag, kMasterLines, verbose,
                     plain, plainLength, kMaxSource, &master, &masterLength);
  // Each input goes as soon as its layer is made: two copies of the file at
  // most are held at a time.
  env->Release(plain);
  uint8_t* user = nullptr;
  int32_t userLength = 0;
  if (s == VELM_OK)
    s = EncryptLayer(env, cipher, keyFolderPath, username, tag, kUserLines, verbose, master,
                     masterLength, INT32_MAX - velm::kKeyHeaderSize, &user, &userLength);
  env->Release(master);
  DeleteCipher(&cipher);
  if (verbose) std::printf("End of encoding process\n");

  if (s == VELM_OK) {
    DataFile* out = nullptr;
    if (velm::NewDataFile(env, target, &out) != VELM_OK) {
      s = VELM_ERR_GENERAL;
    } else {
      out->Delete();
      if (verbose) {
        std::printf("TargetFile: %s\n", target);
        std::printf("TargetFile Len: %d\n", static_cast<int>(userLength));
      }
      s = out->Open(2);
      if (s == VELM_OK) s = out->Write(user, userLength);
      out->Close();
    }
    velm::DeleteDataFile(&out);
  }
  env->Release(user);
  env->Release(master);
  env->Release(plain);
  velm::DeleteObject(env);
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL crypterbinaire(const char* source, const char* username,
                                                     const char* keyFolderPath, int32_t verbose) {
  std::size_t n = std::strlen(source);
  char* target = static_cast<char*>(velm::HeapAlloc(n + sizeof kEncryptedSuffix));
  if (target == nullptr) return Finish(VELM_ERR_MEMORY);
  std::memcpy(target, source, n);
  std::memcpy(target + n, kEncryptedSuffix, sizeof kEncryptedSuffix);
  Status s = crypterbinaire2(source, target, username, keyFolderPath, verbose);
  velm::HeapFree(target);
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL crypterbinaireMem2(const void* data, int32_t length,
                                                         void** out, int32_t* outLength,
                                                         const char* username,
                                                         const char* keyFolderPath,
                                                         int32_t verbose) {
  Status s = VELM_OK;
  KeyCipher* cipher = nullptr;
  uint8_t* inner = nullptr;
  int32_t innerLength = 0;
  char tag[16];
  Environment* env = velm::NewObject<Environment>();
  if (env == nullptr) {
    s = VELM_ERR_GENERAL;
  } else {
    env->Init(0);
    env->GetYearTag(tag);
    *out = nullptr;
    *outLength = 0;
    cipher = NewCipher(env);
    if (cipher == nullptr) s = VELM_ERR_GENERAL;
  }
  if (s == VELM_OK)
    s = EncryptLayer(env, cipher, keyFolderPath, velm::kMasterKeyName, tag, kMemMasterLines,
                     verbose, static_cast<const uint8_t*>(data), length, kMaxSource, &inner,
                     &innerLength);
  if (s == VELM_OK) {
    uint8_t* block = nullptr;
    s = EncryptLayer(env, cipher, keyFolderPath, username, tag, kUserLines, verbose, inner,
                     innerLength, INT32_MAX - velm::kKeyHeaderSize, &block, outLength);
    *out = block;
  }
  if (env != nullptr) env->Release(inner);
  DeleteCipher(&cipher);
  velm::DeleteObject(env);
  if (verbose) std::printf("End of encoding process\n");
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL decrypterbinaire(const char* source,
                                                       const char* keyFolderPath, int32_t verbose) {
  Environment* env = velm::NewObject<Environment>();
  if (env == nullptr) return Finish(VELM_ERR_GENERAL);
  env->Init(0);
  env->SetKeyFolder(keyFolderPath);
  if (verbose) std::printf("VELMORIX DECRYPTAGE - v1.02 - ORVANE\n");

  uint8_t* encrypted = nullptr;
  int32_t encryptedLength = 0;
  Status s = velm::ReadWholeFile(env, source, verbose ? "Source Length: %d\n" : nullptr, &encrypted,
                                 &encryptedLength);
  KeyCipher* cipher = nullptr;
  if (s == VELM_OK) {
    cipher = NewCipher(env);
    if (cipher == nullptr) s = VELM_ERR_GENERAL;
  }
  // The file's block is ours: both layers are decrypted where they lie.
  int32_t innerLength = 0;
  if (s == VELM_OK) {
    s = cipher->DecryptInPlace(encrypted, static_cast<uint32_t>(encryptedLength), &innerLength);
    if (s == VELM_OK && verbose)
      std::printf("UnCrypt datalen2: %d\n", static_cast<int>(innerLength));
  }
  int32_t plainLength = 0;
  if (s == VELM_OK) {
    s = cipher->DecryptInPlace(encrypted, static_cast<uint32_t>(innerLength), &plainLength);
    if (s == VELM_OK && verbose)
      std::printf("UnCrypt datalen: %d\n", static_cast<int>(plainLength));
  }
  uint8_t* plain = encrypted;  // now the data, or spaces
  encrypted = nullptr;
  uint8_t* cut = nullptr;
  int32_t cutLength = 0;
  if (s == VELM_OK) s = velm::CutRecipientBlock(env, plain, plainLength, &cut, &cutLength);
  env->Release(plain);
  DeleteCipher(&cipher);

  // The target is the source name without its last four characters (its
  // extension), or the source itself when the name is no longer than that.
  const std::size_t sourceLength = std::strlen(source);
  const std::size_t targetLength = sourceLength > static_cast<std::size_t>(kSuffixLength)
                                       ? sourceLength - kSuffixLength
                                       : sourceLength;
  char target[velm::kPathCapacity];
  DataFile* out = nullptr;
  if (targetLength >= sizeof target) {
    s = VELM_ERR_GENERAL;
  } else {
    std::memcpy(target, source, targetLength);
    target[targetLength] = '\0';
    if (velm::NewDataFile(env, target, &out) != VELM_OK) s = VELM_ERR_GENERAL;
  }
  if (out != nullptr) {
    if (verbose) {
      std::printf("TargetFile: %s\n", target);
      std::printf("TargetFile Lenght: %d\n", static_cast<int>(cut != nullptr ? cutLength : 0));
    }
    if (s == VELM_OK) s = velm::WriteNewFile(out, cut, cutLength);
  }
  velm::DeleteDataFile(&out);
  env->Release(cut);
  env->Release(plain);
  velm::DeleteObject(env);
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL decrypterbinaireMem2(void* data, int32_t length, void** out,
                                                           int32_t* outLength,
                                                           const char* keyFolderPath,
                                                           int32_t verbose) {
  *out = nullptr;
  *outLength = 0;
  Environment* env = velm::NewObject<Environment>();
  if (env == nullptr) return Finish(VELM_ERR_GENERAL);
  env->Init(0);
  env->SetKeyFolder(keyFolderPath);
  if (verbose) std::printf("VELMORIX DECRYPTAGE - v1.01 - ORVANE\n");

  Status s = VELM_OK;
  KeyCipher* cipher = NewCipher(env);
  if (cipher == nullptr) s = VELM_ERR_GENERAL;
  uint8_t* inner = nullptr;
  int32_t innerLength = 0;
  if (s == VELM_OK) {
    s = cipher->Decrypt(static_cast<uint8_t*>(data), static_cast<uint32_t>(length), &inner,
                        &innerLength);
    if (s == VELM_OK && verbose)
      std::printf("UnCrypt datalen2: %d\n", static_cast<int>(innerLength));
  }
  // The inner layer is ours: it is decrypted where it lies and handed out.
  if (s == VELM_OK) {
    s = cipher->DecryptInPlace(inner, static_cast<uint32_t>(innerLength), outLength);
    *out = inner;
    inner = nullptr;
    if (s == VELM_OK && verbose) std::printf("UnCrypt datalen: %d\n", static_cast<int>(*outLength));
  }
  env->Release(inner);
  DeleteCipher(&cipher);
  velm::DeleteObject(env);
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL VelmDisposePtr(void* block) {
  Environment* env = velm::NewObject<Environment>();
  if (env == nullptr) return 0;
  env->Init(0);
  if (block != nullptr) {
    uint8_t* b = static_cast<uint8_t*>(block);
    env->DisposePtr(&b, 0);
  }
  velm::DeleteObject(env);
  return 0;
}
