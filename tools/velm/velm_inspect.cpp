// What a message, file or bundle needs, read without decrypting it: the key
// headers of its two layers and whether their key files are in the folder.
#include "velm_inspect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exports/published.h"
#include "velm_cli.h"
#include "velm_keyfile.h"
#include "velm_progress.h"
#include "velmorix.h"

namespace velm_shell {

namespace {

const char kInspectHelp[] =
    "usage: velm inspect [-k KEYDIR] [--json] FILE|-\n"
    "\n"
    "Shows, without decrypting, which keys a text message, an encrypted file or a bundle\n"
    "needs: the outer key's name, year, pad position and use count from its header, and,\n"
    "when that key file is in the key folder, the inner key's, whose header is read with\n"
    "the outer key's pad (key files are only read). Tells whether each key file is there,\n"
    "and, when both are, whether the data is whole: \"verified\" by its integrity tag, or\n"
    "\"unverified (made before integrity tags)\".\n"
    "\n"
    "  -k, --keys KEYDIR  the key folder\n"
    "      --json         the same as one JSON object\n";

// The fields become valid in steps: header and usable mean something only when known is true, and
// name and keyFile are filled only when usable is true. In the earlier states present stays false.
struct Layer {
  bool known = false;
  velm::KeyHeader header{};
  bool usable = false;  // the header names a key file decryption would look up
  std::string name;     // the key name as decryption takes it
  std::string keyFile;  // host path of the key file it names
  bool present = false;
};

// The key file a block header names, found the way decryption finds it.
void FindKeyFile(velm::Environment* env, const std::string& keyFolder, Layer* layer,
                 velm::DataFile** file) {
  *file = nullptr;
  char name[velm::kKeyNameTextCapacity + 1];
  layer->usable = velm::ReceivedKeyName(layer->header, name);
  if (!layer->usable) return;
  layer->name = name;
  // The lookup gets a copy through its non-const pointer, so the header shown later stays as it
  // was read.
  velm::KeyHeader copy = layer->header;
  velm::DataFile* f = env->KeyFileFor(&copy);
  // Built from the header alone, this leaf lets a key file be named even when the lookup returns
  // no object.
  std::string leaf = KeyFileName(layer->name, layer->header.keyYear);
  if (f != nullptr) {
    // A library path: its separators are backslashes on every host.
    std::string path = f->Path();
    // A path such as A\B\ANNA.124 gives ANNA.124. Without a separator, find_last_of returns npos,
    // and npos + 1 wraps to 0, which keeps the whole path.
    leaf = path.substr(path.find_last_of("\\/") + 1);
  }
  layer->keyFile = KeySubfolder(keyFolder) + leaf;
  // The object passes to the caller only when the file exists, and the caller must then dispose
  // and delete it. Otherwise it is deleted here and *file stays null, so a null file also means an
  // absent one.
  layer->present = f != nullptr && f->Exists() == VELM_OK;
  if (layer->present)
    *file = f;
  else if (f != nullptr)
    velm::DeleteObject(f);
}

// The 224 pad bytes from the outer header's position, read by the library's
// pad reading without an advance: the key file is only read.
int32_t ReadPadBytes(velm::Environment* env, velm::DataFile* key, int32_t position, uint8_t* out) {
  velm::KeyCipher* cipher = velm::NewCipher(env);
  if (cipher == nullptr) return VELM_ERR_MEMORY;
  // Spaces, as in a fresh layer: the header of a key file cut short keeps
  // them past its end, and its read then fails as a read, not on whatever
  // lengths the block's memory held.
  uint8_t block[2 * velm::kKeyHeaderSize];
  std::memset(block, 0x20, sizeof block);
  int32_t status =
      cipher->ReadPad(block, velm::kKeyHeaderSize, key, position, velm::kPadAtPosition);
  // The pad is taken from the second half of the block, behind the header-sized first half. On
  // failure `out` is left unwritten, so the caller must check the status before using it.
  if (status == VELM_OK) std::memcpy(out, block + velm::kKeyHeaderSize, velm::kKeyHeaderSize);
  velm::DeleteCipher(&cipher);
  return status;
}

void PrintLayer(const char* label, const Layer& layer, const std::string& why) {
  if (!layer.known) {
    std::printf("%s key: unknown (%s)\n", label, Escaped(why).c_str());
    return;
  }
  const velm::KeyHeader& h = layer.header;
  if (!layer.usable) {
    std::printf("%s key: the message names no usable key file  year %d  position %d  uses %d\n",
                label, static_cast<int>(h.keyYear), static_cast<int>(h.padPosition),
                static_cast<int>(h.useCount));
    return;
  }
  std::printf("%s key: %s  year %d  position %d  uses %d  key file %s (%s)\n", label,
              Escaped(KeyFileName(layer.name, h.keyYear)).c_str(), static_cast<int>(h.keyYear),
              static_cast<int>(h.padPosition), static_cast<int>(h.useCount),
              Escaped(layer.keyFile).c_str(), layer.present ? "present" : "missing");
  // The identity the block carries, to compare with the key file's.
  if (!Fingerprint(h).empty())
    std::printf("%s key fingerprint: %s\n", label, Fingerprint(h).c_str());
}

std::string JsonLayer(const Layer& layer) {
  if (!layer.known) return "null";
  const velm::KeyHeader& h = layer.header;
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "\"year\":%d,\"position\":%d,\"uses\":%d,",
                static_cast<int>(h.keyYear), static_cast<int>(h.padPosition),
                static_cast<int>(h.useCount));
  if (!layer.usable)
    return std::string("{\"name\":null,") + numbers + "\"keyFile\":null,\"present\":false}";
  const std::string print = Fingerprint(h);
  return "{\"name\":\"" + JsonString(layer.name) + "\"," + numbers + "\"keyFile\":\"" +
         JsonString(layer.keyFile) + "\",\"present\":" + (layer.present ? "true" : "false") +
         ",\"fingerprint\":" + (print.empty() ? "null" : "\"" + print + "\"") + "}";
}

// Both layers of a message, file or bundle, read as decryption reads them:
// the outer key's header as sent, the inner key's with the outer key's pad.
// 0, or the status that stops the reading (printing nothing).
struct Layers {
  bool text = false;
  std::vector<uint8_t> outerLayer;
  Layer outer, inner;
  std::string innerWhy = "the outer key file is not in the key folder";
  // Judged by the library when both key files are there.
  bool judged = false;
  velm::BlockIntegrity integrity;
};

// A key file of the block's name that is not the key that made the layer.
const char kOtherKey[] = "the key file named by the message is not the key that made it";

// What the library found of the data's integrity, as inspect and the
// decryptions say it.
std::string IntegrityText(const velm::BlockIntegrity& found) {
  if (found.status == VELM_OK) return found.tagged ? velm::kVerified : velm::kUnverified;
  if (found.status == VELM_ERR_CHECK) return kBodyDamaged;
  if (found.status == VELM_ERR_NO_KEY_FOR_BLOCK) return kOtherKey;
  return StatusText(found.status);
}

std::string JsonIntegrity(const Layers& layers) {
  if (!layers.judged) return "null";
  const velm::BlockIntegrity& found = layers.integrity;
  if (found.status == VELM_OK) return found.tagged ? "\"verified\"" : "\"unverified\"";
  return found.status == VELM_ERR_CHECK ? "\"damaged\"" : "\"refused\"";
}

int32_t ReadLayers(std::vector<uint8_t>* data, const std::string& keys, Layers* out) {
  velm::Environment* env = velm::NewObject<velm::Environment>();
  if (env == nullptr) return VELM_ERR_MEMORY;
  env->Init(0);
  env->SetKeyFolder(keys.c_str());

  static const char kStart[] = "#BINASCII1#";
  out->text =
      std::search(data->begin(), data->end(), kStart, kStart + std::strlen(kStart)) != data->end();
  std::vector<uint8_t>& layer = out->outerLayer;
  int32_t status = VELM_OK;
  if (out->text) {
    // Removing the armour is not decryption: it gives the user layer as sent.
    velm::BinAsciiCodec* codec = velm::NewObject<velm::BinAsciiCodec>();
    if (codec == nullptr) {
      status = VELM_ERR_MEMORY;
    } else {
      codec->Init(env);
      uint8_t* bytes = nullptr;
      int32_t length = 0;
      status = codec->Decode(data->data(), static_cast<uint32_t>(data->size()), &bytes, &length);
      if (status == VELM_OK) layer.assign(bytes, bytes + length);
      env->Release(bytes);
      codec->Dispose();
      velm::DeleteObject(codec);
    }
  } else {
    layer.swap(*data);
  }
  if (status == VELM_OK && layer.size() < static_cast<std::size_t>(velm::kKeyHeaderSize))
    status = VELM_ERR_FORMAT;
  Layer& outer = out->outer;
  Layer& inner = out->inner;
  if (status == VELM_OK) {
    outer.header = HeaderFromDisk(layer.data());
    outer.known = true;
    if (outer.header.keyType != velm::kKeyType) status = VELM_ERR_KEY_TYPE;
  }
  if (status != VELM_OK) {
    velm::DeleteObject(env);
    return status;
  }

  velm::DataFile* outerFile = nullptr;
  FindKeyFile(env, keys, &outer, &outerFile);
  if (outerFile != nullptr && layer.size() >= 2 * static_cast<std::size_t>(velm::kKeyHeaderSize)) {
    out->integrity =
        velm::CheckBlockIntegrity(keys.c_str(), layer.data(), static_cast<int32_t>(layer.size()));
    out->judged = true;
  }
  if (layer.size() < 2 * static_cast<std::size_t>(velm::kKeyHeaderSize)) {
    out->innerWhy = "the data is too short for a second layer";
  } else if (out->judged && out->integrity.outerKeyDiffers) {
    // The outer key's pad would give garbage for the inner header.
    out->innerWhy = kOtherKey;
  } else if (outerFile != nullptr) {
    uint8_t pad[velm::kKeyHeaderSize];
    int32_t padStatus = ReadPadBytes(env, outerFile, outer.header.padPosition, pad);
    if (padStatus == VELM_OK) {
      uint8_t disk[velm::kKeyHeaderSize];
      for (int i = 0; i < velm::kKeyHeaderSize; ++i)
        disk[i] = layer[velm::kKeyHeaderSize + i] ^ pad[i];
      inner.header = HeaderFromDisk(disk);
      inner.known = true;
      velm::DataFile* innerFile = nullptr;
      FindKeyFile(env, keys, &inner, &innerFile);
      // Both keys are needed for a judgement.
      if (innerFile == nullptr) out->judged = false;
      if (innerFile != nullptr) {
        innerFile->Dispose();
        velm::DeleteObject(innerFile);
      }
    } else {
      out->innerWhy = std::string("the outer key file: ") + StatusText(padStatus);
    }
  }
  if (outerFile != nullptr) {
    outerFile->Dispose();
    velm::DeleteObject(outerFile);
  }
  // Only both keys judge the data; another key's identity is itself a
  // judgement.
  out->judged = out->judged && (inner.present || out->integrity.outerKeyDiffers);
  velm::DeleteObject(env);
  return VELM_OK;
}

// The failure line of a decryption that found damage: the armour's check
// value, when the input is a text message whose armour does not decode,
// else the body behind it.
int FailDamaged(const std::string& input, const std::string& readable, int32_t status) {
  std::vector<uint8_t> data;
  if (readable.empty() || !ReadInput(readable, &data)) return Fail(input, status);
  static const char kStart[] = "#BINASCII1#";
  const bool text =
      std::search(data.begin(), data.end(), kStart, kStart + std::strlen(kStart)) != data.end();
  int32_t armour = VELM_OK;
  if (text) {
    velm::Environment env;
    env.Init(0);
    velm::BinAsciiCodec codec;
    codec.Init(&env);
    uint8_t* bytes = nullptr;
    int32_t length = 0;
    armour = codec.Decode(data.data(), static_cast<uint32_t>(data.size()), &bytes, &length);
    env.ReleaseWiped(bytes, length);
  }
  if (armour != VELM_OK) return Fail(input, status);
  return FailText(input, std::string(kBodyDamaged) + " (" + std::to_string(status) + ")");
}

}  // namespace

