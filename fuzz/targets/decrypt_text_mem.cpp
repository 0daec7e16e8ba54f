// The whole text decryption of any received text: statuses, a result that is
// a text or null, and key files that stay as they are.
#include <cstring>
#include <string>

#include "../fuzz_support.h"
#include "../fuzz_target.h"
#include "velmorix.h"

VELM_FUZZ_TARGET(decrypt_text_mem) {
  static unsigned calls = 0;
  velm_fuzz::Sandbox& box = velm_fuzz::Sandbox::Get();
  // The message is taken up to its NUL.
  const std::string text(reinterpret_cast<const char*>(data), size);
  char* out = reinterpret_cast<char*>(&box);
  int32_t s = decrypterMem2(text.c_str(), &out, box.KeyFolder().c_str());
  VELM_FUZZ_CHECK(s == VELM_OK || s == VELM_ERR_GENERAL || s == VELM_ERR_CHECK ||
                  s == VELM_ERR_FORMAT || s == VELM_ERR_NO_KEY_FOR_BLOCK ||
                  s == VELM_ERR_KEY_TYPE || s == VELM_ERR_PAD_RANGE);
  if (s == VELM_OK) {
    VELM_FUZZ_CHECK(out != nullptr);
    // A decrypted text is shorter than its armour, which held both layers.
    VELM_FUZZ_CHECK(std::strlen(out) < 2 * size + 1);
  } else {
    VELM_FUZZ_CHECK(out == nullptr);
  }
  VelmDisposePtr(out);
  if (calls++ % 32 == 0) VELM_FUZZ_CHECK(box.ChangedKeys().empty() && box.StrayEntries().empty());
}
