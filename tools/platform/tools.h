// What the command shell needs of the operating system beyond the library's own
// platform layer: random bytes, whole-file publication, mapped inputs, terminals, processes.
#ifndef VELM_TOOLS_PLATFORM_TOOLS_H
#define VELM_TOOLS_PLATFORM_TOOLS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace velm {
namespace tools {

// The host's own separator, and whether `c` separates folders in a path the
// user gives (Windows takes both slashes, POSIX only '/').
char Separator();
bool IsSeparator(char c);

// Fills `buffer` from the system's cryptographic random source; false when
// that source fails (nothing weaker is used in its place).
bool RandomBytes(void* buffer, std::size_t size);

// Creates the folder readable by its owner only (POSIX 0700). True when it
// was made; *existed tells whether it was there already.
bool MakeFolderOwnerOnly(const std::string& path, bool* existed);

// Creates a new empty file with a fresh name "<folder><prefix><random>.tmp"
// (owner-only on POSIX), failing rather than opening an existing one.
// Returns its path, or an empty text when it cannot be created.
std::string CreateTempFile(const std::string& folder, const std::string& prefix);

// Creates a new folder "<folder><prefix><random>" readable by its owner only.
std::string CreateTempFolder(const std::string& folder, const std::string& prefix);

// Opens a new file exclusively for writing (owner-only on POSIX); null when
// the name exists or the file cannot be created.
std::FILE* CreateExclusive(const std::string& path);

// Flushes a stream and pushes its data to stable storage; 0 on success.
int SyncStream(std::FILE* stream);

// Pushes the entry of the folder holding `path` (its name after a rename)
// to stable storage, so that a crash cannot lose a file just named; 0 on
// success. Windows: nothing to do (0).
int SyncFolderOf(const std::string& path);

// Moves `from` to `to` in one step. With `replace` an existing `to` is
// replaced; without, the move fails when `to` exists (no window between the
// check and the move). *exists tells whether that was the reason.
bool RenameFile(const std::string& from, const std::string& to, bool replace, bool* exists);

// True when the stream is a terminal.
bool IsTerminal(std::FILE* stream);

// Standard streams carry bytes unchanged (Windows translates line ends by default).
void SetBinaryStreams();

// A write to a closed pipe fails (EPIPE) rather than ending the process, so
// that the shell's cleanup still runs (POSIX; Windows has no such signal).
void IgnoreBrokenPipe();

// Sends what is written to standard output to standard error until Restore,
// so that the library's progress lines never mix with the shell's output.
// Returns a handle for Restore, or -1 when it could not be done.
int RedirectStdoutToStderr();
void RestoreStdout(int saved);

// A file's bytes mapped into memory copy-on-write: what is changed through
// Data() never reaches the file. Map fails (the caller then reads the file)
// for an empty file, one larger than `limit` bytes, or one the system will
// not map.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
  bool Map(const std::string& path, std::size_t limit);
  unsigned char* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A mapped file cut short by another program while it is read makes the
// reading fault (POSIX; Windows refuses to cut a mapped file): from here on
// that fault writes `message` to standard error and ends the process with
// status 1 instead of a crash.
void ExitOnMappedFault(const std::string& message);

// Removes `path` (a file, or a folder of files) when the process is
// interrupted (Ctrl-C, termination) before it is forgotten; a few paths at a
// time, the latest removed first. ForgetOnInterrupt() forgets them all.
void RemoveOnInterrupt(const std::string& path);
void ForgetOnInterrupt(const std::string& path);
void ForgetOnInterrupt();

// The shell's temporary names in a folder are ".velm-PID-..." with the id of
// the process that made them, so that a later run can tell those whose
// process is gone (killed before it could clean up).
std::string TempPrefix();
bool ProcessRuns(long pid);

// A file that has no name until it is complete. On Linux it is an unnamed
// file of its folder's file system (nothing is left when the process dies);
// elsewhere it has a temporary name of TempPrefix(). Path() opens it by name
// (the shell writes it there, the library reads it); Publish gives it the name `target`
// in the same folder, replacing an existing one only with `replace`
// (*exists tells whether that was the reason of a failure); an unpublished
// file is removed when the object goes.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();
  // `folder` is empty (the current folder) or ends with a separator.
  bool Create(const std::string& folder);
  const std::string& Path() const { return path_; }
  // A stream that writes the file from its start, opened on the file
  // already held (Linux) rather than by name: an open by name would cut it,
  // and ext4 writes a cut file's data to disk when it is closed, even that
  // of a copy thrown away a moment later. Null when none can be had.
  std::FILE* Writer();
  bool Publish(const std::string& target, bool replace, bool* exists);
  void Discard();

 private:
  int fd_ = -1;  // the unnamed file (Linux), kept open for its whole life
  std::string path_;
};