int CmdInspect(int argc, char** argv, int first) {
  Args args;
  if (!args.Parse("inspect", {{'k', "keys", true}, {0, "json", false}}, argc, argv, first))
    return kExitUsage;
  if (args.Help()) {
    std::fputs(kInspectHelp, stdout);
    std::fputs("\n", stdout);
    std::fputs(DefaultsHelp(false).c_str(), stdout);
    return kExitOk;
  }
  if (args.Operands().size() != 1)
    return UsageError("inspect", args.Operands().empty() ? "a FILE or '-' is needed"
                                                         : "only one FILE or '-' is taken");
  std::string input = args.Operands()[0];
  std::string keys = ResolveKeyFolder(args);
  std::vector<uint8_t> data;
  if (!ReadInput(input, &data)) return kExitFailure;

  Layers layers;
  const int32_t status = ReadLayers(&data, keys, &layers);
  if (status != VELM_OK) return Fail(input, status);
  const bool text = layers.text;
  std::string kind = text                            ? "text message"
                     : EndsWithFolded(input, ".vez") ? "bundle"
                     : EndsWithFolded(input, ".veb") ? "file"
                                                     : "file or bundle";
  const std::vector<uint8_t>& layer = layers.outerLayer;
  const Layer& outer = layers.outer;
  const Layer& inner = layers.inner;
  const std::string& innerWhy = layers.innerWhy;

  int32_t dataLength = static_cast<int32_t>(layer.size()) - 2 * velm::kKeyHeaderSize;
  if (args.Has("json")) {
    std::printf(
        "{\"file\":\"%s\",\"kind\":\"%s\",\"length\":%d,\"outer\":%s,\"inner\":%s,"
        "\"integrity\":%s}\n",
        JsonString(input).c_str(), kind.c_str(), static_cast<int>(layer.size()),
        JsonLayer(outer).c_str(), JsonLayer(inner).c_str(), JsonIntegrity(layers).c_str());
  } else {
    std::printf("%s: %s, %d bytes encrypted", Escaped(input).c_str(), kind.c_str(),
                static_cast<int>(layer.size()));
    if (dataLength >= 0) std::printf(" (%d bytes of data)", static_cast<int>(dataLength));
    std::printf("\n");
    PrintLayer("outer", outer, "");
    PrintLayer("inner", inner, innerWhy);
    if (layers.judged) std::printf("integrity: %s\n", IntegrityText(layers.integrity).c_str());
  }
  std::fflush(stdout);
  return kExitOk;
}

