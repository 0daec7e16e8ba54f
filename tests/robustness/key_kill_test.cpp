// Encrypting processes killed at random moments, many times, with several at
// once on the same keys: afterwards every key file's header is whole and
// valid, and no two encryptions that were handed out used the same pad bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/key_folder.h"
#include "support/process.h"
#include "support/two_keys.h"
#include "velmorix.h"

namespace {

using velm_test::Bytes;
using velm_test::KeyFolder;
using velm_test::KeyPlan;

// The worker reads its job from this variable: key folder, record file and
// seed, separated by '|'.
constexpr char kJobVariable[] = "VELM_KILL_WORKER_JOB";
constexpr char kUser[] = "DUPONT";
constexpr int32_t kPad = 1 << 21;
constexpr int kMaxData = 300;

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

const char kHex[] = "0123456789abcdef";

// The worker side: encrypts blocks of random length until it is killed and
// writes, after each encryption it was handed, one line with the block's two
// headers (the user's as it stands, the master's still under the user pad).
// A line is written with one write after the block came back: a line that is
// there whole stands for an encryption that was handed out.
TEST(KeyKillWorker, DISABLED_EncryptUntilKilled) {
  const char* job = std::getenv(kJobVariable);
  if (job == nullptr) GTEST_SKIP() << "run by KeyKillTest only";
  std::vector<std::string> parts = Split(job, '|');
  ASSERT_EQ(parts.size(), 3u);
  std::FILE* record = std::fopen(parts[1].c_str(), "wb");
  ASSERT_NE(record, nullptr);
  static char buffer[1 << 14];
  std::setvbuf(record, buffer, _IOFBF, sizeof buffer);
  std::fputs("started\n", record);
  std::fflush(record);
  std::mt19937 random(static_cast<unsigned>(std::stoul(parts[2])));
  for (int i = 0; i < 200; ++i) {
    Bytes data(random() % kMaxData);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    void* out = nullptr;
    int32_t n = 0;
    int32_t s = crypterbinaireMem2(data.data(), static_cast<int32_t>(data.size()), &out, &n, kUser,
                                   parts[0].c_str(), 0);
    std::string line;
    if (s != VELM_OK) {
      line = "failed " + std::to_string(s) + "\n";
    } else {
      line = "block ";
      const uint8_t* b = static_cast<const uint8_t*>(out);
      for (int k = 0; k < 448; ++k) {
        line += kHex[b[k] >> 4];
        line += kHex[b[k] & 15];
      }
      line += " " + std::to_string(data.size()) + "\n";
    }
    VelmDisposePtr(out);
    std::fputs(line.c_str(), record);
    std::fflush(record);
    if (s != VELM_OK) break;
  }
  std::fclose(record);
}

struct Use {
  int32_t position, count, length;
};

int32_t Big(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 |
                              static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
                              p[3]);
}

// The lines of a record that were written whole.
std::vector<std::string> WholeLines(const std::string& path) {
  Bytes bytes = velm_test::ReadFile(path);
  std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  return lines;
}

std::size_t Blocks(const std::string& path) {
  std::vector<std::string> lines = WholeLines(path);
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("block ", 0) == 0; }));
}

// The pad ranges of one key never overlap, and the use counts are all
// different; uses with consecutive counts follow each other in the pad.
void CheckUses(const char* key, std::vector<Use> uses) {
  std::sort(uses.begin(), uses.end(), [](const Use& a, const Use& b) { return a.count < b.count; });
  for (std::size_t i = 0; i + 1 < uses.size(); ++i) {
    EXPECT_NE(uses[i].count, uses[i + 1].count) << key << ": two blocks with one use count";
    if (uses[i + 1].count == uses[i].count + 1) {
      EXPECT_EQ(uses[i + 1].position, uses[i].position + uses[i].length)
          << key << ": use " << uses[i + 1].count << " does not start where the one before ended";
    }
  }
  // An empty block takes no pad bytes: it stands before a block that starts
  // where it does.
  std::sort(uses.begin(), uses.end(), [](const Use& a, const Use& b) {
    return a.position != b.position ? a.position < b.position : a.length < b.length;
  });
  for (std::size_t i = 0; i + 1 < uses.size(); ++i)
    EXPECT_LE(uses[i].position + uses[i].length, uses[i + 1].position)
        << key << ": the blocks of uses " << uses[i].count << " (at " << uses[i].position << ", "
        << uses[i].length << " bytes) and " << uses[i + 1].count << " (at " << uses[i + 1].position
        << ", " << uses[i + 1].length << " bytes) share pad bytes";
}

