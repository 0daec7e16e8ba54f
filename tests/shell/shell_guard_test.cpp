// The shell's guards around the library, run as the real binary: runs at
// once on one key folder, the master key named as a user's, temporary names
// planted by others, and the modes of decrypted outputs.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "shell_fixture.h"
#include "support/process.h"
#include "velmorix.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace velm_shell_test {
namespace {

namespace fs = std::filesystem;
using velm_test::FileExists;
using velm_test::ReadFile;
using velm_test::WriteFile;

class GuardTest : public ShellTest {
 protected:
  // Waits for a file a child makes, for at most a minute.
  static bool WaitFileFor(const std::string& path) {
    for (int i = 0; i < 60000 && !FileExists(path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return FileExists(path);
  }
  void SetUp() override {
    ShellTest::SetUp();
    velm::tools::SetEnv("VELMORIX_KEYS", keys_);
  }
  std::string Sep() const { return std::string(1, velm::tools::Separator()); }
#ifndef _WIN32
  // How far process `pid` has read the file `path` it holds open; -1 when it
  // holds it no longer.
  static long long ReadOffset(long pid, const std::string& path) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(fds, ec)) {
      std::error_code lec;
      if (fs::read_symlink(e.path(), lec).string() != path) continue;
      std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                         e.path().filename().string());
      std::string key;
      long long value = -1;
      while (info >> key >> value)
        if (key == "pos:") return value;
    }
    return -1;
  }
#endif
  // The pad position of a layer ("outer" or "inner") that inspect shows.
  long PositionOf(const std::string& inspected, const std::string& layer) {
    const std::size_t line = inspected.find(layer + " key: ");
    const std::size_t at = inspected.find("position ", line);
    if (line == std::string::npos || at == std::string::npos) return -1;
    return std::stol(inspected.substr(at + 9));
  }
};

// Marks the pad bytes a layer took, from `first` on (wrapping at the pad's
// end), and tells whether any was taken before.
struct PadUse {
  std::string name;
  std::vector<int> taken;
  void Take(long first, long length) {
    ASSERT_GE(first, 0) << name;
    for (long i = 0; i < length; ++i) {
      const std::size_t at = static_cast<std::size_t>(first + i) % taken.size();
      if (taken[at]++ != 0) {
        ADD_FAILURE() << name << " pad byte " << at << " taken twice";
        return;
      }
    }
  }
};

// Each run checks the pads and encrypts under the key folder's lock: what one
// takes, the next one's check sees.
TEST_F(GuardTest, RunsAtOnceOnOneKeyFolderNeverShareAPadByte) {
  Issue({"Master"});
  Issue({"alice"}, "4K");
  const std::size_t size = 1300;
  // The user layer and the tag's key.
  const long userLayer = static_cast<long>(size) + 224 + 32;
  WriteFile(File("data"), RandomData(size, 7));
  std::vector<int> codes(8, -1);
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < codes.size(); ++i)
    runs.emplace_back([&, i] {
      const std::string n = std::to_string(i);
      codes[i] = velm_test::RunProcess({VELM_SHELL_PATH, "encrypt-file", "-q", "-u", "alice", "-o",
                                        File(n + ".veb"), File("data")},
                                       {"", io_.Path("out" + n), io_.Path("err" + n)});
    });
  for (std::thread& run : runs) run.join();

  PadUse master{"Master", std::vector<int>(KeyHeaderOf("Master").padLength)};
  PadUse user{"alice", std::vector<int>(KeyHeaderOf("alice").padLength)};
  int encrypted = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::string n = std::to_string(i);
    const std::string err = Text(ReadFile(io_.Path("err" + n)));
    if (codes[i] != 0) {
      EXPECT_EQ(codes[i], 1) << err;
      EXPECT_NE(err.find("before its pad wraps"), std::string::npos) << err;
      EXPECT_FALSE(FileExists(File(n + ".veb")));
      continue;
    }
    Result r = Run({"inspect", File(n + ".veb")});
    ASSERT_EQ(r.code, 0) << r.err;
    user.Take(PositionOf(r.out, "outer"), userLayer);
    master.Take(PositionOf(r.out, "inner"), static_cast<long>(size));
    ++encrypted;
  }
  // The user pad of 4,096 bytes holds two such layers; a third would wrap.
  EXPECT_EQ(encrypted, 2);
  EXPECT_EQ(KeyHeaderOf("alice").padPosition, 2 * userLayer);
}

