// POSIX side of the platform layer: backslashes in library paths are path
// separators, locks are flock locks, directory search is opendir/readdir.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "platform/copy_name.h"
#include "platform/host_thread.h"
#include "platform/platform.h"

namespace velm {
namespace platform {

const char kSeparator = '/';

namespace {

std::string HostPath(const char* path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// Splits a host path into its folder ("." when none) and last component.
void SplitPath(const std::string& path, std::string* folder, std::string* leaf) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *leaf = path;
  } else {
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *leaf = path.substr(slash + 1);
  }
}

}  // namespace

std::FILE* OpenFile(const char* path, const char* mode, FileRule rule) {
  const std::string host = HostPath(path);
  if (rule == FileRule::kAny) return std::fopen(host.c_str(), mode);
  // Opened without blocking, so that a FIFO without a writer or a terminal
  // is seen for what it is before anything waits on it; emptied only once
  // it is known to be a regular file.
  const bool writing = mode[0] == 'w';
  int flags = O_NONBLOCK | O_CLOEXEC;
  flags |= writing ? O_RDWR | O_CREAT : std::strchr(mode, '+') != nullptr ? O_RDWR : O_RDONLY;
  if (rule == FileRule::kRegularNotLinked) flags |= O_NOFOLLOW;
  int fd = open(host.c_str(), flags, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && writing) ok = ftruncate(fd, 0) == 0;
  if (ok) ok = fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
  std::FILE* stream = ok ? fdopen(fd, mode) : nullptr;
  if (stream == nullptr) {
    close(fd);
    errno = ENOENT;
  }
  return stream;
}

int RemoveFile(const char* path) {
  return std::remove(HostPath(path).c_str());
}

bool RefusesUpdate(const char* path) {
  // As the stream that would update it is opened, without waiting on a FIFO.
  int fd = open(HostPath(path).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  close(fd);
  return false;
}

namespace {

// `file` over a new file's descriptor; false (the descriptor closed) when
// no stream is had.
bool Adopt(int fd, bool named, NewFile* file) {
  file->stream = fdopen(fd, file->through ? "wb" : "w+b");
  file->named = named;
  if (file->stream == nullptr) close(fd);
  return file->stream != nullptr;
}

std::string ProcPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

namespace {

// The last component of a library path: the name a file takes in its folder.
std::string LeafOf(const char* path) {
  std::string folder, leaf;
  SplitPath(HostPath(path), &folder, &leaf);
  return leaf;
}

int FolderOf(const NewFile* file) {
  return file->folder >= 0 ? static_cast<int>(file->folder) : AT_FDCWD;
}

// What a name is made under: relative to the folder when it is open.
std::string NameIn(const NewFile* file, const char* path) {
  return file->folder >= 0 ? LeafOf(path) : HostPath(path);
}

void CloseFolder(NewFile* file) {
  if (file->folder >= 0) close(static_cast<int>(file->folder));
  file->folder = -1;
}

}  // namespace

bool OpenTargetFolder(const char* target, NewFile* file) {
  CloseFolder(file);
  std::string folder, leaf;
  SplitPath(HostPath(target), &folder, &leaf);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  file->folder = fd;
  return true;
}

bool MakeUnnamedFile(const char* target, NewFile* file) {
#ifdef O_TMPFILE
  std::string folder, leaf;
  SplitPath(HostPath(target), &folder, &leaf);
  // The modes a new file of fopen gets, the umask applied.
  int fd = file->folder >= 0 ? openat(FolderOf(file), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666)
                             : open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // It is named through /proc when it is placed: without /proc it could
  // never be, and a named file is used instead.
  struct stat mine, seen;
  if (fstat(fd, &mine) != 0 || stat(ProcPath(fd).c_str(), &seen) != 0 ||
      mine.st_ino != seen.st_ino || mine.st_dev != seen.st_dev) {
    close(fd);
    return false;
  }
  return Adopt(fd, false, file);
#else
  (void)target;
  (void)file;
  return false;
#endif
}

namespace {

// The descriptor a path names as "/proc/self/fd/N", or -1.
int NamedDescriptor(const std::string& path) {
  static const char kPrefix[] = "/proc/self/fd/";
  constexpr std::size_t kLength = sizeof kPrefix - 1;
  if (path.compare(0, kLength, kPrefix) != 0 || path.size() == kLength || path.size() > kLength + 9)
    return -1;
  int fd = 0;
  for (std::size_t i = kLength; i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return -1;
    fd = fd * 10 + (path[i] - '0');
  }
  return fd;
}

// The length of a regular file the caller holds open for writing at its
// end (or for appending) and names by its descriptor `held`; -1 for any
// other. What lies past its place could not be given back after a failure:
// such a file is not taken.
long long HeldLength(int held) {
  struct stat st;
  const int flags = held >= 0 ? fcntl(held, F_GETFL) : -1;
  if (flags < 0 || fstat(held, &st) != 0 || !S_ISREG(st.st_mode) || (flags & O_ACCMODE) == O_RDONLY)
    return -1;
  if ((flags & O_APPEND) == 0 && lseek(held, 0, SEEK_CUR) != st.st_size) return -1;
  return st.st_size;
}

// Such a file opened through a descriptor of its own, which shares the
// caller's place: 0; 1 when `name` names no such file.
int OpenHeldTarget(const std::string& name, NewFile* file) {
  const int held = NamedDescriptor(name);
  const long long length = HeldLength(held);
  if (length < 0) return 1;
  const int fd = fcntl(held, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  file->through = true;
  file->start = length;
  file->appending = (fcntl(held, F_GETFL) & O_APPEND) != 0;
  if (Adopt(fd, false, file)) return 0;
  file->through = false;
  file->start = -1;
  file->appending = false;
  return -1;
}

}  // namespace

bool IsHeldTarget(const char* target) {
  return HeldLength(NamedDescriptor(HostPath(target))) >= 0;
}

int OpenStreamTarget(const char* target, NewFile* file) {
  const std::string name = HostPath(target);
  if (const int held = OpenHeldTarget(name, file); held != 1) return held;
  return OpenHostStreamTarget(name.c_str(), file);
}

int OpenHostStreamTarget(const char* hostPath, NewFile* file) {
  struct stat st;
  if (stat(hostPath, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return 1;
  // As fopen opens it: a FIFO waits for its reader.
  int fd = open(hostPath, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  // What was opened is what was looked at: a regular file put in its place
  // meanwhile would be written over without being cut to its new length.
  struct stat opened;
  if (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
      !(S_ISFIFO(opened.st_mode) || S_ISCHR(opened.st_mode))) {
    close(fd);
    return -1;
  }
  file->through = true;
  if (Adopt(fd, false, file)) return 0;
  file->through = false;
  return -1;
}

int MakeNamedFile(const char* path, NewFile* file) {
  const std::string name = NameIn(file, path);
  int fd = openat(FolderOf(file), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0666);
  if (fd < 0) return errno == EEXIST ? 1 : -1;
  if (Adopt(fd, true, file)) return 0;
  unlinkat(FolderOf(file), name.c_str(), 0);
  return -1;
}

int PlaceNewFile(NewFile* file, const char* name, const char* target) {
  const std::string own = NameIn(file, name), to = NameIn(file, target);
  const int at = FolderOf(file);
  if (file->named) {
    const bool placed =
        std::fclose(file->stream) == 0 && renameat(at, own.c_str(), at, to.c_str()) == 0;
    if (!placed) unlinkat(at, own.c_str(), 0);
    file->stream = nullptr;
    CloseFolder(file);
    return placed ? 0 : -1;
  }
  const std::string self = ProcPath(fileno(file->stream));
  int rc = std::fflush(file->stream) == 0 ? 0 : -1;
  // Named straight as the target when there is none; else under the free
  // name, which then replaces the target.
  if (rc == 0 && linkat(AT_FDCWD, self.c_str(), at, to.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    if (errno != EEXIST) {
      rc = -1;
    } else if (linkat(AT_FDCWD, self.c_str(), at, own.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) return 1;
      rc = -1;
    } else if (renameat(at, own.c_str(), at, to.c_str()) != 0) {
      unlinkat(at, own.c_str(), 0);
      rc = -1;
    }
  }
  // Every byte reached the file before it was named: the close can no
  // longer lose any.
  std::fclose(file->stream);
  file->stream = nullptr;
  CloseFolder(file);
  return rc;
}

void DropNewFile(NewFile* file, const char* name) {
  if (file->stream != nullptr && file->start >= 0) {
    // A held file is given back as it was: its length, and its place.
    const int fd = fileno(file->stream);
    if (ftruncate(fd, static_cast<off_t>(file->start)) == 0 && (fcntl(fd, F_GETFL) & O_APPEND) == 0)
      lseek(fd, static_cast<off_t>(file->start), SEEK_SET);
  }
  if (file->stream != nullptr) {
    std::fclose(file->stream);
    file->stream = nullptr;
    if (file->named) unlinkat(FolderOf(file), NameIn(file, name).c_str(), 0);
  }
  CloseFolder(file);
}

int SyncFileData(std::FILE* stream) {
  if (std::fflush(stream) != 0) return -1;
  // fdatasync, not fsync: the new times alone would cost a metadata write,
  // on a journalled file system a commit that in ordered mode first writes
  // out the data other files hold dirty, a large encryption's output among
  // them. A changed length is pushed all the same.
  return fdatasync(fileno(stream)) == 0 ? 0 : -1;
}

struct FileLock {
  int fd;
};

FileLock* LockFile(const char* path) {
  // flock locks belong to the open file description: they exclude threads of
  // this process as well as other processes, and closing another descriptor
  // of the file does not drop them (as it would an fcntl lock).
  // Not blocking on a FIFO in the key file's place.
  int fd = open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  int rc;
  do {
    rc = flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(fd);
    return nullptr;
  }
  FileLock* lock = new (std::nothrow) FileLock{fd};
  if (lock == nullptr) close(fd);
  return lock;
}

bool LockedElsewhere(const char* path) {
  int fd = open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!held) flock(fd, LOCK_UN);
  close(fd);
  return held;
}

void UnlockFile(FileLock* lock) {
  if (lock == nullptr) return;
  flock(lock->fd, LOCK_UN);
  close(lock->fd);
  delete lock;
}

bool IsReadOnly(const char* path) {
  struct stat st;
  return stat(HostPath(path).c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(HostPath(a).c_str(), &sa) == 0 && stat(HostPath(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsRegularFile(const char* path) {
  struct stat st;
  return stat(HostPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool GetEnvironmentText(const char* name, char* out, std::size_t capacity) {
  const char* value = std::getenv(name);
  if (capacity > 0) out[0] = '\0';
  return value != nullptr && CopyName(value, out, capacity);
}

struct DirSearch {
  DIR* dir;
  std::string suffix;  // the pattern after its '*'
  std::string prefix;  // the pattern before its '*'
};

namespace {
bool Matches(const DirSearch& s, const char* name) {
  std::size_t n = std::strlen(name);
  if (n < s.prefix.size() + s.suffix.size()) return false;
  return std::strncmp(name, s.prefix.c_str(), s.prefix.size()) == 0 &&
         std::strcmp(name + n - s.suffix.size(), s.suffix.c_str()) == 0;
}

bool NextMatch(DirSearch* s, char* name, std::size_t capacity) {
  while (dirent* e = readdir(s->dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (Matches(*s, e->d_name) && CopyName(e->d_name, name, capacity)) return true;
  }
  return false;
}
}  // namespace

DirSearch* FindFirst(const char* pattern, char* name, std::size_t capacity) {
  std::string folder, leaf;
  SplitPath(HostPath(pattern), &folder, &leaf);
  std::string::size_type star = leaf.find('*');
  DirSearch* s = new (std::nothrow) DirSearch;
  if (s == nullptr) return nullptr;
  s->prefix = star == std::string::npos ? leaf : leaf.substr(0, star);
  s->suffix = star == std::string::npos ? "" : leaf.substr(star + 1);
  s->dir = opendir(folder.c_str());
  if (s->dir == nullptr || !NextMatch(s, name, capacity)) {
    if (s->dir != nullptr) closedir(s->dir);
    delete s;
    return nullptr;
  }
  return s;
}

bool FindNext(DirSearch* search, char* name, std::size_t capacity) {
  return search != nullptr && NextMatch(search, name, capacity);
}

bool FindClose(DirSearch* search) {
  if (search == nullptr) return false;
  bool ok = closedir(search->dir) == 0;
  delete search;
  return ok;
}

bool FindPathIgnoringCase(const char* path, char* out, std::size_t capacity) {
  std::string host = HostPath(path);
  struct stat st;
  if (stat(host.c_str(), &st) == 0) return false;
  std::string folder, leaf;
  SplitPath(host, &folder, &leaf);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    if (strcasecmp(e->d_name, leaf.c_str()) != 0) continue;
    // Keep the caller's folder text; only the last component changes case.
    std::string original(path);
    std::string::size_type cut = original.find_last_of("\\/");
    std::string result = (cut == std::string::npos ? "" : original.substr(0, cut + 1)) + e->d_name;
    found = CopyName(result.c_str(), out, capacity);
    break;
  }
  closedir(dir);
  return found;
}

void Wipe(void* block, std::size_t size) {
  if (block != nullptr && size > 0) explicit_bzero(block, size);
}

namespace {
// The heap maps a block of this size or more on its own (the largest
// threshold the C library's allocator moves to).
constexpr std::size_t kMappedAlone = std::size_t{32} << 20;
}  // namespace

void WipeHeapBlock(void* block) {
  if (block == nullptr) return;
  const std::size_t size = malloc_usable_size(block);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t last = (start + size) / page * page;
  const std::size_t pages = last > first ? (last - first) / page : 0;
  // A large block may hold room that was never written: its pages are not
  // brought in to be cleared. Pages in memory are cleared (and stay, warm
  // for the heap's next block); the others are given back, and read as
  // zeros from then on. A block so large that the heap maps it on its own
  // is unmapped when released: all its pages are given back at once, which
  // costs no pass over them.
  if (pages > 0 && size >= kMappedAlone &&
      madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0) {
    explicit_bzero(block, first - start);
    explicit_bzero(reinterpret_cast<void*>(last), start + size - last);
    return;
  }
  unsigned char* resident =
      size >= (1u << 20) && pages > 0 ? static_cast<unsigned char*>(std::malloc(pages)) : nullptr;
  if (resident == nullptr || mincore(reinterpret_cast<void*>(first), last - first, resident) != 0) {
    std::free(resident);
    explicit_bzero(block, size);
    return;
  }
  explicit_bzero(block, first - start);
  explicit_bzero(reinterpret_cast<void*>(last), start + size - last);
  for (std::size_t i = 0; i < pages;) {
    const bool in = (resident[i] & 1) != 0;
    std::size_t j = i;
    while (j < pages && ((resident[j] & 1) != 0) == in) ++j;
    void* run = reinterpret_cast<void*>(first + i * page);
    const std::size_t bytes = (j - i) * page;
    if (in || madvise(run, bytes, MADV_DONTNEED) != 0) explicit_bzero(run, bytes);
    i = j;
  }
  std::free(resident);
}

int LocalYearsSince1900() {
  std::time_t now = std::time(nullptr);
  std::tm local;
  if (localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_year;
}

void* AllocateLarge(std::size_t size) {
  constexpr std::size_t kLargePage = 2u << 20;
  void* block = nullptr;
  if (posix_memalign(&block, kLargePage, size) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
  // Before the first touch: the pages are then made large as they fault in.
  // Refused advice (no large pages on this host) changes nothing.
  madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

void* AllocateAligned(std::size_t size) {
  constexpr std::size_t kCacheLine = 64;
  void* block = nullptr;
  return posix_memalign(&block, kCacheLine, size) == 0 ? block : nullptr;
}

namespace host {

struct Gate {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
};

Gate* NewGate() {
  return new (std::nothrow) Gate;
}

void DeleteGate(Gate* gate) {
  if (gate == nullptr) return;
  pthread_cond_destroy(&gate->changed);
  pthread_mutex_destroy(&gate->lock);
  delete gate;
}

void Enter(Gate* gate) {
  pthread_mutex_lock(&gate->lock);
}

void Leave(Gate* gate) {
  pthread_mutex_unlock(&gate->lock);
}

void Await(Gate* gate) {
  pthread_cond_wait(&gate->changed, &gate->lock);
}

void WakeAll(Gate* gate) {
  pthread_cond_broadcast(&gate->changed);
}

struct Thread {
  pthread_t id;
  void (*main)(void*);
  void* arg;
};

namespace {

void* ThreadMain(void* p) {
  Thread* t = static_cast<Thread*>(p);
  t->main(t->arg);
  return nullptr;
}

}  // namespace

Thread* StartThread(void (*main)(void*), void* arg) {
  Thread* t = new (std::nothrow) Thread{pthread_t(), main, arg};
  if (t == nullptr) return nullptr;
  // The host's signals stay with the host's threads: the thread is started
  // with every signal blocked, and the caller's mask is put back.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const int rc = pthread_create(&t->id, nullptr, ThreadMain, t);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (rc != 0) {
    delete t;
    return nullptr;
  }
  return t;
}

void JoinThread(Thread* thread) {
  if (thread == nullptr) return;
  pthread_join(thread->id, nullptr);
  delete thread;
}

}  // namespace host

}  // namespace platform
}  // namespace velm
