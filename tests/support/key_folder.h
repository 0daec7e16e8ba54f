// A temporary key folder with key files made to order (name, year, pad,
// position, use count, key type) and readers for their headers and pads.
#ifndef VELM_TESTS_KEY_FOLDER_H
#define VELM_TESTS_KEY_FOLDER_H

#include <climits>
#include <cstdint>
#include <string>

#include "services/key_header.h"
#include "support/temp_dir.h"

namespace velm_test {

// The plan of a key file, as MakeKey writes it. The year is the calendar
// year (keyYear); the file is named name + "." + (year - 1900).
struct KeyPlan {
  std::string name = "Master";
  int32_t year = 0;  // 0: the current year
  int32_t padLength = 4096;
  int32_t padPosition = 0;
  int32_t useCount = 0;
  int32_t keyType = 1;
  // The keyNameLength field; kLengthOfName writes the length of `name`.
  static constexpr int32_t kLengthOfName = INT32_MIN;
  int32_t keyNameLength = kLengthOfName;
  // Seed of the pad bytes; 0 derives one from the name, so different keys
  // have different pads.
  uint32_t seed = 0;
  // Pad bytes actually written after the header; -1 writes padLength bytes
  // (a smaller count makes a damaged key file).
  int32_t padBytesOnDisk = -1;
  // File name to use instead of name + "." + tag (for case tests).
  std::string fileName;
};

class KeyFolder {
 public:
  KeyFolder();  // a fresh folder holding an empty "Clefs" sub-folder
  KeyFolder(const KeyFolder&) = delete;
  KeyFolder& operator=(const KeyFolder&) = delete;

  // The key folder path as the library takes it, ending with the separator.
  std::string Folder() const { return dir_.Folder(); }
  // Another file of the folder (sources, targets).
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  TempDir& Dir() { return dir_; }

  // Writes the key file; returns its host path.
  std::string MakeKey(const KeyPlan& plan);
  // The usual pair of keys of the current year.
  std::string MakeMaster(int32_t padLength = 4096, int32_t padPosition = 0, int32_t useCount = 0);
  std::string MakeUser(const std::string& name, int32_t padLength = 4096, int32_t padPosition = 0,
                       int32_t useCount = 0);

  // Host path of the key file name + "." + tag (default: the current tag).
  std::string KeyPath(const std::string& name, const std::string& tag = CurrentTag()) const;

  // The current local calendar year and its tag ("126" in 2026).
  static int32_t CurrentYear();
  static std::string CurrentTag();

 private:
  TempDir dir_;
};

// The pad bytes a plan makes: deterministic for a seed.
Bytes PadFor(const KeyPlan& plan);
uint32_t SeedFor(const KeyPlan& plan);

// The 224 disk bytes of a header given in host order, and back.
Bytes HeaderBytes(const velm::KeyHeader& header);
velm::KeyHeader HeaderFromBytes(const uint8_t* bytes);
// A header in host order as MakeKey writes it for the plan.
velm::KeyHeader HeaderFor(const KeyPlan& plan);

// The header of a key file (or of the front of any file) in host order; the
// test fails when the file holds fewer than 224 bytes.
velm::KeyHeader ReadKeyHeader(const std::string& path);
// `count` pad bytes of a key file from pad byte `from` (no wrapping).
Bytes ReadPadBytes(const std::string& path, int32_t from, int32_t count);
// The pad bytes q(0..count-1) used from position P of a pad, cyclically.
Bytes CyclicPad(const Bytes& pad, int32_t position, int32_t count);

// Copies the key files of the key folder `from` (its "Clefs") into the key
// folder `to`, made if missing. The copies and both folders are made
// owner-only, since the shell refuses a key folder that others may read.
void CopyKeyFolder(const std::string& from, const std::string& to);

}  // namespace velm_test

#endif