// A folder opened once, so that what the shell makes and names in it stays
// in that folder whatever another user renames or puts under its name. The
// shell names files in it through Path(), which reaches the opened folder
// itself (Linux: /proc/self/fd/N/; elsewhere the path it was opened by,
// which the open handle keeps from being renamed or removed).
class PinnedFolder {
 public:
  PinnedFolder() = default;
  PinnedFolder(const PinnedFolder&) = delete;
  PinnedFolder& operator=(const PinnedFolder&) = delete;
  ~PinnedFolder() { Close(); }
  // `path` is empty (the current folder) or a folder path. False when no
  // folder can be opened there.
  bool Open(const std::string& path);
  // Opens the folder this process has just made at `path` as its private
  // one: false (nothing held) unless what is there now is a folder of the
  // effective user that nobody else may enter (POSIX; another user's folder
  // put in its place meanwhile is refused).
  bool OpenPrivate(const std::string& path);
  // With the separator at its end; empty for the current folder (named by
  // its path) and while nothing is open.
  const std::string& Path() const { return path_; }
  // The longest name of an entry in the folder, 0 when not known.
  std::size_t NameLimit() const;
  void Close();

 private:
  std::intptr_t handle_ = -1;
  std::string path_;
};

// Opens `path` for reading only when it is a regular file, found without
// waiting (a FIFO without a writer would hang the open): null otherwise,
// errno telling why (EINVAL for a file that is not regular).
std::FILE* OpenRegularFile(const std::string& path);

// Standard output when it is a regular file, held on a descriptor of its
// own and named through it by Path() (Linux: /proc/self/fd/N), for a
// library call that writes into it at its place (velm::WritesAtPlace tells
// which such files it takes). Open fails for any other standard output, and
// everywhere but Linux.
class HeldOutput {
 public:
  HeldOutput() = default;
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;
  ~HeldOutput();
  bool Open();
  bool Held() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  // A stream that writes into it at its place; null when none can be had.
  std::FILE* Writer();
  // The bytes it holds beyond those it held when opened; -1 when not known.
  long long Grown() const;
  // Back to the length it had when opened.
  bool CutBack();

 private:
  int fd_ = -1;
  long long start_ = 0;
  std::string path_;
};

// Makes `link` a second name of the existing file `file` (POSIX: a symbolic
// link to its absolute path; Windows: a hard link, on the same volume only).
bool LinkFile(const std::string& file, const std::string& link);

// A path that opens the file standard input reads, when it is a regular file
// read from its start (Linux: /proc/self/fd/0); empty otherwise.
std::string StdinFilePath();

// Copies the rest of `in` to the end of `out` inside the system (Linux:
// sendfile from a file, splice from a pipe), `out` flushed first. Returns
// the bytes copied, or -1 when that road is closed here and nothing was
// copied; *failed tells a failure midway (errno says which).
long long CopyInSystem(std::FILE* in, std::FILE* out, bool* failed);

// Environment variables: empty when unset.
std::string GetEnv(const char* name);
bool SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);

// The default key folder of the host, ending with its separator. Windows
// keeps the library's default (`libraryDefault`); POSIX hosts use the
// folder ".velmorix" in the user's home folder.
std::string DefaultKeyFolder(const std::string& libraryDefault);

// Whether the host's local text is UTF-8 with LF line ends (POSIX) rather
// than the library's own form, Windows-1252 with CR LF (Windows).
bool LocalTextIsUtf8();

// A character set conversion of the C library (iconv; none on Windows, where
// Open fails).
class TextConverter {
 public:
  TextConverter() = default;
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;
  ~TextConverter();
  bool Open(const char* to, const char* from);
  // Converts from *in (*inLeft bytes) into *out (*outLeft bytes free),
  // advancing both. Returns 0 when all input was converted, else why it
  // stopped: kStopInvalid at a character that is not valid input or has no
  // form in the target set (*in points at it), kStopIncomplete at a character
  // cut by the end of the input, kStopFull when the output is full.
  enum Stop { kDone = 0, kStopInvalid, kStopIncomplete, kStopFull };
  Stop Convert(const char** in, std::size_t* inLeft, char** out, std::size_t* outLeft);

 private:
  void* handle_ = nullptr;
};

// Whether both paths name one file (device and inode on POSIX, volume and
// file index on Windows); false when either cannot be opened.
bool SameFile(const std::string& a, const std::string& b);

// Whether what lies at `path` itself, not through a link, is a file or a
// folder of the effective user; such a folder gets its owner's rights back
// (without following a link), so that it can be removed.
bool OwnEntryForRemoval(const std::string& path);

// Makes the file readable and writable by its owner only (POSIX 0600;
// nothing on Windows, where files carry no such bits).
bool MakeOwnerOnly(const std::string& path);

// Whether files carry POSIX permission bits (owner-only is then checked).
bool HasPosixPermissions();
// True when neither group nor others may access the file or folder.
bool IsOwnerOnly(const std::string& path);

// Whether another local user could have put or changed what lies at `path`,
// or read it, judged as ssh judges its files. Always kTrusted where files
// carry no POSIX permissions.
enum class Trust {
  kTrusted,
  kMissing,
  kOtherOwner,
  kGroupWritable,
  kOthersWritable,
  kGroupReadable,
  kOthersReadable
};
Trust TrustOf(const std::string& path);
// Whether the file's owner may write it: the owner's write bit on POSIX (root
// writes any file, so the bit is looked at rather than access()), no
// read-only attribute on Windows.
bool OwnerMayWrite(const std::string& path);
// Takes every write permission away: mode 0400 on POSIX, the read-only
// attribute on Windows.
bool MakeReadOnly(const std::string& path);

}  // namespace tools
}  // namespace velm

#endif
