// The shell's files: outputs published whole or not at all, inputs handed to
// the library's file calls, and the checked copies between them.
#include "velm_output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "exports/published.h"
#include "velm_cli.h"
#include "velmorix.h"

namespace velm_shell {

namespace fs = std::filesystem;

namespace {

// A slice of the streamed copies: large enough that the system calls cost
// nothing beside the copy, small enough to stay in the cache.
constexpr std::size_t kSlice = 1 << 20;

// Error 0 gives an empty string, so a failure that set no errno is not reported with a meaningless
// "Success".
std::string Reason(int error) {
  return error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string();
}

}  // namespace

// Empty when the system names no usable temporary folder; RemoveStaleTemps reads an empty folder
// as the current one.
std::string ScratchFolder() {
  std::error_code ec;
  std::string folder = fs::temp_directory_path(ec).string();
  return ec ? std::string() : WithSeparator(folder);
}

// Works in two passes: names are collected first and removed afterwards, because the directory
// iterator does not specify what it shows of entries that change while it runs. A folder that
// cannot be opened yields no entries and no message.
void RemoveStaleTemps(const std::string& folder) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (const fs::directory_entry& e :
       fs::directory_iterator(fs::path(folder.empty() ? "." : folder), ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".velm-", 0) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + 6, &end, 10);
    // For ".velm-1234-x" strtol starts after the six characters of the prefix, reads 1234 and
    // stops at the '-'. A name without digits there leaves `end` at its start and is kept, as is
    // one whose process still runs.
    if (end != name.c_str() + 6 && *end == '-' && !velm::tools::ProcessRuns(pid))
      stale.push_back(e.path());
  }
  // Only this user's own files and folders go, never what a link points at
  // (an alias folder is left closed for writing: it is opened again first).
  for (const fs::path& path : stale)
    if (velm::tools::OwnEntryForRemoval(path.string())) fs::remove_all(path, ec);
}

// Reached with an open file only when Finish did not run; the close is unchecked, as such an
// output is abandoned anyway. Finish clears stream_, so no file is closed twice.
Sink::~Sink() {
  if (own_ && stream_ != nullptr) std::fclose(stream_);
}

bool Sink::Open(const std::string& path, const std::string& name) {
  name_ = name;
  stream_ = std::fopen(path.c_str(), "wb");
  own_ = stream_ != nullptr;
  return stream_ != nullptr || Failed("cannot be created");
}

bool Sink::OpenPending(velm::tools::PendingFile* file, const std::string& name) {
  name_ = name;
  stream_ = file->Writer();
  own_ = stream_ != nullptr;
  return stream_ != nullptr || Failed("cannot be created");
}

void Sink::Adopt(std::FILE* stream, const std::string& name) {
  name_ = name;
  stream_ = stream;
  own_ = true;
}

void Sink::UseStdout() {
  name_ = "-";
  stream_ = stdout;
  own_ = false;
}

// Prints on the first failure only, then ok_ stays false and the other calls give up silently. It
// returns false in every case so that callers can return its result directly.
bool Sink::Failed(const char* what) {
  if (ok_) FailText(name_, std::string(what) + Reason(errno));
  ok_ = false;
  return false;
}

// A failed sink refuses even an empty write, as ok_ is tested before the size. Bytes of a short
// write are not added to written_.
bool Sink::Put(const void* data, std::size_t size) {
  if (!ok_ || stream_ == nullptr) return false;
  if (size == 0) return true;
  // Cleared so that Failed does not print a reason left over from an earlier, unrelated call.
  errno = 0;
  if (std::fwrite(data, 1, size, stream_) != size) return Failed("could not be written whole");
  written_ += static_cast<int64_t>(size);
  return true;
}

// Buffered bytes may fail only here, for example on a full disk, so a run of successful Puts
// proves nothing until this returns true. The file is closed even after a failed flush; standard
// output is flushed but stays open.
bool Sink::Finish() {
  if (!ok_ || stream_ == nullptr) return false;
  errno = 0;
  bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
  bool closed = true;
  if (own_) {
    closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
  }
  return (flushed && closed) || Failed("could not be written whole");
}

bool Sink::Take(std::FILE* in, const std::string& inName) {
  if (!ok_ || stream_ == nullptr) return false;
  bool failed = false;
  errno = 0;
  const long long moved = velm::tools::CopyInSystem(in, stream_, &failed);
  // A count of zero or more means the copy was made or failed inside the system, and the loop
  // below must not run again. A negative one leaves the whole copy to that loop.
  if (moved >= 0) {
    written_ += moved;
    return !failed || Failed("could not be written whole");
  }
  std::vector<char> slice(kSlice);
  for (;;) {
    std::size_t got = std::fread(slice.data(), 1, slice.size(), in);
    if (got > 0 && !Put(slice.data(), got)) return false;
    // A short read means the end or an error; ferror after the loop tells which. What was read
    // before an error has been written by then.
    if (got < slice.size()) break;
  }
  if (std::ferror(in)) {
    Fail(inName, VELM_ERR_READ);
    return false;
  }
  return true;
}

