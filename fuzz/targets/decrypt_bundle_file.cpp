// The whole bundle decryption of any file: statuses, extracted files only in
// the destination folder, and key files that stay as they are.
#include <filesystem>

#include "../fuzz_support.h"
#include "../fuzz_target.h"
#include "velmorix.h"

VELM_FUZZ_TARGET(decrypt_bundle_file) {
  static unsigned calls = 0;
  velm_fuzz::Sandbox& box = velm_fuzz::Sandbox::Get();
  const std::string bundle = box.WorkFile("received.vez");
  VELM_FUZZ_CHECK(velm_fuzz::WriteBytes(bundle, velm_fuzz::Bytes(data, data + size)));
  int32_t s = VELDecrypterPJ(bundle.c_str(), box.DestFolder().c_str(), box.KeyFolder().c_str(), 0);
  // VELM_ERR_CHECK: the bundle's block failed its integrity check.
  VELM_FUZZ_CHECK(s == VELM_OK || s == VELM_ERR_GENERAL || s == VELM_ERR_FORMAT ||
                  s == VELM_ERR_NO_KEY_FOR_BLOCK || s == VELM_ERR_KEY_TYPE ||
                  s == VELM_ERR_PAD_RANGE || s == VELM_ERR_CREATE || s == VELM_ERR_COMPRESSION ||
                  s == VELM_ERR_WRITE || s == VELM_ERR_EMPTY_BUNDLE || s == VELM_ERR_CHECK);
  std::error_code ec;
  std::filesystem::remove(bundle, ec);
  if (s == VELM_OK)
    VELM_FUZZ_CHECK(!std::filesystem::is_empty(std::filesystem::path(box.DestFolder()), ec));
  VELM_FUZZ_CHECK(box.StrayEntries().empty());
  box.ClearWork();
  if (calls++ % 32 == 0) VELM_FUZZ_CHECK(box.ChangedKeys().empty());
}
