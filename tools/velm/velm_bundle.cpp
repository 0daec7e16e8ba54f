// Bundles as the shell handles them: the size a pack reaches, measured before
// any key advances, the files a pack operand stands for, and all-or-nothing extraction.
#include "velm_bundle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

#include "exports/published.h"
#include "platform/tools.h"
#include "velm_cli.h"
#include "velm_output.h"
#include "velm_progress.h"
#include "velmorix.h"

namespace velm_shell {

namespace fs = std::filesystem;

bool BundleLength(const std::vector<std::string>& libraryPaths,
                  const std::vector<std::string>& files, const std::string& user,
                  const std::string& comment, const std::string& output, int64_t* length) {
  velm::Environment* env = velm::NewObject<velm::Environment>();
  velm::PjArchive* bundle = velm::NewObject<velm::PjArchive>();
  bool ok = env != nullptr && bundle != nullptr;
  int64_t data = 0;
  if (ok) {
    env->Init(0);
    bundle->Init(env, velm::kPjModeStored);
    bundle->SetComment(comment.c_str());
    bundle->SetName(user.c_str());
    velm::PjEntryHeader header{};
    // Entries without data: the writer then measures the frame and the names.
    for (std::size_t i = 0; ok && i < files.size(); ++i) {
      ok = bundle->AddEntry(&header, nullptr, 0, velm::StoredEntryName(libraryPaths[i].c_str())) ==
           VELM_OK;
      data += FileSizeOr(files[i], 0);
    }
    uint8_t* block = nullptr;
    int32_t frame = 0;
    ok = ok && bundle->WriteStruct(&block, &frame) == VELM_OK;
    env->Release(block);
    *length = frame + data;
    bundle->FreeEntries();
  }
  velm::DeleteObject(bundle);
  velm::DeleteObject(env);
  if (!ok) Fail(output, VELM_ERR_MEMORY);
  return ok;
}

int RefuseOversizedBundle(const std::string& output, int64_t length) {
  // The encrypted file is longer than the plain bundle by two key headers. The sum is 64-bit, so a
  // length past 2 GiB is still compared correctly.
  const int64_t encrypted = length + 2 * velm::kKeyHeaderSize;
  // The limit itself is refused: the largest plain length that passes is the limit minus two
  // headers minus one.
  if (encrypted < velm::kPjMaxBundleFile) return kExitOk;
  return FailText(
      output, "the encrypted bundle would be " + Grouped(encrypted) + " bytes; a bundle file of " +
                  Grouped(velm::kPjMaxBundleFile) + " bytes or more cannot be unpacked (" +
                  std::to_string(VELM_ERR_TOO_LARGE) + "); nothing was encrypted, no key advanced");
}

bool PackOperandFiles(const std::string& operand, std::vector<std::string>* files) {
  std::error_code ec;
  // "-" is passed on even when a folder has that name, and so is a path that does not exist:
  // whoever opens it reports the error.
  if (operand == "-" || !fs::is_directory(fs::path(operand), ec)) {
    files->push_back(operand);
    return true;
  }
  const std::string folder = WithSeparator(operand);
  std::vector<std::string> names;
  fs::directory_iterator it(fs::path(operand), ec);
  // increment(ec) does not throw; an error ends the loop and is told from a normal end by the test
  // of ec below.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) {
    FailText(operand, "the folder cannot be read");
    return false;
  }
  // The order of a directory_iterator is unspecified; sorting gives the same list for the same
  // folder on every run.
  std::sort(names.begin(), names.end());
  // Names are checked as they are appended, so after a failure files may already hold some paths,
  // and the caller must drop the list.
  for (const std::string& name : names) {
    const std::string path = folder + name;
    if (!IsRegularFile(path)) {
      FailText(path, "is not a file; pack takes the files of a folder, not what else it holds");
      return false;
    }
    if (name.find('|') != std::string::npos) {
      FailText(path, "a file name with '|' cannot be packed");
      return false;
    }
    files->push_back(path);
  }
  // Reported as an error, so that an empty folder does not become an empty pack.
  if (names.empty()) {
    FailText(operand, "the folder holds no file to pack");
    return false;
  }
  return true;
}

