// Windows side of the shell's platform needs: BCryptGenRandom, exclusive
// creation, MoveFileExA publication, console handlers, file locks.

// windows.h comes first: bcrypt.h builds on its types.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/temp_names.h"
#include "platform/tools.h"

namespace velm {
namespace tools {

char Separator() {
  return '\\';
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Fills the buffer piece by piece and stops at the first piece that fails, so the buffer may be
// partly filled when false comes back. A size of zero returns true without touching it.
bool RandomBytes(void* buffer, std::size_t size) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // BCryptGenRandom takes a 32-bit ULONG while size_t may be 64 bits wide, so the request is cut
    // before the cast. A size of 0x18000000 takes two passes: 0x10000000 bytes, then 0x8000000.
    ULONG chunk = size > 0x10000000u ? 0x10000000u : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    out += chunk;
    size -= chunk;
  }
  return true;
}

// True means that this call made the folder. When the name is taken, the result is false and
// existed tells a folder (true) from a plain file (false).
bool MakeFolderOwnerOnly(const std::string& path, bool* existed) {
  *existed = false;
  if (CreateDirectoryA(path.c_str(), nullptr)) return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    *existed = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  return false;
}

namespace {

// Both codes are needed: CreateDirectoryA and MoveFileExA report a taken name as
// ERROR_ALREADY_EXISTS, CreateFileA with CREATE_NEW as ERROR_FILE_EXISTS.
bool Exists(DWORD error) {
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// Makes an empty file at `path` when no file has that name: MakeFreshName's
// 0, 1 or -1.
int MakeEmptyFile(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return 0;
  }
  return Exists(GetLastError()) ? 1 : -1;
}

}  // namespace

std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
  return MakeFreshName(folder, prefix, ".tmp", MakeEmptyFile);
}

std::string CreateTempFolder(const std::string& folder, const std::string& prefix) {
  return MakeFreshName(folder, prefix, "", [](const std::string& path) {
    if (CreateDirectoryA(path.c_str(), nullptr)) return 0;
    return Exists(GetLastError()) ? 1 : -1;
  });
}

std::FILE* CreateExclusive(const std::string& path) {
  int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* f = _fdopen(fd, "wb");
  // Without a stream the descriptor still belongs to this function. It is closed before the
  // delete, because Windows refuses to delete a file that is open this way.
  if (f == nullptr) {
    _close(fd);
    DeleteFileA(path.c_str());
  }
  return f;
}

int SyncStream(std::FILE* stream) {
  // The order matters: fflush hands the C runtime's buffer to the system, and FlushFileBuffers
  // then sends the system's cache to the disk. The other way round, the last buffered bytes would
  // be missed.
  if (std::fflush(stream) != 0) return -1;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (h == INVALID_HANDLE_VALUE) return -1;
  return FlushFileBuffers(h) ? 0 : -1;
}

// The folder is not flushed here: its entries are kept by the file
// system's own log.
int SyncFolderOf(const std::string&) {
  return 0;
}

bool RenameFile(const std::string& from, const std::string& to, bool replace, bool* exists) {
  *exists = false;
  DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
  // Without MOVEFILE_COPY_ALLOWED a file is not moved to another volume by copying: the call
  // fails, so a half-copied target cannot appear. With replace set, exists stays false whatever
  // the error.
  if (MoveFileExA(from.c_str(), to.c_str(), flags)) return true;
  *exists = !replace && Exists(GetLastError());
  return false;
}

bool IsTerminal(std::FILE* stream) {
  return _isatty(_fileno(stream)) != 0;
}

// In text mode the runtime turns "\n" into "\r\n" on output and takes Ctrl-Z as the end of input,
// which would damage binary data.
void SetBinaryStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void IgnoreBrokenPipe() {}

int RedirectStdoutToStderr() {
  // Text already buffered belongs to the old stdout and must leave before descriptor 1 changes.
  std::fflush(stdout);
  int saved = _dup(1);
  if (saved < 0) return -1;
  // The Windows _dup2 returns 0 on success, not the new descriptor as on POSIX. The saved
  // descriptor is then the caller's until RestoreStdout closes it.
  if (_dup2(2, 1) != 0) {
    _close(saved);
    return -1;
  }
  return saved;
}

void RestoreStdout(int saved) {
  if (saved < 0) return;
  // What was printed during the redirection is flushed while descriptor 1 still leads to stderr; a
  // later flush would send it to the real stdout.
  std::fflush(stdout);
  _dup2(saved, 1);
  _close(saved);
}

