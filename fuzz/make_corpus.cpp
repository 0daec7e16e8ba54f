// Writes the seed corpora of the fuzz targets with the library's own
// encryptors and the sandbox's fixture keys, plus a few damaged copies.
// Usage: velm_make_corpus OUTPUT_FOLDER (one sub-folder per target).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bundle/pj_archive.h"
#include "cipher/key_cipher.h"
#include "fuzz_support.h"
#include "services/alloc.h"
#include "velmorix.h"

namespace fs = std::filesystem;
using velm_fuzz::Bytes;

namespace {

// Set once by main from the command line; Put builds every seed path under it, so it must hold a
// value before the first Put.
fs::path g_out;
// Put and Expect add to this count instead of stopping, so one run reports all the failures it
// meets; main turns a count above zero into exit status 1.
int g_failures = 0;

// Creates the target's sub-folder on demand, so a new target needs no setup beyond its first Put.
// An existing seed of the same name is replaced.
void Put(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(g_out / target);
  if (!velm_fuzz::WriteBytes((g_out / target / name).string(), bytes)) ++g_failures;
}

// Returns even when the step failed, so callers go on to use their output variables; that is why
// those start out as null and 0.
void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "make_corpus: %s failed\n", what);
    ++g_failures;
  }
}

// Takes a std::string so that NUL bytes survive when the caller gives an explicit length; a bare
// literal converts only up to its first NUL.
Bytes FromText(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Borrows the pad generator as a source of repeatable bytes: the same seed text and length give
// the same noise on every run, so remade seeds don't change for that reason.
Bytes Noise(std::size_t n, const char* seed) {
  return velm_fuzz::PadBytes(seed, static_cast<int32_t>(n));
}

// Overwrites four bytes in place, high byte first: v = 2 at offset 8 makes bytes 8 to 11 read 00
// 00 00 02. The caller must make sure that at + 4 stays within the block. Shifting the unsigned
// copy keeps negative values well defined.
void PutBig(Bytes& b, std::size_t at, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(u >> (24 - 8 * i));
}

// A writable key of the seed year at the given pad position.
void SetKey(const std::string& name, int32_t position) {
  // Fields not set here keep the plan's defaults: seed year, key type 1 and a whole pad of 8192
  // bytes. Writing the file afresh also undoes any advance made by earlier encryptions with this
  // key.
  velm_fuzz::KeyFilePlan plan;
  plan.name = name;
  plan.padPosition = position;
  velm_fuzz::WriteBytes(
      velm_fuzz::Sandbox::Get().WritableKeyPath(name, velm_fuzz::kSeedYear).string(),
      velm_fuzz::KeyFileBytes(plan));
}

Bytes Armour(const Bytes& data) {
  Bytes out;
  Expect(velm_fuzz::ArmourOf(data, &out), "Encode");
  return out;
}

// Encrypts with exactly one key at a chosen pad position, by rewriting the key file first and then
// driving the cipher class directly. Binary and Text go through the exported calls instead and
// take the keys wherever earlier calls left them, so the order of calls in main can influence the
// bytes of a seed.
Bytes Layer(const std::string& key, int32_t position, const Bytes& data) {
  SetKey(key, position);
  velm::Environment env;
  env.Init(0);
  velm::DataFile file;
  file.Init(&env);
  file.SetPath(
      velm_fuzz::Sandbox::Get().WritableKeyPath(key, velm_fuzz::kSeedYear).string().c_str());
  velm::KeyCipher cipher;
  cipher.Init(&env);
  uint8_t* block = nullptr;
  int32_t n = 0;
  Expect(
      cipher.Encrypt(data.data(), static_cast<uint32_t>(data.size()), &block, &n, &file) == VELM_OK,
      "Encrypt");
  // The bytes are copied before the block goes back to the environment that handed it out. If
  // Encrypt left block null and n at 0, this is a valid empty range.
  Bytes out(block, block + n);
  env.DisposePtr(&block, 0);
  return out;
}

// A layer whose header names `key` (of the seed year) at `position`; the
// data after it is noise.
Bytes NamedLayer(const std::string& key, int32_t position, std::size_t length,
                 int32_t nameLength = -1) {
  // Nothing is encrypted and no key file is touched, so the header can carry names, lengths and
  // positions that the encryptor need not accept.
  velm_fuzz::KeyFilePlan plan;
  plan.name = key;
  plan.padPosition = position;
  plan.keyNameLength = nameLength;
  Bytes b = velm_fuzz::HeaderBytes(plan);
  Bytes tail = Noise(length, key.c_str());
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

Bytes Binary(const Bytes& data) {
  void* out = nullptr;
  int32_t n = 0;
  Expect(crypterbinaireMem2(data.data(), static_cast<int32_t>(data.size()), &out, &n,
                            velm_fuzz::kUserKey,
                            velm_fuzz::Sandbox::Get().WritableKeyFolder().c_str(), 0) == VELM_OK,
         "crypterbinaireMem2");
  // Copied first, because the library's block must be released with VelmDisposePtr and is gone
  // afterwards.
  Bytes b(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + n);
  VelmDisposePtr(out);
  return b;
}

Bytes Text(const std::string& text, const char* to, const char* cc, const char* bcc) {
  char* out = nullptr;
  Expect(crypterMem2(text.c_str(), &out, velm_fuzz::kUserKey,
                     velm_fuzz::Sandbox::Get().WritableKeyFolder().c_str(), to, cc, bcc) == VELM_OK,
         "crypterMem2");
  // The armoured text comes back as a C string, so its length is found from the terminator, which
  // is not part of the seed. The null test covers a call that gave no text.
  Bytes b = out != nullptr ? FromText(out) : Bytes();
  VelmDisposePtr(out);
  return b;
}

// Serves both as an entry put straight into an archive by Bundle and as a file on disk for
// BundleFile.
struct EntrySeed {
  std::string name;
  Bytes data;
};

// Builds the bundle structure in memory with the archive class and calls no encryptor, which suits
// a target that loads the plain structure. BundleFile is the counterpart that goes through the
// attachment call.
Bytes Bundle(const std::string& comment, const std::vector<EntrySeed>& entries) {
  velm::Environment env;
  env.Init(0);
  velm::PjArchive* a = velm::NewObject<velm::PjArchive>();
  a->Init(&env, 1);
  a->SetComment(comment.c_str());
  a->SetName(velm_fuzz::kUserKey);
  for (const EntrySeed& e : entries) {
    velm::PjEntryHeader h{};
    h.typeCode = h.creatorCode = velm::kPjUnknownCode;
    h.dataLength = static_cast<int32_t>(e.data.size());
    uint8_t* block = env.NewPtr(static_cast<uint32_t>(e.data.size()));
    // An empty vector may return a null data pointer, and memcpy must not be given one even for
    // zero bytes.
    if (!e.data.empty()) std::memcpy(block, e.data.data(), e.data.size());
    Expect(a->AddEntry(&h, block, h.dataLength, e.name.c_str()) == VELM_OK, "AddEntry");
  }
  uint8_t* block = nullptr;
  int32_t n = 0;
  Expect(a->WriteStruct(&block, &n) == VELM_OK, "WriteStruct");
  Bytes out(block, block + n);
  env.DisposePtr(&block, 0);
  // Entries are let go only after WriteStruct has turned them into the output block, and before
  // the archive object itself is deleted. The environment is declared first, so it outlives both
  // steps.
  a->FreeEntries();
  velm::DeleteObject(a);
  return out;
}

// A bundle file made by the attachment call from files of those names.
Bytes BundleFile(const std::vector<EntrySeed>& files) {
  velm_fuzz::Sandbox& box = velm_fuzz::Sandbox::Get();
  box.ClearWork();
  std::string list;
  for (const EntrySeed& f : files) {
    std::string path = box.WorkFile(f.name);
    // Written under the host's own path, before the loop below swaps the separators; elsewhere
    // than on Windows a backslash is an ordinary character in a file name.
    velm_fuzz::WriteBytes(path, f.data);
    // Entry names are what follows the last backslash.
    for (char& c : path)
      if (c == '/') c = '\\';
    // Paths are joined with a bar and no bar leads or trails, so no files at all gives an empty
    // list, which the no-files seed relies on.
    list += (list.empty() ? "" : "|") + path;
  }
  const std::string result = box.WorkFile("out.vez");
  Expect(VELCrypterPieceJointe2(list.c_str(), result.c_str(), velm_fuzz::kUserKey,
                                box.WritableKeyFolder().c_str(), "seed", 1, 0) == VELM_OK,
         "VELCrypterPieceJointe2");
  // The result lies in the work folder, so it has to be read before ClearWork empties that folder.
  Bytes b = velm_fuzz::ReadBytes(result);
  box.ClearWork();
  return b;
}

}  // namespace

// Exit status 2 means wrong usage or a wrong year, found before any seed is written; 1 means some
// step failed, though the other seeds may already be on disk.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  if (velm_fuzz::CurrentYear() != velm_fuzz::kSeedYear) {
    // The encryptors take the keys of the current year; the fixture holds
    // that year's keys too, but the seeds would name another year than
    // kSeedYear says.
    std::fprintf(stderr, "make_corpus: set kSeedYear to %d before making new seeds\n",
                 velm_fuzz::CurrentYear());
    return 2;
  }
  g_out = argv[1];

  // --- armour -------------------------------------------------------------
  Put("codec_decode", "empty", Armour({}));
  Put("codec_decode", "abc", Armour(FromText("abc")));
  Bytes layered = Armour(Binary(FromText("a binary block")));
  Put("codec_decode", "binary-layers", layered);
  Bytes longer = Armour(Noise(200, "armour"));
  Put("codec_decode", "noise-200", longer);
  Bytes changed = longer;
  // Choosing between two letters guarantees a real change whatever character stood there, and both
  // remain letters.
  changed[40] = changed[40] == 'A' ? 'B' : 'A';  // a data character: check value differs
  Put("codec_decode", "check-differs", changed);
  Bytes tooLong = longer;
  // Offset 13 follows the 11 characters of #BINASCII1# and its CR LF. The eight hex digits now
  // declare 65535 bytes, while the armour carries 200.
  std::memcpy(&tooLong[13], "0000FFFF", 8);  // declared length past the characters
  Put("codec_decode", "length-too-large", tooLong);
  Put("codec_decode", "markers-swapped",
      FromText("#ENDBINASCII1#\r\n00000000FFFFFFFF\r\n#BINASCII1#\r\n"));
  // The two markers share the middle #, so the text has 24 characters where separate markers would
  // need 11 + 14 = 25.
  Put("codec_decode", "markers-touching", FromText("#BINASCII1#ENDBINASCII1#"));

  Put("codec_roundtrip", "empty", {});
  Put("codec_roundtrip", "abc", FromText("abc"));
  Put("codec_roundtrip", "noise-61", Noise(61, "rt"));
  Put("codec_roundtrip", "noise-300", Noise(300, "rt2"));

  // --- bundles --------------------------------------------------------------
  Put("bundle_load", "no-entries", Bundle("", {}));
  Put("bundle_load", "one-entry", Bundle("", {{"a.txt", FromText("abc")}}));
  // The names exercise extraction: one climbs with a backslash, one has 38 characters against the
  // 32 that LeafOf in bundle_load considers, and one entry has no data. The block is reused below
  // with junk in front and cut in half.
  Bytes three = Bundle("a comment", {{"report.pdf", Noise(300, "pdf")},
                                     {"..\\up.txt", FromText("up")},
                                     {"a-name-of-exactly-forty-characters.txt", FromText("long")},
                                     {"empty", {}}});
  Put("bundle_load", "four-entries", three);
  Bytes mode2 = Bundle("", {{"a.txt", FromText("abc")}});
  // Only the mode field changes. One entry is present because bundle_load accepts a compression
  // error only when the count is above zero and the mode is 2.
  PutBig(mode2, 8, 2);
  Put("bundle_load", "mode-2", mode2);
  Bytes prefixed = Noise(10, "junk");
  prefixed.insert(prefixed.end(), three.begin(), three.end());
  Put("bundle_load", "junk-in-front", prefixed);
  Bytes cutShort(three.begin(), three.begin() + static_cast<std::ptrdiff_t>(three.size() / 2));
  Put("bundle_load", "cut-short", cutShort);
  // A harmless entry comes first, so extraction has already had a file to write when it reaches
  // the name that means the parent folder.
  Bytes dotdot = Bundle("", {{"ok.txt", FromText("1")}, {"..", FromText("2")}});
  Put("bundle_load", "dotdot-entry", dotdot);

  Put("bundle_roundtrip", "noise-100", Noise(100, "b1"));
  Put("bundle_roundtrip", "noise-800", Noise(800, "b2"));
  Put("bundle_roundtrip", "zeros-64", Bytes(64, 0));

  // --- one layer ----------------------------------------------------------
  Put("cipher_decrypt", "master-empty", Layer("Master", 0, {}));
  // Only 8192 - 8150 = 42 pad bytes remain at this position, so the pad's end falls inside the 100
  // data bytes.
  Put("cipher_decrypt", "master-wraps", Layer("Master", 8150, Noise(100, "m")));
  Put("cipher_decrypt", "user-300", Layer(velm_fuzz::kUserKey, 17, Noise(300, "u")));
  // The layers' own headers are in order, with position 900 inside a pad of 8192; what varies is
  // the key they name.
  for (const char* key : {"EMPTY", "SHORT", "HDRONLY", "PADSHORT", "NEGLEN", "ZEROLEN", "HUGELEN",
                          "TYPE2", "LONGNAME", "NEGNAME"})
    Put("cipher_decrypt", std::string("names-") + key, NamedLayer(key, 900, 200));
  Put("cipher_decrypt", "name-length-70", NamedLayer("Master", 0, 10, 70));
  // Names as a message may carry them: padded with NULs, or reaching out of
  // the key folder with separators of every platform.
  const struct {
    // The first member names the seed file, the second is the key name put in the header. Names
    // holding NULs are built with an explicit length, such as 6 letters + 4 NULs = 10, or they
    // would stop at the first NUL.
    const char* file;
    std::string name;
  } named[] = {
      {"name-nul-padded", std::string("Master\0\0\0\0", 10)},
      {"name-dotdot-slash", std::string("../Master\0", 10)},
      {"name-dotdot-backslash", "..\\FUZZER"},
      {"name-drive-colon", "c:Master"},
      {"name-slash-inside", "Clefs/Master"},
      {"name-nul-first", std::string("\0Master", 7)},
      {"name-dotdot", ".."},
      {"name-control-byte", "Mas\tter"},
  };
  for (const auto& n : named)
    Put("cipher_decrypt", n.file, NamedLayer(n.name, 0, 40, static_cast<int32_t>(n.name.size())));
  // -2 is needed here because -1 tells the plan to use the real length of the name.
  Put("cipher_decrypt", "name-length-negative", NamedLayer("Master", 0, 10, -2));
  Put("cipher_decrypt", "position-negative", NamedLayer("Master", -1, 10));
  Put("cipher_decrypt", "position-past-pad", NamedLayer("Master", 9000, 10));
  // 8192 is the first position past the pad, whose last index is 8191.
  Put("cipher_decrypt", "position-at-pad-length",
      NamedLayer("PADSHORT", velm_fuzz::kPadLength, 138));
  Bytes type2 = Layer("Master", 5, FromText("x"));
  // The layer is encrypted normally first and only then has the key type in its first four bytes
  // changed from 1 to 2.
  PutBig(type2, 0, 2);
  Put("cipher_decrypt", "key-type-2", type2);
  // One byte short of the 224 bytes of a header.
  Put("cipher_decrypt", "short-223", Bytes(223, 0));

  // --- binary decryption ------------------------------------------------------
  Put("decrypt_binary_mem", "empty", Binary({}));
  Put("decrypt_binary_mem", "hello", Binary(FromText("hello")));
  Bytes marked = Noise(120, "bin");
  // Copies the 11 marker characters without a terminator into bytes 100 to 110, which fit in the
  // 120 bytes.
  std::memcpy(&marked[100], "#DESTBEGIN#", 11);
  Put("decrypt_binary_mem", "with-marker", Binary(marked));
  Bytes truncated = Binary(Noise(200, "t"));
  // 300 bytes keep the first 224-byte header whole and cut into what follows it.
  truncated.resize(300);
  Put("decrypt_binary_mem", "truncated", truncated);
  Put("decrypt_binary_mem", "one-layer", Layer("Master", 0, Noise(50, "one")));

  // --- text decryption --------------------------------------------------------
  Bytes hello = Text("Hello", "dupont", "", "");
  Put("decrypt_text_mem", "hello", hello);
  Put("decrypt_text_mem", "accents-and-lines",
      Text("\xE9t\xE9\r\n\xE0 bient\xF4t\r\nfin", "a,b", "c", "d"));
  Put("decrypt_text_mem", "empty", Text("", "", "", ""));
  // The message itself holds the marker that opens a recipient block, as in the two-markers seed
  // further down.
  Put("decrypt_text_mem", "marker-in-text", Text("before#DESTBEGIN#after", "x", "", ""));
  Bytes damaged = hello;
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
  Put("decrypt_text_mem", "damaged", damaged);
  Put("decrypt_text_mem", "armour-of-one-layer", Armour(Layer("Master", 10, FromText("Hello"))));

  // --- bundle files -------------------------------------------------------------
  Put("decrypt_bundle_file", "two-files",
      BundleFile({{"a.txt", FromText("first")}, {"b.bin", Noise(100, "b")}}));
  Put("decrypt_bundle_file", "no-files", BundleFile({}));
  Put("decrypt_bundle_file", "empty-file", BundleFile({{"empty.txt", {}}}));
  // Encrypted like any binary block, so decryption can succeed and the contents are what fails to
  // be a bundle.
  Put("decrypt_bundle_file", "not-a-bundle",
      Binary(FromText("no magic here, only bytes of a file")));

  // --- round trips through the exported calls -----------------------------------
  Bytes even = FromText(std::string("\0binary \r\n block", 16));
  Put("crypt_roundtrip", "binary", even);
  // The literal is split after \x01 because B is a hex digit: joined, \x01B would be read as the
  // single byte 0x1B.
  Put("crypt_roundtrip", "text",
      FromText("\x01"
               "Bonjour \xE9t\xE9\r\nligne\nto,cc#DESTBEGIN#bcc"));
  Put("crypt_roundtrip", "text-accents",
      FromText("\x03\x8C\x92\x9C\xB0\xE0\xE2\xE7\xE8\xE9\xEA\xEB\xEE\xEF\xF4\xF9\xFB\r"));

  // --- the decrypting paths short of memory: a call, a failing allocation ----
  auto oom = [](uint8_t call, uint8_t failing, const Bytes& input) {
    // Two control bytes precede the input: the call (0 text, 1 binary, 2 bundle file) and the
    // allocation that fails.
    Bytes b = {call, failing};
    b.insert(b.end(), input.begin(), input.end());
    return b;
  };
  // Seed names count allocations from 1 while the control byte counts from 0, so text-4 carries 3
  // and bundle-15 carries 14.
  Put("decrypt_out_of_memory", "text-4", oom(0, 3, hello));
  Put("decrypt_out_of_memory", "text-9", oom(0, 8, hello));
  Put("decrypt_out_of_memory", "binary-5", oom(1, 4, Binary(FromText("hello"))));
  Put("decrypt_out_of_memory", "bundle-15",
      oom(2, 14, BundleFile({{"a.txt", FromText("first")}, {"b.bin", Noise(10, "b")}})));

  // --- text pieces ------------------------------------------------------------
  Put("text_from_canonical", "accents", Bytes{0x8E, 0x0D, 0x88, 0x99, 0xA1, 0xCE, 0xCF});
  Put("text_from_canonical", "lines", FromText("Hello\rWorld\r\r\n"));
  Bytes all(256);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never reach 256.
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
  Put("text_from_canonical", "all-bytes", all);

  Put("cut_recipient_block", "hello", FromText("Hello#DESTBEGIN#dupont,,#DESTEND#"));
  Put("cut_recipient_block", "two-markers", FromText("abc#DESTBEGIN#x#DESTBEGIN#,,#DESTEND#"));
  Put("cut_recipient_block", "none", FromText("no marker here"));
  // Holds 9 of the marker's 11 characters, so the input ends in the middle of a possible match.
  Put("cut_recipient_block", "partial", FromText("#DESTBEGI"));

  if (g_failures != 0) {
    std::fprintf(stderr, "make_corpus: %d failure(s)\n", g_failures);
    return 1;
  }
  std::printf("seeds written to %s\n", g_out.string().c_str());
  return 0;
}
