/* velmorix: one-time-pad encryption of mail, files and attachment bundles.
 * Public C interface of the library (velmorix.dll, libvelmorix.so). */
#ifndef VELMORIX_H
#define VELMORIX_H

#include <stdint.h>

/* Every function uses the stdcall convention on 32-bit Windows. */
#if defined(_WIN32) && !defined(_WIN64)
#define VELM_CALL __stdcall
#else
#define VELM_CALL
#endif

/* The DLL's exports come from its .def file; the shared library marks them
 * visible and hides everything else. */
#if defined(VELM_BUILDING_LIBRARY) && !defined(_WIN32)
#define VELM_API __attribute__((visibility("default")))
#else
#define VELM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Status codes. 0 is success, failures are the negative codes below. The
 * list is the one table of the system: X(code, name, message).
 * ---------------------------------------------------------------------- */
#define VELM_STATUS_LIST(X)                                                   \
  X(0, VELM_OK, "success")                                                    \
  X(-1, VELM_ERR_GENERAL, "file operation failed")                            \
  X(-2, VELM_ERR_NOT_OPEN, "file is not open")                                \
  X(-3, VELM_ERR_CHECK, "armour check value differs (message damaged)")       \
  X(-4, VELM_ERR_FORMAT, "input too short or not recognised")                 \
  X(-5, VELM_ERR_NO_KEY_FOR_BLOCK, "key file named by the message not found") \
  X(-6, VELM_ERR_KEY_TYPE, "unknown key type")                                \
  X(-7, VELM_ERR_MEMORY, "out of memory or size out of range")                \
  X(-8, VELM_ERR_PAD_RANGE, "pad position or pad length out of range")        \
  X(-9, VELM_ERR_USER_NAME, "user name names no user key of its own")         \
  X(-10, VELM_ERR_DECRYPT_ONLY, "key file is read-only: decrypt only")        \
  X(-13, VELM_ERR_CREATE, "output file cannot be created")                    \
  X(-16, VELM_ERR_COMPRESSION, "compressed bundles are not supported")        \
  X(-23, VELM_ERR_READ, "file could not be read whole")                       \
  X(-24, VELM_ERR_WRITE, "extracted file could not be written whole")         \
  X(-43, VELM_ERR_NOT_FOUND, "key file or input file not found")              \
  X(-53, VELM_ERR_TOO_LARGE, "encrypted bundle file too large")               \
  X(-73, VELM_ERR_EMPTY_BUNDLE, "bundle holds no files")

#define VELM_STATUS_ENUM_ITEM(code, name, message) name = (code),
enum velm_status { VELM_STATUS_LIST(VELM_STATUS_ENUM_ITEM) };
#undef VELM_STATUS_ENUM_ITEM

/* ------------------------------------------------------------------------
 * What the library reads besides its arguments, at each call.
 * - VELM_ENV_USER: the user's key name, for GetUserKeyName and
 *   VELClefParDefaut (below).
 * - VELM_USER_FILE: a file in the key folder, beside "Clefs\", whose first
 *   line names the folder's user when VELM_ENV_USER is not set.
 * - VELM_ENV_ALLOW_PAD_REUSE: set to "1", an encryption whose pad would
 *   wrap goes on and reads the pad cyclically, using pad bytes a second
 *   time; without it such an encryption is refused (VELM_ERR_PAD_RANGE).
 *   Only for a caller that must send anyway and knows what it gives away.
 * ---------------------------------------------------------------------- */
#define VELM_ENV_USER "VELMORIX_USER"
#define VELM_USER_FILE "velm-user"
#define VELM_ENV_ALLOW_PAD_REUSE "VELMORIX_ALLOW_PAD_REUSE"

