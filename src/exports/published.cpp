// The answers the library gives its own shell beyond velmorix.h: why an
// encryption would be refused, and the pad a text message takes.
#include "exports/published.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "cipher/key_cipher.h"
#include "exports/call_objects.h"
#include "exports/key_layer.h"
#include "exports/source_file.h"
#include "formats/bin_ascii_codec.h"
#include "formats/text_message.h"
#include "platform/platform.h"
#include "services/header_records.h"
#include "services/key_files.h"
#include "velmorix.h"

namespace velm {

// The reasons are tried in turn: CheckBothKeys, then one file serving as both keys, then each
// layer's pad. Each later test runs only while the status is still VELM_OK, so the first refusal
// met is the one reported.
KeyRefusal ExplainRefusal(const char* keyFolder, const char* username, int64_t masterLength) {
  KeyRefusal why;
  CallEnvironment call;
  Environment* env = call.get();
  KeyCipher* cipher = env != nullptr ? NewCipher(env) : nullptr;
  if (cipher == nullptr) {
    why.status = VELM_ERR_MEMORY;
    return why;
  }
  const LayerContext layer = {env, cipher, keyFolder, call.YearTag(), false, true};
  // A length below zero, or so large that two key headers on top would pass INT32_MAX, is judged
  // as 0. The cast and sums with the headers then stay within int32_t.
  const int32_t length = masterLength < 0 || masterLength > INT32_MAX - 2 * kKeyHeaderSize
                             ? 0
                             : static_cast<int32_t>(masterLength);
  const LayerPlan plan = {username, length, INT32_MAX, INT32_MAX, &kMasterLines, false};
  LayerPair pair;
  why.status = CheckBothKeys(layer, plan, &pair);
  // When CheckBothKeys refuses, the user key is blamed if the pair holds one, and the master key
  // otherwise. The pad loop below replaces this choice with the key it finds short.
  DataFile* refused = pair.userKey != nullptr ? pair.userKey : pair.masterKey;
  // A VELM_OK that survives these two tests means that both keys are set and are different files.
  // The loop below uses both pointers without testing them again.
  if (why.status == VELM_OK && (pair.masterKey == nullptr || pair.userKey == nullptr))
    why.status = VELM_ERR_GENERAL;
  else if (why.status == VELM_OK &&
           platform::SameFile(pair.masterKey->Path(), pair.userKey->Path()))
    why.status = VELM_ERR_USER_NAME;
  // The master key is judged first, and the first pad found short ends the loop through the
  // status, so a shortage in both keys is reported for the master key alone.
  for (int layerIndex = 0; why.status == VELM_OK && layerIndex < 2; ++layerIndex) {
    DataFile* key = layerIndex == 0 ? pair.masterKey : pair.userKey;
    KeyHeader h;
    if (cipher->ReadHeader(&h, key) != VELM_OK) continue;
    const int64_t needed = layerIndex == 0 ? length : UserPadTake(length);
    if (needed > KeyCipher::FreshPadBytes(h)) {
      why.status = VELM_ERR_PAD_RANGE;
      // With a pad length of 1000 and a position of 900, left is 100. A position that
      // CheckPadRange rejects gives 0, since the difference would then not be a count of bytes
      // left.
      why.left = KeyCipher::CheckPadRange(h, h.padPosition, 0, -1) == VELM_OK
                     ? static_cast<int64_t>(h.padLength) - h.padPosition
                     : 0;
      why.needed = needed;
      refused = key;
    }
  }
  // The path is copied because the key objects stay inside this call. It is cut to the size of
  // why.path if longer, and stays empty when no key can be blamed.
  if (why.status != VELM_OK && refused != nullptr) {
    why.master = refused == pair.masterKey;
    std::snprintf(why.path, sizeof why.path, "%s", refused->Path());
  }
  DeleteCipher(&cipher);
  return why;
}

void EncryptionKeyFiles(const char* keyFolder, const char* username, char* masterPath,
                        char* userPath) {
  // Both are emptied before anything can fail, so each early end or failed lookup leaves a valid
  // empty string.
  masterPath[0] = userPath[0] = '\0';
  CallEnvironment call;
  Environment* env = call.get();
  if (env == nullptr) return;
  const char* tag = call.YearTag();
  DataFile* file = nullptr;
  if (NewKeyDataFile(env, keyFolder, kMasterKeyName, tag, &file) == VELM_OK)
    std::snprintf(masterPath, kPathCapacity, "%s", file->Path());
  DeleteDataFile(&file);
  // The name is tested first, so one that is not a user key name is never turned into a path. The
  // master path already written stays as it is.
  if (IsUserKeyName(username) && NewKeyDataFile(env, keyFolder, username, tag, &file) == VELM_OK)
    std::snprintf(userPath, kPathCapacity, "%s", file->Path());
  DeleteDataFile(&file);
}

int OpenHostStreamTarget(const char* hostPath, std::FILE** stream) {
  platform::NewFile file;
  // The stream is handed over whatever the result, so the caller must go by the returned number
  // before using it.
  const int opened = platform::OpenHostStreamTarget(hostPath, &file);
  *stream = file.stream;
  return opened;
}

bool KeyFileLockedElsewhere(const char* path) {
  // An empty path, as EncryptionKeyFiles leaves for a key it cannot name, counts as not locked and
  // is not passed to the platform.
  return path[0] != '\0' && platform::LockedElsewhere(path);
}

namespace {

// Whether the master header behind `front`, the first two headers of a
// user layer (disk form), holds a tag record: read under the user pad from
// the position the user header names.
Status FrontIsTagged(Environment* env, KeyCipher* cipher, const uint8_t* front, bool* tagged) {
  *tagged = false;
  KeyHeader user;
  std::memcpy(&user, front, sizeof user);
  cipher->HeaderFromDisk(&user);
  // KeyFileFor takes a pointer it can write through, so it gets a copy. The pad position used
  // below is then the one the block's header gave.
  KeyHeader lookup = user;
  DataFile* key = user.keyType == kKeyType ? env->KeyFileFor(&lookup) : nullptr;
  if (key == nullptr) return VELM_ERR_NO_KEY_FOR_BLOCK;
  // The buffer has room for two headers although one header's worth of pad is asked for: the pad
  // bytes are taken from its second half.
  uint8_t pad[2 * kKeyHeaderSize];
  std::memset(pad, 0x20, sizeof pad);
  const Status s = cipher->ReadPad(pad, kKeyHeaderSize, key, user.padPosition, kPadAtPosition);
  if (s == VELM_OK) {
    KeyHeader master;
    // The second header in front is the master header combined with the user pad, so XOR with the
    // same pad bytes gives it back. It goes to ReadBlockTag in disk form, without HeaderFromDisk.
    XorBytes(reinterpret_cast<uint8_t*>(&master), front + kKeyHeaderSize, pad + kKeyHeaderSize,
             kKeyHeaderSize);
    uint8_t tag[kBlockTagSize];
    *tagged = ReadBlockTag(master, tag) == HeaderRecord::kPresent;
  }
  // Pad bytes are key material, so they are wiped after a failed read too.
  Environment::Wipe(pad, sizeof pad);
  DeleteDataFile(&key);
  return s;
}

}  // namespace

Status FileIsTagged(const char* keyFolder, const char* path, bool* tagged) {
  *tagged = false;
  CallEnvironment call(keyFolder);
  Environment* env = call.get();
  if (env == nullptr) return VELM_ERR_GENERAL;
  StreamedFile file(env);
  Status s = file.Open(path, nullptr);
  if (s == VELM_OK) s = file.MakeCipher();
  uint8_t front[2 * kKeyHeaderSize];
  // A binary block begins with a key header of key type 1; a text message
  // with its comment lines or whatever its mail put before the armour.
  bool binary = false;
  // A file too short for two headers is not tried as binary and goes to the armour reader instead.
  if (s == VELM_OK && file.length >= static_cast<int32_t>(sizeof front)) {
    file.in->SetPos(0);
    s = ReadSome(file.in, front, sizeof front);
    binary = s == VELM_OK && front[0] == 0 && front[1] == 0 && front[2] == 0 && front[3] == 1;
  }
  if (s == VELM_OK && !binary) {
    s = file.NewWork(ArmourReader::WorkSize(file.slice));
    ArmourReader armour(env, file.in, file.length, file.work, file.slice);
    int32_t userLength = 0;
    // The caller's decryption has checked the armour whole.
    if (s == VELM_OK) s = armour.OpenFront(&userLength);
    // The armour may open well and still hold a layer shorter than two headers. It is refused
    // here, before the read below asks for that many bytes.
    if (s == VELM_OK && userLength < static_cast<int32_t>(sizeof front)) s = VELM_ERR_FORMAT;
    if (s == VELM_OK) s = armour.Read(front, sizeof front);
  }
  if (s == VELM_OK) s = FrontIsTagged(env, file.cipher, front, tagged);
  return s;
}

Status BlockIsTagged(const char* keyFolder, const uint8_t* front, bool* tagged) {
  *tagged = false;
  CallEnvironment call(keyFolder);
  Environment* env = call.get();
  KeyCipher* cipher = env != nullptr ? NewCipher(env) : nullptr;
  // A null cipher stands for a missing environment as well, so this one test covers both failures.
  const Status s = cipher == nullptr ? VELM_ERR_GENERAL : FrontIsTagged(env, cipher, front, tagged);
  DeleteCipher(&cipher);
  return s;
}

int64_t MessagePadTake(const char* keyName, int32_t masterLength) {
  return IsUserKeyName(keyName) ? UserPadTake(masterLength) : masterLength;
}

BlockIntegrity CheckBlockIntegrity(const char* keyFolder, const uint8_t* block, int32_t length) {
  BlockIntegrity found;
  CallEnvironment call(keyFolder);
  Environment* env = call.get();
  KeyCipher* cipher = env != nullptr ? NewCipher(env) : nullptr;
  // The copy is made only with a cipher and a length of zero or more. The single null test below
  // thus covers a missing environment, a missing cipher, a negative length and a failed
  // allocation, and all four answer VELM_ERR_MEMORY.
  uint8_t* copy = cipher != nullptr && length >= 0
                      ? env->NewPtrUnfilled(static_cast<uint32_t>(length))
                      : nullptr;
  if (copy == nullptr) {
    found.status = VELM_ERR_MEMORY;
    DeleteCipher(&cipher);
    return found;
  }
  KeyHeader user;
  std::memset(&user, 0, sizeof user);
  if (length >= kKeyHeaderSize) {
    std::memcpy(&user, block, sizeof user);
    cipher->HeaderFromDisk(&user);
  }
  KeyHeader lookup = user;
  DataFile* userKey = length >= kKeyHeaderSize ? env->KeyFileFor(&lookup) : nullptr;
  KeyHeader own;
  std::memset(&own, 0, sizeof own);
  // This is true only when the key file's header was read and differs. False therefore also covers
  // a key file that is missing or unreadable.
  found.outerKeyDiffers = userKey != nullptr && cipher->ReadHeader(&own, userKey) == VELM_OK &&
                          !SameKeyIdentity(user, own);

  // The decryption's own judgement, on a copy: it converts its input.
  std::memcpy(copy, block, static_cast<std::size_t>(length));
  void* plain = nullptr;
  int32_t plainLength = 0;
  // Only VELM_OK here lets the tag be looked for below; after any other status, tagged keeps its
  // initial false.
  found.status = decrypterbinaireMem2(copy, length, &plain, &plainLength, keyFolder, 0);
  VelmDisposePtr(plain);
  // The decryption has worked inside this copy, so it is wiped over its whole length before
  // release.
  env->ReleaseWiped(copy, length);

  // The master header under the user pad, for its tag record.
  if (found.status == VELM_OK) FrontIsTagged(env, cipher, block, &found.tagged);
  DeleteDataFile(&userKey);
  DeleteCipher(&cipher);
  return found;
}

Status TextFileBodyLength(const char* path, const char* to, const char* cc, const char* bcc,
                          int64_t* length) {
  *length = 0;
  CallEnvironment call;
  Environment* env = call.get();
  if (env == nullptr) return VELM_ERR_GENERAL;
  StreamedFile file(env);
  Status s = file.Open(path, nullptr);
  if (s == VELM_OK) s = file.NewWork(file.slice);
  int32_t text = 0;
  // One slice of work is enough, since the text is only counted and each slice may overwrite the
  // one before.
  if (s == VELM_OK) s = CanonicalLength(file.in, file.length, file.work, file.slice, &text);
  if (s == VELM_OK)
    *length = static_cast<int64_t>(MessageBodyLength(static_cast<uint32_t>(text), to, cc, bcc));
  return s;
}

bool WritesAtPlace(const char* target) {
  return platform::IsHeldTarget(target);
}

}  // namespace velm