int64_t FileSizeOf(const std::string& path) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(fs::path(path), ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

StagedOutput::~StagedOutput() {
  if (!committed_) Abandon();
  RemoveFolder();
  if (through_ != nullptr) std::fclose(through_);
}

bool StagedOutput::Begin(const std::string& target, bool force, bool writesThrough) {
  target_ = target;
  force_ = force;
  std::error_code ec;
  if (target != "-") {
    if (fs::is_directory(fs::path(target), ec)) {
      FailText(target, "is a folder");
      return false;
    }
    if (PathExists(target) && !force) {
      FailText(target, kOutputExists);
      return false;
    }
  }
  // A pipe or a device is opened now, once, and written through that open
  // file at the end: a name looked up again then could lead elsewhere.
  if (writesThrough && target != "-") {
    // A pipe or a device as an output is opened by the library's own rule,
    // so that the shell and the library write through the same targets.
    const int rc = velm::OpenHostStreamTarget(target.c_str(), &through_);
    if (rc < 0) {
      FailText(target, std::string("cannot be opened for writing") + Reason(errno));
      return false;
    }
  }
  // Nothing is staged beside a pipe or a device: its folder (/dev) is no
  // place for the output's files.
  const bool elsewhere = target == "-" || through_ != nullptr;
  const std::string folder = elsewhere ? ScratchFolder() : FolderOf(target);
  const std::string shown = target == "-" ? (folder.empty() ? "." : folder) : target;
  if (!pinned_.Open(folder)) {
    FailText(shown, "its folder cannot be opened" + Reason(errno));
    return false;
  }
  folder_ = pinned_.Path();
  leaf_ = LeafOf(target);
  const std::size_t limit = pinned_.NameLimit();
  if (!elsewhere && limit > 0 && leaf_.size() > limit) {
    FailText(target, "the name has " + std::to_string(leaf_.size()) +
                         " characters, more than its folder takes (" + std::to_string(limit) + ")");
    return false;
  }
  RemoveStaleTemps(folder_);
  if (!own_.Create(folder_)) {
    Fail(shown, VELM_ERR_CREATE);
    return false;
  }
  result_ = own_.Path();
  return true;
}

bool StagedOutput::OpenOwn(Sink* sink, const std::string& name) {
  if (HoldsStdout()) {
    if (std::FILE* stream = held_.Writer()) {
      result_ = held_.Path();
      sink->Adopt(stream, name);
      return true;
    }
  }
  result_ = own_.Path();
  return sink->OpenPending(&own_, name);
}

bool StagedOutput::Write(const void* data, std::size_t size) {
  Sink sink;
  return OpenOwn(&sink, target_) && sink.Put(data, size) && sink.Finish();
}

bool StagedOutput::MakeFolder() {
  if (!private_.empty()) return true;
  const std::string shown = target_ == "-" ? folder_ : target_;
  private_ = velm::tools::CreateTempFolder(folder_, velm::tools::TempPrefix());
  if (private_.empty()) {
    Fail(shown, VELM_ERR_CREATE);
    return false;
  }
  velm::tools::RemoveOnInterrupt(private_);
  // Between its making and its opening another user of the folder may have
  // put a folder of their own in its place: such a folder is never written.
  if (!privatePinned_.OpenPrivate(private_)) {
    velm::tools::ForgetOnInterrupt(private_);
    private_.clear();
    FailText(shown,
             "the private folder made beside it was replaced by another user's; "
             "nothing was written");
    return false;
  }
  return true;
}

void StagedOutput::RemoveFolder() {
  if (private_.empty()) return;
  // What lies in the folder is removed through its handle; the name is
  // removed only while it is still that folder's (an emptied folder only).
  std::error_code ec;
  const std::string inside = privatePinned_.Path();
  std::vector<fs::path> entries;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(inside), ec))
    entries.push_back(e.path());
  for (const fs::path& entry : entries) fs::remove_all(entry, ec);
  const bool same = velm::tools::SameFile(private_, inside);
  privatePinned_.Close();  // Windows removes no folder that is held open
  if (same) fs::remove(fs::path(private_), ec);
  velm::tools::ForgetOnInterrupt(private_);
  private_.clear();
}

std::string StagedOutput::LibraryTarget() {
  if (!MakeFolder()) return {};
  result_ = privatePinned_.Path() + "o";
  return result_;
}