#ifndef VELM_KEY_WORKER
#error "VELM_KEY_WORKER names the worker program of the key lock tests"
#endif

// Mail programs (the library's exported function, in worker processes) and
// runs of the shell encrypt at once with one user key near its pad's end:
// each block takes a range of its own in both pads, none wraps, and exactly
// the encryptions that fit succeed. Ranges are read from the blocks' headers:
// the user header in the clear, the master header under the user pad.
TEST_F(GuardTest, LibraryAndShellTogetherNeverHandOutAPadByteTwice) {
  constexpr int kWorkers = 4, kPerWorker = 6, kShells = 4, kShellRounds = 6;
  // The user pad a block takes: its layer and the tag's key.
  constexpr int32_t kLength = 1000, kUserLayer = kLength + 224 + 32;
  constexpr int kFit = 10;  // encryptions the user pad holds from its start
  Issue({"Master"}, "256K");
  Issue({"alice"}, "64K");
  // The user key moved near the end of its pad: room for kFit layers and half.
  velm_test::Bytes alice = ReadFile(KeyPath("alice"));
  const int32_t padLength = BigEndianAt(alice, 88);
  const int32_t start = padLength - kFit * kUserLayer - kUserLayer / 2;
  for (int i = 0; i < 4; ++i) alice[92 + i] = static_cast<uint8_t>(start >> (24 - 8 * i));
  WriteFile(KeyPath("alice"), alice);
  WriteFile(File("data"), std::string(kLength, 'd'));

  const std::string worker = fs::absolute(fs::path(VELM_KEY_WORKER)).make_preferred().string();
  std::vector<velm_test::ChildProcess> workers(kWorkers);
  for (int w = 0; w < kWorkers; ++w) {
    const std::string prefix = File("w" + std::to_string(w) + "-");
    ASSERT_TRUE(
        velm_test::StartProcess({worker, "--files", keys_, "alice", std::to_string(kPerWorker),
                                 std::to_string(kLength), prefix, prefix + "ready", File("go")},
                                File("w" + std::to_string(w) + ".log"), &workers[w]));
  }
  for (int w = 0; w < kWorkers; ++w)
    ASSERT_TRUE(WaitFileFor(File("w" + std::to_string(w) + "-ready")))
        << Text(ReadFile(File("w" + std::to_string(w) + ".log")));
  WriteFile(File("go"), "");
  std::vector<std::string> outputs;
  int shellsRefused = 0;
  for (int round = 0; round < kShellRounds; ++round) {
    std::vector<velm_test::ChildProcess> shells(kShells);
    for (int k = 0; k < kShells; ++k) {
      const std::string out = File("s" + std::to_string(round) + "-" + std::to_string(k) + ".veb");
      outputs.push_back(out);
      ASSERT_TRUE(velm_test::StartProcess(
          {VELM_SHELL_PATH, "encrypt-file", "-q", "-u", "alice", "-o", out, File("data")},
          out + ".log", &shells[k]));
    }
    for (auto& shell : shells) {
      const int code = velm_test::WaitProcess(&shell);
      EXPECT_TRUE(code == 0 || code == 1) << code;
      shellsRefused += code == 1;
    }
  }
  int libraryRefused = 0;
  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(velm_test::WaitProcess(&workers[w]), 0) << "worker " << w;
    std::ifstream statuses(File("w" + std::to_string(w) + "-.status"));
    int status = 0, i = 0;
    for (; statuses >> status; ++i) {
      EXPECT_TRUE(status == VELM_OK || status == VELM_ERR_PAD_RANGE) << status;
      if (status == VELM_OK) {
        outputs.push_back(File("w" + std::to_string(w) + "-" + std::to_string(i) + ".veb"));
      } else {
        ++libraryRefused;
      }
    }
    EXPECT_EQ(i, kPerWorker) << "worker " << w;
  }

  // Every block's ranges: the user layer's from its header, the master
  // layer's from the header under the user pad.
  const velm_test::Bytes userKey = ReadFile(KeyPath("alice"));
  std::vector<std::pair<int32_t, int32_t>> userRanges, masterRanges;
  for (const std::string& out : outputs) {
    const velm_test::Bytes block = ReadFile(out);
    if (block.empty()) continue;  // a refused run of the shell writes nothing
    ASSERT_EQ(block.size(), static_cast<std::size_t>(kLength + 448)) << out;
    const int32_t user = BigEndianAt(block, 92);
    velm_test::Bytes inner(block.begin() + 224, block.begin() + 448);
    for (std::size_t i = 0; i < inner.size(); ++i)
      inner[i] ^= userKey[224 + static_cast<std::size_t>(user) + i];
    userRanges.push_back({user, user + kUserLayer});
    masterRanges.push_back({BigEndianAt(inner, 92), BigEndianAt(inner, 92) + kLength});
  }
  EXPECT_EQ(static_cast<int>(userRanges.size()), kFit);
  for (auto* ranges : {&userRanges, &masterRanges}) {
    std::sort(ranges->begin(), ranges->end());
    for (std::size_t i = 0; i < ranges->size(); ++i) {
      EXPECT_GE((*ranges)[i].first, 0);
      if (i > 0) {
        EXPECT_LE((*ranges)[i - 1].second, (*ranges)[i].first) << "a pad byte twice";
      }
    }
  }
  EXPECT_GE(userRanges.front().first, start);
  EXPECT_LT(userRanges.back().second, padLength) << "the user pad wrapped";
  EXPECT_EQ(KeyHeaderOf("alice").padPosition, start + kFit * kUserLayer);
  EXPECT_EQ(libraryRefused + shellsRefused, kWorkers * kPerWorker + kShells * kShellRounds - kFit);
}

