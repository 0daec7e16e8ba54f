// POSIX side of the shell's platform needs: getrandom, owner-only files and
// folders, no-clobber publication by rename, fork/exec for the shell's tests.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/tools.h"

namespace velm {
namespace tools {

// Gives the shell its POSIX services: random bytes, owner-only files and folders, publication by
// rename, stream redirection, file mappings and child processes. Temporary names run from
// RandomBytes through RandomSuffix to an exclusive create, which settles who owns a name. Clean-up
// on a signal works through fixed file-level buffers: ordinary code fills them beforehand and the
// handlers only read them. RedirectStdoutToStderr and RestoreStdout form a pair, joined by the
// saved descriptor.
char Separator() {
  return '/';
}

bool IsSeparator(char c) {
  return c == '/';
}

// getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on until the
// buffer is full. After false the buffer may be partly filled.
bool RandomBytes(void* buffer, std::size_t size) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// True only when this call made the folder. An existing folder gives false with *existed set; a
// plain file of that name gives false with *existed clear.
bool MakeFolderOwnerOnly(const std::string& path, bool* existed) {
  *existed = false;
  if (mkdir(path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st;
  *existed = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return false;
}

namespace {

// Eight random bytes become 16 hex digits, 0xA7 giving "a7". An empty result means the random
// source failed.
std::string RandomSuffix() {
  unsigned char bytes[8];
  if (!RandomBytes(bytes, sizeof bytes)) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

}  // namespace

// The parts are joined as they stand, so `folder` must end in a separator. Only a name already
// taken earns another suffix; any other error ends the search at once. The file stays behind,
// empty and closed.
std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix = RandomSuffix();
    if (suffix.empty()) return {};
    std::string path = folder + prefix + suffix + ".tmp";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

std::string CreateTempFolder(const std::string& folder, const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix = RandomSuffix();
    if (suffix.empty()) return {};
    std::string path = folder + prefix + suffix;
    // mkdir fails on an existing name, so it does here what O_EXCL does for files.
    if (mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return {};
  }
  return {};
}

std::FILE* CreateExclusive(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "wb");
  // Without a stream the descriptor is still ours to close, and the file was created just above,
  // so removing it touches nobody else's.
  if (f == nullptr) {
    close(fd);
    unlink(path.c_str());
  }
  return f;
}

int SyncStream(std::FILE* stream) {
  // Buffered bytes must reach the kernel first, since fsync knows nothing of the stream's own
  // buffer.
  if (std::fflush(stream) != 0) return -1;
  return fsync(fileno(stream)) == 0 ? 0 : -1;
}

bool RenameFile(const std::string& from, const std::string& to, bool replace, bool* exists) {
  *exists = false;
  if (replace) return rename(from.c_str(), to.c_str()) == 0;
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) {
    *exists = true;
    return false;
  }
  // These errors say that the flag is not supported here, so the hard link below gets its turn;
  // any other is a real failure.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
  // Where the file system cannot rename without replacing, a hard link
  // publishes the file just as atomically and fails on an existing name.
  if (link(from.c_str(), to.c_str()) != 0) {
    *exists = errno == EEXIST;
    return false;
  }
  unlink(from.c_str());
  return true;
}

bool IsTerminal(std::FILE* stream) {
  return isatty(fileno(stream)) == 1;
}

void SetBinaryStreams() {}

int RedirectStdoutToStderr() {
  // Text buffered so far belongs to the old target and must leave before descriptor 1 changes.
  std::fflush(stdout);
  int saved = dup(1);
  if (saved < 0) return -1;
  if (dup2(2, 1) < 0) {
    close(saved);
    return -1;
  }
  return saved;
}

void RestoreStdout(int saved) {
  // A failed redirection can be handed straight back: -1 changes nothing.
  if (saved < 0) return;
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
}

namespace {

// The handler may only use what is safe in a signal: a fixed buffer and unlink.
char g_interruptPath[4096];
volatile sig_atomic_t g_interruptArmed = 0;

void OnInterrupt(int sig) {
  if (g_interruptArmed) unlink(g_interruptPath);
  // With the default action back, the raised signal ends the process, and its parent sees a death
  // by signal rather than a normal exit.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

MappedFile::~MappedFile() {
  if (data_ != nullptr) munmap(data_, size_);
}

bool MappedFile::Map(const std::string& path, std::size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // An empty file is refused too, as mmap rejects a length of zero.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<std::uintmax_t>(st.st_size) <= limit;
  if (ok) {
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    // A private mapping may be written through a read-only descriptor: changes stay in this
    // process and never reach the file.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    ok = p != MAP_FAILED;
    if (ok) {
      data_ = static_cast<unsigned char*>(p);
      size_ = size;
    }
  }
  // The mapping outlives its descriptor.
  close(fd);
  return ok;
}

namespace {

char g_faultMessage[4352];
std::size_t g_faultLength = 0;

void OnMappedFault(int) {
  ssize_t ignored = write(2, g_faultMessage, g_faultLength);
  (void)ignored;
  _exit(1);
}

}  // namespace

void ExitOnMappedFault(const std::string& message) {
  // A message beyond 4352 bytes is cut. It is copied now because the handler must not allocate or
  // format.
  g_faultLength = message.size() < sizeof g_faultMessage ? message.size() : sizeof g_faultMessage;
  std::memcpy(g_faultMessage, message.data(), g_faultLength);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnMappedFault;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, nullptr);
}

void RemoveOnInterrupt(const std::string& path) {
  if (path.size() >= sizeof g_interruptPath) return;
  // Disarmed during the copy, so that a signal does not unlink a half-written path. Only one path
  // is held; a new one replaces the last.
  g_interruptArmed = 0;
  std::memcpy(g_interruptPath, path.c_str(), path.size() + 1);
  g_interruptArmed = 1;
  static bool installed = false;
  if (!installed) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    installed = true;
  }
}

void ForgetOnInterrupt() {
  g_interruptArmed = 0;
}

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

bool SetEnv(const char* name, const std::string& value) {
  return setenv(name, value.c_str(), 1) == 0;
}

void UnsetEnv(const char* name) {
  unsetenv(name);
}

std::string DefaultKeyFolder(const std::string&) {
  std::string home = GetEnv("HOME");
  if (home.empty()) {
    // Without HOME the user database is asked, then the current folder serves. A HOME of /home/u
    // gives /home/u/.velmorix/.
    if (struct passwd* pw = getpwuid(getuid())) home = pw->pw_dir != nullptr ? pw->pw_dir : "";
  }
  if (home.empty()) home = ".";
  if (home.back() != '/') home += '/';
  return home + ".velmorix/";
}

bool HasPosixPermissions() {
  return true;
}

bool IsOwnerOnly(const std::string& path) {
  struct stat st;
  // Any group or other bit disqualifies: 0640 leaves 040, 0600 leaves 0.
  return stat(path.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

int RunProcess(const std::vector<std::string>& argv, const std::string& stdinPath,
               const std::string& stdoutPath, const std::string& stderrPath) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int in = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
    int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit leaves out the exit handlers and stream buffers inherited from the parent. The caller
    // sees 126 for a failed open and 127 for a failed exec.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by SIGKILL, signal 9, is reported as 137, as shells do.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace tools
}  // namespace velm
