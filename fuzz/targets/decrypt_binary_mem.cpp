// The whole binary decryption of a memory block of any bytes: statuses, the
// out block of the length promised, and key files that stay as they are.
#include <cstring>

#include "../fuzz_support.h"
#include "../fuzz_target.h"
#include "services/alloc.h"
#include "velmorix.h"

VELM_FUZZ_TARGET(decrypt_binary_mem) {
  static unsigned calls = 0;
  velm_fuzz::Sandbox& box = velm_fuzz::Sandbox::Get();
  // The first 224 bytes are converted in place: a copy of exactly the size.
  velm_fuzz::Bytes block(data, data + size);
  void* out = &box;
  int32_t outLength = -1;
  int32_t s = decrypterbinaireMem2(block.data(), static_cast<int32_t>(size), &out, &outLength,
                                   box.KeyFolder().c_str(), 0);
  // VELM_ERR_CHECK: a tag that does not match, or an untagged block whose
  // headers are not those its key files make.
  VELM_FUZZ_CHECK(s == VELM_OK || s == VELM_ERR_GENERAL || s == VELM_ERR_FORMAT ||
                  s == VELM_ERR_NO_KEY_FOR_BLOCK || s == VELM_ERR_KEY_TYPE ||
                  s == VELM_ERR_PAD_RANGE || s == VELM_ERR_CHECK);
  if (s == VELM_OK) {
    VELM_FUZZ_CHECK(out != nullptr && static_cast<std::size_t>(outLength) + 448 == size);
    velm_fuzz::Touch(out, static_cast<std::size_t>(outLength));
  }
  if (size < 224) VELM_FUZZ_CHECK(s == VELM_ERR_FORMAT && out == nullptr && outLength == 0);
  // A layer refused before any output exists hands out nothing.
  if (s == VELM_ERR_FORMAT || s == VELM_ERR_KEY_TYPE)
    VELM_FUZZ_CHECK(out == nullptr && outLength == 0);
  // The block of a failure is written whole, with spaces.
  if (s != VELM_OK && out != nullptr)
    VELM_FUZZ_CHECK(!velm::fault::HoldsUnfilledRun(out, static_cast<std::size_t>(outLength)));
  VelmDisposePtr(out);
  if (calls++ % 32 == 0) VELM_FUZZ_CHECK(box.ChangedKeys().empty() && box.StrayEntries().empty());
}
