// Key folders and samples for the benchmarks. Key files are written and
// rewound here with the disk byte order spelled out, not through the library.
#include "bench_support.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "services/key_header.h"
#include "support/disk_bytes.h"

namespace fs = std::filesystem;

namespace velm_bench {

namespace {

// Makes and rewinds the pad key files that the benchmarks encrypt with, and generates repeatable
// sample data. KeyFolder::Open adopts a given folder or builds a private one, then rewinds the
// Master and BENCH files, which also yields the shorter pad length for callers to budget with. Key
// paths depend on the current year, since CurrentTag supplies the file extension. Rewind may be
// called repeatedly after a successful Open, and Close deletes only a folder that Open created.
constexpr std::size_t kPadOffset = 92;  // padPosition in the 224-byte header

using velm_disk::GetBig;
using velm_disk::NextRandom;
using velm_disk::PutBig;

int CurrentYear() {
  std::time_t now = std::time(nullptr);
  return std::localtime(&now)->tm_year + 1900;
}

// A key file of the current year: header, then padSize bytes of pad.
bool MakeKeyFile(const std::string& path, const std::string& name, int32_t padSize, uint64_t seed) {
  // Zeroing the header also sets the pad position to 0. The name is copied in whole below, so it
  // has to fit the keyName field.
  uint8_t header[velm::kKeyHeaderSize] = {};
  PutBig(header + offsetof(velm::KeyHeader, keyType), 1);
  PutBig(header + offsetof(velm::KeyHeader, keyYear), CurrentYear());
  PutBig(header + offsetof(velm::KeyHeader, keyNameLength), static_cast<int32_t>(name.size()));
  std::memcpy(header + offsetof(velm::KeyHeader, keyName), name.data(), name.size());
  PutBig(header + offsetof(velm::KeyHeader, padLength), padSize);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  std::vector<uint64_t> chunk(1 << 16);
  uint64_t state = seed;
  // The pad goes out in chunks of 65536 words, 524288 bytes, and the last one is cut to what
  // remains. A padSize of 167772160 takes exactly 320 chunks; a failed write ends the loop early.
  for (int64_t left = padSize; left > 0 && out;) {
    for (uint64_t& word : chunk) word = NextRandom(&state);
    std::size_t bytes = chunk.size() * sizeof(uint64_t);
    if (static_cast<int64_t>(bytes) > left) bytes = static_cast<std::size_t>(left);
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(bytes));
    left -= static_cast<int64_t>(bytes);
  }
  return static_cast<bool>(out);
}

bool RewindKeyFile(const std::string& path, int32_t* padLength) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  uint8_t header[velm::kKeyHeaderSize];
  // Reading a whole header first rejects a missing or too short file before anything is written;
  // this open mode neither creates nor truncates.
  if (!f.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  if (padLength != nullptr) *padLength = GetBig(header + offsetof(velm::KeyHeader, padLength));
  uint8_t zero[4] = {};
  // Four zero bytes mean 0 in either byte order. The seek is also what lets the stream turn from
  // reading to writing.
  f.seekp(kPadOffset);
  f.write(reinterpret_cast<const char*>(zero), sizeof zero);
  return static_cast<bool>(f);
}

}  // namespace

