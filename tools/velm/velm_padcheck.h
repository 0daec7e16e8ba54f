// The check an encrypting command makes before any key advances: both key
// files usable and writable, and neither pad passing its end for this encryption.
#ifndef VELM_TOOLS_VELM_PADCHECK_H
#define VELM_TOOLS_VELM_PADCHECK_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tools.h"
#include "services/key_header.h"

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

// The key folder's lock of one encryption, with the user key's file and its
// header as the pad check read them under the lock.
struct KeyFolderLock {
  velm::tools::FileLock lock;
  std::string userKeyPath;
  velm::KeyHeader userHeader{};
};

// Around the library call of an encryption: the key folder's lock goes as
// soon as the user key's header shows this call's advance, or when the call
// returns, whichever comes first. The library advances the master key, then
// the user key, each durably, before it touches any data: once the user
// header has moved, both reservations are on disk, and a small encryption
// need not wait while this one streams a large file. No other run of the
// shell advances these keys while the lock is held, so the move is this
// call's own.
class ReleaseOnceReserved {
 public:
  explicit ReleaseOnceReserved(KeyFolderLock* held);
  ReleaseOnceReserved(const ReleaseOnceReserved&) = delete;
  ReleaseOnceReserved& operator=(const ReleaseOnceReserved&) = delete;
  ~ReleaseOnceReserved();

 private:
  void Watch();

  KeyFolderLock* held_;
  std::mutex mutex_;
  std::condition_variable returned_;
  bool done_ = false;
  std::thread watcher_;
};

// Before an encryption of `dataLength` bytes for `input` by `user`: both key
// files of the year exist, hold a key header, may be written by their owner,
// are two files, and neither layer would pass the end of its pad (unless
// `allowReuse`, which only warns). kExitOk, or kExitFailure (kExitUsage for
// a user that names no user key) after printing why. The key folder's lock
// is taken into `held` first, with the user key's header as checked: held
// until this call's keys have advanced (ReleaseOnceReserved), no other run of
// the shell advances these keys between the check and the call.
int CheckKeysBeforeEncrypting(const std::string& input, const std::string& keyFolder,
                              const std::string& user, int64_t dataLength, bool allowReuse,
                              KeyFolderLock* held);

// "1,234,567".
std::string Grouped(int64_t value);

}  // namespace velm_shell

#endif
