// Attachment bundles: files packed into one bundle and encrypted as a binary
// block into one result file, and such a file decrypted and extracted again.
#include <cstdio>
#include <cstring>

#include "bundle/extract.h"
#include "bundle/pj_archive.h"
#include "exports/call_objects.h"
#include "services/alloc.h"
#include "services/data_file.h"
#include "services/environment.h"
#include "services/verbose.h"
#include "velmorix.h"

using velm::DataFile;
using velm::Environment;
using velm::Finish;
using velm::PjArchive;
using velm::PjEntryHeader;
using velm::Status;

namespace {

// A name of the list holds at most this many characters; the rest is dropped.
constexpr std::size_t kListNameLimit = 1023;

// Reads the file `name` whole through `file` and adds it to the bundle.
Status AddListedFile(Environment* env, DataFile* file, PjArchive* bundle, const char* name,
                     bool verbose) {
  if (verbose) std::printf("source filename = %s\n", name);
  // A name too long for a path opens nothing, like a missing file.
  if (file->SetPath(name) != VELM_OK || file->Open(velm::kOpenUpdate) != VELM_OK)
    return VELM_ERR_NOT_FOUND;
  int32_t size = 0;
  Status sized = file->GetSize(&size);
  file->SetPos(0);
  if (verbose) std::printf("length = %i\n", static_cast<int>(size));
  // A size that cannot be read (a file of 2 GiB or more) would pack a wrong
  // entry: the file is not read whole.
  if (sized != VELM_OK) {
    file->Close();
    return VELM_ERR_READ;
  }
  uint8_t* block = env->NewPtr(static_cast<uint32_t>(size));
  if (block == nullptr) {
    file->Close();
    return VELM_ERR_MEMORY;
  }
  if (file->Read(block, size) != VELM_OK) {
    file->Close();
    env->ReleaseWiped(block, size);
    return VELM_ERR_READ;
  }
  PjEntryHeader header;
  std::memset(&header, 0, sizeof header);
  header.typeCode = velm::kPjUnknownCode;
  header.creatorCode = velm::kPjUnknownCode;
  header.dataLength = size;
  Status s = bundle->AddEntry(&header, block, size, velm::StoredEntryName(name));
  // A refused entry leaves its block with us.
  if (s != VELM_OK) env->ReleaseWiped(block, size);
  file->Close();
  return s;
}

// Splits the list at its bars and adds every file; the first failure ends it.
Status AddListedFiles(Environment* env, DataFile* file, PjArchive* bundle, const char* list,
                      bool verbose) {
  char name[kListNameLimit + 1];
  std::size_t length = 0;
  for (const char* p = list; *p != '\0'; ++p) {
    const bool last = p[1] == '\0';
    // A bar ends a name; as the list's last character it also belongs to it.
    if (*p != '|' || last) {
      if (length < kListNameLimit) name[length++] = *p;
    }
    if (*p == '|' || last) {
      name[length] = '\0';
      Status s = AddListedFile(env, file, bundle, name, verbose);
      if (s != VELM_OK) return s;
      length = 0;
    }
  }
  return VELM_OK;
}

// Writes the encrypted bundle as the result file.
Status WriteResult(Environment* env, const char* resultFile, const uint8_t* data, int32_t length,
                   int32_t compression, bool verbose) {
  DataFile* out = nullptr;
  Status s = velm::NewDataFile(env, resultFile, &out);
  // A result name too long for a path cannot be created.
  if (s == VELM_ERR_GENERAL) return VELM_ERR_CREATE;
  if (s != VELM_OK) return VELM_ERR_MEMORY;
  if (out->Open(velm::kOpenCreate) != VELM_OK) {
    s = VELM_ERR_CREATE;
  } else {
    if (out->Write(data, length) != VELM_OK) s = VELM_ERR_GENERAL;
    s = velm::CloseTarget(out, s, VELM_ERR_GENERAL);
    if (s == VELM_OK && verbose) {
      std::printf("Cryptage OK, fichier resultat : %s, length=%d\n", resultFile,
                  static_cast<int>(length));
      std::printf(compression == velm::kPjModeCompressed ? "Compression LZO\n"
                                                         : "Sans Compression \n");
    }
  }
  velm::DeleteDataFile(&out);
  return s;
}

}  // namespace

