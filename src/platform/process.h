// Child processes for the tests that kill programs at random moments: start
// one with its output in a file, end it at once (SIGKILL / TerminateProcess),
// wait for it. Header only, used by tests only; the library never starts one.
#ifndef VELM_PLATFORM_PROCESS_H
#define VELM_PLATFORM_PROCESS_H

#include <string>
#include <vector>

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
extern char** environ;
#endif

namespace velm {
namespace platform {

struct ChildProcess {
#ifdef _WIN32
  HANDLE handle = nullptr;
#else
  pid_t pid = -1;
#endif
};

#ifdef _WIN32

inline std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string q = "\"";
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    q += c;
  }
  q.append(2 * slashes, '\\');
  return q + "\"";
}

// Starts argv[0] with its arguments, standard output and error into
// `outputPath` (the null device when empty). False when it could not start.
inline bool StartProcess(const std::vector<std::string>& argv, const std::string& outputPath,
                         ChildProcess* child) {
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + QuoteArgument(a);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileA(outputPath.empty() ? "NUL" : outputPath.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi;
  BOOL ok =
      CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(out);
  if (!ok) return false;
  CloseHandle(pi.hThread);
  child->handle = pi.hProcess;
  return true;
}

// Ends the process at once, wherever it stands.
inline void KillProcess(ChildProcess* child) {
  if (child->handle != nullptr) TerminateProcess(child->handle, 137);
}

// Waits for the process and returns its exit code.
inline int WaitProcess(ChildProcess* child) {
  if (child->handle == nullptr) return -1;
  WaitForSingleObject(child->handle, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child->handle, &code);
  CloseHandle(child->handle);
  child->handle = nullptr;
  return static_cast<int>(code);
}

// The path of the running program.
inline std::string ExecutablePath() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

inline bool SetEnvironment(const std::string& name, const std::string& value) {
  return SetEnvironmentVariableA(name.c_str(), value.c_str()) != 0 &&
         _putenv_s(name.c_str(), value.c_str()) == 0;
}

#else

inline bool StartProcess(const std::vector<std::string>& argv, const std::string& outputPath,
                         ChildProcess* child) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const char* out = outputPath.empty() ? "/dev/null" : outputPath.c_str();
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  child->pid = pid;
  return true;
}

inline void KillProcess(ChildProcess* child) {
  if (child->pid > 0) kill(child->pid, SIGKILL);
}

inline int WaitProcess(ChildProcess* child) {
  if (child->pid <= 0) return -1;
  int status = 0;
  while (waitpid(child->pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  child->pid = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

inline std::string ExecutablePath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  return n > 0 && static_cast<std::size_t>(n) < sizeof path
             ? std::string(path, static_cast<std::size_t>(n))
             : std::string();
}

inline bool SetEnvironment(const std::string& name, const std::string& value) {
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

#endif

}  // namespace platform
}  // namespace velm

#endif