/* ------------------------------------------------------------------------
 * Conventions for every function below.
 * - Texts are NUL-terminated 8-bit texts; a key folder path ends with the
 *   path separator and holds the sub-folder "Clefs\" (an empty path means
 *   the current folder). The library never adds a separator.
 * - A verbose flag other than 0 prints progress lines to standard output
 *   (the attachment functions print only when it equals 1).
 * - Blocks handed out through out arguments belong to the caller, who
 *   releases every one that is not null with VelmDisposePtr, whatever the
 *   status. Every block that held pad bytes or plain text is wiped before it
 *   is released, by the library and by VelmDisposePtr.
 * - A target file is never left cut short: one that could not be written
 *   whole (a full disk included) is removed, and the call reports the
 *   failed write.
 * - A received message names its key files: a name is taken up to its
 *   first NUL, and one that is empty, "." or "..", or holds "/", "\", ":"
 *   or a control byte, names no key file (VELM_ERR_NO_KEY_FOR_BLOCK), as does a key file that is
 *   no regular file (a FIFO, device or folder is never waited on).
 * - Each encryption takes fresh pad bytes and advances the key files of
 *   the master key and of the user's key of the current year on disk. No
 *   pad byte is used twice: before either key advances, the encryption
 *   checks both, and fails, advancing neither, when
 *   - the user name is a path (it holds "/", "\" or ":", or is "." or
 *     ".."), a control byte, or names the master key, in any case, or
 *     both layers would come from one file (VELM_ERR_USER_NAME);
 *   - a key file is missing (VELM_ERR_NOT_FOUND);
 *   - a key file is read-only (POSIX: no owner-write bit, also for root;
 *     Windows: the read-only attribute): a colleague's key imported to
 *     read their mail decrypts only (VELM_ERR_DECRYPT_ONLY);
 *   - a layer would pass the end of its key's pad or exactly reach it,
 *     which would bring the position back to 0, where a used pad looks
 *     fresh (VELM_ERR_PAD_RANGE; see VELM_ENV_ALLOW_PAD_REUSE). With verbose
 *     on, a line names the key, the pad bytes left and those needed.
 *   Both key files are locked together, the master key first, while the
 *   check runs and both headers advance, so two processes never pass the
 *   check on one range. A failure after the advance (a write to the
 *   target, memory) does not undo it.
 * - The key file is locked while its header advances, so concurrent
 *   encryptions with one key never share pad bytes; the pad bytes that
 *   the advance made the encryption's own are read after the lock is
 *   given up.
 * - The file functions (crypter, crypter2, crypter3, decrypter, decrypter2,
 *   decrypter3, crypterbinaire, crypterbinaire2, decrypterbinaire) go
 *   through their files a slice at a time, holding a few megabytes at most
 *   whatever the files' sizes. They write into a new file in the target's
 *   folder, which takes the target's name only once complete: on any
 *   failure the target is left as it was and no other file remains. Where
 *   the host allows it (Linux), that file has no name until then, so that a
 *   process killed midway leaves nothing beside the target. The target's
 *   folder is opened once, before that file is made, and the file is made
 *   and named in the folder so opened: a folder renamed or replaced by
 *   another program meanwhile gets nothing (on Windows the open folder
 *   cannot be renamed while the call writes). An encryption
 *   makes the file before any key advances: one that fails on its target
 *   (a name past 255 characters, a missing folder, a file there that cannot
 *   be opened for update: VELM_ERR_GENERAL) takes no pad bytes. A target that is a FIFO
 *   or a character device (on POSIX hosts) is not replaced but written
 *   through as the bytes come, opened before any key advances (a FIFO waits
 *   for its reader); what a failure midway sent cannot be taken back.
 *   A target that names a descriptor of the calling process
 *   (/proc/self/fd/N, Linux) open for writing on a regular file at its end,
 *   or for appending, as a shell's redirected output, is written at its
 *   place in the same way; on a failure it is cut back to its length.
 * ---------------------------------------------------------------------- */

/* === Text messages (encrypted text message, extension .vel) ============= */

/* Encrypts the text file `source` into the file `target`: canonical text,
 * recipient block of the three lists, master layer, user layer, armour,
 * behind the two key comment lines. The target is replaced only on success.
 * Returns 0; VELM_ERR_GENERAL (Environment, KeyCipher or target object not obtained, a
 * source missing or not openable for update, a short read or write), VELM_ERR_MEMORY
 * (memory, or a size out of range), VELM_ERR_NOT_FOUND (master or user key file missing),
 * VELM_ERR_PAD_RANGE (pad out of range, or a pad that would wrap), VELM_ERR_USER_NAME (user name
 * refused), VELM_ERR_DECRYPT_ONLY (a key file for decrypting only): the last four advance no key.
 */
VELM_API int32_t VELM_CALL crypter3(const char* source, const char* target, const char* Username,
                                    const char* keyFolderPath, const char* fieldto,
                                    const char* fieldcc, const char* fieldbcc, int32_t verbose);
/* crypter3 with the target source + ".vel". Same statuses (VELM_ERR_MEMORY when the
 * target name cannot be built). */
VELM_API int32_t VELM_CALL crypter2(const char* source, const char* Username,
                                    const char* keyFolderPath, const char* fieldto,
                                    const char* fieldcc, const char* fieldbcc, int32_t verbose);
/* crypter2 with an empty key folder path and verbose 0. */
VELM_API int32_t VELM_CALL crypter(const char* source, const char* Username, const char* fieldto,
                                   const char* fieldcc, const char* fieldbcc);
