// Shared steps of the exported functions: naming files and key files,
// reading a source whole and writing a target anew.
#include "exports/export_common.h"

#include <cstdio>

#include "platform/platform.h"
#include "services/alloc.h"

namespace velm {

namespace {
constexpr char kKeySubfolder[] = "Clefs\\";
}

Status NewDataFile(Environment* env, const char* path, DataFile** file) {
  *file = nullptr;
  DataFile* f = NewObject<DataFile>();
  if (f == nullptr) return VELM_ERR_MEMORY;
  f->Init(env);
  Status s = f->SetPath(path);
  if (s != VELM_OK) {
    DeleteObject(f);
    return s;
  }
  *file = f;
  return VELM_OK;
}

Status NewKeyDataFile(Environment* env, const char* keyFolder, const char* keyName,
                      const char* yearTag, DataFile** file) {
  Status s = NewDataFile(env, keyFolder, file);
  if (s != VELM_OK) return s;
  DataFile* f = *file;
  if (s == VELM_OK) s = f->AppendPath(kKeySubfolder);
  if (s == VELM_OK) s = f->AppendPath(keyName);
  if (s == VELM_OK) s = f->AppendPath(".");
  if (s == VELM_OK) s = f->AppendPath(yearTag);
  if (s != VELM_OK) {
    DeleteDataFile(file);
    return s;
  }
  // Key files are named as their issuer wrote them and user names come as the
  // caller typed them: on case-sensitive file systems take the file as named.
  char found[kPathCapacity];
  if (platform::FindPathIgnoringCase(f->Path(), found, sizeof found)) f->SetPath(found);
  return VELM_OK;
}

void DeleteDataFile(DataFile** file) {
  if (*file == nullptr) return;
  (*file)->Dispose();
  DeleteObject(*file);
  *file = nullptr;
}

Status ReadWholeFile(Environment* env, const char* path, const char* lengthLine, uint8_t** block,
                     int32_t* size) {
  *block = nullptr;
  *size = 0;
  DataFile* file = nullptr;
  Status s = NewDataFile(env, path, &file);
  if (s == VELM_OK && file->Exists() != VELM_OK) s = VELM_ERR_GENERAL;
  if (s == VELM_OK) s = file->Open(0);
  if (s == VELM_OK) {
    s = file->GetSize(size);
    if (lengthLine != nullptr) std::printf(lengthLine, static_cast<int>(*size));
  }
  uint8_t* data = nullptr;
  if (s == VELM_OK) {
    // Read whole, or released unread.
    data = env->NewPtrUnfilled(static_cast<uint32_t>(*size));
    if (data == nullptr) s = VELM_ERR_MEMORY;
  }
  if (s == VELM_OK) {
    file->SetPos(0);
    s = file->Read(data, *size);
  }
  if (file != nullptr) file->Close();
  DeleteDataFile(&file);
  if (s != VELM_OK)
    env->Release(data);
  else
    *block = data;
  return s;
}

Status WriteNewFile(DataFile* file, const void* data, int32_t length) {
  file->Delete();
  Status s = file->Open(2);
  if (s == VELM_OK) s = file->Write(data, length);
  file->Close();
  return s;
}

KeyCipher* NewCipher(Environment* env) {
  KeyCipher* cipher = NewObject<KeyCipher>();
  if (cipher != nullptr) cipher->Init(env);
  return cipher;
}

void DeleteCipher(KeyCipher** cipher) {
  if (*cipher == nullptr) return;
  (*cipher)->Dispose();
  DeleteObject(*cipher);
  *cipher = nullptr;
}

int32_t Finish(int32_t status) {
  std::fflush(stdout);
  return status;
}

}  // namespace velm