namespace {

// Writes the bytes as a new file; false when any write, the flush or the
// close fails. The name is taken byte for byte (the ANSI code page on
// Windows), as the bundle holds it.
bool WriteNewFile(const std::string& path, const uint8_t* data, std::size_t size) {
  // Owner-only from the start: the file holds decrypted data.
  std::FILE* out = velm::tools::CreateExclusive(path);
  if (out == nullptr) return false;
  // A size of zero skips fwrite, so an empty entry may come with a null pointer.
  bool ok = size == 0 || std::fwrite(data, 1, size, out) == size;
  // The call stands before "&& ok" so that it runs after an earlier failure too; for fclose this
  // frees the stream, and it also catches write errors that show up late.
  ok = std::fflush(out) == 0 && ok;
  ok = std::fclose(out) == 0 && ok;
  // CreateExclusive refuses an existing file, so what is removed here is the partial file made
  // above.
  if (!ok) std::remove(path.c_str());
  return ok;
}

// The extraction of a loaded bundle: every entry is written into a private
// folder beside the targets, then moved into place; a failure at any step
// moves back what was moved, so the destination stays as it was.
class Extraction {
 public:
  // The folder is joined to names as it stands, so it must be empty for the current folder or end
  // in a separator.
  Extraction(const std::string& bundle, const std::string& folder, bool force)
      : bundle_(bundle), folder_(folder), force_(force) {}
  // Cleaning in the destructor covers every return from Run, early errors and success alike.
  ~Extraction() { Clean(); }

  int Run(velm::PjArchive* archive) {
    const int32_t count = archive->CountEntries();
    if (count <= 0) return Fail(bundle_, VELM_ERR_EMPTY_BUNDLE);
    std::map<std::string, int32_t> seen;
    for (int32_t i = 0; i < count; ++i) {
      char name[velm::kPjExtractedNameLimit + 1];
      if (!velm::ExtractedName(archive->EntryName(i), name))
        return FailText(bundle_, "entry " + std::to_string(i + 1) + " is named '" +
                                     Escaped(archive->EntryName(i)) + "', which names no file (" +
                                     std::to_string(VELM_ERR_CREATE) + "); nothing was extracted");
      auto found = seen.emplace(Folded(name), i);
      if (!found.second)
        return FailText(bundle_, "entries " + std::to_string(found.first->second + 1) + " and " +
                                     std::to_string(i + 1) + " are both extracted as " +
                                     Escaped(name) + "; nothing was extracted");
      names_.push_back(name);
    }
    for (const std::string& name : names_) {
      std::error_code ec;
      if (fs::is_directory(fs::path(folder_ + name), ec))
        return FailText(folder_ + Escaped(name), "is a folder; nothing was extracted");
      if (!force_ && PathExists(folder_ + name))
        return FailText(folder_ + Escaped(name), kOutputExists);
    }

    if (!folder_.empty() && !PathExists(folder_)) {
      std::error_code ec;
      if (!fs::create_directory(fs::path(Bare(folder_)), ec)) return Fail(folder_, VELM_ERR_CREATE);
      madeFolder_ = true;
    }
    // The destination and the private folder are opened once and named
    // through those handles: another user who may write the destination
    // and renames or replaces either meanwhile redirects no entry.
    const std::string shown = folder_.empty() ? "." : folder_;
    if (!destination_.Open(folder_)) return Fail(shown, VELM_ERR_CREATE);
    const std::string place = destination_.Path();
    RemoveStaleTemps(place);
    workName_ = velm::tools::CreateTempFolder(place, velm::tools::TempPrefix());
    if (workName_.empty()) return Fail(shown, VELM_ERR_CREATE);
    if (!work_.OpenPrivate(workName_)) {
      workName_.clear();
      return FailText(shown,
                      "the private folder made in it was replaced by another user's; "
                      "nothing was extracted");
    }
    const std::string work = work_.Path();
    for (int32_t i = 0; i < count; ++i) {
      uint8_t* data = nullptr;
      int32_t size = 0;
      archive->GetEntry(i, &data, &size);
      if (!WriteNewFile(work + names_[i], data, static_cast<std::size_t>(size)))
        return Fail(folder_ + Escaped(names_[i]), VELM_ERR_CREATE);
      written_.push_back(names_[i]);
    }
    // Into place; a replaced file waits in the private folder until the end.
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const std::string target = place + names_[i];
      const std::string kept = work + ".kept-" + std::to_string(i);
      bool exists = false;
      if (force_ && PathExists(target)) {
        if (!velm::tools::RenameFile(target, kept, false, &exists))
          return Undo(folder_ + names_[i]);
        kept_.push_back({target, kept});
      }
      if (!velm::tools::RenameFile(work + names_[i], target, false, &exists))
        return Undo(folder_ + names_[i]);
      placed_.push_back({work + names_[i], target});
    }
    for (const auto& k : kept_) std::remove(k.second.c_str());
    kept_.clear();
    placed_.clear();
    madeFolder_ = false;
    for (const std::string& name : names_) std::printf("%s\n", Escaped(folder_ + name).c_str());
    std::fflush(stdout);
    return kExitOk;
  }

