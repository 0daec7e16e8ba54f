// Small helpers of the bundle tests: an archive bound to a test environment,
// entries from strings, and big-endian bytes written by hand.
#ifndef VELM_TESTS_BUNDLE_HELPERS_H
#define VELM_TESTS_BUNDLE_HELPERS_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bundle/pj_archive.h"
#include "services/alloc.h"
#include "services/environment.h"
#include "support/temp_dir.h"

namespace velm_test {

// A PjArchive made the way the library makes it, released with its entries.
class Archive {
 public:
  explicit Archive(velm::Environment* env) : env_(env), a_(velm::NewObject<velm::PjArchive>()) {
    a_->Init(env, 0);
  }
  ~Archive() {
    a_->FreeEntries();
    velm::DeleteObject(a_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  velm::PjArchive* operator->() { return a_; }
  velm::PjArchive* get() { return a_; }

  // Adds an entry as the encrypting functions build it; its status.
  velm::Status Add(const std::string& name, const std::string& data) {
    uint8_t* block = env_->NewPtr(static_cast<uint32_t>(data.size()));
    std::memcpy(block, data.data(), data.size());
    velm::PjEntryHeader h = UsualHeader(static_cast<int32_t>(data.size()));
    velm::Status s = a_->AddEntry(&h, block, static_cast<int32_t>(data.size()), name.c_str());
    // On any refusal, VELM_ERR_COMPRESSION included, the block stays the caller's.
    if (s != VELM_OK) env_->Release(block);
    return s;
  }

  // The bundle block as bytes.
  Bytes Write() {
    uint8_t* block = nullptr;
    int32_t length = -1;
    EXPECT_EQ(a_->WriteStruct(&block, &length), VELM_OK);
    if (block == nullptr) return {};
    Bytes out(block, block + length);
    env_->Release(block);
    return out;
  }

  std::string Data(int32_t i) {
    uint8_t* d = nullptr;
    int32_t n = 0;
    EXPECT_EQ(a_->GetEntry(i, &d, &n), VELM_OK);
    return d == nullptr ? std::string() : std::string(reinterpret_cast<char*>(d), n);
  }

  static velm::PjEntryHeader UsualHeader(int32_t size) {
    velm::PjEntryHeader h;
    std::memset(&h, 0, sizeof h);
    h.typeCode = velm::kPjUnknownCode;
    h.creatorCode = velm::kPjUnknownCode;
    h.dataLength = size;
    return h;
  }

 private:
  velm::Environment* env_;
  velm::PjArchive* a_;
};

// Field by field: the in-memory record has padding that means nothing.
inline bool SameHeader(const velm::PjEntryHeader& a, const velm::PjEntryHeader& b) {
  return a.field00 == b.field00 && a.field02 == b.field02 && a.field04 == b.field04 &&
         a.field08 == b.field08 && a.field12 == b.field12 && a.field14 == b.field14 &&
         a.field16 == b.field16 && a.field20 == b.field20 && a.typeCode == b.typeCode &&
         a.creatorCode == b.creatorCode && a.field32 == b.field32 && a.field36 == b.field36 &&
         a.dataLength == b.dataLength && a.field44 == b.field44;
}

inline void PutBe32(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void PutText(Bytes& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
}
inline void SetBe32(Bytes& out, std::size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v >> 24);
  out[at + 1] = static_cast<uint8_t>(v >> 16);
  out[at + 2] = static_cast<uint8_t>(v >> 8);
  out[at + 3] = static_cast<uint8_t>(v);
}

}  // namespace velm_test

#endif