namespace {

constexpr int kInterruptSlots = 8;
// Fixed arrays let the console handler work without allocating memory or taking a lock.
char g_interruptPath[kInterruptSlots][MAX_PATH + 1];
// 1 means that the slot's path is complete and is to be removed on an interrupt; 0 means that the
// slot is free and its text is stale.
volatile LONG g_interruptArmed[kInterruptSlots] = {};

// Windows runs this on a thread of its own while the program goes on. Slots are taken from the top
// down: with a folder in slot 0 and a file inside it in slot 1, the file goes first and the folder
// is then empty enough to remove.
BOOL WINAPI OnConsoleEvent(DWORD) {
  for (int i = kInterruptSlots - 1; i >= 0; --i) {
    // Swapping 1 for 0 claims the slot, so a second event arriving meanwhile does not handle the
    // same path again.
    if (InterlockedCompareExchange(&g_interruptArmed[i], 0, 1) != 1) continue;
    // DeleteFileA fails on a folder, so the same slot can hold either kind of path.
    if (!DeleteFileA(g_interruptPath[i])) RemoveDirectoryA(g_interruptPath[i]);
  }
  return FALSE;  // the default handler ends the process
}

}  // namespace

MappedFile::~MappedFile() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
}

bool MappedFile::Map(const std::string& path, std::size_t limit) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  // An empty file is refused here, as Windows cannot map one. The sign is tested before the cast
  // to unsigned, and a size equal to the limit still passes.
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
            static_cast<unsigned long long>(size.QuadPart) <= limit;
  if (ok) {
    // A copy-on-write view: the file itself stays as it is.
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
    ok = mapping != nullptr;
    if (ok) {
      // Zero for offset and length maps the whole file.
      void* p = MapViewOfFile(mapping, FILE_MAP_COPY, 0, 0, 0);
      CloseHandle(mapping);  // the view keeps the mapping
      ok = p != nullptr;
      if (ok) {
        // The members are set once the view exists, so a failed call leaves them as they were.
        data_ = static_cast<unsigned char*>(p);
        size_ = static_cast<std::size_t>(size.QuadPart);
      }
    }
  }
  // The view holds its own reference to the file, so the handle can go on success as well as on
  // failure.
  CloseHandle(file);
  return ok;
}

void ExitOnMappedFault(const std::string&) {}