std::vector<uint8_t> SampleText(std::size_t size) {
  // Words of French mail in Windows-1252; one word in seven carries an
  // accented letter or sign (octal escapes, so that a letter may follow
  // them): about 3% of the bytes, as in ordinary French text.
  static const char* const kPlain[] = {"le",     "la",    "les",           "de",       "des",
                                       "et",     "un",    "une",           "pour",     "dans",
                                       "que",    "qui",   "vous",          "nous",     "avec",
                                       "sur",    "est",   "pas",           "ce",       "il",
                                       "en",     "au",    "message",       "courrier", "bonjour",
                                       "demain", "merci", "rendez-vous",   "pad",      "fichier",
                                       "envoi",  "Paris", "Cordialement,", "lundi",    "soir"};
  static const char* const kAccented[] = {
      "chiffr\351", "\351t\351",  "\340",    "\347a",   "cl\351",  "fen\352tre",
      "h\364tel",   "o\371",      "na\357f", "c\234ur", "re\347u", "tr\350s",
      "voil\340",   "l\222envoi", "s\373r",  "\356le",  "10\260",  "d\351j\340"};
  constexpr uint64_t kPlainCount = sizeof kPlain / sizeof kPlain[0];
  constexpr uint64_t kAccentedCount = sizeof kAccented / sizeof kAccented[0];
  std::vector<uint8_t> text;
  text.reserve(size + 128);
  // The fixed seed makes a shorter sample a prefix of a longer one.
  uint64_t state = 20080101;
  while (text.size() < size) {
    uint64_t r = NextRandom(&state);
    int words = 3 + static_cast<int>(r % 12);
    for (int w = 0; w < words; ++w) {
      // One draw decides both questions: the remainder by 7 picks the list, and the bits above the
      // lowest eight pick the word.
      r = NextRandom(&state);
      const char* word =
          r % 7 == 0 ? kAccented[(r >> 8) % kAccentedCount] : kPlain[(r >> 8) % kPlainCount];
      if (w > 0) text.push_back(' ');
      text.insert(text.end(), word, word + std::strlen(word));
    }
    text.push_back('\r');
    text.push_back('\n');
  }
  // The last line usually overshoots, so the cut may fall inside a word or between CR and LF.
  text.resize(size);
  return text;
}

std::vector<uint8_t> SampleBytes(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  uint64_t state = 19900101;
  for (std::size_t i = 0; i < size; i += 8) {
    uint64_t r = NextRandom(&state);
    // A size of 20 copies 8, 8 and then 4 bytes, so the last draw does not write past the end.
    std::size_t n = size - i < 8 ? size - i : 8;
    std::memcpy(bytes.data() + i, &r, n);
  }
  return bytes;
}

bool WriteSample(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string CurrentTag() {
  int years = CurrentYear() - 1900;
  // 1995 gives "95", while a clock set to 1970 gives 70, which becomes "170".
  if (years < 90) years += 100;
  return std::to_string(years);
}

bool KeyFolder::Open(const std::string& folder, int32_t padSize) {
  if (!folder.empty()) {
    folder_ = folder;
    own_ = false;
  } else {
    std::error_code ec;
    fs::path root = fs::temp_directory_path(ec) /
                    ("velm-bench-" + std::to_string(static_cast<long long>(std::time(nullptr))));
    fs::create_directories(root / "Clefs", ec);
    if (ec) return false;
    folder_ = root.string() + "/";
    // Set before the key files are made, so that Close removes the folder even when making them
    // fails.
    own_ = true;
    if (!MakeKeyFile(KeyPath("Master"), "Master", padSize, 1) ||
        !MakeKeyFile(KeyPath(kUser), kUser, padSize, 2))
      return false;
  }
  int32_t master = 0, user = 0;
  if (!RewindKeyFile(KeyPath("Master"), &master) || !RewindKeyFile(KeyPath(kUser), &user))
    return false;
  // Both keys are used up side by side, so the shorter pad sets the limit.
  padLength_ = master < user ? master : user;
  return padLength_ > 0;
}

void KeyFolder::Close() {
  if (!own_) return;
  std::error_code ec;
  fs::remove_all(fs::path(folder_), ec);
  own_ = false;
}

bool KeyFolder::Rewind() {
  return RewindKeyFile(KeyPath("Master"), nullptr) && RewindKeyFile(KeyPath(kUser), nullptr);
}

std::string KeyFolder::KeyPath(const std::string& name) const {
  return folder_ + "Clefs/" + name + "." + CurrentTag();
}

bool RewindFolder(const std::string& folder) {
  std::error_code ec;
  // Starts true, so a folder without key files counts as success. One failed file makes the result
  // false, but the rest are still rewound.
  bool ok = true;
  // Only key files: the folder's lock file, empty, is no key.
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(folder) / "Clefs", ec))
    if (e.is_regular_file(ec) && e.file_size(ec) >= velm::kKeyHeaderSize)
      ok = RewindKeyFile(e.path().string(), nullptr) && ok;
  return ok && !ec;
}

}  // namespace velm_bench
