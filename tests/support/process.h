// Child processes for the tests: run a program to its end with its standard
// streams in files, or start one, end it at once (SIGKILL / TerminateProcess)
// and wait for it. Used by tests only; the library never starts one.
#ifndef VELM_SUPPORT_PROCESS_H
#define VELM_SUPPORT_PROCESS_H

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace velm_test {

struct ChildProcess {
#ifdef _WIN32
  void* handle = nullptr;  // the process's HANDLE (windows.h stays out of the tests)
#else
  pid_t pid = -1;
#endif
};

// Where a child's standard streams go. An empty input or output is the null
// device; an empty error goes where the output goes. Files written are
// created or emptied, owner-only on POSIX.
struct ChildStreams {
  std::string in;
  std::string out;
  std::string err;
};

// Starts argv[0] (a path) with its arguments. False when it could not start.
bool StartProcess(const std::vector<std::string>& argv, const ChildStreams& streams,
                  ChildProcess* child);

// Starts the program with its output and error into `outputPath` (the null
// device when empty) and its input from the null device.
bool StartProcess(const std::vector<std::string>& argv, const std::string& outputPath,
                  ChildProcess* child);

// Ends the process at once, wherever it stands.
void KillProcess(ChildProcess* child);

// Waits for the process and returns its exit code (on POSIX 128 + the signal
// that ended it); -1 for no process.
int WaitProcess(ChildProcess* child);

// Runs the program to its end and returns its exit status (-1 when it could
// not be started).
int RunProcess(const std::vector<std::string>& argv, const ChildStreams& streams);

// The path of the running program.
std::string ExecutablePath();

// Sets a variable of this process's environment, which children inherit.
bool SetEnvironment(const std::string& name, const std::string& value);
// Removes it.
void UnsetEnvironment(const std::string& name);

// A variable set (or removed, for a null value) for a scope, and put back
// as it was when the scope ends.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::string& name, const char* value);
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// For cases that encrypt past the end of a small pad on purpose: the pad is
// then read cyclically, as the library does when its caller opts in.
class AllowPadReuse {
 public:
  AllowPadReuse() : scope_("VELMORIX_ALLOW_PAD_REUSE", "1") {}

 private:
  ScopedEnvironment scope_;
};

}  // namespace velm_test

#endif
