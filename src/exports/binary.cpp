// Binary encryption and decryption of files and memory blocks: the user key
// layer around the master key layer, and the release of handed-out blocks.
#include <climits>
#include <cstdio>
#include <cstring>

#include "cipher/key_cipher.h"
#include "exports/call_objects.h"
#include "exports/key_layer.h"
#include "exports/received_layer.h"
#include "exports/slice_out.h"
#include "exports/source_file.h"
#include "exports/target_file.h"
#include "formats/recipient_block.h"
#include "services/alloc.h"
#include "services/data_file.h"
#include "services/environment.h"
#include "services/verbose.h"
#include "velmorix.h"

using velm::DataFile;
using velm::DeleteCipher;
using velm::Environment;
using velm::Finish;
using velm::KeyCipher;
using velm::NewCipher;
using velm::Status;

namespace {

constexpr char kEncryptedSuffix[] = ".veb";
constexpr int32_t kSuffixLength = 4;
constexpr int32_t kTwoHeaders = 2 * velm::kKeyHeaderSize;
// The largest source that both layers can carry within 32-bit lengths.
constexpr int32_t kMaxSource = INT32_MAX - kTwoHeaders;
// The user layer's data: the master layer, which must leave room for the
// user header.
constexpr int32_t kMaxUserLayerData = INT32_MAX - velm::kKeyHeaderSize;

// The memory function's master layer says when it fails.
constexpr velm::LayerLines kMemMasterLines = {velm::kMasterLines.key, velm::kMasterLines.length,
                                              "VELMORIX ERR - Crypt (Master) failed \n\r"};
// The key lines name the key file as it was found on disk.
constexpr bool kPathAsFound = true;

// The tag of a source of `length` bytes, read from its start a slice at a
// time into `data`: the master header goes out before the data, so the
// tag is made in a reading of its own.
Status TagSource(DataFile* source, int32_t length, uint8_t* data, uint32_t slice,
                 velm::BlockTag* tag) {
  Status s = source->SetPos(0) == VELM_OK ? VELM_OK : VELM_ERR_GENERAL;
  for (uint32_t done = 0; s == VELM_OK && done < static_cast<uint32_t>(length);) {
    const uint32_t c =
        static_cast<uint32_t>(length) - done < slice ? static_cast<uint32_t>(length) - done : slice;
    s = velm::ReadSome(source, data, c);
    if (s == VELM_OK) tag->Update(data, c);
    done += c;
  }
  return s;
}

// Slices of a streamed encryption's work block: the source slices and the
// slices made of them, which the worker tags and writes in turns beside the
// making of the next, and both pads.
constexpr uint64_t kLayerSlices = 2 * velm::kOutSlices + 2;

// The encrypted file of a source of `length` bytes, both headers taken:
// the user header, the master header with the data's tag under the user
// pad, then each slice of the source under both pads. A file target gets
// its master header once the data is out, the tag made as the data
// streams; a pipe or device takes the bytes in order, so for it the source
// is read once more, for the tag alone, before the master header goes out.
// Every pad byte comes from the range the header advances have made this
// call's own: no other encryption can be handed it, so it is read without
// the key's lock.
Status WriteLayers(velm::StreamedFile* file, const velm::LayerPair& pair, velm::TargetBeside* out) {
  KeyCipher* cipher = file->cipher;
  DataFile* source = file->in;
  const int32_t length = file->length;
  const uint32_t slice = file->slice;
  const uint8_t* masterHeader = pair.masterHeader;
  const uint8_t* userHeader = pair.userHeader;
  uint8_t* work = file->work;
  uint8_t* masterPad = work;
  uint8_t* userPad = work + slice;
  uint8_t* data[velm::kOutSlices];
  uint8_t* made[velm::kOutSlices];
  for (int i = 0; i < velm::kOutSlices; ++i) {
    data[i] = work + (2 + i) * slice;
    made[i] = work + (2 + velm::kOutSlices + i) * slice;
  }
  const bool tagged = velm::kFilesTagged;
  const bool headerAfter = tagged && out->Rewritable();
  velm::BlockTag tag;
  uint8_t sealed[velm::kKeyHeaderSize];
  uint8_t headerPad[velm::kKeyHeaderSize];
  Status s = tagged ? velm::StartTag(cipher, userHeader, file->userKey, length, &tag) : VELM_OK;
  if (s == VELM_OK && tagged && !headerAfter) s = TagSource(source, length, data[0], slice, &tag);
  velm::PadStream master, user;
  if (s == VELM_OK) s = velm::OpenPad(cipher, masterHeader, file->masterKey, &master);
  if (s == VELM_OK) s = velm::OpenPad(cipher, userHeader, file->userKey, &user);
  if (s == VELM_OK) s = out->Write(userHeader, velm::kKeyHeaderSize);
  if (s == VELM_OK) s = user.Read(headerPad, velm::kKeyHeaderSize);
  if (s == VELM_OK && headerAfter) {
    // Zeros hold the master header's place: nothing of the pad is written
    // before the header it covers.
    std::memset(sealed, 0, sizeof sealed);
    s = out->Write(sealed, velm::kKeyHeaderSize);
  } else if (s == VELM_OK) {
    if (tagged)
      velm::SealMasterHeader(masterHeader, &tag, sealed);
    else
      std::memcpy(sealed, masterHeader, sizeof sealed);
    velm::XorBytes(sealed, headerPad, sealed, velm::kKeyHeaderSize);
    s = out->Write(sealed, velm::kKeyHeaderSize);
  }
  if (s == VELM_OK) s = source->SetPos(0) == VELM_OK ? VELM_OK : VELM_ERR_GENERAL;
  {
    velm::SliceOut ends(headerAfter ? &tag : nullptr, out, static_cast<uint64_t>(length));
    uint32_t turn = 0;
    for (uint32_t done = 0; s == VELM_OK && done < static_cast<uint32_t>(length); ++turn) {
      const uint32_t c = static_cast<uint32_t>(length) - done < slice
                             ? static_cast<uint32_t>(length) - done
                             : slice;
      uint8_t* plain = data[turn % velm::kOutSlices];
      uint8_t* sealedSlice = made[turn % velm::kOutSlices];
      s = velm::ReadSome(source, plain, c);
      if (s == VELM_OK) s = master.Read(masterPad, c);
      if (s == VELM_OK) s = user.Read(userPad, c);
      if (s == VELM_OK) {
        velm::XorBytes3(sealedSlice, plain, masterPad, userPad, c);
        ends.Put(plain, c, sealedSlice, static_cast<int32_t>(c));
        if (ends.Failed()) s = VELM_ERR_GENERAL;
      }
      done += c;
    }
    const Status written = ends.Finish();
    if (s == VELM_OK) s = written;
  }
  if (s == VELM_OK && headerAfter) {
    velm::SealMasterHeader(masterHeader, &tag, sealed);
    velm::XorBytes(sealed, headerPad, sealed, velm::kKeyHeaderSize);
    s = out->Rewrite(velm::kKeyHeaderSize, sealed, velm::kKeyHeaderSize);
  }
  velm::Environment::Wipe(headerPad, sizeof headerPad);
  master.Close();
  user.Close();
  return s;
}

constexpr int32_t kHold = velm::MarkerSearch::kHold;

// Slices of a streamed decryption's work block: the data slices, each with
// the bytes held back before it, which the worker tags and writes in turns
// beside the making of the next, and both pads.
constexpr uint64_t kPlainWork = velm::kOutSlices * static_cast<uint64_t>(kHold);
constexpr uint64_t kPlainSlices = velm::kOutSlices + 2;

// The layers of a received file once their headers are read: both pads
// open where the data begins, and the check of the block's tag.
struct ReceivedLayers {
  velm::PadStream user, master;
  velm::ReceivedTag tag;
};

// The data of a received file, both layers open, from the source's current
// place on: each slice under both pads, written up to the first marker of
// the recipient block (all of it when there is none), and all of it through
// the block's tag check. The bytes written in *written.
Status WritePlain(Environment* env, velm::StreamedFile* file, int32_t length, ReceivedLayers* in,
                  velm::TargetBeside* out, int32_t* written) {
  DataFile* source = file->in;
  uint8_t* work = file->work;
  const uint32_t slice = file->slice;
  velm::PadStream* user = &in->user;
  velm::PadStream* master = &in->master;
  velm::ReceivedTag* tag = &in->tag;
  // The bytes held back go before each data slice.
  uint8_t* userPad = work;
  uint8_t* masterPad = work + slice;
  uint8_t* data[velm::kOutSlices];
  for (int i = 0; i < velm::kOutSlices; ++i)
    data[i] = work + 2 * slice + i * (kHold + slice) + kHold;
  velm::MarkerSearch search;
  *written = 0;
  bool cut = false;
  Status s = VELM_OK;
  velm::SliceOut ends(tag->Fed(), out, static_cast<uint64_t>(length));
  uint32_t turn = 0;
  for (uint32_t done = 0; s == VELM_OK && done < static_cast<uint32_t>(length); ++turn) {
    const uint32_t c =
        static_cast<uint32_t>(length) - done < slice ? static_cast<uint32_t>(length) - done : slice;
    uint8_t* plain = data[turn % velm::kOutSlices];
    s = velm::ReadSome(source, plain, c);
    if (s == VELM_OK) s = user->Read(userPad, c);
    if (s == VELM_OK) s = master->Read(masterPad, c);
    if (s != VELM_OK) break;
    velm::XorBytes3(plain, plain, userPad, masterPad, c);
    done += c;
    // Past the marker the data is read for the tag alone.
    if (cut) {
      ends.Put(plain, c, nullptr, 0);
      continue;
    }
    const velm::MarkerSearch::Span span =
        search.Next(env, plain, c, done < static_cast<uint32_t>(length));
    ends.Put(plain, c, span.bytes, span.go);
    if (ends.Failed()) s = VELM_ERR_GENERAL;
    *written += span.go;
    cut = span.found >= 0;
    if (cut && !tag->Tagged()) break;
  }
  const Status ended = ends.Finish();
  if (s == VELM_OK) s = ended;
  if (s == VELM_OK) s = tag->Finish();
  return s;
}

}  // namespace

