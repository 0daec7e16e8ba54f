// Extraction of a bundle's entries into a folder, one complete file after
// the other.
#include "bundle/extract.h"

#include <cstdio>
#include <cstring>

#include "services/alloc.h"
#include "services/data_file.h"
#include "services/verbose.h"

namespace velm {

namespace {

constexpr int32_t kEntryNameLimit = kPjExtractedNameLimit;

// The part of `name` after its last separator of any platform; a drive
// colon counts too, so that no entry reaches outside the folder.
const char* FileNameOf(const char* name) {
  const char* leaf = name;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') leaf = p + 1;
  return leaf;
}

bool Unusable(const char* leaf) {
  return leaf[0] == '\0' || std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0;
}

Status ExtractEntry(PjArchive* bundle, int32_t i, const char* destinationFolder, Environment* env,
                    bool verbose) {
  const char* full = bundle->EntryName(i);
  int32_t n = static_cast<int32_t>(std::strlen(full));
  if (verbose) std::printf("filename[%d] len: %d\n", static_cast<int>(i), static_cast<int>(n));
  char name[kEntryNameLimit + 1];
  if (n > kEntryNameLimit) {
    if (verbose)
      std::printf("filename[%d] len limit : %d\n", static_cast<int>(i),
                  static_cast<int>(kEntryNameLimit));
    n = kEntryNameLimit;
  }
  std::memcpy(name, full, static_cast<std::size_t>(n));
  name[n] = '\0';
  if (verbose) std::printf("filename[%d] : %s\n", static_cast<int>(i), name);

  const char* leaf = FileNameOf(name);
  if (Unusable(leaf)) return VELM_ERR_CREATE;

  DataFile* file = NewObject<DataFile>();
  if (file == nullptr) return VELM_ERR_MEMORY;
  file->Init(env);
  // What stands under the entry's name must be a file of the folder itself:
  // never a link or a FIFO that the bytes would go through.
  file->RequireRegular(false);
  Status status = VELM_OK;
  // A target path that does not fit is refused rather than cut, which
  // would name another file.
  if (file->SetPath(destinationFolder) != VELM_OK || file->AppendPath(leaf) != VELM_OK)
    status = VELM_ERR_CREATE;
  if (status == VELM_OK) {
    if (verbose) std::printf("filename[%d] : %s\n", static_cast<int>(i), file->Path());
    uint8_t* data = nullptr;
    int32_t size = 0;
    bundle->GetEntry(i, &data, &size);
    if (file->Open(kOpenCreate) != VELM_OK) {
      status = VELM_ERR_CREATE;
    } else {
      if (file->Write(data, size) != VELM_OK) status = VELM_ERR_WRITE;
      if (status == VELM_OK && verbose) std::printf("write ok\n");
      status = CloseTarget(file, status, VELM_ERR_WRITE);
    }
  }
  file->Dispose();
  DeleteObject(file);
  return status;
}

}  // namespace

const char* StoredEntryName(const char* path) {
  std::size_t n = std::strlen(path);
  for (std::size_t k = n; k-- > 1;) {
    if (path[k] == '\\') return k == n - 1 ? path : path + k + 1;
  }
  return path;
}

bool ExtractedName(const char* name, char* out) {
  std::size_t n = std::strlen(name);
  if (n > static_cast<std::size_t>(kEntryNameLimit)) n = kEntryNameLimit;
  char cut[kEntryNameLimit + 1];
  std::memcpy(cut, name, n);
  cut[n] = '\0';
  const char* leaf = FileNameOf(cut);
  const bool usable = !Unusable(leaf);
  std::strcpy(out, usable ? leaf : "");
  return usable;
}

Status VELExtractFiles(PjArchive* bundle, const char* destinationFolder, Environment* env,
                       int32_t verbose) {
  const bool talk = TalksWhenOne(verbose);
  int32_t count = bundle->CountEntries();
  if (talk) std::printf("nb file(s) ds .vez : %d\n", static_cast<int>(count));
  if (count <= 0) return VELM_ERR_EMPTY_BUNDLE;
  for (int32_t i = 0; i < count; ++i) {
    Status status = ExtractEntry(bundle, i, destinationFolder, env, talk);
    if (status != VELM_OK) return status;
  }
  return VELM_OK;
}

}  // namespace velm
