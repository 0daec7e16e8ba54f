// Windows side of the platform layer: stdio files, LockFileEx locks on a
// range past any data, FindFirstFileA directory search.
#include <io.h>
#include <malloc.h>
#include <windows.h>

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

const char kSeparator = '\\';

std::FILE* OpenFile(const char* path, const char* mode, FileRule rule) {
  if (rule == FileRule::kRegularNotLinked) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return nullptr;
  }
  std::FILE* stream = std::fopen(path, mode);
  if (stream == nullptr || rule == FileRule::kAny) return stream;
  // Device names (CON, NUL, COM1, ...) open anywhere as devices: only a file
  // on disk is a file here.
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

int RemoveFile(const char* path) {
  return std::remove(path);
}

bool RefusesUpdate(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() != ERROR_FILE_NOT_FOUND;
  CloseHandle(h);
  return false;
}

bool MakeUnnamedFile(const char*, NewFile*) {
  // A file without a name cannot be given one here: a named file is used.
  return false;
}

namespace {

// `path` for the wide calls. A file beside a target may pass MAX_PATH
// where the target does not: such a path is given whole, behind "\\?\",
// which those calls take at any length.
std::wstring WidePath(const char* path) {
  const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path, -1, &wide[0], n);
  wide.resize(static_cast<std::size_t>(n - 1));
  if (wide.size() < MAX_PATH) return wide;
  const DWORD m = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (m == 0) return std::wstring();
  std::wstring full(m, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), m, &full[0], nullptr);
  if (got == 0 || got >= m) return std::wstring();
  full.resize(got);
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

namespace {

void CloseFolder(NewFile* file) {
  if (file->folder != -1) CloseHandle(reinterpret_cast<HANDLE>(file->folder));
  file->folder = -1;
}

}  // namespace

bool OpenTargetFolder(const char* target, NewFile* file) {
  CloseFolder(file);
  std::string folder(target);
  const std::string::size_type cut = folder.find_last_of("\\/:");
  folder = cut == std::string::npos ? std::string(".") : folder.substr(0, cut + 1);
  // Shared for reading and writing only: while the handle is open, the
  // folder can be neither renamed nor removed, so every name made in it
  // stays in the folder that was opened.
  HANDLE h = CreateFileW(WidePath(folder.c_str()).c_str(), FILE_LIST_DIRECTORY,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(h);
    return false;
  }
  file->folder = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool IsHeldTarget(const char*) {
  return false;  // no descriptor of the process is named as a file here
}

int OpenStreamTarget(const char* target, NewFile* file) {
  return OpenHostStreamTarget(target, file);
}

int OpenHostStreamTarget(const char*, NewFile*) {
  // Devices and pipes have names of their own here, which no new file of
  // the target's folder can take.
  return 1;
}

int MakeNamedFile(const char* path, NewFile* file) {
  const std::wstring name = WidePath(path);
  // CREATE_NEW never opens what is there, a link included.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? 1 : -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
  file->stream = fd >= 0 ? _fdopen(fd, "w+b") : nullptr;
  file->named = true;
  if (file->stream != nullptr) return 0;
  if (fd >= 0)
    _close(fd);
  else
    CloseHandle(h);
  DeleteFileW(name.c_str());
  return -1;
}

int PlaceNewFile(NewFile* file, const char* name, const char* target) {
  const std::wstring from = WidePath(name), to = WidePath(target);
  // Closed before it moves: an open file cannot be renamed.
  const bool placed = std::fclose(file->stream) == 0 &&
                      MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!placed) DeleteFileW(from.c_str());
  file->stream = nullptr;
  CloseFolder(file);
  return placed ? 0 : -1;
}

void DropNewFile(NewFile* file, const char* name) {
  if (file->stream != nullptr) {
    std::fclose(file->stream);
    file->stream = nullptr;
    DeleteFileW(WidePath(name).c_str());
  }
  CloseFolder(file);
}

int SyncFileData(std::FILE* stream) {
  if (std::fflush(stream) != 0) return -1;
  // FlushFileBuffers pushes the times as well: it is the one flush that
  // every host version the library runs on has.
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (h == INVALID_HANDLE_VALUE) return -1;
  return FlushFileBuffers(h) ? 0 : -1;
}

struct FileLock {
  HANDLE handle;
  OVERLAPPED where;
};

namespace {
// Windows locks are mandatory for the bytes they cover, so the lock covers a
// range far past the end of any key file: it excludes other lockers without
// stopping this process's own reads and writes of the header and the pad.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFF0u;
}  // namespace

FileLock* LockFile(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  FileLock* lock = new (std::nothrow) FileLock;
  if (lock == nullptr) {
    CloseHandle(h);
    return nullptr;
  }
  lock->handle = h;
  std::memset(&lock->where, 0, sizeof lock->where);
  lock->where.OffsetHigh = kLockOffsetHigh;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock->where)) {
    CloseHandle(h);
    delete lock;
    return nullptr;
  }
  return lock;
}

