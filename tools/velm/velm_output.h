// The shell's files: outputs that appear only when complete and whole,
// inputs handed to the library's file calls, and checked streamed copies.
#ifndef VELM_TOOLS_VELM_OUTPUT_H
#define VELM_TOOLS_VELM_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "exports/published.h"
#include "platform/tools.h"

namespace velm_shell {

// What a command says of an output that is there already and not to be replaced.
inline constexpr char kOutputExists[] = "output file exists (give -f to replace it)";

// The folder for the shell's scratch files that belong to no output file
// (the system's temporary folder), with its separator.
std::string ScratchFolder();

// Removes what processes that are gone left under their temporary names
// (velm::tools::TempPrefix) in `folder`: files and folders alike.
void RemoveStaleTemps(const std::string& folder);

// A stream the shell writes: a file by path, or standard output. Every write,
// the flush and the close are checked; a failure is printed once, naming
// `name`, and every later call fails.
class Sink {
 public:
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink();
  bool Open(const std::string& path, const std::string& name);
  // Writes the new file `file` from its start, without cutting it.
  bool OpenPending(velm::tools::PendingFile* file, const std::string& name);
  void UseStdout();
  // Writes into `stream`, opened already; the sink closes it.
  void Adopt(std::FILE* stream, const std::string& name);
  bool Put(const void* data, std::size_t size);
  // Copies what `in` holds from its current position, a slice at a time (or
  // inside the system where it can). A read error names `inName`.
  bool Take(std::FILE* in, const std::string& inName);
  // Flushes (and closes a file); false after printing the failure.
  bool Finish();
  int64_t Written() const { return written_; }

 private:
  bool Failed(const char* what);
  std::FILE* stream_ = nullptr;
  bool own_ = false;
  bool ok_ = true;
  int64_t written_ = 0;
  std::string name_;
};

// An output that appears only when complete. The shell's own bytes go into
// a file without a name (Linux; elsewhere a temporary name); the library's
// file calls, which write beside their target and rename it into place, get
// a target in a private folder beside the real one (`.velm-PID-...`, removed
// at the end, or by a later run when this process was killed). Commit gives
// the result the target's name; the target "-" is standard output, to which
// Commit copies the result.
//
// The target's folder and the private folder are opened once and named
// through those handles from then on (velm::tools::PinnedFolder): another
// user who may write the target's folder and renames or replaces either of
// them meanwhile gets no byte of the output, and the private folder is
// used only once it is known to be this user's and closed to everyone else.
class StagedOutput {
 public:
  StagedOutput() = default;
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;
  ~StagedOutput();

  // Refuses an existing target unless `force`, and a target that cannot be
  // made (its folder cannot be opened, its name is longer than the folder
  // takes); false after printing why. Called before any key advances.
  // With `writesThrough`, a target that is a FIFO or a character device is
  // not replaced but opened here, once, and Commit writes the result into
  // what was opened, as into standard output (its reader would never see a
  // file put in its place).
  bool Begin(const std::string& target, bool force, bool writesThrough = false);
  // The folder of the target (for scratch files on the same disk).
  const std::string& Folder() const { return folder_; }
  // Opens `sink` on the file the shell writes the output into itself (as
  // Write does), which then holds it: standard output itself when it is a
  // regular file that grows at its end, as for DirectTarget().
  bool OpenOwn(Sink* sink, const std::string& name);
  bool Write(const void* data, std::size_t size);
  // A target for a library call, which then holds the output; empty after
  // printing why it could not be made.
  std::string LibraryTarget();
  // The same for a call whose result is the output as it is: standard
  // output itself when it is a regular file that grows at its end, which
  // the call writes into at its place (no copy of the result then); else
  // LibraryTarget(). Standard output written at its place (so, by OpenOwn,
  // or by Commit's copy) is cut back to its length unless Commit succeeds.
  std::string DirectTarget();
  // A source name for the binary decryption call, which names its target
  // after its source (without the last four characters): a second name of
  // `source` in the private folder, whose target then holds the output.
  // Empty where no such name can be made (the caller takes another road).
  std::string DecryptSource(const std::string& source);
  // A second name `name` of the file `file` in the private folder (apart
  // from the output's own names), for a library call that takes a file's
  // name from its path; empty after printing why it could not be made.
  std::string SecondName(const std::string& file, const std::string& name);
  // The file that holds the output now.
  const std::string& Result() const { return result_; }
  // Publishes the result under the target's name. `expected` is the size it
  // must have (-1: not known); a shorter or longer file is refused.
  bool Commit(int64_t expected = -1);

 private:
  bool MakeFolder();
  void RemoveFolder();
  // Whether the output is standard output written at its place (held_).
  bool HoldsStdout();
  // Standard output as it was before anything was written into it.
  void Abandon();

  std::string target_;
  std::string folder_;   // the target's folder, through its handle
  std::string leaf_;     // the target's name in it
  std::string private_;  // the private folder, once made, by its name
  std::string result_;
  bool force_ = false;
  std::FILE* through_ = nullptr;  // a FIFO or a device, written into at Commit
  velm::tools::PinnedFolder pinned_;
  velm::tools::PinnedFolder privatePinned_;
  velm::tools::PendingFile own_;
  velm::tools::HeldOutput held_;  // standard output, when written at its place
  bool committed_ = false;
};

// The input of a command as a path the library's file calls can open. They
// open their source for update, so standard input and a file that may only be
// read are copied, a slice at a time, into an unnamed file in `folder`; any
// other file is handed over as it is.
class LibraryInput {
 public:
  // False after printing why (naming `input`).
  bool Open(const std::string& input, const std::string& folder);
  const std::string& Path() const { return path_; }
  int64_t Size() const { return size_; }

 private:
  std::string path_;
  int64_t size_ = 0;
  velm::tools::PendingFile copy_;
};

// Whether the library's file calls can open the file (they open their
// sources for update).
bool OpensForUpdate(const std::string& path);

// The size of a file, -1 when it cannot be told.
int64_t FileSizeOf(const std::string& path);

}  // namespace velm_shell

#endif
