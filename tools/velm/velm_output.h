// The shell's files: outputs that appear only when complete and whole,
// inputs handed to the library's file calls, and checked streamed copies.
#ifndef VELM_TOOLS_VELM_OUTPUT_H
#define VELM_TOOLS_VELM_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/tools.h"

namespace velm_shell {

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
  void UseStdout();
  bool Put(const void* data, std::size_t size);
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

// Copies what `in` holds from its current position to `sink`, a slice at a
// time. False after printing the failure (a read error names `inName`).
bool CopyStream(std::FILE* in, const std::string& inName, Sink* sink);

// An output that appears only when complete: the library (or the shell)
// writes TempPath(), a file without a name until Commit gives it the
// target's. The target "-" is standard output: Commit then copies the file
// there. A file the process leaves unpublished is removed (Linux: it never
// had a name; elsewhere a later run removes it when this process is gone).
class StagedOutput {
 public:
  StagedOutput() = default;
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  // Refuses an existing target unless `force`; false after printing why.
  bool Begin(const std::string& target, bool force);
  const std::string& TempPath() const { return file_.Path(); }
  // The folder of the target (for scratch files on the same disk).
  const std::string& Folder() const { return folder_; }
  // Writes `data` into the file (for the shell's own outputs).
  bool Write(const void* data, std::size_t size);
  // Publishes the file under the target's name. `expected` is the size it
  // must have (-1: not known); a shorter or longer file is refused.
  bool Commit(int64_t expected = -1);
  void Discard() { file_.Discard(); }

 private:
  std::string target_;
  std::string folder_;
  bool force_ = false;
  velm::tools::PendingFile file_;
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

// The size of a file, -1 when it cannot be told.
int64_t FileSizeOf(const std::string& path);

}  // namespace velm_shell

#endif