// A key file held locked by another process (with the library's own lock)
// holds an encryption back; after a few seconds velm says which file it
// waits for, and goes on once the key is let go.
TEST_F(GuardTest, AWaitForALockedKeySaysWhichFile) {
  Issue({"Master", "alice"});
  WriteFile(File("data"), "some data");
  velm::platform::FileLock* held = velm::platform::LockFile(KeyPath("alice").c_str());
  ASSERT_NE(held, nullptr);
  velm_test::ChildProcess run;
  ASSERT_TRUE(velm_test::StartProcess(
      {VELM_SHELL_PATH, "encrypt-file", "-u", "alice", "-o", File("out"), File("data")},
      velm_test::ChildStreams{"", File("run.out"), File("run.err")}, &run));
  const std::string waiting = "velm: warning: " + KeyPath("alice") +
                              ": locked by another process; waiting until it lets the key go\n";
  bool told = false;
  for (int i = 0; i < 300 && !told; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    told = Text(ReadFile(File("run.err"))) == waiting;
  }
  EXPECT_TRUE(told) << Text(ReadFile(File("run.err")));
  EXPECT_FALSE(FileExists(File("out"))) << "encrypted while the key was held";
  EXPECT_EQ(KeyHeaderOf("alice").useCount, 0);
  velm::platform::UnlockFile(held);
  EXPECT_EQ(velm_test::WaitProcess(&run), 0) << Text(ReadFile(File("run.err")));
  EXPECT_TRUE(FileExists(File("out")));
  EXPECT_EQ(KeyHeaderOf("alice").useCount, 1);
}

