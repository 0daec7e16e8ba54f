// The sandbox of the fuzz targets: fixture key files written with the disk
// byte order spelled out here, scratch folders, and checks of what changed.
#include "fuzz_support.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>

#include "formats/bin_ascii_codec.h"
#include "services/environment.h"
#include "services/header_records.h"
#include "support/disk_bytes.h"

namespace fs = std::filesystem;

namespace velm_fuzz {

namespace {

using velm_disk::PutBig;

// The ending of a key file's name: 1999 gives "99" and 2026 gives "126".
std::string TagOf(int32_t year) {
  return std::to_string(year - 1900);
}

}  // namespace

// The pad depends on the name alone: a key has the same pad in both fixture years, and a shorter
// length gives the first bytes of a longer one. Zero or a negative length gives an empty pad.
Bytes PadBytes(const std::string& keyName, int32_t length) {
  Bytes pad(length > 0 ? static_cast<std::size_t>(length) : 0);
  uint64_t state = 1469598103934665603ull;
  for (unsigned char c : keyName) state = (state ^ c) * 1099511628211ull;
  for (std::size_t i = 0; i < pad.size(); i += 8) {
    // Each draw fills eight bytes, lowest first by shifting, so the host's byte order plays no
    // part. A length of 1003 takes 126 draws and uses three bytes of the last.
    uint64_t r = velm_disk::NextRandom(&state);
    for (std::size_t k = 0; k < 8 && i + k < pad.size(); ++k)
      pad[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  return pad;
}

Bytes HeaderBytes(const KeyFilePlan& plan) {
  Bytes h(224, 0);
  PutBig(&h[0], plan.keyType);
  PutBig(&h[4], plan.year);
  PutBig(&h[8], 0);
  // Only -1 means "use the real length of the name". Any other value is written as it stands, so
  // that 99 or -3 can reach the parser under test.
  int32_t nameLength = plan.keyNameLength >= 0 || plan.keyNameLength < -1
                           ? plan.keyNameLength
                           : static_cast<int32_t>(plan.name.size());
  PutBig(&h[44], nameLength);
  // The name field runs from 48 to 87. The cut at 40 keeps a long name from running into the pad
  // length at 88, though the length field may still claim more.
  std::memcpy(&h[48], plan.name.data(), std::min<std::size_t>(plan.name.size(), 40));
  PutBig(&h[88], plan.padLength);
  PutBig(&h[92], plan.padPosition);
  PutBig(&h[96], plan.useCount);
  if (plan.identity.size() == velm::kKeyIdSize) {
    // The records are bytes: written alike in either byte order.
    velm::KeyHeader header;
    // Copied into a real KeyHeader and back, so that the byte vector is never accessed through a
    // struct pointer. The integers stay in disk order on the way.
    std::memcpy(&header, h.data(), sizeof header);
    velm::WriteKeyIdentity(&header, plan.identity.data());
    std::memcpy(h.data(), &header, sizeof header);
  }
  return h;
}

namespace {

// Encode or Decode of the codec, on an environment of its own.
bool Convert(const Bytes& in, Bytes* out, bool encode) {
  velm::Environment env;
  env.Init(0);
  velm::BinAsciiCodec codec;
  codec.Init(&env);
  uint8_t* block = nullptr;
  int32_t n = 0;
  const uint32_t size = static_cast<uint32_t>(in.size());
  const velm::Status s = encode ? codec.Encode(in.data(), size, &block, &n)
                                : codec.Decode(in.data(), size, &block, &n);
  // The bytes are copied out before the block is disposed of. On a failure *out keeps what it
  // held.
  if (s == VELM_OK) out->assign(block, block + n);
  env.DisposePtr(&block, 0);
  return s == VELM_OK;
}

}  // namespace

bool ArmourOf(const Bytes& block, Bytes* text) {
  return Convert(block, text, true);
}

bool BlockOfArmour(const Bytes& text, Bytes* block) {
  return Convert(text, block, false);
}

Bytes KeyFileBytes(const KeyFilePlan& plan) {
  Bytes file = HeaderBytes(plan);
  // A huge pad is cut to what is on disk before it is made.
  int32_t onDisk = plan.padBytesOnDisk >= 0 ? plan.padBytesOnDisk : plan.padLength;
  if (onDisk > 0) {
    Bytes pad = PadBytes(plan.name, onDisk);
    file.insert(file.end(), pad.begin(), pad.end());
  }
  // Applied last and only to shorten, so it can cut into the header itself: SHORT ends after 100
  // of its 224 bytes.
  if (plan.fileBytes >= 0 && static_cast<std::size_t>(plan.fileBytes) < file.size())
    file.resize(static_cast<std::size_t>(plan.fileBytes));
  return file;
}

std::vector<KeyFilePlan> FixtureKeys(int32_t year) {
  std::vector<KeyFilePlan> keys;
  // The reference returned is good only until the next add, because emplace_back may move the
  // elements. Each use below finishes with it first.
  auto add = [&](const std::string& name) -> KeyFilePlan& {
    keys.emplace_back();
    keys.back().name = name;
    keys.back().year = year;
    return keys.back();
  };
  add("Master");
  add(kUserKey);
  add("EMPTY").fileBytes = 0;
  add("SHORT").fileBytes = 100;
  add("HDRONLY").padBytesOnDisk = 0;
  add("PADSHORT").padBytesOnDisk = 1000;
  add("NEGLEN").padLength = -1;
  add("ZEROLEN").padLength = 0;
  KeyFilePlan& huge = add("HUGELEN");
  huge.padLength = INT32_MAX;
  huge.padBytesOnDisk = 512;
  add("NEGPOS").padPosition = -5;
  add("HUGEPOS").padPosition = INT32_MAX;
  add("TYPE2").keyType = 2;
  add("LONGNAME").keyNameLength = 99;
  add("NEGNAME").keyNameLength = -3;
  return keys;
}

const KeyFilePlan* FindFixtureKey(const std::string& name, int32_t year) {
  // Both lists are built on the first call and live as long as the program, so the pointers
  // returned stay valid. The current year is thereby fixed at that first call.
  static const std::vector<KeyFilePlan> seed = FixtureKeys(kSeedYear);
  static const std::vector<KeyFilePlan> now = FixtureKeys(CurrentYear());
  for (const auto* list : {&seed, &now})
    for (const KeyFilePlan& k : *list)
      if (k.name == name && k.year == year) return &k;
  return nullptr;
}

int32_t CurrentYear() {
  std::time_t t = std::time(nullptr);
  return std::localtime(&t)->tm_year + 1900;
}

Sandbox& Sandbox::Get() {
  // Built on first use and destroyed at normal program exit, which is when the folder is removed.
  static Sandbox sandbox;
  return sandbox;
}

std::string Sandbox::Folder(const fs::path& p) {
  std::string s = p.string();
  s += static_cast<char>(fs::path::preferred_separator);
  return s;
}

Sandbox::Sandbox() {
  // Memory-backed when the host has it: every encryption pushes its key
  // header to stable storage, which a disk makes slow.
  fs::path base = fs::temp_directory_path();
  std::error_code ec;
  // VELM_FUZZ_TMP comes first, then /dev/shm, then the system's temporary folder.
  const char* chosen = std::getenv("VELM_FUZZ_TMP");
  if (chosen != nullptr && *chosen != '\0')
    base = chosen;
  else if (fs::is_directory("/dev/shm", ec))
    base = "/dev/shm";
  std::random_device rd;
  for (unsigned attempt = 0;; ++attempt) {
    fs::path p = base / ("velm-fuzz-" + std::to_string(rd()) + "-" + std::to_string(attempt));
    // True only if this call made the folder, so two processes running side by side cannot end up
    // with the same one.
    if (fs::create_directory(p, ec)) {
      root_ = p;
      break;
    }
    // A base that cannot be written fails every time; once attempt has passed 100, the temporary
    // folder takes its place.
    if (attempt > 100) {
      base = fs::temp_directory_path();
      attempt = 0;
    }
  }
  keys_ = root_ / "keys";
  rwkeys_ = root_ / "rwkeys";
  work_ = root_ / "work";
  dest_ = work_ / "dest";
  // The keys are written and then read back into made_, the copy that StrayEntries and ChangedKeys
  // compare with. The writable set has no such copy, as it is meant to change.
  WriteKeys(keys_);
  for (const fs::path& dir : {keys_ / "Clefs"})
    for (const auto& e : fs::directory_iterator(dir))
      made_.emplace_back(e.path(), ReadBytes(e.path().string()));
  WriteKeys(rwkeys_);
  ClearWork();
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // The error_code form does not throw on a file system error, which would be fatal in a
  // destructor.
  fs::remove_all(root_, ec);
}

void Sandbox::WriteKeys(const fs::path& folder) {
  fs::create_directories(folder / "Clefs");
  std::vector<int32_t> years = {kSeedYear};
  // Without this test the same files would be written twice when the current year is the seed
  // year.
  if (CurrentYear() != kSeedYear) years.push_back(CurrentYear());
  for (int32_t year : years)
    for (const KeyFilePlan& k : FixtureKeys(year))
      WriteBytes((folder / "Clefs" / (k.name + "." + TagOf(year))).string(), KeyFileBytes(k));
}

fs::path Sandbox::WritableKeyPath(const std::string& name, int32_t year) const {
  return rwkeys_ / "Clefs" / (name + "." + TagOf(year));
}

void Sandbox::ResetWritableKeys() {
  // Rewrites each fixture file from its start, but does not remove other files that were added to
  // the folder.
  WriteKeys(rwkeys_);
}

void Sandbox::ClearWork() {
  std::error_code ec;
  fs::remove_all(work_, ec);
  fs::create_directories(dest_, ec);
}

// Looks at the root, work, keys and keys/Clefs. What lies inside dest or rwkeys is not looked at,
// since targets may write there.
std::vector<std::string> Sandbox::StrayEntries() const {
  std::vector<std::string> stray;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root_, ec)) {
    fs::path n = e.path().filename();
    if (n != "keys" && n != "rwkeys" && n != "work") stray.push_back(e.path().string());
  }
  for (const auto& e : fs::directory_iterator(work_, ec))
    if (e.path().filename() != "dest") stray.push_back(e.path().string());
  for (const auto& e : fs::directory_iterator(keys_, ec))
    if (e.path().filename() != "Clefs") stray.push_back(e.path().string());
  for (const auto& e : fs::directory_iterator(keys_ / "Clefs", ec)) {
    bool known = false;
    for (const auto& m : made_) known = known || m.first == e.path();
    if (!known) stray.push_back(e.path().string());
  }
  return stray;
}

std::vector<std::string> Sandbox::ChangedKeys() const {
  std::vector<std::string> changed;
  // A key that was deleted reads as empty, and so differs from any copy that has bytes.
  for (const auto& m : made_)
    if (ReadBytes(m.first.string()) != m.second) changed.push_back(m.first.string());
  return changed;
}

namespace {
// Canonical byte -> local byte, and local -> canonical; unlisted bytes stay.
const uint8_t kFromCanonical[][2] = {{0x88, 0xE0}, {0x89, 0xE2}, {0x8D, 0xE7}, {0x8E, 0xE9},
                                     {0x8F, 0xE8}, {0x90, 0xEA}, {0x91, 0xEB}, {0x94, 0xEE},
                                     {0x95, 0xEF}, {0x99, 0xF4}, {0x9D, 0xF9}, {0x9F, 0xFB},
                                     {0xA1, 0xB0}, {0xCE, 0x8C}, {0xCF, 0x9C}};
// The reverse of the table above, but for 0x92, which becomes 0x27 and does not come back.
// Unlisted bytes can also change on a round trip: a local 0x88 passes as it is and returns as
// 0xE0.
const uint8_t kToCanonical[][2] = {{0x8C, 0xCE}, {0x92, 0x27}, {0x9C, 0xCF}, {0xB0, 0xA1},
                                   {0xE0, 0x88}, {0xE2, 0x89}, {0xE7, 0x8D}, {0xE8, 0x8F},
                                   {0xE9, 0x8E}, {0xEA, 0x90}, {0xEB, 0x91}, {0xEE, 0x94},
                                   {0xEF, 0x95}, {0xF4, 0x99}, {0xF9, 0x9D}, {0xFB, 0x9F}};

template <std::size_t N>
int Lookup(const uint8_t (&table)[N][2], uint8_t b) {
  for (const auto& row : table)
    if (row[0] == b) return row[1];
  // Outside the range of a byte, so it cannot be mistaken for a table value.
  return -1;
}
}  // namespace

Bytes ReferenceToCanonical(const Bytes& local) {
  Bytes out;
  for (uint8_t b : local) {
    // Every LF is dropped and CR is kept, so CR LF becomes CR, and an LF without a CR disappears.
    if (b == '\n') continue;
    int c = Lookup(kToCanonical, b);
    out.push_back(c < 0 ? b : static_cast<uint8_t>(c));
  }
  return out;
}

Bytes ReferenceFromCanonical(const Bytes& canonical) {
  Bytes out;
  for (uint8_t b : canonical) {
    // The LF is put back after each CR, so the result can be up to twice as long as the input.
    if (b == '\r') {
      out.push_back('\r');
      out.push_back('\n');
      continue;
    }
    int l = Lookup(kFromCanonical, b);
    out.push_back(l < 0 ? b : static_cast<uint8_t>(l));
  }
  return out;
}

bool ChangesToCanonical(uint8_t b) {
  return b == '\n' || Lookup(kToCanonical, b) >= 0;
}

void Touch(const void* block, std::size_t size) {
  // volatile forces the final store, and with it the reads of all size bytes, so a memory checker
  // gets to see each of them.
  static volatile uint8_t sink = 0;
  const uint8_t* p = static_cast<const uint8_t*>(block);
  uint8_t fold = 0;
  for (std::size_t i = 0; i < size; ++i) fold = static_cast<uint8_t>(fold ^ p[i]);
  sink = static_cast<uint8_t>(sink ^ fold);
}

bool WriteBytes(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return out.good();
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives the same empty result as an empty file.
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> InputFiles(const fs::path& where) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_directory(where, ec)) {
    for (const auto& e : fs::directory_iterator(where, ec))
      if (e.is_regular_file()) files.push_back(e.path());
    // Directory order is unspecified; sorting makes the inputs run in the same order each time.
    // Subfolders are not entered, and a path that does not exist gives an empty list.
    std::sort(files.begin(), files.end());
  } else if (fs::exists(where, ec)) {
    files.push_back(where);
  }
  return files;
}

}  // namespace velm_fuzz
