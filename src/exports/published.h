// What the library publishes for its own command shell beyond velmorix.h:
// answers made by the library's own rules (the user, refusals, entry names).
#ifndef VELM_EXPORTS_PUBLISHED_H
#define VELM_EXPORTS_PUBLISHED_H

#include <cstdint>
#include <cstdio>

// The shell includes this header and nothing else of src/ (the source rules
// check it): what it may use of the library's classes to list keys and
// inspect messages, beside the answers below.
#include "bundle/extract.h"           // entry names as a bundle stores and extracts them
#include "bundle/pj_archive.h"        // the bundle's fields and their limits
#include "cipher/key_cipher.h"        // key headers, and pad bytes read at a position
#include "exports/call_objects.h"     // the call's objects made and deleted
#include "formats/bin_ascii_codec.h"  // the armour, to read a message's layers
#include "services/alloc.h"           // objects made without exceptions
#include "services/data_file.h"
#include "services/environment.h"     // the call's services object
#include "services/header_records.h"  // key identities and their fingerprints
#include "services/key_files.h"       // key file paths, received key names, year tags
#include "services/key_header.h"      // the header record and its byte order
#include "services/user_key.h"        // whose key a key folder sends with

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

// The key files an encryption by `username` with the keys of keyFolder
// takes its pads from, as the library names them, into masterPath and
// userPath (kPathCapacity bytes each; empty when it names none).
void EncryptionKeyFiles(const char* keyFolder, const char* username, char* masterPath,
                        char* userPath);

// The pad bytes one encryption of a message whose master layer holds
// masterLength bytes (a file's bytes, a text's body) takes of the key named
// keyName, as every encryption counts them: of the master key the data, of
// a user key its layer (the master layer's header besides) and the tag's
// key. Whether a key can still give them: KeyCipher::FreshPadBytes.
int64_t MessagePadTake(const char* keyName, int32_t masterLength);

// Opens for writing the target at the host path `hostPath` when it holds no
// data of its own: a FIFO or a character device, which the shell writes into
// rather than replacing. The file opened is checked to be the one looked at.
// 0 when opened into *stream; 1 when the target is anything else or missing;
// -1 when it is such a target but cannot be opened for writing. Windows: 1.
int OpenHostStreamTarget(const char* hostPath, std::FILE** stream);

// True when another process holds the lock of the key file at `path` this
// moment: an encryption waits for it before its keys can advance.
bool KeyFileLockedElsewhere(const char* path);

// The words for a decrypted block's integrity: checked by its tag, or made
// before integrity tags; the verbose lines, the shell and the package say them.
constexpr char kVerified[] = "verified";
constexpr char kUnverified[] = "unverified (made before integrity tags)";

// What a decryption of an encrypted block finds of its integrity. The block is
// a file's or bundle's bytes, or a text message's user layer once its armour
// is removed. It is judged as the decryption judges it, with nothing written
// and nothing handed out. `status` is VELM_OK, VELM_ERR_CHECK for damage,
// VELM_ERR_NO_KEY_FOR_BLOCK for a key file missing or not the key that made
// its layer, or another status of decrypterbinaireMem2. `tagged` says whether
// the block carries a tag; it is then verified when the status is VELM_OK, and
// a block without one was made before integrity tags. `outerKeyDiffers` says
// that the user layer's key file has another identity, which leaves the master
// header unknown.
struct BlockIntegrity {
  Status status = VELM_OK;
  bool tagged = false;
  bool outerKeyDiffers = false;
};
BlockIntegrity CheckBlockIntegrity(const char* keyFolder, const uint8_t* block, int32_t length);

// Whether the encrypted file at `path` (a text message, a file or a bundle)
// carries an integrity tag, read from its two headers with the user key's
// pad (key files are only read): for a caller whose decryption of it has
// succeeded, which the tag then verified. VELM_OK, or the status of reading
// the file, its armour or the user key's pad.
Status FileIsTagged(const char* keyFolder, const char* path, bool* tagged);
// The same of a block whose first two headers (kKeyHeaderSize bytes each,
// as sent) are `front`.
Status BlockIsTagged(const char* keyFolder, const uint8_t* front, bool* tagged);

// The length of the message body that crypter3 encrypts for the text file
// at `path` with these lists: its canonical text and its recipient block.
// VELM_OK, or the status of reading the file.
Status TextFileBodyLength(const char* path, const char* to, const char* cc, const char* bcc,
                          int64_t* length);

// Whether the file calls write into `target` at its place: a regular file
// the calling process holds open for writing at its end (or for appending)
// and names by its descriptor, cut back to its length when a call fails.
bool WritesAtPlace(const char* target);

}  // namespace velm

#endif