// The keys' locks go once a large encryption's keys have advanced: a small
// message is encrypted while the large one is held stopped in the middle of
// its data, and takes pad bytes after the large one's. Stopping it
// makes the case independent of how fast the disk is.
TEST_F(GuardTest, ASmallEncryptionDoesNotWaitForALargeFileToStream) {
#ifdef _WIN32
  GTEST_SKIP() << "stops a process with a signal";
#else
  Issue({"Master"}, "160M");
  Issue({"alice"}, "160M");
  const std::size_t size = std::size_t{128} << 20;
  WriteFile(File("large"), RandomData(size, 11));
  WriteFile(File("letter.txt"), "A short letter.\n");
  // Only the header is read while the pad streams.
  const auto usesOf = [this](const std::string& name) {
    std::ifstream in(KeyPath(name), std::ios::binary);
    velm_test::Bytes header(224);
    in.read(reinterpret_cast<char*>(header.data()), 224);
    return ParseHeader(header).useCount;
  };
  // Whether a key file's lock is free this moment.
  const auto lockFree = [](const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
  };
  const int32_t usesBefore = usesOf("alice");
  const std::string input = fs::canonical(File("large")).string();

  velm_test::ChildProcess large;
  ASSERT_TRUE(velm_test::StartProcess({VELM_SHELL_PATH, "encrypt-file", "-q", "-u", "alice", "-o",
                                       File("large.veb"), File("large")},
                                      io_.Path("large.err"), &large));
  // Caught between the advance of its keys and the end of its data, the run
  // is stopped.
  bool caught = false;
  for (;;) {
    int status = 0;
    if (usesOf("alice") != usesBefore && kill(large.pid, SIGSTOP) == 0 &&
        waitpid(large.pid, &status, WUNTRACED) == large.pid) {
      if (!WIFSTOPPED(status)) {
        large.pid = -1;
        break;
      }
      // Only a run stopped while the call still holds its source open counts
      // (the call closes it before it returns). Stopped while the library
      // still flushes a key header under that key's lock, it is let go on.
      if (ReadOffset(large.pid, input) < 0) {
        kill(large.pid, SIGCONT);
        break;
      }
      if (lockFree(KeyPath("alice")) && lockFree(KeyPath("Master"))) {
        caught = true;
        break;
      }
      kill(large.pid, SIGCONT);
    }
    if (waitpid(large.pid, &status, WNOHANG) == large.pid) {
      large.pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Result small;
  if (caught) {
    small = Run({"encrypt", "--raw", "-u", "alice", "-o", File("small.vel"), File("letter.txt")});
    kill(large.pid, SIGCONT);
  }
  const int largeCode = large.pid > 0 ? velm_test::WaitProcess(&large) : 0;
  ASSERT_TRUE(caught) << "a key stayed locked until the large file was done";
  ASSERT_EQ(largeCode, 0) << Text(ReadFile(io_.Path("large.err")));
  ASSERT_EQ(small.code, 0) << small.err;
  Result r = Run({"inspect", File("large.veb")});
  ASSERT_EQ(r.code, 0) << r.err;
  const long largeOuter = PositionOf(r.out, "outer"), largeInner = PositionOf(r.out, "inner");
  fs::remove(File("large"));
  fs::remove(File("large.veb"));
  r = Run({"inspect", File("small.vel")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(largeOuter, 0);
  EXPECT_EQ(largeInner, 0);
  EXPECT_EQ(PositionOf(r.out, "outer"), static_cast<long>(size) + 224 + 32);
  EXPECT_EQ(PositionOf(r.out, "inner"), static_cast<long>(size));
#endif
}

// Both layers from the master pad would take its bytes twice in one message.
TEST_F(GuardTest, TheMasterKeyIsNoUserKey) {
  Issue({"Master", "alice"});
  const std::string clefs = keys_ + "Clefs" + Sep();
  fs::create_hard_link(KeyPath("Master"), clefs + "Boss." + tag_);
  // Byte copies: of the master key, and of alice's key under another name.
  fs::copy_file(KeyPath("Master"), clefs + "Copy." + tag_);
  fs::copy_file(KeyPath("alice"), clefs + "Bob." + tag_);
  WriteFile(File("data"), "some data");
  struct Case {
    std::string user;
    std::string error;
  };
  auto master = [this](const std::string& user) {
    return "velm: " + user + ": is the master key (" + KeyPath("Master") +
           "); encrypt with a user key; nothing was encrypted, no key advanced\n";
  };
  auto path = [](const std::string& user) {
    return "velm: " + user +
           ": is a path, not a user name (a user key is named without its "
           "folder)\n";
  };
  const Case cases[] = {
      {"Master", master("Master")},
      {"master", master("master")},
      {"Boss", master("Boss")},
      {"Copy", master("Copy")},
      {"Bob", "velm: " + clefs + "Bob." + tag_ +
                  ": its header names the key alice, not Bob: a copy under another name never "
                  "encrypts; nothing was encrypted, no key advanced\n"},
      {"../Clefs/Master", path("../Clefs/Master")},
      {"..\\Clefs\\Master", path("..\\Clefs\\Master")},
      {"sub/alice", path("sub/alice")},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"encrypt-file", "-o", File("out")},
          std::vector<std::string>{"encrypt", "-o", File("out")},
          std::vector<std::string>{"pack", "-o", File("out")}}) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {"-u", c.user, File("data")});
      Result r = Run(args);
      EXPECT_EQ(r.code, 2) << command[0] << " " << c.user << ": " << r.err;
      EXPECT_EQ(r.err, c.error) << command[0];
      EXPECT_FALSE(FileExists(File("out"))) << command[0] << " " << c.user;
    }
  }
  EXPECT_EQ(KeyHeaderOf("Master").useCount, 0);
  EXPECT_EQ(KeyHeaderOf("alice").useCount, 0);
  ASSERT_EQ(Run({"encrypt-file", "-u", "alice", "-o", File("out"), File("data")}).code, 0);
}