/* Encrypts the text `text` (up to its NUL) into a new NUL-terminated text
 * stored in *out (null on failure; release with VelmDisposePtr). Statuses as
 * crypter3 without the file failures. */
VELM_API int32_t VELM_CALL crypterMem2(const char* text, char** out, const char* Username,
                                       const char* keyFolderPath, const char* fieldto,
                                       const char* fieldcc, const char* fieldbcc);
/* crypterMem2 with an empty key folder path. */
VELM_API int32_t VELM_CALL crypterMem(const char* text, char** out, const char* Username,
                                      const char* fieldto, const char* fieldcc,
                                      const char* fieldbcc);

/* Decrypts the message file `source` into `target` (source + ".txt" when
 * target is empty), without its recipient block. Key files are only read.
 * Returns 0; VELM_ERR_GENERAL (objects, source or target file failures), VELM_ERR_MEMORY (memory),
 * VELM_ERR_FORMAT (armour markers or lengths, a layer shorter than 224 bytes), VELM_ERR_CHECK
 * (armour check value, a body whose integrity tag differs, a master header without a tag that is
 * not its key file's, or a decrypted body that does not end with its recipient block: a damaged
 * message), VELM_ERR_NO_KEY_FOR_BLOCK (a layer's key file missing, or of another key identity than
 * the block's), VELM_ERR_KEY_TYPE (key type), VELM_ERR_PAD_RANGE (pad position out of range). The
 * target is replaced only on success, once the tag is checked. Blocks made before integrity tags
 * decrypt as before; the verbose lines end with "Integrity: verified" or "Integrity: unverified
 * (made before integrity tags)". */
VELM_API int32_t VELM_CALL decrypter3(const char* source, const char* target,
                                      const char* keyFolderPath, int32_t verbose);
/* decrypter3 with an empty target. */
VELM_API int32_t VELM_CALL decrypter2(const char* source, const char* keyFolderPath,
                                      int32_t verbose);
/* decrypter2 with an empty key folder path and verbose 0. */
VELM_API int32_t VELM_CALL decrypter(const char* source);
/* Decrypts the message `text` (up to its NUL) into a new NUL-terminated text
 * in *out (null on failure; release with VelmDisposePtr). A decrypted text
 * holding a NUL reads as cut there. Statuses as decrypter3. */
VELM_API int32_t VELM_CALL decrypterMem2(const char* text, char** out, const char* keyFolderPath);
/* decrypterMem2 with an empty key folder path. */
VELM_API int32_t VELM_CALL decrypterMem(const char* text, char** out);

/* === Binary files and blocks (extension .veb) =========================== */

/* Encrypts the file `source` into `target`: user layer around master layer,
 * source length + 448 bytes. Returns 0; VELM_ERR_GENERAL (objects, source or target file
 * failures), VELM_ERR_MEMORY (memory, size out of range), and as crypter3 VELM_ERR_NOT_FOUND,
 * VELM_ERR_PAD_RANGE, VELM_ERR_USER_NAME, VELM_ERR_DECRYPT_ONLY, which advance no key. */
VELM_API int32_t VELM_CALL crypterbinaire2(const char* source, const char* target,
                                           const char* username, const char* keyFolderPath,
                                           int32_t verbose);
/* crypterbinaire2 with the target source + ".veb". */
VELM_API int32_t VELM_CALL crypterbinaire(const char* source, const char* username,
                                          const char* keyFolderPath, int32_t verbose);
/* Encrypts `length` bytes of `data` (left unchanged) into a new block of
 * length + 448 bytes stored in *out with its length in *outLength. *out may
 * hold a block also on failure: release it. Statuses as crypterbinaire2. */
VELM_API int32_t VELM_CALL crypterbinaireMem2(const void* data, int32_t length, void** out,
                                              int32_t* outLength, const char* username,
                                              const char* keyFolderPath, int32_t verbose);
/* Decrypts the file `source` into the name without its last 4 characters
 * (the source itself when it has 4 or fewer), cut before a "#DESTBEGIN#"
 * (the tag covers all of the data). Returns 0; VELM_ERR_GENERAL, VELM_ERR_MEMORY, VELM_ERR_FORMAT,
 * VELM_ERR_CHECK, VELM_ERR_NO_KEY_FOR_BLOCK, VELM_ERR_KEY_TYPE, VELM_ERR_PAD_RANGE as decrypter3.
 */
VELM_API int32_t VELM_CALL decrypterbinaire(const char* source, const char* keyFolderPath,
                                            int32_t verbose);
