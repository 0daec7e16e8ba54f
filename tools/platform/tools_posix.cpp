// POSIX side of the shell's platform needs: getrandom, owner-only files and
// folders, no-clobber publication by rename, mapped inputs, locks, terminals.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <fcntl.h>
#include <iconv.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/temp_names.h"
#include "platform/tools.h"

namespace velm {
namespace tools {

// Linux system calls behind the shell's file, signal and text helpers. The holder classes for
// pending files, output and pinned folders keep a descriptor and, where they can, hand out a
// /proc/self/fd/N path, so that code which takes only names reaches the very object held. A
// pending file goes through Create, then Writer or Path, then Publish; whatever temporary name it
// has meanwhile is entered with RemoveOnInterrupt and taken out once the name is gone. Those
// entries and the fault message lie in fixed file-wide buffers that normal code fills and signal
// handlers read. Failures come back as false, null, -1 or an empty text.
char Separator() {
  return '/';
}

bool IsSeparator(char c) {
  return c == '/';
}

bool RandomBytes(void* buffer, std::size_t size) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // One call may give fewer bytes than asked, so the loop moves on by what came. A signal before
    // the first byte (EINTR) is only a reason to ask again.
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

bool MakeFolderOwnerOnly(const std::string& path, bool* existed) {
  *existed = false;
  // True only for a folder made here: one already there gives false with *existed set, and its
  // mode is left as it was. A plain file under that name gives false with *existed false.
  if (mkdir(path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st;
  *existed = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return false;
}

namespace {

// Makes an empty owner-only file at `path` when no file has that name:
// MakeFreshName's 0, 1 or -1.
int MakeEmptyFile(const std::string& path) {
  // O_EXCL makes the check and the creation one step, so two processes that pick the same name
  // cannot both get it.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return 0;
  }
  return errno == EEXIST ? 1 : -1;
}

}  // namespace

std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
  return MakeFreshName(folder, prefix, ".tmp", MakeEmptyFile);
}

std::string CreateTempFolder(const std::string& folder, const std::string& prefix) {
  // mkdir fails on a taken name by itself, so no separate check is needed before it. The path
  // returned has no '/' at its end.
  return MakeFreshName(folder, prefix, "", [](const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) return 0;
    return errno == EEXIST ? 1 : -1;
  });
}

std::FILE* CreateExclusive(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "wb");
  // Without a stream nobody would own the descriptor or the new empty file. Both go, so that the
  // name is free for another try.
  if (f == nullptr) {
    close(fd);
    unlink(path.c_str());
  }
  return f;
}

int SyncStream(std::FILE* stream) {
  // fsync sees only what the kernel has, so the stream's own buffer must be written out first.
  if (std::fflush(stream) != 0) return -1;
  return fsync(fileno(stream)) == 0 ? 0 : -1;
}

int SyncFolderOf(const std::string& path) {
  const std::string::size_type cut = path.find_last_of('/');
  // "a/b.txt" gives "a", "/b.txt" gives "/" and "b.txt" gives ".".
  const std::string folder = cut == std::string::npos ? std::string(".")
                             : cut == 0               ? std::string("/")
                                                      : path.substr(0, cut);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int rc = fsync(fd);
  close(fd);
  return rc == 0 ? 0 : -1;
}

bool RenameFile(const std::string& from, const std::string& to, bool replace, bool* exists) {
  *exists = false;
  // *exists stays false here even on failure, as an existing target is no obstacle to a replacing
  // rename.
  if (replace) return rename(from.c_str(), to.c_str()) == 0;
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) {
    *exists = true;
    return false;
  }
  // These three errors mean that the kernel or the file system does not know the flag, and only
  // they lead on to the hard link. Any other error is final.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
  // Where the file system cannot rename without replacing, a hard link
  // publishes the file just as atomically and fails on an existing name.
  if (link(from.c_str(), to.c_str()) != 0) {
    *exists = errno == EEXIST;
    return false;
  }
  // For a moment both names lead to the same file. The target stands already, so the move counts
  // as done whatever unlink answers.
  unlink(from.c_str());
  return true;
}