// A temporary name of a process that is gone may be anyone's link: the
// cleanup removes only the user's own files and folders, never what a link
// points at.
TEST_F(GuardTest, StaleTemporaryNamesAreNeverFollowed) {
  if (!velm::tools::HasPosixPermissions()) GTEST_SKIP() << "no symbolic links checked here";
  Issue({"Master", "alice"});
  ASSERT_TRUE(velm::tools::MakeReadOnly(KeyPath("alice")));
  const std::string shared = work_.Folder() + "shared" + Sep();
  fs::create_directory(shared);
  fs::create_symlink(KeyPath("alice"), shared + ".velm-4000000-a");
  // A folder a killed run left closed for writing still goes.
  const std::string left = shared + ".velm-4000000-b";
  fs::create_directory(left);
  WriteFile(left + Sep() + "o", "left over");
  fs::permissions(left, fs::perms::owner_read | fs::perms::owner_exec);
  WriteFile(File("data"), "some data");

  Result r = Run({"encrypt-file", "-u", "alice", "-o", shared + "x.veb", File("data")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("the key file is read-only"), std::string::npos) << r.err;
  EXPECT_FALSE(velm::tools::OwnerMayWrite(KeyPath("alice")));
  EXPECT_EQ(KeyHeaderOf("alice").useCount, 0);
  EXPECT_TRUE(fs::is_symlink(shared + ".velm-4000000-a"));
  EXPECT_FALSE(FileExists(left));
}

// Decrypted data is the owner's alone from the moment it has a name.
TEST_F(GuardTest, DecryptedOutputsAreOwnerOnly) {
  if (!velm::tools::HasPosixPermissions()) GTEST_SKIP() << "no POSIX permissions here";
  Issue({"Master", "alice"});
  WriteFile(File("data.bin"), RandomData(3000, 3));
  WriteFile(File("cut.bin"), "before #DESTBEGIN# after");
  WriteFile(File("note.txt"), "Hello\n");
  for (const char* file : {"data.bin", "cut.bin"})
    ASSERT_EQ(Run({"encrypt-file", "-u", "alice", File(file)}).code, 0);
  ASSERT_EQ(Run({"encrypt", "-u", "alice", File("note.txt")}).code, 0);
  ASSERT_EQ(Run({"pack", "-u", "alice", "-o", File("b.vez"), File("data.bin")}).code, 0);
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const Case cases[] = {
      {{"decrypt-file", "-o", File("plain"), File("data.bin.veb")}, File("plain")},
      {{"decrypt-file", "-o", File("cut"), File("cut.bin.veb")}, File("cut")},
      {{"decrypt", "-o", File("text"), File("note.txt.vel")}, File("text")},
      {{"decrypt", "--raw", "-o", File("raw"), File("note.txt.vel")}, File("raw")},
      {{"unpack", "-d", File("out"), File("b.vez")}, File("out") + Sep() + "data.bin"},
  };
  for (const Case& c : cases) {
    Result r = Run(c.args);
    ASSERT_EQ(r.code, 0) << c.args[0] << ": " << r.err;
    EXPECT_TRUE(velm::tools::IsOwnerOnly(c.output)) << c.output;
  }
}

}  // namespace
}  // namespace velm_shell_test
