// The bundle's size measured with the library's own bundle writer on the
// entries' names alone, and the limit of the encrypted bundle file.
#include "velm_bundle.h"

#include "bundle/pj_archive.h"
#include "services/alloc.h"
#include "services/environment.h"
#include "velm_cli.h"
#include "velm_padcheck.h"
#include "velm_progress.h"
#include "velmorix.h"

namespace velm_shell {

namespace {

// The name the library stores a listed file under: what follows its last
// backslash, looked for back to the second character.
std::string StoredName(const std::string& path) {
  const std::string::size_type cut = path.find_last_of('\\');
  if (cut == std::string::npos || cut == 0 || cut + 1 == path.size()) return path;
  return path.substr(cut + 1);
}

}  // namespace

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
      ok = bundle->AddEntry(&header, nullptr, 0, StoredName(libraryPaths[i]).c_str()) == VELM_OK;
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
  const int64_t encrypted = length + 2 * velm::kKeyHeaderSize;
  if (encrypted < velm::kPjMaxBundleFile) return kExitOk;
  return FailText(
      output, "the encrypted bundle would be " + Grouped(encrypted) + " bytes; a bundle file of " +
                  Grouped(velm::kPjMaxBundleFile) + " bytes or more cannot be unpacked (" +
                  std::to_string(VELM_ERR_TOO_LARGE) + "); nothing was encrypted, no key advanced");
}

}  // namespace velm_shell
