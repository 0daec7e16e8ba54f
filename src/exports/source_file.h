// Sources read by the exported calls: whole, or a slice at a time with the
// objects of one streamed file call, and their canonical text's length.
#ifndef VELM_EXPORTS_SOURCE_FILE_H
#define VELM_EXPORTS_SOURCE_FILE_H

#include <cstdint>

#include "cipher/key_cipher.h"
#include "services/data_file.h"
#include "services/environment.h"

namespace velm {

// Opens the file at `path` with kOpenUpdate into *file and puts its size in
// *size. A file that cannot be updated fails. When `lengthLine` is not null it
// is printed with the size right after GetSize, whatever GetSize answered.
// VELM_OK; NewDataFile's status; VELM_ERR_GENERAL for a missing file; or the
// status of Open or GetSize. On failure *file is null (the object is deleted).
Status OpenSource(Environment* env, const char* path, const char* lengthLine, DataFile** file,
                  int32_t* size);

// Reads the whole file at `path` into a new block, opened as OpenSource opens
// it. VELM_OK; OpenSource's status; VELM_ERR_MEMORY when the block is not
// obtained; or Read's status. On failure *block is null and *size may hold
// the size read.
Status ReadWholeFile(Environment* env, const char* path, const char* lengthLine, uint8_t** block,
                     int32_t* size);

// Bytes of a file and of each pad read and combined at a time. A file of any
// size goes through a few slices of this size: half a MiB, so that the ten
// slices a large file's worker keeps in turns hold little memory.
constexpr uint32_t kFileSlice = 1u << 19;
// The slice for a file of `size` bytes. It is no larger than the file, and
// never smaller than a key header.
uint32_t SliceFor(int32_t size);

// Reads exactly `count` bytes of an open file at its place. VELM_OK or
// VELM_ERR_GENERAL.
Status ReadSome(DataFile* file, uint8_t* out, uint32_t count);

// The canonical length of a text source of `length` bytes. The source is read
// from its start a slice at a time into `work` (`slice` bytes). VELM_OK or
// VELM_ERR_GENERAL. When `already` is not null, it is set to whether the
// source is canonical already (Environment::IsCanonicalText).
Status CanonicalLength(DataFile* source, int32_t length, uint8_t* work, uint32_t slice,
                       int32_t* canonical, bool* already = nullptr);

// The objects of one streamed file call: the source read a slice at a time,
// the work block of its slices and pads, the key cipher and the key files of
// both layers. Declare it after the call's Environment. At the end of the
// call's scope the source is then closed, the key files and the cipher are
// deleted and the work block is wiped and released before the Environment goes.
class StreamedFile final {
 public:
  explicit StreamedFile(Environment* env) : env_(env) {}
  StreamedFile(const StreamedFile&) = delete;
  StreamedFile& operator=(const StreamedFile&) = delete;
  ~StreamedFile();

  // Opens the source at `path` in `in` with its size in `length`, as
  // OpenSource does. `slice` is the slice for that size, whatever it answered.
  Status Open(const char* path, const char* lengthLine);
  // Makes the work block of `size` bytes, left unfilled: each caller writes
  // every byte before it uses it. VELM_OK or VELM_ERR_MEMORY.
  Status NewWork(uint64_t size);
  // Makes the key cipher. VELM_OK or VELM_ERR_GENERAL.
  Status MakeCipher();

  DataFile* in = nullptr;
  int32_t length = 0;
  uint32_t slice = 0;
  uint8_t* work = nullptr;
  KeyCipher* cipher = nullptr;
  DataFile* masterKey = nullptr;
  DataFile* userKey = nullptr;

 private:
  Environment* env_;
  uint64_t workSize_ = 0;
};

}  // namespace velm

#endif
