// Concurrent encryptions with one key, from threads and from processes at
// once: no pad byte may serve two blocks, and no advance may be lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cipher/key_cipher.h"
#include "services/data_file.h"
#include "support/key_folder.h"
#include "support/process.h"

#ifndef VELM_KEY_WORKER
#error "VELM_KEY_WORKER names the worker program of this test"
#endif

namespace velm {
namespace {

namespace fs = std::filesystem;
using velm_test::KeyFolder;
using velm_test::KeyPlan;

// Runs many encryptions at once on a single key file, then works out from the header of each
// finished block which pad bytes it took. The first test mixes threads with worker processes,
// holds them all back until a "go" file appears, and gathers one Use per encryption from memory
// and from the files the workers write. The second mixes one large encryption with many small ones
// in threads and also compares the pad bytes really used with the known pad. Both mark each pad
// byte with its block to find overlaps, and end by checking the position and count left in the key
// file.
struct Use {
  int status, position, count;
};

std::string Quoted(const std::string& text) {
  // Both command shells take a word without spaces as it is; quoting only
  // where needed keeps the first word free of the quotes cmd would strip.
  return text.find(' ') == std::string::npos ? text : "\"" + text + "\"";
}

// Waits for PATH to appear; gives up at the time limit, or at once when the
// process that was to make it has already ended.
bool WaitFor(const std::string& path, std::chrono::seconds limit,
             const std::atomic<bool>* ended = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!velm_test::FileExists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The process may have made the file between the check above and its end, so the file is
    // looked for once more before giving up.
    if (ended != nullptr && ended->load()) return velm_test::FileExists(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(KeyLockTest, ConcurrentEncryptionsWithOneKeyNeverShareAPadByte) {
  velm_test::AllowPadReuse reuse;  // the cases wrap small pads on purpose
  constexpr int kProcesses = 4;
  constexpr int kThreads = 4;
  constexpr int kPerWorker = 25;
  constexpr int kLength = 37;
  constexpr int kTotal = (kProcesses + kThreads) * kPerWorker;
  constexpr int32_t kPadLength = 10007;
  constexpr int32_t kStart = kPadLength - 1000;  // the pad wraps on the way

  KeyFolder keys;
  KeyPlan plan;
  plan.name = "Master";
  plan.padLength = kPadLength;
  plan.padPosition = kStart;
  const std::string keyPath = keys.MakeKey(plan);
  const std::string go = keys.Path("go");
  const std::string worker = fs::absolute(fs::path(VELM_KEY_WORKER)).make_preferred().string();
  ASSERT_TRUE(velm_test::FileExists(worker)) << worker;

  std::vector<std::thread> launchers;
  std::vector<int> exitCodes(kProcesses, -1);
  std::vector<std::atomic<bool>> ended(kProcesses);
  for (int p = 0; p < kProcesses; ++p) {
    std::string command = Quoted(worker) + " " + Quoted(keyPath) + " " +
                          std::to_string(kPerWorker) + " " + std::to_string(kLength) + " " +
                          Quoted(keys.Path("uses" + std::to_string(p))) + " " +
                          Quoted(keys.Path("ready" + std::to_string(p))) + " " + Quoted(go);
    launchers.emplace_back([command, p, &exitCodes, &ended] {
      exitCodes[p] = std::system(command.c_str());
      ended[p] = true;
    });
  }

  std::vector<std::vector<Use>> threadUses(kThreads);
  std::vector<std::thread> encrypters;
  for (int t = 0; t < kThreads; ++t) {
    encrypters.emplace_back([&, t] {
      if (!WaitFor(go, std::chrono::seconds(120))) return;
      Environment env;
      env.Init(0);
      KeyCipher cipher;
      cipher.Init(&env);
      std::vector<uint8_t> data(kLength, 0xA5);
      for (int i = 0; i < kPerWorker; ++i) {
        DataFile key;
        key.Init(&env);
        key.SetPath(keyPath.c_str());
        uint8_t* block = nullptr;
        int32_t n = 0;
        Status s = cipher.Encrypt(data.data(), kLength, &block, &n, &key);
        KeyHeader h = block != nullptr ? velm_test::HeaderFromBytes(block) : KeyHeader{};
        env.Release(block);
        threadUses[t].push_back({s, h.padPosition, h.useCount});
      }
    });
  }

  // Start everyone together once every process is up.
  bool allReady = true;
  for (int p = 0; p < kProcesses; ++p)
    allReady =
        WaitFor(keys.Path("ready" + std::to_string(p)), std::chrono::seconds(120), &ended[p]) &&
        allReady;
  velm_test::WriteFile(go, std::string("go"));
  for (auto& t : launchers) t.join();
  for (auto& t : encrypters) t.join();
  ASSERT_TRUE(allReady) << "a worker process did not start: " << worker << " (exit codes "
                        << exitCodes[0] << " " << exitCodes[1] << " " << exitCodes[2] << " "
                        << exitCodes[3] << ")";

  std::vector<Use> uses;
  for (int p = 0; p < kProcesses; ++p) {
    EXPECT_EQ(exitCodes[p], 0) << "worker " << p;
    std::ifstream in(keys.Path("uses" + std::to_string(p)));
    Use u;
    while (in >> u.status >> u.position >> u.count) uses.push_back(u);
  }
  for (const auto& list : threadUses) uses.insert(uses.end(), list.begin(), list.end());
  ASSERT_EQ(uses.size(), static_cast<std::size_t>(kTotal));

  // Every pad byte served at most one block, and every use has its own count.
  std::vector<int> owner(kPadLength, -1);
  std::set<int> counts;
  int shared = 0;
  for (std::size_t i = 0; i < uses.size(); ++i) {
    ASSERT_EQ(uses[i].status, VELM_OK);
    counts.insert(uses[i].count);
    for (int k = 0; k < kLength; ++k) {
      int byte = (uses[i].position + k) % kPadLength;
      if (owner[byte] != -1) ++shared;
      owner[byte] = static_cast<int>(i);
    }
  }
  EXPECT_EQ(shared, 0) << "pad bytes used by more than one block";
  EXPECT_EQ(counts.size(), static_cast<std::size_t>(kTotal)) << "blocks with the same use count";
  EXPECT_EQ(*counts.begin(), 1);
  EXPECT_EQ(*counts.rbegin(), kTotal);

  KeyHeader after = velm_test::ReadKeyHeader(keyPath);
  EXPECT_EQ(after.padPosition, (kStart + kTotal * kLength) % kPadLength);
  EXPECT_EQ(after.useCount, kTotal);
}

// A large encryption reads its pad bytes after the key is given up, while
// small ones advance the same key: each block must carry exactly the pad
// range its advance took, whatever the header said by the time it was read.
TEST(KeyLockTest, ALargeEncryptionAndManySmallOnesOnOneKeyTakeTheirOwnRanges) {
  velm_test::AllowPadReuse reuse;  // the cases wrap small pads on purpose
  constexpr int kSmallThreads = 4;
  constexpr int kPerThread = 40;
  constexpr int32_t kSmall = 2048;
  constexpr int32_t kLarge = 6 << 20;
  constexpr int32_t kPadLength = kLarge + kSmallThreads * kPerThread * kSmall + 4096;
  constexpr int32_t kStart = 5000;  // the small ones wrap the pad behind the large one

  KeyFolder keys;
  KeyPlan plan;
  plan.name = "Master";
  plan.padLength = kPadLength;
  plan.padPosition = kStart;
  const std::string keyPath = keys.MakeKey(plan);
  const velm_test::Bytes pad = velm_test::PadFor(plan);

  struct Block {
    Status status;
    std::vector<uint8_t> bytes;
    uint8_t fill;
  };
  auto encrypt = [&](int32_t length, uint8_t fill) {
    Environment env;
    env.Init(0);
    KeyCipher cipher;
    cipher.Init(&env);
    DataFile key;
    key.Init(&env);
    key.SetPath(keyPath.c_str());
    std::vector<uint8_t> data(static_cast<std::size_t>(length), fill);
    uint8_t* block = nullptr;
    int32_t n = 0;
    Block b{cipher.Encrypt(data.data(), static_cast<uint32_t>(length), &block, &n, &key), {}, fill};
    if (block != nullptr) b.bytes.assign(block, block + n);
    env.Release(block);
    return b;
  };

  std::atomic<bool> largeDone{false};
  Block large;
  std::vector<std::vector<Block>> small(kSmallThreads);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    large = encrypt(kLarge, 0x5A);
    largeDone = true;
  });
  for (int t = 0; t < kSmallThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        small[t].push_back(encrypt(kSmall, static_cast<uint8_t>(t * kPerThread + i)));
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(largeDone.load());

  std::vector<const Block*> all = {&large};
  for (const auto& list : small)
    for (const Block& b : list) all.push_back(&b);
  std::vector<int> owner(kPadLength, -1);
  std::set<int> counts;
  int shared = 0, wrongPad = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Block& b = *all[i];
    ASSERT_EQ(b.status, VELM_OK);
    KeyHeader h = velm_test::HeaderFromBytes(b.bytes.data());
    counts.insert(h.useCount);
    const int32_t n = static_cast<int32_t>(b.bytes.size()) - 224;
    const velm_test::Bytes expected = velm_test::CyclicPad(pad, h.padPosition, n);
    for (int32_t k = 0; k < n; ++k) {
      int byte = static_cast<int>((static_cast<int64_t>(h.padPosition) + k) % kPadLength);
      if (owner[byte] != -1) ++shared;
      owner[byte] = static_cast<int>(i);
      if ((b.bytes[224 + static_cast<std::size_t>(k)] ^ b.fill) !=
          expected[static_cast<std::size_t>(k)])
        ++wrongPad;
    }
  }
  EXPECT_EQ(shared, 0) << "pad bytes used by more than one block";
  EXPECT_EQ(wrongPad, 0) << "blocks combined with pad bytes outside the range their advance took";
  const int total = 1 + kSmallThreads * kPerThread;
  EXPECT_EQ(counts.size(), static_cast<std::size_t>(total)) << "blocks with the same use count";
  KeyHeader after = velm_test::ReadKeyHeader(keyPath);
  EXPECT_EQ(
      after.padPosition,
      static_cast<int32_t>((kStart + int64_t{kLarge} + int64_t{total - 1} * kSmall) % kPadLength));
  EXPECT_EQ(after.useCount, total);
}

}  // namespace
}  // namespace velm