 private:
  // Takes off trailing separators but leaves one character, so "out//" becomes "out" and the root
  // "/" stays.
  static std::string Bare(std::string s) {
    while (s.size() > 1 && velm::tools::IsSeparator(s.back())) s.pop_back();
    return s;
  }

  // Moves back what was moved, then reports the target that failed.
  int Undo(const std::string& target) {
    bool exists = false;
    // New files leave first, because an old file can return only to a free name. If b fails after
    // a was replaced, new a goes back to the private folder, then old b and old a return.
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it)
      velm::tools::RenameFile(it->second, it->first, false, &exists);
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
      velm::tools::RenameFile(it->second, it->first, false, &exists);
    placed_.clear();
    // Emptied so that Clean does not delete an old file that could not be moved back. It stays in
    // the private folder, which then is not empty and stays too.
    kept_.clear();
    return FailText(Escaped(target), std::string(StatusText(VELM_ERR_CREATE)) + " (" +
                                         std::to_string(VELM_ERR_CREATE) +
                                         "); nothing was extracted");
  }

  void Clean() {
    if (!workName_.empty()) {
      for (const std::string& name : written_) std::remove((work_.Path() + name).c_str());
      for (const auto& k : kept_) std::remove(k.second.c_str());
      // The name goes only while it is still the private folder's.
      const bool same = velm::tools::SameFile(workName_, work_.Path());
      work_.Close();  // Windows removes no folder that is held open
      std::error_code ec;
      if (same) fs::remove(fs::path(workName_), ec);
    }
    destination_.Close();
    if (madeFolder_) {
      std::error_code ec;
      fs::remove(fs::path(Bare(folder_)), ec);
    }
  }

  std::string bundle_, folder_, workName_;
  velm::tools::PinnedFolder destination_, work_;
  bool force_;
  bool madeFolder_ = false;
  // names_[i] is the checked name of entry i; written_ holds the names already written to the
  // private folder.
  std::vector<std::string> names_, written_;
  // In both lists second is where the file is now and first is where Undo returns it: kept_ has
  // the target and then the waiting place, placed_ the private path and then the target.
  std::vector<std::pair<std::string, std::string>> kept_, placed_;
};

}  // namespace

int UnpackBundle(const std::string& bundle, const std::string& folder, const std::string& keys,
                 bool force, bool noSizeLimit, bool verbose) {
  // The shell reads the bundle itself: a file that may only be read opens too.
  std::vector<uint8_t> file;
  if (!ReadInput(bundle, &file)) return kExitFailure;
  if (!noSizeLimit && file.size() >= static_cast<std::size_t>(velm::kPjMaxBundleFile))
    return FailText(bundle, "the bundle file has " + Grouped(static_cast<int64_t>(file.size())) +
                                " bytes; one of " + Grouped(velm::kPjMaxBundleFile) +
                                " bytes or more is opened only with --no-size-limit (" +
                                std::to_string(VELM_ERR_TOO_LARGE) + ")");
  if (file.size() > 0x7FFFFFFFu) return Fail(bundle, VELM_ERR_MEMORY);
  void* block = nullptr;
  int32_t length = 0;
  int32_t status;
  // The headers as sent, for the integrity line: the call converts its input.
  uint8_t front[2 * velm::kKeyHeaderSize] = {0};
  std::memcpy(front, file.data(), std::min(sizeof front, file.size()));
  {
    ProgressToStderr progress(verbose);
    status = decrypterbinaireMem2(file.data(), static_cast<int32_t>(file.size()), &block, &length,
                                  keys.c_str(), verbose ? 1 : 0);
  }
  std::fill(file.begin(), file.end(), 0);
  if (status != VELM_OK) {
    VelmDisposePtr(block);
    return FailDecryption(bundle, bundle, keys, status);
  }
  velm::Environment* env = velm::NewObject<velm::Environment>();
  velm::PjArchive* archive = velm::NewObject<velm::PjArchive>();
  int rc = kExitFailure;
  if (env == nullptr || archive == nullptr) {
    Fail(bundle, VELM_ERR_MEMORY);
  } else {
    env->Init(0);
    archive->Reset(env);
    status = archive->LoadStruct(static_cast<const uint8_t*>(block), length);
    if (status != VELM_OK)
      Fail(bundle, status);
    else
      rc = Extraction(bundle, folder, force).Run(archive);
    if (rc == kExitOk) SayIntegrity(bundle, IntegrityOf(bundle, keys, front));
    archive->FreeEntries();
  }
  velm::DeleteObject(archive);
  velm::DeleteObject(env);
  // The plain bundle leaves memory cleared.
  if (block != nullptr) std::memset(block, 0, static_cast<std::size_t>(length));
  VelmDisposePtr(block);
  return rc;
}

}  // namespace velm_shell
