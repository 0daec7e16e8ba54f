// Planted, and within the rules: every layer below, the platform and the
// public header; _WIN32 only named in comments.
#include "bundle/pj_archive.h"
#include "cipher/key_cipher.h"
#include "exports/target_file.h"
#include "formats/text_message.h"
#include "platform/platform.h"
#include "services/environment.h"
#include "velmorix.h"

// #ifdef _WIN32 in a comment is no test of it.
#ifdef VELM_PLANTED
int planted = 1;
#endif  // not _WIN32
