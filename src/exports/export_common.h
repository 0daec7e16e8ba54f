// Steps that several exported families share: the call's Environment, file
// objects named from the caller's texts, whole-file reads, targets, pads.
#ifndef VELM_EXPORTS_EXPORT_COMMON_H
#define VELM_EXPORTS_EXPORT_COMMON_H

#include <cstdint>

#include "cipher/key_cipher.h"
#include "formats/recipient_block.h"
#include "platform/platform.h"
#include "services/data_file.h"
#include "services/environment.h"
#include "services/verbose.h"

namespace velm {

// A DataFile bound to `env` whose path is `path`. -7 when the object is not
// obtained, -1 when the path passes 255 characters; *file is null then.
Status NewDataFile(Environment* env, const char* path, DataFile** file);

// Disposes and deletes a DataFile (null allowed) and nulls the pointer.
void DeleteDataFile(DataFile** file);

// Reads the whole file at `path` into a new block: the object (-7), Exists
// (-1), Open in mode 0 so that a file that cannot be updated fails (-1),
// GetSize (its status), the block (-7), SetPos 0, Read (-1), Close. When
// `lengthLine` is not null it is printed with the size right after GetSize,
// whatever GetSize answered. On failure *block is null and *size may hold
// the size read.
Status ReadWholeFile(Environment* env, const char* path, const char* lengthLine, uint8_t** block,
                     int32_t* size);

// The first steps of ReadWholeFile: the file at `path` open (mode 0) in
// *file with its size in *size, the length line printed as there. On
// failure *file is null (the object is deleted).
Status OpenSource(Environment* env, const char* path, const char* lengthLine, DataFile** file,
                  int32_t* size);

// A new text on the heap: `name` followed by `suffix`, the target name of
// the encryptions that name it after their source. Null when the block is
// not obtained; the caller frees it with HeapFree.
char* NewSuffixedName(const char* name, const char* suffix);

// Replaces the file of `file` (closed) by `length` bytes of `data`: Delete,
// Open in mode 2 (-1), Write and Close (-1, the file removed: CloseTarget).
Status WriteNewFile(DataFile* file, const void* data, int32_t length);

// A target file written beside its name and put in place whole: the bytes
// go to a new file of its folder, which takes the target's name only once
// every byte is written, so that a call failing midway (a read error, a
// full disk, a check that fails at the end) leaves no target under its
// name and the file that was there as it was. Where the host allows, the
// new file has no name until then: a process killed midway leaves nothing.
// The folder is opened once, before the file is made, and the file is made
// and named in the folder so opened: a folder that another user renames or
// replaces meanwhile redirects no byte. A FIFO or a device as target is
// written through instead, and so is a regular file the caller holds open
// at its end and names by its descriptor (cut back when the call fails).
class TargetBeside final {
 public:
  TargetBeside() = default;
  TargetBeside(const TargetBeside&) = delete;
  TargetBeside& operator=(const TargetBeside&) = delete;
  ~TargetBeside() { Discard(); }

  // The new file beside `target`, open for writing: -1 when the target's
  // name passes 255 characters, a file there cannot be updated, or no new
  // file can be made. Opened before any key advances for it.
  Status Open(const char* target);
  // Writes `count` bytes at the end: 0 or -1.
  Status Write(const void* data, int32_t count);
  // True when bytes already written can be written again (Rewrite): a new
  // file or a held one, not a pipe, a device or a file open for appending.
  bool Rewritable() const;
  // Writes `count` bytes over those written at `offset`, then goes on at the
  // end: VELM_OK, or VELM_ERR_GENERAL (also when not Rewritable).
  Status Rewrite(int32_t offset, const void* data, int32_t count);
  // Closes the file and puts it in the target's place: 0, or -1 (the file
  // is removed then and the target left as it was).
  Status Commit();
  // Closes and removes the file, if one is open; nothing else is touched.
  void Discard();

