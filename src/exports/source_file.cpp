// Sources read by the exported calls: whole, or a slice at a time with the
// objects of one streamed file call, and their canonical text's length.
#include "exports/source_file.h"

#include <cstdio>

#include "exports/call_objects.h"

namespace velm {

Status OpenSource(Environment* env, const char* path, const char* lengthLine, DataFile** file,
                  int32_t* size) {
  *size = 0;
  DataFile* f = nullptr;
  Status s = NewDataFile(env, path, &f);
  if (s == VELM_OK && f->Exists() != VELM_OK) s = VELM_ERR_GENERAL;
  if (s == VELM_OK) s = f->Open(kOpenUpdate);
  if (s == VELM_OK) {
    s = f->GetSize(size);
    if (lengthLine != nullptr) std::printf(lengthLine, static_cast<int>(*size));
  }
  // A failure can come before or after the object exists, hence the null test. The object is
  // closed and deleted here, so the caller has nothing to release.
  if (s != VELM_OK && f != nullptr) {
    f->Close();
    DeleteDataFile(&f);
  }
  *file = f;
  return s;
}

Status ReadWholeFile(Environment* env, const char* path, const char* lengthLine, uint8_t** block,
                     int32_t* size) {
  *block = nullptr;
  DataFile* file = nullptr;
  Status s = OpenSource(env, path, lengthLine, &file, size);
  // The block stays in this local until the read has succeeded, so the caller never receives a
  // partly filled one.
  uint8_t* data = nullptr;
  if (s == VELM_OK) {
    // Read whole, or released unread.
    data = env->NewPtrUnfilled(static_cast<uint32_t>(*size));
    if (data == nullptr) s = VELM_ERR_MEMORY;
  }
  if (s == VELM_OK) {
    file->SetPos(0);
    s = file->Read(data, *size);
  }
  if (file != nullptr) file->Close();
  DeleteDataFile(&file);
  // A failed read may have left part of the file in the block, so it is wiped over its full size.
  if (s != VELM_OK)
    env->ReleaseWiped(data, *size);
  else
    *block = data;
  return s;
}

uint32_t SliceFor(int32_t size) {
  // This test comes first because a negative size would turn into a huge unsigned number in the
  // cast below. A size of 0 gives one key header, and 2,000,000 gives 524288.
  if (size < kKeyHeaderSize) return static_cast<uint32_t>(kKeyHeaderSize);
  return static_cast<uint32_t>(size) < kFileSlice ? static_cast<uint32_t>(size) : kFileSlice;
}

Status ReadSome(DataFile* file, uint8_t* out, uint32_t count) {
  return file->Read(out, static_cast<int32_t>(count)) == VELM_OK ? VELM_OK : VELM_ERR_GENERAL;
}

Status CanonicalLength(DataFile* source, int32_t length, uint8_t* work, uint32_t slice,
                       int32_t* canonical, bool* already) {
  int32_t kept = 0;
  bool same = true;
  Status s = source->SetPos(0) == VELM_OK ? VELM_OK : VELM_ERR_GENERAL;
  for (uint32_t done = 0; s == VELM_OK && done < static_cast<uint32_t>(length);) {
    // The last slice takes what remains: 1,200,000 bytes in slices of 524288 are read as 524288,
    // 524288 and 151424. A length of 0 reads nothing and counts as canonical already.
    const uint32_t c =
        static_cast<uint32_t>(length) - done < slice ? static_cast<uint32_t>(length) - done : slice;
    s = ReadSome(source, work, c);
    // A canonical slice keeps its length.
    same = same && already != nullptr && Environment::IsCanonicalText(work, c);
    // Once one slice is not canonical, same stays false and each later slice is counted in full.
    // With a null already it is false from the first slice.
    if (s == VELM_OK)
      kept += static_cast<int32_t>(same ? c : Environment::CanonicalLengthOf(work, c));
    done += c;
  }
  *canonical = kept;
  if (already != nullptr) *already = s == VELM_OK && same;
  return s;
}

StreamedFile::~StreamedFile() {
  if (in != nullptr) in->Close();
  DeleteDataFile(&in);
  DeleteDataFile(&masterKey);
  DeleteDataFile(&userKey);
  DeleteCipher(&cipher);
  env_->ReleaseWiped(work, static_cast<int64_t>(workSize_));
}

Status StreamedFile::Open(const char* path, const char* lengthLine) {
  const Status s = OpenSource(env_, path, lengthLine, &in, &length);
  slice = SliceFor(length);
  return s;
}

Status StreamedFile::NewWork(uint64_t size) {
  // The size is kept for the destructor, which wipes that many bytes. Call this once per object: a
  // second block would replace the pointer to the first, which would then never be wiped or
  // released.
  workSize_ = size;
  work = env_->NewPtrUnfilled(static_cast<uint32_t>(size));
  return work == nullptr ? VELM_ERR_MEMORY : VELM_OK;
}

Status StreamedFile::MakeCipher() {
  // The destructor deletes the cipher held here, so this too is for one call per object.
  cipher = NewCipher(env_);
  return cipher == nullptr ? VELM_ERR_GENERAL : VELM_OK;
}

}  // namespace velm