extern "C" VELM_API int32_t VELM_CALL VELCrypterPieceJointe2(
    const char* fileList, const char* resultFile, const char* username, const char* keyFolderPath,
    const char* comment, int32_t compression, int32_t verbose) {
  const bool talk = velm::TalksWhenOne(verbose);
  velm::CallEnvironment call;
  Environment* env = call.get();
  if (env == nullptr) return Finish(VELM_ERR_MEMORY);
  DataFile* file = nullptr;
  // No path yet, so only the object can be missing.
  if (velm::NewDataFile(env, "", &file) != VELM_OK) return Finish(VELM_ERR_MEMORY);

  Status s = VELM_OK;
  uint8_t* bundleBlock = nullptr;
  int32_t bundleLength = 0;
  void* encrypted = nullptr;
  int32_t encryptedLength = 0;
  PjArchive* bundle = velm::NewObject<PjArchive>();
  if (bundle == nullptr) {
    s = VELM_ERR_MEMORY;
  } else {
    bundle->Init(env, compression);
    bundle->SetComment(comment);
    bundle->SetName(username);
    if (talk) std::printf("userKey = %s\n", username);
    s = AddListedFiles(env, file, bundle, fileList, talk);
  }
  if (s == VELM_OK) s = bundle->WriteStruct(&bundleBlock, &bundleLength);
  if (s == VELM_OK)
    s = crypterbinaireMem2(bundleBlock, bundleLength, &encrypted, &encryptedLength, username,
                           keyFolderPath, 0);
  if (s == VELM_OK)
    s = WriteResult(env, resultFile, static_cast<uint8_t*>(encrypted), encryptedLength, compression,
                    talk);

  env->Release(encrypted);
  env->ReleaseWiped(bundleBlock, bundleLength);
  if (bundle != nullptr) {
    bundle->FreeEntries();
    velm::DeleteObject(bundle);
  }
  velm::DeleteDataFile(&file);
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL VELCrypterPieceJointe(const char* fileList,
                                                            const char* resultFile,
                                                            const char* username,
                                                            const char* keyFolderPath,
                                                            int32_t compression, int32_t verbose) {
  return VELCrypterPieceJointe2(fileList, resultFile, username, keyFolderPath, "", compression,
                                verbose);
}

extern "C" VELM_API int32_t VELM_CALL VELDecrypterPJ(const char* bundleFile,
                                                     const char* destinationFolder,
                                                     const char* keyFolderPath, int32_t verbose) {
  const bool talk = velm::TalksWhenOne(verbose);
  if (talk) std::printf("VELDecrypterPJ\n");
  velm::CallEnvironment call;
  Environment* env = call.get();
  if (env == nullptr) return Finish(VELM_ERR_MEMORY);
  DataFile* file = nullptr;
  // No path yet, so only the object can be missing.
  if (velm::NewDataFile(env, "", &file) != VELM_OK) return Finish(VELM_ERR_MEMORY);
  // A name too long for a path leaves the path empty: it opens nothing.
  file->SetPath(bundleFile);
  if (talk) std::printf("Source file : %s\n", bundleFile);

  Status s = VELM_OK;
  uint8_t* block = nullptr;
  void* plain = nullptr;
  int32_t plainLength = 0;
  int32_t size = 0;
  if (file->Open(velm::kOpenUpdate) != VELM_OK) {
    if (talk) std::printf("Err opendf");
    s = VELM_ERR_NOT_FOUND;
  } else {
    Status sized = file->GetSize(&size);
    if (talk) std::printf("Source file len : %d\n", static_cast<int>(size));
    file->SetPos(0);
    // Only a file past the 32-bit sizes has no size: far above the limit.
    // A file too large is refused by its size, before any of it is read
    // (the lines stay those of a refusal after the read).
    if (sized != VELM_OK || size >= velm::kPjMaxBundleFile) {
      if (talk) std::printf("Lecture OK\n");
      s = VELM_ERR_TOO_LARGE;
    }
    if (s == VELM_OK) {
      block = env->NewPtr(static_cast<uint32_t>(size));
      if (block == nullptr)
        s = VELM_ERR_MEMORY;
      else if (file->Read(block, size) != VELM_OK)
        s = VELM_ERR_READ;
      else if (talk)
        std::printf("Lecture OK\n");
    }
    if (s == VELM_OK) {
      s = decrypterbinaireMem2(block, size, &plain, &plainLength, keyFolderPath, 0);
      if (s != VELM_OK) {
        if (talk) std::printf("Err decrypterbinaireMem2 : %d\n", static_cast<int>(s));
      } else if (talk) {
        std::printf("Decryptage OK\n");
      }
    }
    if (s == VELM_OK) {
      PjArchive* bundle = velm::NewObject<PjArchive>();
      if (bundle == nullptr) {
        s = VELM_ERR_MEMORY;
      } else {
        bundle->Reset(env);
        s = bundle->LoadStruct(static_cast<uint8_t*>(plain), plainLength);
        if (s == VELM_OK) {
          if (talk) std::printf("LoadStruct OK\n");
          s = velm::VELExtractFiles(bundle, destinationFolder, env, verbose);
          if (s == VELM_OK && talk) std::printf("VELExtractFiles OK\n");
        }
        bundle->FreeEntries();
        velm::DeleteObject(bundle);
      }
    }
    file->Close();
  }

  env->Release(block);
  env->ReleaseWiped(plain, plainLength);
  velm::DeleteDataFile(&file);
  return Finish(s);
}
