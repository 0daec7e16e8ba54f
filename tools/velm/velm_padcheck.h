// The check an encrypting command makes before any key advances: both key
// files usable and writable, and neither pad passing its end for this encryption.
#ifndef VELM_TOOLS_VELM_PADCHECK_H
#define VELM_TOOLS_VELM_PADCHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tools.h"

namespace velm_shell {

// The option that lets an encryption use pad bytes again, with a warning.
constexpr char kAllowPadReuse[] = "allow-pad-reuse";

// The length of a text message's body as the library encrypts it: the text
// (the file `path`, or `text`) in canonical form, then its recipient block.
// The file call converts only the text; the memory call converts text and
// lists together (`listsConverted`). False after printing why the file
// cannot be read; messages and the progress line name `shown`.
bool TextBodyLength(const std::string& path, const std::string& shown,
                    const std::vector<uint8_t>* text, const std::string& to, const std::string& cc,
                    const std::string& bcc, bool listsConverted, int64_t* length);

// Before an encryption of `dataLength` bytes for `input` by `user`: both key
// files of the year exist, hold a key header, may be written by their owner,
// are two files, and neither layer would pass the end of its pad (unless
// `allowReuse`, which only warns). kExitOk, or kExitFailure (kExitUsage for
// a user that names no user key) after printing why. The key folder's lock
// is taken into `lock` first: held until the library call has returned, no
// other run of the shell advances these keys between the check and the call.
int CheckKeysBeforeEncrypting(const std::string& input, const std::string& keyFolder,
                              const std::string& user, int64_t dataLength, bool allowReuse,
                              velm::tools::FileLock* lock);

// "1,234,567".
std::string Grouped(int64_t value);

}  // namespace velm_shell

#endif
