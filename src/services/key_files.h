// Key files as the library names and finds them: the "Clefs" folder, the
// master's name, year tags, key file paths and the key names a sender may give.
#ifndef VELM_SERVICES_KEY_FILES_H
#define VELM_SERVICES_KEY_FILES_H

#include <cstdint>

#include "services/key_header.h"
#include "services/status.h"

namespace velm {

class DataFile;
class Environment;

// A received key name is taken up to this many characters.
constexpr int32_t kKeyNameTextCapacity = 63;

// Key files are found by two routes, and both name them here. An encryption
// is given its key folder and the key's name, takes the current year, and
// hands the key file it made to KeyCipher Encrypt: it builds the path itself
// and leaves the Environment's key folder empty. A decryption knows only the
// received block, whose header names the key and year: KeyCipher Decrypt
// asks the Environment (KeyFileFor), which must therefore hold the folder.
constexpr char kKeySubfolder[] = "Clefs\\";
// The master key of a year, shared by every user: "Master." + year tag.
constexpr char kMasterKeyName[] = "Master";

// Writes the path keyFolder + "Clefs\" + keyName + "." + yearTag into `path`
// (kPathCapacity bytes). A null yearTag leaves just keyName, the name then
// carrying its year. The folder is taken as given: it ends with its
// separator. False, with `path` empty, when the path would pass 255 characters.
bool KeyFilePath(const char* keyFolder, const char* keyName, const char* yearTag, char* path);

// Makes a DataFile bound to `env` for the key file of KeyFilePath, not opened.
// Where names are case sensitive, an existing file whose name differs only in
// case is taken. VELM_OK; VELM_ERR_MEMORY when the object is not obtained;
// VELM_ERR_GENERAL when the path passes 255 characters. *file is null on failure.
Status NewKeyDataFile(Environment* env, const char* keyFolder, const char* keyName,
                      const char* yearTag, DataFile** file);

// The key name of a received header, as its key file is looked up: the
// first keyNameLength bytes (at most kKeyNameTextCapacity) up to the first
// NUL among them, into `name` (kKeyNameTextCapacity + 1 bytes). False when
// that names no key file: a negative length, an empty name, "." or "..", or
// a path separator of any platform ("/", "\", ":") or a control byte in it.
bool ReceivedKeyName(const KeyHeader& header, char* name);
// The rule of ReceivedKeyName for a NUL-terminated name: true when it may
// name a key file of "Clefs" and nothing else (not empty, not "." or "..",
// no path separator of any platform, no control byte). A user name given by
// a caller must pass it too.
bool IsPlainKeyName(const char* name);

// The year tag of a count of years since 1900 (108 for 2008): written to
// `buffer`, characters returned.
int32_t FormatYearTag(int yearsSince1900, char* buffer);

}  // namespace velm

#endif
