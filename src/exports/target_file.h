// Targets written by the exported calls: a file written beside its name and
// put in place whole, a file written anew, and the names taken from a source.
#ifndef VELM_EXPORTS_TARGET_FILE_H
#define VELM_EXPORTS_TARGET_FILE_H

#include <cstdint>

#include "platform/platform.h"
#include "services/data_file.h"

namespace velm {

// A new text on the heap: `name` followed by `suffix`. It is the target name
// of the encryptions that name it after their source. Null when the block is
// not obtained; the caller frees it with HeapFree.
char* NewSuffixedName(const char* name, const char* suffix);

// Replaces the file of `file` (closed) by `length` bytes of `data`. The file is
// deleted, then opened with kOpenCreate and written. VELM_OK, Open's status,
// or CloseTarget's: a file not written whole is removed.
Status WriteNewFile(DataFile* file, const void* data, int32_t length);

// A target file written beside its name and put in place whole. The bytes go
// to a new file of its folder, which takes the target's name only once every
// byte is written. A call failing midway (a read error, a full disk, a check
// that fails at the end) so leaves no target under its name, and the file that
// was there stays as it was. Where the host allows, the new file has no name
// until then: a process killed midway leaves nothing. The folder is opened
// once, before the file is made, and the file is made and named in the folder
// so opened: a folder that another user renames or replaces meanwhile
// redirects no byte. A FIFO or a device as target is written through instead,
// and so is a regular file the caller holds open at its end and names by its
// descriptor (cut back when the call fails).
class TargetBeside final {
 public:
  TargetBeside() = default;
  TargetBeside(const TargetBeside&) = delete;
  TargetBeside& operator=(const TargetBeside&) = delete;
  ~TargetBeside() { Discard(); }

  // Opens the new file beside `target` for writing. Call it before any key
  // advances for the target. VELM_OK, or VELM_ERR_GENERAL when the target's
  // name passes 255 characters, a file there cannot be updated, or no new file
  // can be made.
  Status Open(const char* target);
  // Writes `count` bytes at the end. VELM_OK or VELM_ERR_GENERAL.
  Status Write(const void* data, int32_t count);
  // True when bytes already written can be written again (Rewrite): a new
  // file or a held one, not a pipe, a device or a file open for appending.
  bool Rewritable() const;
  // Writes `count` bytes over those written at `offset`, then goes on at the
  // end: VELM_OK, or VELM_ERR_GENERAL (also when not Rewritable).
  Status Rewrite(int32_t offset, const void* data, int32_t count);
  // Closes the file and puts it in the target's place. VELM_OK, or
  // VELM_ERR_GENERAL: the file is removed then and the target left as it was.
  Status Commit();
  // Closes and removes the file, if one is open; nothing else is touched.
  void Discard();

 private:
  struct Beside;  // the new file and its name
  Beside* file_ = nullptr;
  char target_[kPathCapacity] = {0};
};

}  // namespace velm

#endif