void RemoveOnInterrupt(const std::string& path) {
  // A slot holds MAX_PATH + 1 bytes with the closing null, so 260 characters fit. A longer path,
  // like one that finds no free slot, is silently not registered, and an interrupt then leaves it
  // behind.
  if (path.size() >= sizeof g_interruptPath[0]) return;
  int slot = 0;
  while (slot < kInterruptSlots && g_interruptArmed[slot]) ++slot;
  if (slot == kInterruptSlots) return;
  std::memcpy(g_interruptPath[slot], path.c_str(), path.size() + 1);
  // Armed last: the handler may run at any moment on its own thread and must not see a half-copied
  // path.
  InterlockedExchange(&g_interruptArmed[slot], 1);
  static bool installed = false;
  // The flag stays false when the installation fails, so the next registration tries again.
  if (!installed) installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

// Disarms the slots holding exactly this text. The comparison is byte for byte, so the path must
// be spelled as it was when registered.
void ForgetOnInterrupt(const std::string& path) {
  for (int i = 0; i < kInterruptSlots; ++i)
    if (g_interruptArmed[i] && path == g_interruptPath[i])
      InterlockedExchange(&g_interruptArmed[i], 0);
}

void ForgetOnInterrupt() {
  for (int i = 0; i < kInterruptSlots; ++i) InterlockedExchange(&g_interruptArmed[i], 0);
}

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

bool SetEnv(const char* name, const std::string& value) {
  // The C runtime keeps its own copy of the environment; children started
  // with CreateProcessA get the process block. Both must change.
  std::string entry = std::string(name) + "=" + value;
  return _putenv(entry.c_str()) == 0 && SetEnvironmentVariableA(name, value.c_str()) != 0;
}

void UnsetEnv(const char* name) {
  // Nothing after the equals sign makes _putenv remove the variable; the null value below does the
  // same for the process block.
  std::string entry = std::string(name) + "=";
  _putenv(entry.c_str());
  SetEnvironmentVariableA(name, nullptr);
}

std::string DefaultKeyFolder(const std::string& libraryDefault) {
  return libraryDefault;
}

bool LocalTextIsUtf8() {
  return false;
}

TextConverter::~TextConverter() {}

bool TextConverter::Open(const char*, const char*) {
  return false;
}

// Neither the pointers nor the counts are moved, so the caller's input is still whole.
TextConverter::Stop TextConverter::Convert(const char**, std::size_t*, char**, std::size_t*) {
  return kStopInvalid;
}

bool HasPosixPermissions() {
  return false;
}

bool IsOwnerOnly(const std::string&) {
  return false;
}

Trust TrustOf(const std::string& path) {
  return GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES ? Trust::kMissing
                                                                     : Trust::kTrusted;
}

bool OwnerMayWrite(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool MakeReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  // The new bit is added to the present attributes, because SetFileAttributesA replaces the whole
  // set and would drop the others.
  return attributes != INVALID_FILE_ATTRIBUTES &&
         SetFileAttributesA(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY) != 0;
}

namespace {

bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  // No access rights are needed to read the identity, and FILE_FLAG_BACKUP_SEMANTICS is what lets
  // CreateFileA open a folder.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

// Compares the volume and the file's index on it, so two spellings or two hard links of one file
// match. A path that cannot be opened matches nothing, not even itself.
bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return FileIdentity(a, &ia) && FileIdentity(b, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool OwnEntryForRemoval(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // The attributes are those of the link itself, so a symbolic link or junction is refused before
  // anything behind it could be changed.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  // A file's attributes are shared by all its hard links: only a folder's change.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_READONLY) == 0)
    return true;
  // RemoveDirectoryA refuses a read-only folder, so that bit is cleared and the others are kept.
  return SetFileAttributesA(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) != 0;
}

bool MakeOwnerOnly(const std::string&) {
  return true;
}

bool ProcessRuns(long pid) {
  if (pid <= 0) return false;
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // Access denied means that the process exists but may not be opened; other errors count as not
  // running.
  if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  // A process handle becomes signalled when the process ends, so a wait of zero that times out
  // means it still runs.
  bool runs = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return runs;
}

// Process 4120 gets ".velm-4120-", which ties a leftover name to the process that made it.
std::string TempPrefix() {
  return ".velm-" + std::to_string(static_cast<long>(GetCurrentProcessId())) + "-";
}

PendingFile::~PendingFile() {
  Discard();
}

bool PendingFile::Create(const std::string& folder) {
  Discard();
  path_ = MakeFreshName(folder, TempPrefix(), ".tmp", MakeEmptyFile);
  if (path_.empty()) return false;
  RemoveOnInterrupt(path_);
  return true;
}

bool PendingFile::Publish(const std::string& target, bool replace, bool* exists) {
  *exists = false;
  // After a failed rename path_ is kept, so the caller may try another target, and the destructor
  // still deletes the file.
  if (path_.empty() || !RenameFile(path_, target, replace, exists)) return false;
  // Forgotten after the move: an interrupt in between looks for the old name, which is gone, and
  // leaves the target alone.
  ForgetOnInterrupt(path_);
  path_.clear();
  return true;
}

std::FILE* PendingFile::Writer() {
  // Made empty just now: opened for update, nothing is cut.
  return path_.empty() ? nullptr : std::fopen(path_.c_str(), "r+b");
}

void PendingFile::Discard() {
  if (path_.empty()) return;
  // Deleted before it is forgotten, so an interrupt in between cannot leave the file behind.
  DeleteFileA(path_.c_str());
  ForgetOnInterrupt(path_);
  path_.clear();
}

// No descriptor of this process can be named as a file here.
HeldOutput::~HeldOutput() = default;

bool HeldOutput::Open() {
  return false;
}

std::FILE* HeldOutput::Writer() {
  return nullptr;
}

long long HeldOutput::Grown() const {
  return -1;
}

bool HeldOutput::CutBack() {
  return false;
}

std::string StdinFilePath() {
  return {};
}

long long CopyInSystem(std::FILE*, std::FILE*, bool* failed) {
  *failed = false;
  return -1;
}

bool PinnedFolder::Open(const std::string& path) {
  Close();
  const std::string name = path.empty() ? std::string(".") : path;
  // Shared for reading and writing only: while the handle is open the
  // folder can be neither renamed nor removed, so its path stays its own.
  HANDLE h = CreateFileA(name.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(h);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  path_ = path;
  if (!path_.empty() && !IsSeparator(path_.back())) path_ += '\\';
  return true;
}

bool PinnedFolder::OpenPrivate(const std::string& path) {
  return Open(path);
}

std::size_t PinnedFolder::NameLimit() const {
  return handle_ != -1 ? 255 : 0;  // the longest name NTFS takes
}

void PinnedFolder::Close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  path_.clear();
}

std::FILE* OpenRegularFile(const std::string& path) {
  // Pipes and devices have names of their own here, which no file name meets.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return nullptr;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EINVAL;
    return nullptr;
  }
  return std::fopen(path.c_str(), "rb");
}

bool LinkFile(const std::string& file, const std::string& link) {
  // CreateHardLinkA takes the new name first, the reverse of this function's order. It fails when
  // the link's name is taken or lies on another volume.
  return CreateHardLinkA(link.c_str(), file.c_str(), nullptr) != 0;
}

}  // namespace tools
}  // namespace velm
