// Key files as the library names and finds them: the "Clefs" folder, the
// master's name, year tags, key file paths and the key names a sender may give.
#include "services/key_files.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "services/alloc.h"
#include "services/data_file.h"
#include "services/environment.h"

namespace velm {

int32_t FormatYearTag(int yearsSince1900, char* buffer) {
  int16_t years = static_cast<int16_t>(yearsSince1900);
  if (years < 90) years = static_cast<int16_t>(years + 100);
  return std::sprintf(buffer, "%d", static_cast<int>(years));
}

bool KeyFilePath(const char* keyFolder, const char* keyName, const char* yearTag, char* path) {
  const int written =
      std::snprintf(path, kPathCapacity, "%s%s%s%s%s", keyFolder, kKeySubfolder, keyName,
                    yearTag != nullptr ? "." : "", yearTag != nullptr ? yearTag : "");
  // Never a cut path: that would name another file.
  if (written >= 0 && written < kPathCapacity) return true;
  path[0] = '\0';
  return false;
}

Status NewKeyDataFile(Environment* env, const char* keyFolder, const char* keyName,
                      const char* yearTag, DataFile** file) {
  *file = nullptr;
  DataFile* f = NewObject<DataFile>();
  if (f == nullptr) return VELM_ERR_MEMORY;
  f->Init(env);
  f->RequireRegular(true);
  char path[kPathCapacity];
  if (!KeyFilePath(keyFolder, keyName, yearTag, path) || f->SetPath(path) != VELM_OK) {
    f->Dispose();
    DeleteObject(f);
    return VELM_ERR_GENERAL;
  }
  // Key files are named as their issuer wrote them, while user names come as
  // the caller typed them or upper-cased from the key folder query, and key
  // names as the sender wrote them: on case-sensitive file systems the key
  // file is taken as it is named.
  char found[kPathCapacity];
  if (platform::FindPathIgnoringCase(f->Path(), found, sizeof found)) f->SetPath(found);
  *file = f;
  return VELM_OK;
}

bool IsPlainKeyName(const char* name) {
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

bool ReceivedKeyName(const KeyHeader& header, char* name) {
  int32_t n = header.keyNameLength;
  // A negative name length names no key.
  if (n < 0) return false;
  // The name text holds up to 63 characters, more than the 40-byte name
  // field: a longer length reads on into the header's following bytes.
  if (n > kKeyNameTextCapacity) n = kKeyNameTextCapacity;
  const char* bytes = header.keyName;
  int32_t length = 0;
  while (length < n && bytes[length] != '\0') {
    name[length] = bytes[length];
    ++length;
  }
  name[length] = '\0';
  // A name comes from whoever sent the message: it may name a key file of
  // the key folder's "Clefs" and nothing else.
  return IsPlainKeyName(name);
}

}  // namespace velm