 private:
  struct Beside;  // the new file and its name
  Beside* file_ = nullptr;
  char target_[kPathCapacity] = {0};
};

// Bytes of a file and of each pad read and combined at a time: a file of
// any size goes through a few slices of this size.
constexpr uint32_t kFileSlice = 1u << 20;
// The slice for a file of `size` bytes: no larger than the file, and never
// smaller than a key header.
uint32_t SliceFor(int32_t size);

// Reads exactly `count` bytes of an open file at its place: 0 or -1.
Status ReadSome(DataFile* file, uint8_t* out, uint32_t count);

// The canonical length of a text source of `length` bytes, read from its
// start a slice at a time into `work` (`slice` bytes): VELM_OK or
// VELM_ERR_GENERAL. When `already` is not null, it is set to whether the
// source is canonical already (Environment::IsCanonicalText).
Status CanonicalLength(DataFile* source, int32_t length, uint8_t* work, uint32_t slice,
                       int32_t* canonical, bool* already = nullptr);

// The pad of a layer whose header (disk form) is `header`, opened on `key`
// at the header's position: 0 or -1.
Status OpenPad(KeyCipher* cipher, const uint8_t* header, DataFile* key, PadStream* pad);

// The first recipient marker of received data that comes a slice at a
// time, for the decryptions that write up to it. Each slice lies with room
// for kHold bytes before it: the bytes held back from the slice before,
// which may begin a marker that ends in this one, go there.
class MarkerSearch final {
 public:
  // A marker cut by a slice's end has all but its last byte in that slice.
  static constexpr int32_t kHold = static_cast<int32_t>(sizeof kRecipientStartMarker) - 2;

  // What one slice gives.
  struct Span {
    uint8_t* bytes;  // the bytes held back, then the slice
    int32_t length;  // of all of them
    int32_t held;    // of the bytes held back, before the slice
    int32_t found;   // where the marker begins in them, or -1
    int32_t go;      // the bytes that go out: up to the marker, else all
                     // but those held back for the next slice (`more`)
  };
  // The `count` bytes at `slice`, more slices following when `more`.
  Span Next(Environment* env, uint8_t* slice, uint32_t count, bool more);

 private:
  uint8_t held_[kHold] = {0};
  int32_t heldLength_ = 0;
};

// A received layer whose header (disk form) is `header`, with `length`
// bytes of data behind it: its key file found in the key folder into *key
// and checked as Decrypt checks it (VELM_ERR_KEY_TYPE, VELM_ERR_NO_KEY_FOR_BLOCK, then the
// statuses of ReadPad for the range), its pad opened at the header's
// position. *key, when set, is the caller's to dispose and delete.
Status OpenReceivedLayer(Environment* env, KeyCipher* cipher, const uint8_t* header, int32_t length,
                         DataFile** key, PadStream* pad);

// A KeyCipher bound to `env`, or null when the object is not obtained.
KeyCipher* NewCipher(Environment* env);

// Disposes and deletes a KeyCipher (null allowed) and nulls the pointer.
void DeleteCipher(KeyCipher** cipher);

// The Environment of one exported call: made on the heap and bound when the
// call begins, deleted when the call's scope ends, after every object of
// the call that was bound to it. get() is null when no Environment was
// obtained: the call then returns at once with its family's status for it.
class CallEnvironment final {
 public:
  // The key folder left empty: the encryptions name their key files from
  // the folder they are given (NewKeyDataFile), and the other calls need
  // none.
  CallEnvironment();
  // With the key folder set: the decryptions' route, which finds the keys of
  // received headers through the Environment (KeyFileFor).
  explicit CallEnvironment(const char* keyFolder);
  CallEnvironment(const CallEnvironment&) = delete;
  CallEnvironment& operator=(const CallEnvironment&) = delete;
  ~CallEnvironment();

  Environment* get() const { return env_; }
  // The year tag of the call's keys, taken from the Environment when first
  // asked for (get() must not be null).
  const char* YearTag();

 private:
  Environment* env_;
  char tag_[16] = {0};
};

// The objects of one streamed file call: the source read a slice at a
// time, the work block of its slices and pads, the key cipher and the key
// files of both layers. Declared after the call's Environment, so that at
// the end of the call's scope the source is closed, the key files and the
// cipher are deleted and the work block is wiped and released before the
// Environment goes.
class StreamedFile final {
 public:
  explicit StreamedFile(Environment* env) : env_(env) {}
  StreamedFile(const StreamedFile&) = delete;
  StreamedFile& operator=(const StreamedFile&) = delete;
  ~StreamedFile();

  // The source at `path` open in `in` with its size in `length`, as
  // OpenSource; `slice` is the slice for that size, whatever it answered.
  Status Open(const char* path, const char* lengthLine);
  // The work block of `size` bytes, left unfilled (each caller writes every
  // byte before it uses it): -7 when it is not obtained.
  Status NewWork(uint64_t size);
  // The key cipher: -1 when it is not obtained.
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

// The end of every exported call: flushes stdout, so that verbose lines
// written through a buffered stdout are not lost when the host program ends
// without flushing it, and passes `status` on.
int32_t Finish(int32_t status);

}  // namespace velm

#endif