bool StagedOutput::HoldsStdout() {
  return target_ == "-" && (held_.Held() || held_.Open()) &&
         velm::WritesAtPlace(held_.Path().c_str());
}

std::string StagedOutput::DirectTarget() {
  if (!HoldsStdout()) return LibraryTarget();
  result_ = held_.Path();
  return result_;
}

void StagedOutput::Abandon() {
  if (held_.Held()) held_.CutBack();
}

std::string StagedOutput::DecryptSource(const std::string& source) {
  if (!MakeFolder()) return {};
  const std::string name = privatePinned_.Path() + "v";
  if (!velm::tools::LinkFile(source, name + ".veb")) return {};
  result_ = name;
  return name + ".veb";
}

std::string StagedOutput::SecondName(const std::string& file, const std::string& name) {
  if (!MakeFolder()) return {};
  const std::string inputs = privatePinned_.Path() + "in";
  std::error_code ec;
  fs::create_directory(fs::path(inputs), ec);
  std::string link = WithSeparator(inputs) + name;
  if (ec || !velm::tools::LinkFile(file, link)) {
    Fail(name, VELM_ERR_CREATE);
    return {};
  }
  return link;
}

bool StagedOutput::Commit(int64_t expected) {
  const bool direct = held_.Held() && result_ == held_.Path();
  const int64_t size = direct ? held_.Grown() : FileSizeOf(result_);
  if (direct && size >= 0 && (expected < 0 || size == expected)) {
    committed_ = true;
    return true;
  }
  if (size < 0 || (expected >= 0 && size != expected)) {
    FailText(target_, "was not written whole (" + std::to_string(size < 0 ? 0 : size) + " of " +
                          std::to_string(expected) + " bytes)");
    return false;
  }
  if (target_ == "-" || through_ != nullptr) {
    std::FILE* in = std::fopen(result_.c_str(), "rb");
    if (in == nullptr) {
      Fail(target_, VELM_ERR_READ);
      return false;
    }
    Sink out;
    std::FILE* held = through_ == nullptr && HoldsStdout() ? held_.Writer() : nullptr;
    if (through_ != nullptr) {
      out.Adopt(through_, target_);
      through_ = nullptr;
    } else if (held != nullptr) {
      out.Adopt(held, target_);  // cut back if the copy fails midway
    } else {
      out.UseStdout();
    }
    bool ok = out.Take(in, target_) && out.Finish();
    std::fclose(in);
    if (ok && out.Written() != size) {
      FailText(target_, "was not written whole");
      ok = false;
    }
    committed_ = ok;
    return ok;
  }
  // What a library call wrote is readable by others until it is made owner-only.
  if (result_ != own_.Path() && !velm::tools::MakeOwnerOnly(result_)) {
    Fail(target_, VELM_ERR_CREATE);
    return false;
  }
  bool exists = false;
  const std::string placed = folder_ + leaf_;
  const bool published = result_ == own_.Path()
                             ? own_.Publish(placed, force_, &exists)
                             : velm::tools::RenameFile(result_, placed, force_, &exists);
  if (!published) {
    if (exists)
      FailText(target_, kOutputExists);
    else
      Fail(target_, VELM_ERR_CREATE);
    return false;
  }
  RemoveFolder();
  return true;
}

// Mode "r+b" needs an existing file that may be written, and neither creates nor truncates it, so
// the test leaves the contents alone.
bool OpensForUpdate(const std::string& path) {
  std::FILE* update = std::fopen(path.c_str(), "r+b");
  if (update == nullptr) return false;
  std::fclose(update);
  return true;
}

bool LibraryInput::Open(const std::string& input, const std::string& folder) {
  std::FILE* in = stdin;
  if (input == "-") {
    // Standard input read from a file: that file, when the library can open it.
    const std::string file = velm::tools::StdinFilePath();
    if (!file.empty() && OpensForUpdate(file)) {
      path_ = file;
      size_ = FileSizeOf(file);
      return true;
    }
  } else {
    if (OpensForUpdate(input)) {
      path_ = input;
      size_ = FileSizeOf(input);
      return true;
    }
    in = std::fopen(input.c_str(), "rb");
    if (in == nullptr) {
      FailText(input, "cannot be read" + Reason(errno));
      return false;
    }
  }
  bool ok = copy_.Create(folder);
  if (!ok) Fail(folder.empty() ? "." : folder, VELM_ERR_CREATE);
  Sink sink;
  ok = ok && sink.OpenPending(&copy_, folder.empty() ? "." : folder) && sink.Take(in, input) &&
       sink.Finish();
  if (in != stdin) std::fclose(in);
  if (!ok) return false;
  path_ = copy_.Path();
  size_ = sink.Written();
  return true;
}

}  // namespace velm_shell