extern "C" VELM_API int32_t VELM_CALL crypterbinaire2(const char* source, const char* target,
                                                      const char* username,
                                                      const char* keyFolderPath, int32_t verbose) {
  if (velm::TalksWhenNotZero(verbose)) {
    std::printf("Velmorix Shell - version 1.01 - ORVANE\n");
    std::printf("Source filename: %s\n", source);
    std::printf("Username       : %s\n", username);
  }
  velm::CallEnvironment call;
  Environment* env = call.get();
  if (env == nullptr) return Finish(VELM_ERR_GENERAL);
  const char* tag = call.YearTag();
  if (velm::TalksWhenNotZero(verbose)) std::printf("Year-1900: %s\n", tag);

  // The source is read a slice at a time; its size gives both layers'
  // lengths, so that both keys advance, on disk, before any byte goes out.
  velm::StreamedFile file(env);
  Status s = file.Open(source, velm::TalksWhenNotZero(verbose) ? "Source length: %d\n" : nullptr);
  if (s == VELM_OK) s = file.NewWork(kLayerSlices * file.slice);
  velm::TargetBeside out;
  velm::LayerPair pair;
  const velm::LayerContext layer = {
      env, nullptr, keyFolderPath, tag, velm::TalksWhenNotZero(verbose), kPathAsFound};
  const velm::LayerPlan plan = {username,          file.length,         kMaxSource,
                                kMaxUserLayerData, &velm::kMasterLines, false};
  if (s == VELM_OK) s = velm::TakeBothLayers(layer, plan, &file, target, &out, &pair);
  if (velm::TalksWhenNotZero(verbose)) std::printf("End of encoding process\n");

  if (s == VELM_OK) {
    if (velm::TalksWhenNotZero(verbose)) {
      std::printf("TargetFile: %s\n", target);
      std::printf("TargetFile Len: %d\n", static_cast<int>(file.length + kTwoHeaders));
    }
    s = WriteLayers(&file, pair, &out);
    // The source may be the target itself: it is closed before it is replaced.
    file.in->Close();
    if (s == VELM_OK) s = out.Commit();
  }
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL crypterbinaire(const char* source, const char* username,
                                                     const char* keyFolderPath, int32_t verbose) {
  char* target = velm::NewSuffixedName(source, kEncryptedSuffix);
  if (target == nullptr) return Finish(VELM_ERR_MEMORY);
  Status s = crypterbinaire2(source, target, username, keyFolderPath, verbose);
  velm::HeapFree(target);
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL crypterbinaireMem2(const void* data, int32_t length,
                                                         void** out, int32_t* outLength,
                                                         const char* username,
                                                         const char* keyFolderPath,
                                                         int32_t verbose) {
  Status s = VELM_OK;
  KeyCipher* cipher = nullptr;
  velm::CallEnvironment call;
  Environment* env = call.get();
  const char* tag = nullptr;
  if (env == nullptr) {
    s = VELM_ERR_GENERAL;
  } else {
    tag = call.YearTag();
    *out = nullptr;
    *outLength = 0;
    cipher = NewCipher(env);
    if (cipher == nullptr) s = VELM_ERR_GENERAL;
  }
  // Every block is made before the keys advance: a call without memory
  // takes no pad bytes.
  uint8_t* block = nullptr;
  uint8_t* work = nullptr;
  uint32_t slice = 0;
  if (s == VELM_OK && length >= 0 && length <= kMaxSource) {
    slice = velm::SliceFor(length);
    block = env->NewPtrUnfilled(static_cast<uint32_t>(length) + kTwoHeaders);
    work = block != nullptr ? env->NewPtrUnfilled(2 * slice) : nullptr;
    if (work == nullptr) s = VELM_ERR_MEMORY;
  }
  const velm::LayerContext layer = {
      env, cipher, keyFolderPath, tag, velm::TalksWhenNotZero(verbose), kPathAsFound};
  const velm::LayerPlan plan = {username,          length,           kMaxSource,
                                kMaxUserLayerData, &kMemMasterLines, false};
  velm::LayerPair pair;
  if (s == VELM_OK) s = velm::TakeBothKeys(layer, plan, &pair);
  if (s == VELM_OK) {
    s = cipher->SealTaken(static_cast<const uint8_t*>(data), static_cast<uint32_t>(length),
                          pair.masterHeader, pair.masterKey, pair.userHeader, pair.userKey, block,
                          work, slice);
    if (s != VELM_OK && velm::TalksWhenNotZero(verbose)) std::printf("%s", kMemMasterLines.failure);
    // The block is handed out also when its pads could not be read: it
    // holds spaces then.
    *out = block;
    *outLength = length + kTwoHeaders;
    block = nullptr;
  }
  if (env != nullptr) {
    env->Release(block);
    env->Release(work);
  }
  DeleteCipher(&cipher);
  if (velm::TalksWhenNotZero(verbose)) std::printf("End of encoding process\n");
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL decrypterbinaire(const char* source,
                                                       const char* keyFolderPath, int32_t verbose) {
  velm::CallEnvironment call(keyFolderPath);
  Environment* env = call.get();
  if (env == nullptr) return Finish(VELM_ERR_GENERAL);
  if (velm::TalksWhenNotZero(verbose)) std::printf("VELMORIX DECRYPTAGE - v1.02 - ORVANE\n");

  velm::StreamedFile file(env);
  Status s = file.Open(source, velm::TalksWhenNotZero(verbose) ? "Source Length: %d\n" : nullptr);
  if (s == VELM_OK) s = file.NewWork(kPlainWork + kPlainSlices * file.slice);
  if (s == VELM_OK) s = file.MakeCipher();
  // Both layers' headers are read and their keys checked before any data:
  // the user layer's header, then the master layer's under the user pad.
  uint8_t header[velm::kKeyHeaderSize];
  uint8_t userHeader[velm::kKeyHeaderSize];
  ReceivedLayers layers;
  const int32_t innerLength = file.length - velm::kKeyHeaderSize;
  const int32_t plainLength = innerLength - velm::kKeyHeaderSize;
  if (s == VELM_OK) {
    file.in->SetPos(0);
    s = file.length < velm::kKeyHeaderSize ? VELM_ERR_FORMAT
                                           : velm::ReadSome(file.in, header, velm::kKeyHeaderSize);
    std::memcpy(userHeader, header, sizeof userHeader);
    if (s == VELM_OK)
      s = velm::OpenReceivedLayer(env, file.cipher, header, innerLength, &file.userKey,
                                  &layers.user);
    if (s == VELM_OK && velm::TalksWhenNotZero(verbose))
      std::printf("UnCrypt datalen2: %d\n", static_cast<int>(innerLength));
  }
  if (s == VELM_OK) {
    s = innerLength < velm::kKeyHeaderSize ? VELM_ERR_FORMAT
                                           : velm::ReadSome(file.in, header, velm::kKeyHeaderSize);
    if (s == VELM_OK) s = layers.user.Read(file.work, velm::kKeyHeaderSize);
    if (s == VELM_OK) {
      velm::XorBytes(header, header, file.work, velm::kKeyHeaderSize);
      s = velm::OpenReceivedLayer(env, file.cipher, header, plainLength, &file.masterKey,
                                  &layers.master);
    }
    if (s == VELM_OK) s = layers.tag.Start(file.cipher, env, userHeader, innerLength, header);
    if (s == VELM_OK && velm::TalksWhenNotZero(verbose))
      std::printf("UnCrypt datalen: %d\n", static_cast<int>(plainLength));
  }

  // The target is the source name without its last four characters (its
  // extension), or the source itself when the name is no longer than that.
  const std::size_t sourceNameLength = std::strlen(source);
  const std::size_t targetLength = sourceNameLength > static_cast<std::size_t>(kSuffixLength)
                                       ? sourceNameLength - kSuffixLength
                                       : sourceNameLength;
  char target[velm::kPathCapacity];
  int32_t written = 0;
  if (targetLength >= sizeof target) {
    s = VELM_ERR_GENERAL;
  } else {
    std::memcpy(target, source, targetLength);
    target[targetLength] = '\0';
    velm::TargetBeside out;
    if (s == VELM_OK) s = out.Open(target);
    if (s == VELM_OK) s = WritePlain(env, &file, plainLength, &layers, &out, &written);
    if (velm::TalksWhenNotZero(verbose)) {
      std::printf("TargetFile: %s\n", target);
      std::printf("TargetFile Lenght: %d\n", static_cast<int>(s == VELM_OK ? written : 0));
    }
    if (s == VELM_OK) velm::PrintIntegrity(velm::TalksWhenNotZero(verbose), layers.tag.Tagged());
    layers.user.Close();
    layers.master.Close();
    // The source may be the target itself: it is closed before it is replaced.
    if (file.in != nullptr) file.in->Close();
    if (s == VELM_OK) s = out.Commit();
  }
  layers.user.Close();
  layers.master.Close();
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL decrypterbinaireMem2(void* data, int32_t length, void** out,
                                                           int32_t* outLength,
                                                           const char* keyFolderPath,
                                                           int32_t verbose) {
  *out = nullptr;
  *outLength = 0;
  velm::CallEnvironment call(keyFolderPath);
  Environment* env = call.get();
  if (env == nullptr) return Finish(VELM_ERR_GENERAL);
  if (velm::TalksWhenNotZero(verbose)) std::printf("VELMORIX DECRYPTAGE - v1.01 - ORVANE\n");

  Status s = VELM_OK;
  KeyCipher* cipher = NewCipher(env);
  if (cipher == nullptr) s = VELM_ERR_GENERAL;
  uint8_t* inner = nullptr;
  int32_t innerLength = 0;
  // The headers as they came, for the tag check: the layers' decryption
  // converts them where they lie.
  uint8_t userHeader[velm::kKeyHeaderSize];
  uint8_t masterHeader[velm::kKeyHeaderSize];
  if (s == VELM_OK && length >= velm::kKeyHeaderSize)
    std::memcpy(userHeader, data, sizeof userHeader);
  if (s == VELM_OK) {
    s = cipher->Decrypt(static_cast<uint8_t*>(data), static_cast<uint32_t>(length), &inner,
                        &innerLength);
    if (s == VELM_OK && velm::TalksWhenNotZero(verbose))
      std::printf("UnCrypt datalen2: %d\n", static_cast<int>(innerLength));
  }
  velm::ReceivedTag tag;
  if (s == VELM_OK && innerLength < velm::kKeyHeaderSize) s = VELM_ERR_FORMAT;
  if (s == VELM_OK) {
    std::memcpy(masterHeader, inner, sizeof masterHeader);
    s = tag.Start(cipher, env, userHeader, innerLength, masterHeader);
  }
  // The inner layer is ours: it is decrypted where it lies and handed out
  // once its tag is checked, unless it is refused before any output exists
  // (too short, unknown key type, a header no key made), which hands out
  // nothing; nor does data whose tag differs.
  if (s == VELM_OK) {
    s = cipher->DecryptInPlace(inner, static_cast<uint32_t>(innerLength), outLength);
    if (s == VELM_OK) {
      tag.Update(inner, static_cast<std::size_t>(*outLength));
      s = tag.Finish();
    }
    if (s != VELM_ERR_FORMAT && s != VELM_ERR_KEY_TYPE && s != VELM_ERR_CHECK) {
      *out = inner;
      inner = nullptr;
    } else {
      *outLength = 0;
    }
    if (s == VELM_OK && velm::TalksWhenNotZero(verbose))
      std::printf("UnCrypt datalen: %d\n", static_cast<int>(*outLength));
    if (s == VELM_OK) velm::PrintIntegrity(velm::TalksWhenNotZero(verbose), tag.Tagged());
  }
  env->ReleaseWiped(inner, innerLength);
  DeleteCipher(&cipher);
  return Finish(s);
}

extern "C" VELM_API int32_t VELM_CALL VelmDisposePtr(void* block) {
  velm::CallEnvironment call;
  Environment* env = call.get();
  if (env == nullptr) return 0;
  if (block != nullptr) {
    // Whatever the block held (decrypted data among others) goes with it.
    uint8_t* b = static_cast<uint8_t*>(block);
    env->ReleaseWiped(b);
  }
  return 0;
}
