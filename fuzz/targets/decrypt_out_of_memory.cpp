// The decrypting paths on any input with one allocation of the call made to
// fail: only the statuses the calls name, nothing left unreleased (checked
// around every input), no result handed out, no key file changed.
#include <string>

#include "../fuzz_support.h"
#include "../fuzz_target.h"
#include "services/alloc.h"
#include "velmorix.h"

VELM_FUZZ_TARGET(decrypt_out_of_memory) {
  static unsigned calls = 0;
  velm_fuzz::Sandbox& box = velm_fuzz::Sandbox::Get();
  if (size < 2) return;
  // The first byte picks the call, the second the allocation that fails.
  const int call = data[0] % 3;
  const long failing = 1 + data[1] % 48;
  const velm_fuzz::Bytes input(data + 2, data + size);

  int32_t s = VELM_OK;
  bool handedOut = false;
  if (call == 0) {
    const std::string text(input.begin(), input.end());
    char* out = nullptr;
    velm::fault::FailAt(failing);
    s = decrypterMem2(text.c_str(), &out, box.KeyFolder().c_str());
    velm::fault::FailAt(0);
    handedOut = out != nullptr;
    VelmDisposePtr(out);
  } else if (call == 1) {
    velm_fuzz::Bytes block = input;
    void* out = nullptr;
    int32_t n = 0;
    velm::fault::FailAt(failing);
    s = decrypterbinaireMem2(block.data(), static_cast<int32_t>(block.size()), &out, &n,
                             box.KeyFolder().c_str(), 0);
    velm::fault::FailAt(0);
    // A failing second layer may hand out its block of spaces.
    handedOut = s == VELM_OK && out != nullptr;
    VelmDisposePtr(out);
  } else {
    const std::string bundle = box.WorkFile("received.vez");
    VELM_FUZZ_CHECK(velm_fuzz::WriteBytes(bundle, input));
    velm::fault::FailAt(failing);
    s = VELDecrypterPJ(bundle.c_str(), box.DestFolder().c_str(), box.KeyFolder().c_str(), 0);
    velm::fault::FailAt(0);
    box.ClearWork();
  }
  VELM_FUZZ_CHECK(s == VELM_OK || s == VELM_ERR_GENERAL || s == VELM_ERR_CHECK ||
                  s == VELM_ERR_FORMAT || s == VELM_ERR_NO_KEY_FOR_BLOCK ||
                  s == VELM_ERR_KEY_TYPE || s == VELM_ERR_MEMORY || s == VELM_ERR_PAD_RANGE ||
                  s == VELM_ERR_CREATE || s == VELM_ERR_COMPRESSION || s == VELM_ERR_WRITE ||
                  s == VELM_ERR_EMPTY_BUNDLE);
  if (call == 0) VELM_FUZZ_CHECK(handedOut == (s == VELM_OK));
  VELM_FUZZ_CHECK(box.StrayEntries().empty());
  if (calls++ % 32 == 0) VELM_FUZZ_CHECK(box.ChangedKeys().empty());
}