bool LockedElsewhere(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED where;
  std::memset(&where, 0, sizeof where);
  where.OffsetHigh = kLockOffsetHigh;
  const bool taken =
      LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != 0;
  const bool held = !taken && GetLastError() == ERROR_LOCK_VIOLATION;
  if (taken) UnlockFileEx(h, 0, 1, 0, &where);
  CloseHandle(h);
  return held;
}

void UnlockFile(FileLock* lock) {
  if (lock == nullptr) return;
  UnlockFileEx(lock->handle, 0, 1, 0, &lock->where);
  CloseHandle(lock->handle);
  delete lock;
}

bool IsReadOnly(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

namespace {
// The volume and index that name a file whatever the path that reached it.
bool FileIdentity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}
}  // namespace

bool SameFile(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return FileIdentity(a, &ia) && FileIdentity(b, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool IsRegularFile(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool GetEnvironmentText(const char* name, char* out, std::size_t capacity) {
  // The process environment itself, which a host program changes with
  // SetEnvironmentVariable; the C runtime's copy may not see that.
  if (capacity > 0) out[0] = '\0';
  if (capacity == 0 || capacity > 0x7FFFFFFF) return false;
  const DWORD n = GetEnvironmentVariableA(name, out, static_cast<DWORD>(capacity));
  if (n == 0 || n >= capacity) {
    out[0] = '\0';
    return false;
  }
  return true;
}

struct DirSearch {
  HANDLE handle;
};

DirSearch* FindFirst(const char* pattern, char* name, std::size_t capacity) {
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(pattern, &data);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  DirSearch* s = new (std::nothrow) DirSearch{h};
  if (s == nullptr || !CopyName(data.cFileName, name, capacity)) {
    ::FindClose(h);
    delete s;
    return nullptr;
  }
  return s;
}

bool FindNext(DirSearch* search, char* name, std::size_t capacity) {
  WIN32_FIND_DATAA data;
  while (search != nullptr && FindNextFileA(search->handle, &data)) {
    if (CopyName(data.cFileName, name, capacity)) return true;
  }
  return false;
}

bool FindClose(DirSearch* search) {
  if (search == nullptr) return false;
  bool ok = ::FindClose(search->handle) != 0;
  delete search;
  return ok;
}

bool FindPathIgnoringCase(const char*, char*, std::size_t) {
  return false;
}

int LocalYearsSince1900() {
  std::time_t now = std::time(nullptr);
  std::tm local;
  if (localtime_s(&local, &now) != 0) return 0;
  return local.tm_year;
}

// Large pages need a privilege that a mail program does not hold.
void Wipe(void* block, std::size_t size) {
  if (block != nullptr && size > 0) SecureZeroMemory(block, size);
}

void WipeHeapBlock(void* block) {
  if (block != nullptr) SecureZeroMemory(block, _msize(block));
}

void* AllocateLarge(std::size_t size) {
  return std::malloc(size);
}

void* AllocateAligned(std::size_t size) {
  // The C runtime's aligned blocks need a release of their own; std::free
  // releases every block of the library.
  return std::malloc(size);
}

namespace host {

struct Gate {
  CRITICAL_SECTION lock;
  CONDITION_VARIABLE changed;
};

Gate* NewGate() {
  Gate* gate = new (std::nothrow) Gate;
  if (gate == nullptr) return nullptr;
  InitializeCriticalSection(&gate->lock);
  InitializeConditionVariable(&gate->changed);
  return gate;
}

void DeleteGate(Gate* gate) {
  if (gate == nullptr) return;
  DeleteCriticalSection(&gate->lock);
  delete gate;
}

void Enter(Gate* gate) {
  EnterCriticalSection(&gate->lock);
}

void Leave(Gate* gate) {
  LeaveCriticalSection(&gate->lock);
}

void Await(Gate* gate) {
  SleepConditionVariableCS(&gate->changed, &gate->lock, INFINITE);
}

void WakeAll(Gate* gate) {
  WakeAllConditionVariable(&gate->changed);
}

struct Thread {
  HANDLE handle;
  void (*main)(void*);
  void* arg;
};

namespace {

DWORD WINAPI ThreadMain(LPVOID p) {
  Thread* t = static_cast<Thread*>(p);
  t->main(t->arg);
  return 0;
}

}  // namespace

Thread* StartThread(void (*main)(void*), void* arg) {
  Thread* t = new (std::nothrow) Thread{nullptr, main, arg};
  if (t == nullptr) return nullptr;
  t->handle = CreateThread(nullptr, 0, ThreadMain, t, 0, nullptr);
  if (t->handle == nullptr) {
    delete t;
    return nullptr;
  }
  return t;
}

void JoinThread(Thread* thread) {
  if (thread == nullptr) return;
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  delete thread;
}

}  // namespace host

}  // namespace platform
}  // namespace velm
