// Worker process of the key lock test: encrypts with one key file many times,
// starting with the others, and lists where each block took its pad bytes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "cipher/key_cipher.h"
#include "services/data_file.h"
#include "services/environment.h"

namespace {

bool Exists(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

}  // namespace

// velm_key_worker KEYFILE COUNT LENGTH OUTFILE READYFILE GOFILE
int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s KEYFILE COUNT LENGTH OUTFILE READYFILE GOFILE\n", argv[0]);
    return 2;
  }
  const char* keyPath = argv[1];
  const int count = std::atoi(argv[2]);
  const int length = std::atoi(argv[3]);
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
