// Conversion of key headers between their disk form and host order.
#include "velm_keyfile.h"

#include <cstdio>
#include <cstring>

namespace velm_shell {

namespace {

int32_t ReadBig(const uint8_t* p) {
  uint32_t v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  return static_cast<int32_t>(v);
}

void WriteBig(int32_t value, uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

velm::KeyHeader HeaderFromDisk(const uint8_t* disk) {
  velm::KeyHeader h;
  std::memcpy(&h, disk, sizeof h);
  for (int offset : velm::kKeyHeaderNumericOffsets) {
    int32_t v = ReadBig(disk + offset);
    std::memcpy(reinterpret_cast<uint8_t*>(&h) + offset, &v, sizeof v);
  }
  return h;
}

void HeaderToDisk(const velm::KeyHeader& header, uint8_t* disk) {
  std::memcpy(disk, &header, sizeof header);
  for (int offset : velm::kKeyHeaderNumericOffsets) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&header) + offset, sizeof v);
    WriteBig(v, disk + offset);
  }
}

bool ReadKeyHeader(const std::string& path, velm::KeyHeader* header) {
  uint8_t disk[velm::kKeyHeaderSize];
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  const std::size_t got = std::fread(disk, 1, sizeof disk, in);
  std::fclose(in);
  if (got != sizeof disk) return false;
  *header = HeaderFromDisk(disk);
  return true;
}

std::string HeaderName(const velm::KeyHeader& header) {
  int32_t n = header.keyNameLength;
  if (n < 0) n = 0;
  if (n > velm::kKeyNameCapacity) n = velm::kKeyNameCapacity;
  std::string name(header.keyName, static_cast<std::size_t>(n));
  std::string::size_type nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
  return name;
}

std::string KeyFileName(const std::string& name, int32_t year) {
  return name + "." + std::to_string(static_cast<int64_t>(year) - 1900);
}

int64_t BytesBeforeWrap(const velm::KeyHeader& header) {
  if (header.padLength <= 0 || header.padPosition < 0 || header.padPosition > header.padLength)
    return 0;
  int64_t position = header.padPosition == header.padLength ? 0 : header.padPosition;
  return static_cast<int64_t>(header.padLength) - position;
}

int64_t PadBytesUnused(const velm::KeyHeader& header) {
  if (header.padPosition == header.padLength) return 0;
  return BytesBeforeWrap(header);
}

}  // namespace velm_shell
