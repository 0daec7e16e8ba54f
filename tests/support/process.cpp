// Child processes of the tests: CreateProcessA on Windows, posix_spawn elsewhere.
#include "support/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#endif

namespace velm_test {

#ifdef _WIN32

namespace {

// Quotes one argument so that the C runtime of the child splits it back out
// unchanged: backslashes double only before a quote.
std::string QuoteArgument(const std::string& arg) {
  // An empty argument still gets quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string q = "\"";
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes are held back until the next character shows what they mean. One backslash
    // before a quote becomes 2 * 1 + 1 = 3, which the child reads as a backslash and a literal
    // quote; one before a letter stays one.
    q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    q += c;
  }
  // Trailing backslashes now stand before the closing quote, so they double, or the last would
  // escape it.
  q.append(2 * slashes, '\\');
  return q + "\"";
}

HANDLE OpenInherited(const std::string& path, bool write) {
  // TRUE makes the handle inheritable, without which the child could not use it as a standard
  // stream.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.empty() ? "NUL" : path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool StartProcess(const std::vector<std::string>& argv, const ChildStreams& streams,
                  ChildProcess* child) {
  if (argv.empty()) return false;
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + QuoteArgument(a);
  HANDLE in = OpenInherited(streams.in, false);
  HANDLE out = OpenInherited(streams.out, true);
  // Sharing one handle keeps a single file position, so output and errors follow one another
  // instead of overwriting.
  HANDLE err = streams.err.empty() ? out : OpenInherited(streams.err, true);
  BOOL ok = FALSE;
  PROCESS_INFORMATION pi;
  if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    ok = CreateProcessA(argv[0].c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi);
  }
  // The child holds its own copies by now, so these close whether or not it started; a shared
  // error handle is closed only once.
  for (HANDLE h : {in, out, err == out ? INVALID_HANDLE_VALUE : err}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!ok) return false;
  CloseHandle(pi.hThread);
  child->handle = pi.hProcess;
  return true;
}

void KillProcess(ChildProcess* child) {
  // 137 is 128 + 9, the code the POSIX WaitProcess gives for SIGKILL, so a test can expect one
  // value on both platforms.
  if (child->handle != nullptr) TerminateProcess(child->handle, 137);
}

int WaitProcess(ChildProcess* child) {
  if (child->handle == nullptr) return -1;
  WaitForSingleObject(child->handle, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child->handle, &code);
  CloseHandle(child->handle);
  // A second wait then returns -1 and a later kill does nothing, instead of using a closed handle.
  child->handle = nullptr;
  return static_cast<int>(code);
}

std::string ExecutablePath() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A count equal to the buffer size means the path was cut, so it gives an empty string.
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

// Children started here inherit the Win32 environment, while std::getenv reads the C runtime's
// copy; both must agree.
bool SetEnvironment(const std::string& name, const std::string& value) {
  return SetEnvironmentVariableA(name.c_str(), value.c_str()) != 0 &&
         _putenv_s(name.c_str(), value.c_str()) == 0;
}

void UnsetEnvironment(const std::string& name) {
  SetEnvironmentVariableA(name.c_str(), nullptr);
  _putenv_s(name.c_str(), "");
}

#else

bool StartProcess(const std::vector<std::string>& argv, const ChildStreams& streams,
                  ChildProcess* child) {
  if (argv.empty()) return false;
  const auto orNull = [](const std::string& path) {
    return path.empty() ? "/dev/null" : path.c_str();
  };
  const int written = O_WRONLY | O_CREAT | O_TRUNC;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, orNull(streams.in), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, orNull(streams.out), written, 0600);
  // The actions run in the order they were added, so descriptor 1 is already the output file when
  // it is copied to 2.
  if (streams.err.empty())
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(), written, 0600);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The child's argument array must end with a null pointer.
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) return false;
  child->pid = pid;
  return true;
}

void KillProcess(ChildProcess* child) {
  if (child->pid > 0) kill(child->pid, SIGKILL);
}

int WaitProcess(ChildProcess* child) {
  if (child->pid <= 0) return -1;
  int status = 0;
  // A signal caught by this process can interrupt the wait, which then starts again.
  while (waitpid(child->pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Once reaped, the number may go to another process; -1 keeps a later KillProcess from hitting
  // it.
  child->pid = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

std::string ExecutablePath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // readlink adds no terminator and cuts silently, so a full buffer counts as a failure.
  return n > 0 && static_cast<std::size_t>(n) < sizeof path
             ? std::string(path, static_cast<std::size_t>(n))
             : std::string();
}

bool SetEnvironment(const std::string& name, const std::string& value) {
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

void UnsetEnvironment(const std::string& name) {
  unsetenv(name.c_str());
}

#endif

ScopedEnvironment::ScopedEnvironment(const std::string& name, const char* value) : name_(name) {
  // The old value is copied before the change, which may invalidate the pointer getenv gave; had_
  // tells an unset variable from an empty one.
  const char* old = std::getenv(name.c_str());
  had_ = old != nullptr;
  if (had_) old_ = old;
  if (value != nullptr)
    SetEnvironment(name, value);
  else
    UnsetEnvironment(name);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (had_)
    SetEnvironment(name_, old_);
  else
    UnsetEnvironment(name_);
}

bool StartProcess(const std::vector<std::string>& argv, const std::string& outputPath,
                  ChildProcess* child) {
  // The empty error path sends errors to outputPath as well.
  return StartProcess(argv, ChildStreams{"", outputPath, ""}, child);
}

int RunProcess(const std::vector<std::string>& argv, const ChildStreams& streams) {
  ChildProcess child;
  return StartProcess(argv, streams, &child) ? WaitProcess(&child) : -1;
}

}  // namespace velm_test
