// Ground work of the benchmarks: the key folder whose pads never wrap during a
// measurement, and the sample texts and bytes that every figure is taken on.
#ifndef VELM_BENCH_SUPPORT_H
#define VELM_BENCH_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velm_bench {

constexpr char kUser[] = "BENCH";
// The master key, the user key, and what sits in front of the data in the
// user layer of a binary block.
constexpr uint32_t kTwoHeaders = 448;

// Mail text as a French writer on the local platform makes it: Windows-1252
// letters with accents, CR LF line ends, no NUL. The same seed gives the same
// bytes on every platform, so the shell's figures and these are on one text.
std::vector<uint8_t> SampleText(std::size_t size);
// Bytes that no compressor or table would favour.
std::vector<uint8_t> SampleBytes(std::size_t size);

// Writes a sample to a file; false when it cannot be written whole.
bool WriteSample(const std::string& path, const std::vector<uint8_t>& bytes);

// The key folder of a run: Master and BENCH keys of the current year.
class KeyFolder {
 public:
  // Takes the folder made by the runner (ending with its separator), or
  // makes a private one with pads of `padSize` bytes when `folder` is empty.
  bool Open(const std::string& folder, int32_t padSize);
  // Removes a private folder.
  void Close();

  const std::string& Folder() const { return folder_; }
  int32_t PadLength() const { return padLength_; }

  // Puts both pad positions back to 0 (use counts stay), so that the
  // encryptions that follow read pad bytes without wrapping.
  bool Rewind();
  std::string KeyPath(const std::string& name) const;

 private:
  std::string folder_;
  bool own_ = false;
  int32_t padLength_ = 0;
};

// Puts the pad positions of every key file of folder + "Clefs" back to 0.
bool RewindFolder(const std::string& folder);

// The year tag of the current year ("126" in 2026).
std::string CurrentTag();

}  // namespace velm_bench

#endif