/* Decrypts `length` bytes of `data` into a new block of length - 448 bytes
 * in *out / *outLength. The first 224 bytes of `data` are converted to host
 * byte order in place. *out may hold a block also on failure (holding spaces
 * only): release it; after VELM_ERR_FORMAT, VELM_ERR_KEY_TYPE and VELM_ERR_CHECK it is null.
 * Returns 0; VELM_ERR_GENERAL, VELM_ERR_MEMORY, VELM_ERR_FORMAT, VELM_ERR_CHECK,
 * VELM_ERR_NO_KEY_FOR_BLOCK, VELM_ERR_KEY_TYPE, VELM_ERR_PAD_RANGE as decrypter3. */
VELM_API int32_t VELM_CALL decrypterbinaireMem2(void* data, int32_t length, void** out,
                                                int32_t* outLength, const char* keyFolderPath,
                                                int32_t verbose);
/* Wipes and releases a block handed out by the library (null is allowed). The result
 * carries no meaning. */
VELM_API int32_t VELM_CALL VelmDisposePtr(void* block);

/* === Attachment bundles (extension .vez) ================================ */

/* Packs the files of `fileList` (paths separated by '|') into a bundle named
 * `username` with `comment`, encrypts it as a binary block and writes it to
 * `resultFile`. `compression` only chooses a verbose line (bundles are never
 * compressed). Returns 0; VELM_ERR_MEMORY (memory, more than 1,000 files), VELM_ERR_NOT_FOUND (a
 * listed file missing or not openable for update), VELM_ERR_READ (short read), VELM_ERR_CREATE
 * (result file not creatable), VELM_ERR_GENERAL (result not written whole: it is removed), and the
 * statuses of crypterbinaireMem2. */
VELM_API int32_t VELM_CALL VELCrypterPieceJointe2(const char* fileList, const char* resultFile,
                                                  const char* username, const char* keyFolderPath,
                                                  const char* comment, int32_t compression,
                                                  int32_t verbose);
/* VELCrypterPieceJointe2 with an empty comment. */
VELM_API int32_t VELM_CALL VELCrypterPieceJointe(const char* fileList, const char* resultFile,
                                                 const char* username, const char* keyFolderPath,
                                                 int32_t compression, int32_t verbose);
/* Decrypts the bundle file and writes its files into `destinationFolder`
 * (a path ending with the separator) under their names, never outside it.
 * Returns 0; VELM_ERR_NOT_FOUND (bundle file missing or not openable for update), VELM_ERR_READ,
 * VELM_ERR_TOO_LARGE (20,000,000 bytes or more, refused by its size before it is read),
 * VELM_ERR_FORMAT (damaged bundle), VELM_ERR_COMPRESSION (compressed), VELM_ERR_EMPTY_BUNDLE (no
 * files), VELM_ERR_CREATE (an unusable entry name, or a link, FIFO or any other non-regular file
 * under it: no link is followed), VELM_ERR_WRITE (a file not written whole: it is removed),
 * VELM_ERR_MEMORY, and the statuses of decrypterbinaireMem2. */
VELM_API int32_t VELM_CALL VELDecrypterPJ(const char* bundleFile, const char* destinationFolder,
                                          const char* keyFolderPath, int32_t verbose);

/* === Key folder queries ================================================= */

/* Writes into `name` (at least 260 bytes) the upper-cased name of the user
 * of keyFolderPath: VELM_ENV_USER when set, else the first line of the key
 * folder's file VELM_USER_FILE, else the one user key of the current year in
 * keyFolderPath + "Clefs\" that this process may write (a regular file whose
 * upper-cased name holds no "MASTER" and is longer than 3 characters, named
 * without its year tag). A read-only key file, a colleague's for decrypting
 * only, is never the user, also when named; a name that is a path or the
 * master key's is none. Returns VELM_ERR_GENERAL when no key file of the year is there
 * (name untouched), otherwise 1, also when no user is found (name
 * untouched): only master keys, only read-only keys, or several writable
 * user keys and no name, where a guess could be a colleague's key. */
VELM_API int32_t VELM_CALL GetUserKeyName(char* name, const char* keyFolderPath);
/* Empties `name`, then GetUserKeyName(name, keyFolderPath). */
VELM_API int32_t VELM_CALL VELClefParDefaut(const char* keyFolderPath, char* name);
/* Writes the default key folder "c:\velmorix\" (13 bytes with the NUL) into
 * `buffer` and returns 13. */
VELM_API int32_t VELM_CALL VELCheminParDefaut(char* buffer);

#ifdef __cplusplus
}
#endif

#endif /* VELMORIX_H */