std::string IntegrityOf(const std::string& readable, const std::string& keys,
                        const uint8_t* front) {
  bool tagged = false;
  const int32_t s = front != nullptr ? velm::BlockIsTagged(keys.c_str(), front, &tagged)
                                     : velm::FileIsTagged(keys.c_str(), readable.c_str(), &tagged);
  if (s != VELM_OK) return "";
  return tagged ? velm::kVerified : velm::kUnverified;
}

void SayIntegrity(const std::string& input, const std::string& words) {
  if (Quiet() || words.empty()) return;
  std::fprintf(stderr, "%s: %s\n", Escaped(input).c_str(), words.c_str());
}

int FailDecryption(const std::string& input, const std::string& readable, const std::string& keys,
                   int32_t status) {
  if (status == VELM_ERR_CHECK) return FailDamaged(input, readable, status);
  if (status != VELM_ERR_NO_KEY_FOR_BLOCK) return Fail(input, status);
  std::vector<uint8_t> data;
  Layers layers;
  if (!readable.empty() && ReadInput(readable, &data) &&
      ReadLayers(&data, keys, &layers) == VELM_OK) {
    const Layer* missing = !layers.outer.present                         ? &layers.outer
                           : layers.inner.known && !layers.inner.present ? &layers.inner
                                                                         : nullptr;
    if (missing != nullptr) {
      const velm::KeyHeader& h = missing->header;
      return FailText(input, "needs the key file " + missing->keyFile + " (the key " +
                                 HeaderName(h) + " of " + std::to_string(h.keyYear) +
                                 "), which is not in the key folder (" + std::to_string(status) +
                                 ")");
    }
  }
  return Fail(input, status);
}

}  // namespace velm_shell
