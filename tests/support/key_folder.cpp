// Key files made to order for the tests, written and read with the disk byte
// order spelled out here rather than taken from the library.
#include "support/key_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "support/disk_bytes.h"

namespace fs = std::filesystem;

namespace velm_test {

using velm_disk::GetBig;
using velm_disk::NextRandom;
using velm_disk::PutBig;

KeyFolder::KeyFolder() {
  fs::create_directories(dir_.Root() / "Clefs");
}

int32_t KeyFolder::CurrentYear() {
  std::time_t now = std::time(nullptr);
  std::tm local = *std::localtime(&now);
  return local.tm_year + 1900;
}

// The year 2026 gives 126. A clock before 1990 is moved on a century (1970 gives "170"), which
// MakeKey does not do, so the two agree on names from 1990 on.
std::string KeyFolder::CurrentTag() {
  int years = CurrentYear() - 1900;
  if (years < 90) years += 100;
  return std::to_string(years);
}

std::string KeyFolder::KeyPath(const std::string& name, const std::string& tag) const {
  return (dir_.Root() / "Clefs" / (name + "." + tag)).string();
}

// Never returns 0, the value that asks for a derived seed. Only the name enters the hash, so two
// plans that differ just in year share their pad bytes.
uint32_t SeedFor(const KeyPlan& plan) {
  if (plan.seed != 0) return plan.seed;
  uint32_t h = 2166136261u;  // FNV-1a of the name
  for (unsigned char c : plan.name) h = (h ^ c) * 16777619u;
  return h == 0 ? 1 : h;
}

// A negative padLength gives an empty pad, though HeaderFor still writes the negative number. For
// one seed, a shorter pad is the beginning of a longer one.
Bytes PadFor(const KeyPlan& plan) {
  int32_t length = plan.padLength > 0 ? plan.padLength : 0;
  Bytes pad(static_cast<std::size_t>(length));
  uint64_t state = SeedFor(plan);
  for (std::size_t i = 0; i < pad.size(); i += 8) {
    uint64_t r = NextRandom(&state);
    // Each random word gives eight bytes, lowest first, by shifts, so the host's byte order has no
    // effect. A pad of 12 bytes takes just the low four of its second word.
    for (std::size_t k = 0; k < 8 && i + k < pad.size(); ++k)
      pad[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  return pad;
}

velm::KeyHeader HeaderFor(const KeyPlan& plan) {
  velm::KeyHeader h;
  std::memset(&h, 0, sizeof h);
  h.keyType = plan.keyType;
  h.keyYear = plan.year != 0 ? plan.year : KeyFolder::CurrentYear();
  h.extraLength = 3;
  // The filler bytes here and in reserved are non-zero and differ by position (0xE0 to 0xFF, 0x40
  // to 0xBB), so a shifted or cleared byte shows in a comparison.
  for (int i = 0; i < 32; ++i) h.extraBytes[i] = static_cast<uint8_t>(0xE0 + i);
  h.keyNameLength = plan.keyNameLength != KeyPlan::kLengthOfName
                        ? plan.keyNameLength
                        : static_cast<int32_t>(plan.name.size());
  // A name too long for the field is cut, while keyNameLength still holds its full length unless
  // the plan sets another.
  std::memcpy(h.keyName, plan.name.data(),
              std::min<std::size_t>(plan.name.size(), sizeof h.keyName));
  h.padLength = plan.padLength;
  h.padPosition = plan.padPosition;
  h.useCount = plan.useCount;
  for (int i = 0; i < 124; ++i) h.reserved[i] = static_cast<uint8_t>(0x40 + i);
  return h;
}

// Relies on the struct having the same layout as the disk header: the bytes are copied whole, then
// each numeric field is overwritten in big-endian order. A padLength of 4096 becomes 00 00 10 00
// on any host.
Bytes HeaderBytes(const velm::KeyHeader& header) {
  Bytes out(velm::kKeyHeaderSize);
  std::memcpy(out.data(), &header, out.size());
  for (int offset : velm::kKeyHeaderNumericOffsets) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&header) + offset, 4);
    PutBig(out.data() + offset, v);
  }
  return out;
}

// The inverse of HeaderBytes. The caller must supply at least sizeof(KeyHeader) bytes, as no
// length is checked here.
velm::KeyHeader HeaderFromBytes(const uint8_t* bytes) {
  velm::KeyHeader h;
  std::memcpy(&h, bytes, sizeof h);
  for (int offset : velm::kKeyHeaderNumericOffsets) {
    int32_t v = GetBig(bytes + offset);
    std::memcpy(reinterpret_cast<uint8_t*>(&h) + offset, &v, 4);
  }
  return h;
}

