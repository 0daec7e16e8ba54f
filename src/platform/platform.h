// What the library needs of the operating system: files by path, durable
// writes, locks, directory search, key lookup, local time, a worker thread.
#ifndef VELM_PLATFORM_PLATFORM_H
#define VELM_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace velm {
namespace platform {

// The path separator of the host; paths built by the library use "\" and
// the POSIX layer reads it as "/".
extern const char kSeparator;

// What OpenFile accepts at the path: anything fopen opens; a regular file
// only, found without blocking (a FIFO or device answers like a missing
// file instead of hanging the call); or a regular file that is not reached
// through a symbolic link in the path's last component.
enum class FileRule { kAny, kRegular, kRegularNotLinked };

// fopen of a library path (binary modes "rb", "r+b", "w+b"), under `rule`.
std::FILE* OpenFile(const char* path, const char* mode, FileRule rule = FileRule::kAny);
// Removes the file; 0 on success.
int RemoveFile(const char* path);
// True when a file exists at `path` that cannot be opened for update (read
// only, a folder, not permitted): a file that must not be replaced.
bool RefusesUpdate(const char* path);

// A file being written to take a target's place whole. Where the host can,
// it has no name until it is placed, so that nothing of it is left when the
// process dies midway; elsewhere it has a name of its own beside the target.
struct NewFile {
  std::FILE* stream = nullptr;  // written by the caller
  bool named = false;
  bool through = false;  // a pipe or a device, written as the bytes come
  // A regular file held open by the caller and written through at its end:
  // the length it had, to which it is cut back when the file is dropped.
  long long start = -1;
  // Such a file open for appending: every write goes to its end, so bytes
  // written cannot be written again.
  bool appending = false;
  // The target's folder, held open from before the file is made until it is
  // placed: every name of the file is made in that folder, whatever another
  // user renames or puts under the folder's name meanwhile.
  std::intptr_t folder = -1;
};
// Opens the folder of `target` for `file` (MakeUnnamedFile, MakeNamedFile
// and PlaceNewFile then work in it); false when it is no folder that can be
// opened. POSIX: a descriptor; Windows: a handle that keeps the folder from
// being renamed or removed meanwhile.
bool OpenTargetFolder(const char* target, NewFile* file);
// Opens for writing, as `file` (through), a target that holds no data of its
// own: a FIFO or a character device, which a new file would replace where its
// reader never sees it. So too a regular file the calling process holds
// open for writing at its end (or for appending) and names by its
// descriptor (Linux: /proc/self/fd/N), as a shell's redirected output: it is
// written at its place and cut back to its length when dropped. 0 when opened; 1 when `target` is
// anything else or missing; -1 when it is such a target but cannot be opened for writing (it must
// not be replaced then either).
int OpenStreamTarget(const char* target, NewFile* file);
// Whether OpenStreamTarget takes `target` as such a held regular file.
bool IsHeldTarget(const char* target);
// The FIFO or device of OpenStreamTarget for a path already in the host's
// form, taken as it is (no held file).
int OpenHostStreamTarget(const char* hostPath, NewFile* file);
// Makes `file` a new, empty file without a name in its folder (opened
// first), open for update; false where the host makes no such file there.
bool MakeUnnamedFile(const char* target, NewFile* file);
// Creates and opens the file `path` (beside the target, in the file's
// folder when that is open) as `file` only when nothing of that name
// exists, never through a link: 0 when it was made, 1 when the name is
// taken, -1 for any other failure.
int MakeNamedFile(const char* path, NewFile* file);
// Closes the file and gives it `target`'s name, in one step replacing any
// file there. `name` is the file's own name when it has one; else a free
// name beside the target, which an unnamed file that is to replace a file
// takes first. Both names are in the file's folder. 0 when placed; 1 when
// that free name is taken (nothing done: call again with another); -1 on
// any failure. Except for 1, the file and its folder are closed and nothing
// else of it is left.
int PlaceNewFile(NewFile* file, const char* name, const char* target);
// Closes and removes the file (`name`: its name, when it has one) and
// closes its folder; nothing else is touched.
void DropNewFile(NewFile* file, const char* name);
// Flushes the stream and pushes the file's data to stable storage with what
// reading it back needs (its length, where its blocks lie), but not its
// times; 0 on success. Leaving the times out spares a write of the file's
// metadata: with a journal, a commit that waits for other files' data.
int SyncFileData(std::FILE* stream);

// An exclusive lock on a file, taken on a handle of its own so that it
// excludes other threads and processes alike and leaves the file's other
// streams free to read and write. Null when the file cannot be locked.
struct FileLock;
FileLock* LockFile(const char* path);
void UnlockFile(FileLock* lock);
// True when another handle (of this process or another) holds the lock that
// LockFile takes on `path` this moment; nothing is held after the answer.
bool LockedElsewhere(const char* path);

// True when the file at `path` is marked read-only for its owner: on POSIX
// no owner-write bit, whatever the caller's privileges (root writes such a
// file all the same); on Windows the read-only attribute. A key file marked
// so is one for decrypting only.
bool IsReadOnly(const char* path);
// True when both paths reach one file (a second name, a link, another case).
bool SameFile(const char* a, const char* b);
// True when `path` is a regular file (links followed).
bool IsRegularFile(const char* path);
// The text of the environment variable `name` into `out` (capacity bytes);
// false, `out` empty, when it is not set or does not fit. Read at each call,
// so a host program may set it at any time.
bool GetEnvironmentText(const char* name, char* out, std::size_t capacity);

// Directory search over a pattern "folder\*.tag" ('*' any run of characters).
// FindFirst gives the first matching entry's name (without folder) or null.
struct DirSearch;
DirSearch* FindFirst(const char* pattern, char* name, std::size_t capacity);
bool FindNext(DirSearch* search, char* name, std::size_t capacity);
// Ends the search; false when the system reports a failure.
bool FindClose(DirSearch* search);

// When `path` names no file as written, looks in its folder for the one
// name that matches without regard to case and writes that path to `out`.
// True when `out` was written. Case-insensitive file systems need nothing.
bool FindPathIgnoringCase(const char* path, char* out, std::size_t capacity);

// Zeroes `size` bytes at `block` in a way the compiler cannot leave out as
// a store nothing reads: for memory that held pad bytes or plain text and
// is about to be released.
void Wipe(void* block, std::size_t size);
// Wipes the whole heap block (from HeapAlloc, of a size not known here)
// before it is released. Pages of a large block that were never touched
// are not brought in for it.
void WipeHeapBlock(void* block);

// Years since 1900 of the current local time.
int LocalYearsSince1900();

// Memory for a large block of `size` bytes, released with std::free; null
// when the heap is exhausted. Where the host can back it with large pages it
// is aligned and marked for them: a block of many megabytes then costs a
// handful of page faults instead of one for every 4 KiB.
void* AllocateLarge(std::size_t size);
// Memory for a block of `size` bytes, released with std::free, that starts
// on a cache line where the host allows: the kernel copies into a block one
// line off (as a heap hands out a block of its own mapping) run clearly
// slower. Null when the heap is exhausted.
void* AllocateAligned(std::size_t size);

// A second thread that runs its caller's jobs in order, so that the end of
// a large stream's work (its tag and writing) runs beside the reading of
// the next slices. Up to kWorkerJobs jobs wait or run at a time: Post waits
// for room, so a job and what it names must stay unchanged until
// kWorkerJobs more Posts or a WaitWorker have returned. More than one job
// in hand spares the caller the worker's waking up after each.
constexpr int kWorkerJobs = 3;
struct Worker;
using WorkerJob = void (*)(void* arg, const void* job);
// Starts the thread for job(arg, ...): null when the host gives none (the
// caller then does the work itself).
Worker* StartWorker(WorkerJob job, void* arg);
void PostWork(Worker* worker, const void* job);
// Returns once every job posted is done.
void WaitWorker(Worker* worker);
// Waits for the jobs, ends the thread and releases the worker.
void StopWorker(Worker* worker);

}  // namespace platform
}  // namespace velm

#endif
