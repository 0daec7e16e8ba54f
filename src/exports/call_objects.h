// The objects of one exported call, made and deleted: its Environment, its
// data files and key cipher, and the flush that ends every call.
#ifndef VELM_EXPORTS_CALL_OBJECTS_H
#define VELM_EXPORTS_CALL_OBJECTS_H

#include <cstdint>

#include "cipher/key_cipher.h"
#include "services/data_file.h"
#include "services/environment.h"

namespace velm {

// Makes a DataFile bound to `env` whose path is `path`. VELM_ERR_MEMORY when
// the object is not obtained, VELM_ERR_GENERAL when the path passes 255
// characters. *file is null on failure.
Status NewDataFile(Environment* env, const char* path, DataFile** file);

// Disposes and deletes a DataFile (null allowed) and nulls the pointer.
void DeleteDataFile(DataFile** file);

// A KeyCipher bound to `env`, or null when the object is not obtained.
KeyCipher* NewCipher(Environment* env);

// Disposes and deletes a KeyCipher (null allowed) and nulls the pointer.
void DeleteCipher(KeyCipher** cipher);

// The Environment of one exported call. It is made on the heap and bound when
// the call begins. It is deleted when the call's scope ends, after every
// object of the call that was bound to it. get() is null when no Environment
// was obtained; the call then returns at once with its family's status for it.
class CallEnvironment final {
 public:
  // Leaves the key folder empty. The encryptions name their key files from
  // the folder they are given (NewKeyDataFile); the other calls need none.
  CallEnvironment();
  // Sets the key folder. The decryptions find the keys of received headers
  // through the Environment (KeyFileFor).
  explicit CallEnvironment(const char* keyFolder);
  CallEnvironment(const CallEnvironment&) = delete;
  CallEnvironment& operator=(const CallEnvironment&) = delete;
  ~CallEnvironment();

  Environment* get() const { return env_; }
  // The year tag of the call's keys. It is taken from the Environment when
  // first asked for; get() must not be null.
  const char* YearTag();

 private:
  Environment* env_;
  char tag_[16] = {0};
};

// Ends every exported call. Flushes stdout, so that verbose lines written
// through a buffered stdout are not lost when the host program ends without
// flushing it. Returns `status`.
int32_t Finish(int32_t status);

}  // namespace velm

#endif
