// Worker process of the key lock tests: encrypts with one key file (or, through
// the exported functions, a key folder) many times, starting with the others.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cipher/key_cipher.h"
#include "services/data_file.h"
#include "services/environment.h"
#include "velmorix.h"

namespace {

bool Exists(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// A count or length of the command line: -1 unless the whole argument is a
// number from 0 to a billion.
int Number(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= 0 && value <= 1000000000 ? static_cast<int>(value)
                                                                          : -1;
}

}  // namespace

// The start every worker waits for: READYFILE made, then GOFILE awaited.
bool StartTogether(const char* ready, const char* go) {
  std::FILE* f = std::fopen(ready, "w");
  if (f == nullptr) return false;
  std::fclose(f);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!Exists(go)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// velm_key_worker --files KEYFOLDER USER COUNT LENGTH OUTPREFIX READYFILE GOFILE:
// COUNT encryptions of LENGTH bytes through the exported memory function, as
// a mail program makes them; each block that succeeds goes to OUTPREFIX + its
// number + ".veb", and every status to OUTPREFIX + ".status".
int EncryptFiles(char** argv) {
  const char* folder = argv[2];
  const char* user = argv[3];
  const int count = Number(argv[4]);
  const int length = Number(argv[5]);
  if (count < 0 || length < 0) return 2;
  const std::string prefix = argv[6];
  std::FILE* statuses = std::fopen((prefix + ".status").c_str(), "w");
  if (statuses == nullptr || !StartTogether(argv[7], argv[8])) return 4;
  std::vector<uint8_t> data(static_cast<std::size_t>(length), 0xA5);
  for (int i = 0; i < count; ++i) {
    void* out = nullptr;
    int32_t n = 0;
    const int32_t s = crypterbinaireMem2(data.data(), length, &out, &n, user, folder, 0);
    std::fprintf(statuses, "%d\n", static_cast<int>(s));
    if (s == VELM_OK) {
      std::FILE* block = std::fopen((prefix + std::to_string(i) + ".veb").c_str(), "wb");
      if (block == nullptr ||
          std::fwrite(out, 1, static_cast<std::size_t>(n), block) != static_cast<std::size_t>(n) ||
          std::fclose(block) != 0)
        return 6;
    }
    VelmDisposePtr(out);
  }
  return std::fclose(statuses) == 0 ? 0 : 6;
}

// velm_key_worker KEYFILE COUNT LENGTH OUTFILE READYFILE GOFILE
int main(int argc, char** argv) {
  if (argc == 9 && std::strcmp(argv[1], "--files") == 0) return EncryptFiles(argv);
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s KEYFILE COUNT LENGTH OUTFILE READYFILE GOFILE\n", argv[0]);
    return 2;
  }
  const char* keyPath = argv[1];
  const int count = Number(argv[2]);
  const int length = Number(argv[3]);
  if (count < 0 || length < 0) return 2;
  std::FILE* out = std::fopen(argv[4], "w");
  if (out == nullptr) return 3;

  // Every worker starts encrypting at the same moment as the others.
  std::FILE* ready = std::fopen(argv[5], "w");
  if (ready == nullptr) return 4;
  std::fclose(ready);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!Exists(argv[6])) {
    if (std::chrono::steady_clock::now() > deadline) return 5;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  velm::Environment env;
  env.Init(0);
  velm::KeyCipher cipher;
  cipher.Init(&env);
  std::vector<uint8_t> data(static_cast<std::size_t>(length), 0x5A);
  for (int i = 0; i < count; ++i) {
    velm::DataFile key;
    key.Init(&env);
    key.SetPath(keyPath);
    uint8_t* block = nullptr;
    int32_t blockLength = 0;
    velm::Status s =
        cipher.Encrypt(data.data(), static_cast<uint32_t>(length), &block, &blockLength, &key);
    velm::KeyHeader h;
    std::memset(&h, 0xFF, sizeof h);
    if (block != nullptr) std::memcpy(&h, block, sizeof h);
    cipher.HeaderFromDisk(&h);
    env.Release(block);
    std::fprintf(out, "%d %d %d\n", static_cast<int>(s), static_cast<int>(h.padPosition),
                 static_cast<int>(h.useCount));
  }
  return std::fclose(out) == 0 ? 0 : 6;
}