bool IsTerminal(std::FILE* stream) {
  return isatty(fileno(stream)) == 1;
}

void SetBinaryStreams() {}

void IgnoreBrokenPipe() {
  // An ignored signal stays ignored across exec, so programs started from this process inherit the
  // setting.
  signal(SIGPIPE, SIG_IGN);
}

int RedirectStdoutToStderr() {
  // Text still in the buffer was meant for the real output and must leave before descriptor 1
  // changes.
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
  // Takes the -1 of a failed RedirectStdoutToStderr, so the caller need not test for it.
  if (saved < 0) return;
  // What was printed during the redirection must still go to standard error, so it is flushed
  // before descriptor 1 is switched back.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
}

namespace {

// The handler may only use what is safe in a signal: fixed buffers, unlink
// and rmdir.
constexpr int kInterruptSlots = 8;
// Each slot holds a path with its final NUL, so at most 4095 characters.
char g_interruptPath[kInterruptSlots][4096];
// A slot's path counts only while its flag is set.
volatile sig_atomic_t g_interruptArmed[kInterruptSlots] = {};

// Empties a folder of files (what the library left in a private folder)
// with system calls alone, as a signal handler may.
void EmptyFolderInSignal(const char* path) {
#ifdef SYS_getdents64
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    // The raw call fills a buffer on the stack, whereas opendir would allocate memory, which a
    // signal handler must not do. It returns the bytes filled, 0 at the end of the folder.
    long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: inode, offset, record length, type, name.
      unsigned short length;
      // The inode and the offset take 8 bytes each, so the length is at 16; its 2 bytes and the
      // type's 1 put the name at 19.
      std::memcpy(&length, buffer + at + 16, sizeof length);
      const char* name = buffer + at + 19;
      if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))))
        unlinkat(fd, name, 0);
      // Records vary in length with their names, so each one tells where the next begins.
      at += length;
    }
  }
  close(fd);
#else
  (void)path;
#endif
}

void OnInterrupt(int sig) {
  // From the highest slot down: a file entered after its folder, in a higher slot, goes before the
  // folder does.
  for (int i = kInterruptSlots - 1; i >= 0; --i) {
    if (!g_interruptArmed[i]) continue;
    // unlink does not remove a folder, so a failure here leads on to emptying the path as a folder
    // and rmdir.
    if (unlink(g_interruptPath[i]) == 0) continue;
    EmptyFolderInSignal(g_interruptPath[i]);
    rmdir(g_interruptPath[i]);
  }
  // With the default action back, the signal raised again ends the process as if it had not been
  // caught, and the parent sees which signal it was. It is blocked while its handler runs, so it
  // strikes on return.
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
  // An empty file cannot be mapped. The size is compared in the widest type before it is narrowed
  // to size_t, so that a huge file cannot wrap to a small number on a 32-bit host.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<std::uintmax_t>(st.st_size) <= limit;
  if (ok) {
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    // A private mapping may be writable over a descriptor opened read-only, as changed pages
    // become copies of this process.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    ok = p != MAP_FAILED;
    if (ok) {
      data_ = static_cast<unsigned char*>(p);
      size_ = size;
    }
  }
  // The mapping stays valid without the descriptor.
  close(fd);
  return ok;
}

namespace {

// Filled in advance, so the handler has nothing to format. The length is kept beside it, as the
// text has no final NUL.
char g_faultMessage[4352];
std::size_t g_faultLength = 0;

void OnMappedFault(int) {
  // Written straight to descriptor 2, because stdio is not allowed in a signal handler; _exit
  // likewise skips destructors and exit handlers.
  ssize_t ignored = write(2, g_faultMessage, g_faultLength);
  (void)ignored;
  _exit(1);
}

}  // namespace