TEST(KeyKillTest, KilledEncryptionsLeaveWholeKeysAndNeverSharePadBytes) {
  constexpr int kRounds = 16;
  constexpr int kWorkers = 3;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  KeyFolder keys;
  KeyPlan masterPlan, userPlan;
  masterPlan.padLength = userPlan.padLength = kPad;
  masterPlan.padPosition = 17;
  userPlan.name = kUser;
  userPlan.padPosition = 5;
  const std::string masterPath = keys.MakeKey(masterPlan);
  const std::string userPath = keys.MakeKey(userPlan);
  const Bytes userPad = velm_test::PadFor(userPlan);
  const std::string self = velm_test::ExecutablePath();
  ASSERT_FALSE(self.empty());

  std::vector<std::string> records;
  int killed = 0;
  for (int round = 0; round < kRounds; ++round) {
    struct Worker {
      velm_test::ChildProcess process;
      std::string record;
      std::size_t blocksBeforeKill;
      int delayMicroseconds;
      bool done = false;
    };
    std::vector<Worker> workers(kWorkers);
    for (int w = 0; w < kWorkers; ++w) {
      Worker& worker = workers[static_cast<std::size_t>(w)];
      worker.record = keys.Path("record-" + std::to_string(round) + "-" + std::to_string(w));
      worker.blocksBeforeKill = random() % 4;
      worker.delayMicroseconds = static_cast<int>(random() % 3000);
      ASSERT_TRUE(velm_test::SetEnvironment(
          kJobVariable, keys.Folder() + "|" + worker.record + "|" + std::to_string(random())));
      ASSERT_TRUE(velm_test::StartProcess(
          {self, "--gtest_also_run_disabled_tests",
           "--gtest_filter=KeyKillWorker.DISABLED_EncryptUntilKilled"},
          keys.Path("log-" + std::to_string(round) + "-" + std::to_string(w)), &worker.process));
      records.push_back(worker.record);
    }
    // Each worker is killed once it has handed out its share of blocks and a
    // little more time has passed: mostly in the middle of an encryption.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (bool waiting = true; waiting;) {
      waiting = false;
      for (Worker& worker : workers) {
        if (worker.done) continue;
        std::vector<std::string> lines = WholeLines(worker.record);
        bool started = !lines.empty();
        if (started && Blocks(worker.record) >= worker.blocksBeforeKill) {
          std::this_thread::sleep_for(std::chrono::microseconds(worker.delayMicroseconds));
          velm_test::KillProcess(&worker.process);
          worker.done = true;
        } else {
          waiting = true;
        }
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a worker did not get going";
      if (waiting) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (Worker& worker : workers) {
      int code = velm_test::WaitProcess(&worker.process);
      // Killed, unless it had finished all its blocks (it never does here).
      if (code != 0) ++killed;
    }
  }
  EXPECT_GT(killed, kRounds * kWorkers / 2);

  // Every encryption that was handed out.
  std::vector<Use> masterUses, userUses;
  for (const std::string& record : records) {
    for (const std::string& line : WholeLines(record)) {
      if (line == "started") continue;
      ASSERT_EQ(line.rfind("block ", 0), 0u) << "an encryption failed: " << line;
      ASSERT_GE(line.size(), 6u + 896 + 2) << line;
      Bytes headers(448);
      for (std::size_t k = 0; k < 448; ++k)
        headers[k] = static_cast<uint8_t>(std::stoi(line.substr(6 + 2 * k, 2), nullptr, 16));
      const int32_t length = std::stoi(line.substr(6 + 896 + 1));
      velm::KeyHeader user = velm_test::HeaderFromBytes(headers.data());
      ASSERT_EQ(user.keyType, 1);
      ASSERT_EQ(std::string(user.keyName, static_cast<std::size_t>(user.keyNameLength)), kUser);
      // The master header travels under the first 224 bytes of the user pad.
      Bytes master(224);
      for (std::size_t k = 0; k < 224; ++k)
        master[k] =
            headers[224 + k] ^ userPad[(static_cast<std::size_t>(user.padPosition) + k) % kPad];
      velm::KeyHeader m = velm_test::HeaderFromBytes(master.data());
      ASSERT_EQ(std::string(m.keyName, static_cast<std::size_t>(m.keyNameLength)), "Master");
      masterUses.push_back({m.padPosition, m.useCount, length});
      userUses.push_back(
          {user.padPosition, user.useCount, static_cast<int32_t>(velm_test::UserPadTaken(length))});
    }
  }
  ASSERT_GT(masterUses.size(), static_cast<std::size_t>(kRounds));
  CheckUses("Master", masterUses);
  CheckUses(kUser, userUses);

  // Each key file is whole: its length, its header's fixed bytes and fields,
  // and a position and count at or past every use handed out.
  const std::pair<std::string, KeyPlan> files[] = {{masterPath, masterPlan}, {userPath, userPlan}};
  const std::vector<Use>* uses[] = {&masterUses, &userUses};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(files[i].first);
    Bytes now = velm_test::ReadFile(files[i].first);
    ASSERT_EQ(now.size(), static_cast<std::size_t>(224 + kPad));
    Bytes made = velm_test::HeaderBytes(velm_test::HeaderFor(files[i].second));
    for (std::size_t k = 0; k < 224; ++k)
      if (k < 92 || k >= 100) {
        ASSERT_EQ(now[k], made[k]) << "header byte " << k;
      }
    EXPECT_EQ(Bytes(now.begin() + 224, now.end()), velm_test::PadFor(files[i].second));
    const int32_t position = Big(&now[92]), count = Big(&now[96]);
    int32_t lastEnd = 0, lastCount = 0;
    for (const Use& u : *uses[i]) {
      lastEnd = std::max(lastEnd, u.position + u.length);
      lastCount = std::max(lastCount, u.count);
    }
    EXPECT_GE(position, lastEnd);
    EXPECT_LE(position, kPad);
    EXPECT_GE(count, lastCount);
    // Uses the key counted beyond the blocks handed out: kills that landed
    // between the key's advance and the end of the call.
    std::printf("%s: %zu blocks handed out, %d uses counted, %d workers killed\n",
                i == 0 ? "master" : "user", uses[i]->size(), static_cast<int>(count), killed);
  }
}

}  // namespace
