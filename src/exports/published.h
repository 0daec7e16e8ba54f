// What the library publishes for its own command shell beyond velmorix.h:
// answers made by the library's own rules (the user, refusals, entry names).
#ifndef VELM_EXPORTS_PUBLISHED_H
#define VELM_EXPORTS_PUBLISHED_H

#include <cstdint>

#include "bundle/extract.h"
#include "services/environment.h"
#include "services/user_key.h"

namespace velm {

// Why an encryption of masterLength bytes by `username` with the keys of
// keyFolder would be refused, judged by the rules every encryption applies
// before its keys advance, and without advancing any: for a caller's
// message after a call failed with VELM_ERR_NOT_FOUND, VELM_ERR_USER_NAME,
// VELM_ERR_DECRYPT_ONLY or VELM_ERR_PAD_RANGE. The keys may have moved in
// between: the answer is then that of the keys as they are now.
struct KeyRefusal {
  Status status = VELM_OK;         // VELM_OK: no key is refused now
  bool master = false;             // the key refused is the master key
  char path[kPathCapacity] = {0};  // its key file, as the library names it
  int64_t left = 0;                // VELM_ERR_PAD_RANGE: pad bytes before the pad's end
  int64_t needed = 0;              // and those its layer needs
};
KeyRefusal ExplainRefusal(const char* keyFolder, const char* username, int64_t masterLength);

// The length of the message body that crypter3 encrypts for the text file
// at `path` with these lists: its canonical text and its recipient block.
// VELM_OK, or the status of reading the file.
Status TextFileBodyLength(const char* path, const char* to, const char* cc, const char* bcc,
                          int64_t* length);

}  // namespace velm

#endif