void ExitOnMappedFault(const std::string& message) {
  // A message longer than the buffer is cut to its 4352 bytes.
  g_faultLength = message.size() < sizeof g_faultMessage ? message.size() : sizeof g_faultMessage;
  std::memcpy(g_faultMessage, message.data(), g_faultLength);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnMappedFault;
  sigemptyset(&sa.sa_mask);
  // Touching a mapped page that lies beyond the file's new end raises SIGBUS.
  sigaction(SIGBUS, &sa, nullptr);
}

void RemoveOnInterrupt(const std::string& path) {
  // A path too long for a slot, or one that comes when all slots are taken, is not entered, and
  // the caller is not told.
  if (path.size() >= sizeof g_interruptPath[0]) return;
  int slot = 0;
  while (slot < kInterruptSlots && g_interruptArmed[slot]) ++slot;
  if (slot == kInterruptSlots) return;
  // The path is copied before the flag is set, so that a signal in between does not find a
  // half-written name in an armed slot.
  std::memcpy(g_interruptPath[slot], path.c_str(), path.size() + 1);
  g_interruptArmed[slot] = 1;
  static bool installed = false;
  // The handlers are set with the first path entered; until then the signals keep their former
  // action.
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

void ForgetOnInterrupt(const std::string& path) {
  // Clears every slot with this path, so one entered twice is forgotten at once.
  for (int i = 0; i < kInterruptSlots; ++i)
    if (g_interruptArmed[i] && path == g_interruptPath[i]) g_interruptArmed[i] = 0;
}

void ForgetOnInterrupt() {
  for (int i = 0; i < kInterruptSlots; ++i) g_interruptArmed[i] = 0;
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
  // HOME comes first, then the user's entry in the password database, then the current folder.
  // HOME "/home/u" gives "/home/u/.velmorix/".
  std::string home = GetEnv("HOME");
  if (home.empty()) {
    if (struct passwd* pw = getpwuid(getuid())) home = pw->pw_dir != nullptr ? pw->pw_dir : "";
  }
  if (home.empty()) home = ".";
  if (home.back() != '/') home += '/';
  return home + ".velmorix/";
}

bool LocalTextIsUtf8() {
  return true;
}

TextConverter::~TextConverter() {
  if (handle_ != nullptr) iconv_close(static_cast<iconv_t>(handle_));
}

bool TextConverter::Open(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open reports failure as -1, not null. Only a good descriptor is stored, so a null
  // handle_ means not open.
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  handle_ = cd;
  return true;
}

TextConverter::Stop TextConverter::Convert(const char** in, std::size_t* inLeft, char** out,
                                           std::size_t* outLeft) {
  if (handle_ == nullptr) return kStopInvalid;
  // iconv takes a non-const pointer but does not change the input.
  char* from = const_cast<char*>(*in);
  std::size_t rc = iconv(static_cast<iconv_t>(handle_), &from, inLeft, out, outLeft);
  *in = from;
  // Any other result counts characters converted in a way that cannot be reversed; the input is
  // still used up.
  if (rc != static_cast<std::size_t>(-1)) return kDone;
  // Input that ends in 0xC3, the first byte of a two-byte UTF-8 character, gives EINVAL and so
  // kStopIncomplete: the caller can add the missing byte and go on.
  return errno == E2BIG ? kStopFull : errno == EINVAL ? kStopIncomplete : kStopInvalid;
}

bool HasPosixPermissions() {
  return true;
}

bool IsOwnerOnly(const std::string& path) {
  struct stat st;
  // 0600 & 077 is 0, while 0640 & 077 leaves 040. A missing file gives false.
  return stat(path.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

Trust TrustOf(const std::string& path) {
  struct stat st;
  // The first finding wins, with write access before read access: mode 0664 gives kGroupWritable
  // though the group may also read.
  if (stat(path.c_str(), &st) != 0) return Trust::kMissing;
  // Files of root are accepted beside those of the effective user.
  if (st.st_uid != geteuid() && st.st_uid != 0) return Trust::kOtherOwner;
  if ((st.st_mode & S_IWGRP) != 0) return Trust::kGroupWritable;
  if ((st.st_mode & S_IWOTH) != 0) return Trust::kOthersWritable;
  // The execute bit counts as reading, since on a folder it lets others reach what is inside: 0710
  // gives kGroupReadable.
  if ((st.st_mode & (S_IRGRP | S_IXGRP)) != 0) return Trust::kGroupReadable;
  if ((st.st_mode & (S_IROTH | S_IXOTH)) != 0) return Trust::kOthersReadable;
  return Trust::kTrusted;
}

bool OwnerMayWrite(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

bool MakeReadOnly(const std::string& path) {
  return chmod(path.c_str(), S_IRUSR) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // Inode numbers are unique only within one device, so both must match. stat follows links, so a
  // link and its target are the same file here.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool OwnEntryForRemoval(const std::string& path) {
  struct stat st;
  // lstat looks at a link itself, which is neither a file nor a folder and so is refused below.
  if (lstat(path.c_str(), &st) != 0 || st.st_uid != geteuid()) return false;
  if (S_ISREG(st.st_mode)) return true;
  if (!S_ISDIR(st.st_mode)) return false;
  // Opened without following a link, the folder checked is the one changed.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The checks are repeated on the descriptor, as the name may lead elsewhere since lstat. The
  // other bits are kept: 0550 becomes 0750.
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            fchmod(fd, (st.st_mode & 07777) | S_IRWXU) == 0;
  close(fd);
  return ok;
}

bool MakeOwnerOnly(const std::string& path) {
  return chmod(path.c_str(), S_IRUSR | S_IWUSR) == 0;
}

bool ProcessRuns(long pid) {
  // Signal 0 only asks whether the process exists; EPERM means that it does, under another user.
  // Zero and negative numbers would address process groups.
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

namespace {

std::string FolderPart(const std::string& path) {
  // The slash is kept because MakeFreshName only joins its parts: "a/b" gives "a/", and "b" gives
  // an empty text.
  std::string::size_type cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

std::string TempPrefix() {
  // The dash after the number ends it, so the prefix of process 12 does not match names of process
  // 123.
  return ".velm-" + std::to_string(static_cast<long>(getpid())) + "-";
}

PendingFile::~PendingFile() {
  Discard();
}

bool PendingFile::Create(const std::string& folder) {
  Discard();
#ifdef O_TMPFILE
  // O_EXCL is left out on purpose of use: with O_TMPFILE it would forbid giving the file a name
  // later.
  fd_ = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    // Without /proc the unnamed file could be neither opened by name nor linked.
    if (access(path_.c_str(), W_OK) == 0) return true;
    close(fd_);
    fd_ = -1;
  }
#endif
  // From here on fd_ is -1 with path_ set, which is how the other methods know a file that has a
  // name.
  path_ = MakeFreshName(folder, TempPrefix(), ".tmp", MakeEmptyFile);
  if (path_.empty()) return false;
  RemoveOnInterrupt(path_);
  return true;
}

bool PendingFile::Publish(const std::string& target, bool replace, bool* exists) {
  *exists = false;
  if (path_.empty()) return false;
  if (fd_ < 0) {
    // On failure the file is still held, so the caller may publish under another name or let the
    // destructor remove it.
    if (!RenameFile(path_, target, replace, exists)) return false;
    ForgetOnInterrupt(path_);
    path_.clear();
    return true;
  }
  if (!replace) {
    // path_ is a link in /proc; AT_SYMLINK_FOLLOW links the file behind it instead of that link
    // itself.
    if (linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      // Only closes the descriptor: the file lives on under its new name.
      Discard();
      return true;
    }
    *exists = errno == EEXIST;
    return false;
  }
  // A link cannot replace a name: the file gets a temporary one, which then
  // replaces the target in one step.
  const std::string temp =
      MakeFreshName(FolderPart(target), TempPrefix(), ".tmp", [this](const std::string& name) {
        // The temporary name lies in the target's folder, so the rename below stays within one
        // file system.
        if (linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
          return 0;
        return errno == EEXIST ? 1 : -1;
      });
  if (temp.empty()) return false;
  RemoveOnInterrupt(temp);
  bool ok = rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  // Forgotten only after the rename or the unlink, when the temporary name is no longer in use.
  ForgetOnInterrupt(temp);
  if (ok) Discard();
  return ok;
}

std::FILE* PendingFile::Writer() {
  if (path_.empty()) return nullptr;
  // A named file was made empty just now: opened for update, nothing is cut.
  if (fd_ < 0) return std::fopen(path_.c_str(), "r+b");
  // fclose closes the stream's descriptor, while fd_ must stay open for Publish, so the stream
  // gets a duplicate.
  const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // A duplicate shares its position with fd_, so it is set back to the start for a second writer.
  // fdopen with "wb" does not cut the file.
  std::FILE* stream = lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "wb") : nullptr;
  if (stream == nullptr) close(fd);
  return stream;
}

void PendingFile::Discard() {
  if (fd_ >= 0) {
    // An unnamed file vanishes with its last descriptor. Its path_ is a name in /proc, so there is
    // nothing to unlink.
    close(fd_);
    fd_ = -1;
  } else if (!path_.empty()) {
    // Removed before it is forgotten, so that a signal in between leaves no file behind.
    unlink(path_.c_str());
    ForgetOnInterrupt(path_);
  }
  path_.clear();
}

std::string StdinFilePath() {
  struct stat st;
  // Opening the /proc path starts again at byte 0, so input already partly read would be read
  // twice; hence the position must be 0.
  if (fstat(0, &st) != 0 || !S_ISREG(st.st_mode) || lseek(0, 0, SEEK_CUR) != 0) return {};
  const char kPath[] = "/proc/self/fd/0";
  return access(kPath, R_OK) == 0 ? kPath : std::string();
}

long long CopyInSystem(std::FILE* in, std::FILE* out, bool* failed) {
  *failed = false;
  // Bytes waiting in the stream must come before those sent straight to its descriptor.
  if (std::fflush(out) != 0) {
    *failed = true;
    return 0;
  }
  // From here on only descriptors are used: bytes that `in` already holds in its stdio buffer
  // would not be copied.
  const int from = fileno(in), to = fileno(out);
  struct stat st;
  if (fstat(from, &st) != 0) return -1;
  const bool pipe = S_ISFIFO(st.st_mode);
  if (!pipe && !S_ISREG(st.st_mode)) return -1;
  constexpr std::size_t kChunk = 1 << 24;
  long long copied = 0;
  for (;;) {
    // Null offsets make both calls use and advance the descriptors' own positions, so each round
    // goes on where the last one ended. One round moves at most 16 MiB.
    ssize_t n = pipe ? splice(from, nullptr, to, nullptr, kChunk, SPLICE_F_MOVE)
                     : sendfile(to, from, nullptr, kChunk);
    if (n > 0) {
      copied += n;
      continue;
    }
    if (n == 0) return copied;
    if (errno == EINTR || errno == EAGAIN) continue;
    // Where the files do not take the road, nothing has gone yet.
    if (copied == 0 && (errno == EINVAL || errno == ENOSYS || errno == EBADF || errno == EXDEV))
      return -1;
    *failed = true;
    // Part of the data has gone or the error is a real one, so the caller gets the count and
    // *failed rather than the -1 that invites another way of copying.
    return copied;
  }
}

HeldOutput::~HeldOutput() {
  if (fd_ >= 0) close(fd_);
}

bool HeldOutput::Open() {
  struct stat st;
  if (fstat(1, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A number of 3 or more keeps the copy clear of the standard streams.
  const int fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return false;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  struct stat seen;
  // Confirms that the /proc name leads to the same file before it is handed out.
  if (stat(path.c_str(), &seen) != 0 || seen.st_dev != st.st_dev || seen.st_ino != st.st_ino) {
    close(fd);
    return false;
  }
  fd_ = fd;
  start_ = st.st_size;
  path_ = path;
  return true;
}

std::FILE* HeldOutput::Writer() {
  // The duplicate shares its position with standard output, so writing goes on where that stands,
  // and closing the stream leaves fd_ open.
  const int fd = fd_ >= 0 ? fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
  std::FILE* stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (stream == nullptr && fd >= 0) close(fd);
  return stream;
}

long long HeldOutput::Grown() const {
  struct stat st;
  return fd_ >= 0 && fstat(fd_, &st) == 0 ? st.st_size - start_ : -1;
}

bool HeldOutput::CutBack() {
  if (fd_ < 0) return false;
  const bool appends = (fcntl(fd_, F_GETFL) & O_APPEND) != 0;
  // Cutting does not move the position. From 100 bytes grown to 150, the next write would start at
  // 150 and leave 50 zero bytes, hence the seek; in append mode each write goes to the end anyway.
  return ftruncate(fd_, start_) == 0 && (appends || lseek(fd_, start_, SEEK_SET) == start_);
}

bool PinnedFolder::Open(const std::string& path) {
  Close();
  const std::string name = path.empty() ? std::string(".") : path;
  int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  handle_ = fd;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  struct stat opened, seen;
  // Without /proc the folder is named by its path, as before.
  const bool proc = fstat(fd, &opened) == 0 && stat(self.c_str(), &seen) == 0 &&
                    opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino;
  // Descriptor 5 gives "/proc/self/fd/5/". Without /proc an empty path stays empty, so names
  // joined to it fall in the current folder.
  path_ = proc ? self : path;
  if (!path_.empty() && path_.back() != '/') path_ += '/';
  return true;
}

bool PinnedFolder::OpenPrivate(const std::string& path) {
  Close();
  // O_NOFOLLOW refuses a link put in the folder's place.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool own = fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
  close(fd);
  // Opened again as any folder: the one checked is the one held, as both
  // opens met the same folder (another user cannot make a folder of ours).
  if (!own || !Open(path)) return false;
  struct stat held;
  // Open follows links, so device and inode are compared with those of the folder checked; a
  // different one is let go.
  if (fstat(static_cast<int>(handle_), &held) != 0 || held.st_ino != st.st_ino ||
      held.st_dev != st.st_dev) {
    Close();
    return false;
  }
  return true;
}

std::size_t PinnedFolder::NameLimit() const {
  if (handle_ < 0) return 0;
  // fpathconf gives -1 when there is no limit or it cannot tell; both become 0.
  const long limit = fpathconf(static_cast<int>(handle_), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 0;
}

void PinnedFolder::Close() {
  // May be called again at will: the handle is reset, so a descriptor is not closed twice.
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
  path_.clear();
}

std::FILE* OpenRegularFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // O_NONBLOCK served only the open and is taken off before the stream is handed out.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    // Set after close, which could change errno.
    errno = EINVAL;
    return nullptr;
  }
  std::FILE* in = fdopen(fd, "rb");
  if (in == nullptr) close(fd);
  return in;
}

bool LinkFile(const std::string& file, const std::string& link) {
  std::error_code ec;
  // A relative target of a symbolic link is resolved from the link's folder, not the current one:
  // "a/x" linked from /tmp would mean /tmp/a/x.
  const std::string absolute = std::filesystem::absolute(file, ec).string();
  return !ec && symlink(absolute.c_str(), link.c_str()) == 0;
}

}  // namespace tools
}  // namespace velm