std::string KeyFolder::MakeKey(const KeyPlan& plan) {
  velm::KeyHeader h = HeaderFor(plan);
  std::string name = plan.fileName;
  // Uses the header's year, since plan.year may be 0; HeaderFor has already put the current year
  // in its place.
  if (name.empty()) name = plan.name + "." + std::to_string(h.keyYear - 1900);
  std::string path = (dir_.Root() / "Clefs" / name).string();
  Bytes file = HeaderBytes(h);
  Bytes pad = PadFor(plan);
  // The header keeps the planned padLength whatever is written: padLength 4096 with padBytesOnDisk
  // 100 makes a file of 324 bytes that claims 4096. A count above the pad's size is cut to it.
  std::size_t onDisk = plan.padBytesOnDisk >= 0
                           ? std::min<std::size_t>(plan.padBytesOnDisk, pad.size())
                           : pad.size();
  file.insert(file.end(), pad.begin(), pad.begin() + static_cast<std::ptrdiff_t>(onDisk));
  WriteFile(path, file);
  return path;
}

std::string KeyFolder::MakeMaster(int32_t padLength, int32_t padPosition, int32_t useCount) {
  KeyPlan plan;
  plan.name = "Master";
  plan.padLength = padLength;
  plan.padPosition = padPosition;
  plan.useCount = useCount;
  return MakeKey(plan);
}

std::string KeyFolder::MakeUser(const std::string& name, int32_t padLength, int32_t padPosition,
                                int32_t useCount) {
  KeyPlan plan;
  plan.name = name;
  plan.padLength = padLength;
  plan.padPosition = padPosition;
  plan.useCount = useCount;
  return MakeKey(plan);
}

velm::KeyHeader ReadKeyHeader(const std::string& path) {
  Bytes bytes = ReadFile(path);
  velm::KeyHeader h;
  std::memset(&h, 0, sizeof h);
  EXPECT_GE(bytes.size(), static_cast<std::size_t>(velm::kKeyHeaderSize))
      << path << " holds no key header";
  // EXPECT_GE does not stop the function, so this return keeps HeaderFromBytes from reading past
  // the end; the caller then gets an all-zero header.
  if (bytes.size() < static_cast<std::size_t>(velm::kKeyHeaderSize)) return h;
  return HeaderFromBytes(bytes.data());
}

Bytes ReadPadBytes(const std::string& path, int32_t from, int32_t count) {
  Bytes bytes = ReadFile(path);
  // Pad byte 0 lies just after the 224-byte header, so from 16 with count 32 reads file bytes 240
  // to 271.
  std::size_t begin =
      static_cast<std::size_t>(velm::kKeyHeaderSize) + static_cast<std::size_t>(from);
  EXPECT_LE(begin + static_cast<std::size_t>(count), bytes.size())
      << path << " is shorter than its pad";
  if (begin + static_cast<std::size_t>(count) > bytes.size()) return {};
  return Bytes(
      bytes.begin() + static_cast<std::ptrdiff_t>(begin),
      bytes.begin() + static_cast<std::ptrdiff_t>(begin + static_cast<std::size_t>(count)));
}

// With a pad of 4 bytes, position 3 and count 3 take pad bytes 3, 0 and 1. A position past the end
// wraps too. An empty pad gives count zero bytes, which avoids a modulo by zero.
Bytes CyclicPad(const Bytes& pad, int32_t position, int32_t count) {
  Bytes out(static_cast<std::size_t>(count));
  if (pad.empty()) return out;
  std::size_t at = static_cast<std::size_t>(position) % pad.size();
  for (auto& b : out) {
    b = pad[at];
    at = (at + 1) % pad.size();
  }
  return out;
}

void CopyKeyFolder(const std::string& from, const std::string& to) {
  const fs::path keys = fs::path(to) / "Clefs";
  fs::create_directories(keys);
  for (const auto& e : fs::directory_iterator(fs::path(from) / "Clefs")) {
    const fs::path key = keys / e.path().filename();
    // Throws if the target already holds a file of this name, so each copy needs a folder without
    // those keys.
    fs::copy_file(e.path(), key);
    // Replaces the mode outright, so a key that was read-only in the source becomes writable in
    // the copy.
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::permissions(keys, fs::perms::owner_all);
  fs::permissions(to, fs::perms::owner_all);
}

}  // namespace velm_test
