// What the fuzz targets share: key files made to order with known pads, a
// sandbox folder per process with a key folder that only decryption reads,
// and the check that nothing was written outside the folders it may use.
#ifndef VELM_FUZZ_FUZZ_SUPPORT_H
#define VELM_FUZZ_FUZZ_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velm_fuzz {

using Bytes = std::vector<uint8_t>;

// The year of the keys that encrypted the committed seeds. The sandbox holds
// the fixture keys of that year and of the current year, so the seeds keep
// decrypting after the year changes.
constexpr int32_t kSeedYear = 2026;
constexpr char kUserKey[] = "FUZZER";
constexpr int32_t kPadLength = 8192;

// One key file: its header fields and how much of it is on disk.
struct KeyFilePlan {
  std::string name;
  int32_t year = kSeedYear;
  int32_t padLength = kPadLength;
  int32_t padPosition = 0;
  int32_t useCount = 0;
  int32_t keyType = 1;
  int32_t keyNameLength = -1;   // -1: the length of `name`
  int32_t padBytesOnDisk = -1;  // -1: padLength bytes (none when negative)
  int32_t fileBytes = -1;       // -1: the whole file; otherwise cut to this many bytes
  Bytes identity;               // the key identifier of its identity record; empty: none
};

// The pad of a key: the same bytes for a name on every platform and run.
Bytes PadBytes(const std::string& keyName, int32_t length);
// The bytes of a key file made from its plan (header big-endian, then the pad).
Bytes KeyFileBytes(const KeyFilePlan& plan);
// A header's 224 disk bytes from a plan.
Bytes HeaderBytes(const KeyFilePlan& plan);

// The keys of the sandbox for one year: Master and FUZZER whole, then keys
// damaged in one way each (file cut inside the header, header only, pad
// shorter than padLength, negative, zero and huge padLength, negative and
// huge padPosition, key type 2, name length out of range).
std::vector<KeyFilePlan> FixtureKeys(int32_t year);
// The fixture key of that name and year, or null.
const KeyFilePlan* FindFixtureKey(const std::string& name, int32_t year);

int32_t CurrentYear();

// The sandbox of this process, made on first use and removed at exit:
//   keys/Clefs/    the fixture keys of the seed year and the current year;
//                  decryption must leave them byte for byte as they are
//   rwkeys/Clefs/  the same keys, for targets that encrypt (they advance)
//   work/          scratch files; work/dest/ receives extracted files
class Sandbox {
 public:
  static Sandbox& Get();

  // Library paths, ending with the separator.
  std::string KeyFolder() const { return Folder(keys_); }
  std::string WritableKeyFolder() const { return Folder(rwkeys_); }
  std::string WorkFolder() const { return Folder(work_); }
  std::string DestFolder() const { return Folder(dest_); }
  std::string WorkFile(const std::string& name) const { return (work_ / name).string(); }
  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path WritableKeyPath(const std::string& name, int32_t year) const;

  // Empties work/ and makes dest/ again.
  void ClearWork();
  // The names found in the sandbox root other than keys, rwkeys and work,
  // and in work/ other than dest (each with its folder).
  std::vector<std::string> StrayEntries() const;
  // The key files of keys/ that differ from what was written (empty: none).
  std::vector<std::string> ChangedKeys() const;
  // Writes the writable keys again as made.
  void ResetWritableKeys();

  ~Sandbox();

 private:
  Sandbox();
  static std::string Folder(const std::filesystem::path& p);
  void WriteKeys(const std::filesystem::path& folder);

  std::filesystem::path root_, keys_, rwkeys_, work_, dest_;
  std::vector<std::pair<std::filesystem::path, Bytes>> made_;
};

// The two conversions of text to and from canonical form, read plainly off
// their tables: every LF dropped / every CR made CR LF, listed bytes mapped.
Bytes ReferenceToCanonical(const Bytes& local);
Bytes ReferenceFromCanonical(const Bytes& canonical);
// Whether local -> canonical changes the byte (LF included).
bool ChangesToCanonical(uint8_t b);

// Reads every byte of a block, so that the sanitizer sees a block shorter
// than its stated length.
void Touch(const void* block, std::size_t size);

// The armour of a block as the text encryptions make it, and the block an
// armour carries; false when the codec refuses.
bool ArmourOf(const Bytes& block, Bytes* text);
bool BlockOfArmour(const Bytes& text, Bytes* block);

bool WriteBytes(const std::string& path, const Bytes& data);
Bytes ReadBytes(const std::string& path);

// The files of a folder (or the file itself), sorted by name.
std::vector<std::filesystem::path> InputFiles(const std::filesystem::path& where);

}  // namespace velm_fuzz

#endif
