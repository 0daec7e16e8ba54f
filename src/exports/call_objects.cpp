// The objects of one exported call, made and deleted: its Environment, its
// data files and key cipher, and the flush that ends every call.
#include "exports/call_objects.h"

#include <cstdio>

#include "services/alloc.h"

namespace velm {

Status NewDataFile(Environment* env, const char* path, DataFile** file) {
  *file = nullptr;
  DataFile* f = NewObject<DataFile>();
  if (f == nullptr) return VELM_ERR_MEMORY;
  f->Init(env);
  Status s = f->SetPath(path);
  if (s != VELM_OK) {
    // The object was never handed out: *file is still null, so the caller has nothing to delete.
    DeleteObject(f);
    return s;
  }
  *file = f;
  return VELM_OK;
}

void DeleteDataFile(DataFile** file) {
  // The pointer is nulled below, so a second call on the same variable stops here.
  if (*file == nullptr) return;
  (*file)->Dispose();
  DeleteObject(*file);
  *file = nullptr;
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

CallEnvironment::CallEnvironment() : env_(NewObject<Environment>()) {
  if (env_ != nullptr) env_->Init(0);
}

// Delegating first means the folder is set after Init; with a null env_ it is dropped.
CallEnvironment::CallEnvironment(const char* keyFolder) : CallEnvironment() {
  if (env_ != nullptr) env_->SetKeyFolder(keyFolder);
}

CallEnvironment::~CallEnvironment() {
  DeleteObject(env_);
}

const char* CallEnvironment::YearTag() {
  // An empty tag_ means not yet fetched. The returned buffer is a member, so it lives only as long
  // as this object.
  if (tag_[0] == '\0') env_->GetYearTag(tag_);
  return tag_;
}

int32_t Finish(int32_t status) {
  // A failed flush is ignored and leaves `status` unchanged.
  std::fflush(stdout);
  return status;
}

}  // namespace velm
