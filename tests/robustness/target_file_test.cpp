// The targets of the file functions: names up to the longest a target may
// have, targets that cannot be written (no key advances for them), and what
// a process killed while it writes a target leaves beside it.
#include "exports/target_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/key_folder.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "velmorix.h"

#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using velm_test::Bytes;
using velm_test::KeyFolder;

constexpr char kUser[] = "DUPONT";
constexpr char kText[] = "A message whose name is long.";

// One file function, called on `source` towards `target`; decrypterbinaire
// takes its target from the source's name (the source is target + ".veb").
struct FileCall {
  const char* name;
  enum Kind { kEncrypts, kDecrypts, kDecryptsBeside } kind;
  int32_t (*call)(const std::string& source, const std::string& target, const std::string& keys);
};

const FileCall kCalls[] = {
    {"crypterbinaire2", FileCall::kEncrypts,
     [](const std::string& source, const std::string& target, const std::string& keys) {
       return crypterbinaire2(source.c_str(), target.c_str(), kUser, keys.c_str(), 0);
     }},
    {"crypter3", FileCall::kEncrypts,
     [](const std::string& source, const std::string& target, const std::string& keys) {
       return crypter3(source.c_str(), target.c_str(), kUser, keys.c_str(), "", "", "", 0);
     }},
    {"decrypterbinaire", FileCall::kDecryptsBeside,
     [](const std::string& source, const std::string&, const std::string& keys) {
       return decrypterbinaire(source.c_str(), keys.c_str(), 0);
     }},
    {"decrypter3", FileCall::kDecrypts,
     [](const std::string& source, const std::string& target, const std::string& keys) {
       return decrypter3(source.c_str(), target.c_str(), keys.c_str(), 0);
     }},
};

// A folder path of exactly `length` characters inside the key folder's own.
std::string FolderOfLength(const KeyFolder& keys, std::size_t length) {
  const std::string base = keys.Folder();
  const char separator = base.back();
  std::string path = base;
  while (path.size() < length) {
    const std::size_t room = length - path.size();
    std::size_t take = std::min<std::size_t>(room, 50);
    if (room - take == 1) --take;  // never a separator at the end
    path += std::string(take, 'd');
    if (path.size() < length) path += separator;
  }
  return path;
}

// Key files, a source for `call` and its target's name; the key files'
// bytes as they stand once the source is made.
struct Scene {
  KeyFolder keys;
  std::string source, target;
  Bytes masterBefore, userBefore;

  // Makes the source for `call`; the target is `target` (for a decryption
  // beside its source, the source is named from it).
  void Make(const FileCall& call, const std::string& targetName) {
    const std::string masterPath = keys.MakeMaster(1 << 16, 10, 0);
    const std::string userPath = keys.MakeUser(kUser, 1 << 16, 20, 0);
    target = targetName;
    const std::string plain = keys.Path("plain.txt");
    velm_test::WriteFile(plain, std::string(kText));
    if (call.kind == FileCall::kEncrypts) {
      source = plain;
    } else if (call.kind == FileCall::kDecryptsBeside) {
      source = target + ".veb";
      ASSERT_EQ(crypterbinaire2(plain.c_str(), source.c_str(), kUser, keys.Folder().c_str(), 0),
                VELM_OK);
    } else {
      source = keys.Path("message.vel");
      ASSERT_EQ(
          crypter3(plain.c_str(), source.c_str(), kUser, keys.Folder().c_str(), "", "", "", 0),
          VELM_OK);
    }
    masterBefore = velm_test::ReadFile(masterPath);
    userBefore = velm_test::ReadFile(userPath);
  }
  bool KeysAsBefore() const {
    return velm_test::ReadFile(keys.KeyPath("Master")) == masterBefore &&
           velm_test::ReadFile(keys.KeyPath(kUser)) == userBefore;
  }
};

// Names of the entries of the folder of `path` other than `path` itself
// and `source`.
std::vector<std::string> OthersBeside(const std::string& path, const std::string& source) {
  std::vector<std::string> others;
  const fs::path folder = fs::path(path).parent_path();
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (fs::equivalent(entry.path(), fs::path(path))) continue;
    if (fs::exists(fs::path(source)) && fs::equivalent(entry.path(), fs::path(source))) continue;
    if (folder == fs::path(source).parent_path() && entry.path().filename() == "Clefs") continue;
    others.push_back(entry.path().filename().string());
  }
  return others;
}

// The folder of a target is the one that was there when the target was
// opened: a folder renamed meanwhile and another one put under its name
// (what another user may do in a folder they may write) get nothing. Where
// the host keeps an opened folder from being renamed, the rename fails.
TEST(TargetFileTest, TargetStaysInTheFolderItWasOpenedIn) {
  velm_test::TempDir dir;
  const fs::path folder = dir.Root() / "out";
  const fs::path moved = dir.Root() / "moved";
  fs::create_directory(folder);
  const std::string target = (folder / "plain.txt").string();
  const std::string text = "the plain text";
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "with a file there" : "no file there");
    if (named) velm_test::WriteFile(target, std::string("old"));
    velm::TargetBeside beside;
    ASSERT_EQ(beside.Open(target.c_str()), VELM_OK);
    ASSERT_EQ(beside.Write(text.data(), static_cast<int32_t>(text.size())), VELM_OK);
    std::error_code ec;
    fs::rename(folder, moved, ec);
    const bool renamed = !ec;
    if (renamed) fs::create_directory(folder);
    ASSERT_EQ(beside.Commit(), VELM_OK);
    if (renamed) {
      EXPECT_EQ(velm_test::ReadFile((moved / "plain.txt").string()), velm_test::ToBytes(text));
      EXPECT_TRUE(fs::is_empty(folder)) << "the folder put under the old name got the target";
      fs::remove_all(folder);
      fs::rename(moved, folder);
    } else {
      EXPECT_EQ(velm_test::ReadFile(target), velm_test::ToBytes(text));
    }
    fs::remove(target);
  }
}

// Every name of up to 255 characters is a target: the file written beside
// it has a longer name, which still works.
TEST(TargetFileTest, TargetsWithTheLongestNamesAreWritten) {
  const std::size_t folderLengths[] = {248, 253};
  for (const FileCall& call : kCalls) {
    for (std::size_t folderLength : folderLengths) {
      SCOPED_TRACE(std::string(call.name) + ", folder of " + std::to_string(folderLength));
      // A source four characters longer than the target passes 255 then.
      if (call.kind == FileCall::kDecryptsBeside && folderLength + 6 > 255) continue;
      Scene scene;
      const std::string folder = FolderOfLength(scene.keys, folderLength);
      fs::create_directories(folder);
      const std::string target = folder + std::string(1, scene.keys.Folder().back()) + "x";
      ASSERT_NO_FATAL_FAILURE(scene.Make(call, target));

      EXPECT_EQ(call.call(scene.source, target, scene.keys.Folder()), VELM_OK);
      if (!velm_test::FileExists(target)) {
        ADD_FAILURE() << "no target";
        continue;
      }
      if (call.kind == FileCall::kEncrypts)
        EXPECT_FALSE(scene.KeysAsBefore()) << "no key advanced for the target";
      else
        EXPECT_EQ(velm_test::ReadFile(target), velm_test::ToBytes(kText));
      EXPECT_EQ(OthersBeside(target, scene.source), std::vector<std::string>());
    }
  }
}

// A call that fails on its target leaves it and advances no key.
TEST(TargetFileTest, TargetsThatCannotBeWrittenFailBeforeAnyKeyAdvances) {
  struct TargetCase {
    const char* what;
    // Names the target in the scene's folder and prepares it.
    void (*setUp)(Scene& scene, std::string* target);
    bool existsBefore;  // holding "old target"
    // Whether a source can stand beside the target, four characters longer.
    bool sourceBeside;
  };
  const TargetCase cases[] = {
      {"a name of 256 characters",
       [](Scene& scene, std::string* target) {
         *target = FolderOfLength(scene.keys, 254);
         fs::create_directories(*target);
         *target += std::string(1, scene.keys.Folder().back()) + "x";
       },
       false, false},
      {"a folder that does not exist",
       [](Scene& scene, std::string* target) { *target = scene.keys.Path("missing/x"); }, false,
       false},
      {"a read-only file",
       [](Scene& scene, std::string* target) {
         *target = scene.keys.Path("old");
         velm_test::WriteFile(*target, std::string("old target"));
         ASSERT_NO_FATAL_FAILURE(velm_test::MakeReadOnly(*target));
       },
       true, true},
  };
  for (const FileCall& call : kCalls) {
    for (const TargetCase& c : cases) {
      SCOPED_TRACE(std::string(call.name) + ", " + c.what);
      if (call.kind == FileCall::kDecryptsBeside && !c.sourceBeside) continue;
      Scene scene;
      std::string target;
      ASSERT_NO_FATAL_FAILURE(c.setUp(scene, &target));
      ASSERT_NO_FATAL_FAILURE(scene.Make(call, target));

      EXPECT_EQ(call.call(scene.source, target, scene.keys.Folder()), VELM_ERR_GENERAL);
      EXPECT_TRUE(scene.KeysAsBefore()) << "a key advanced for a target that was not written";
      if (c.existsBefore)
        EXPECT_EQ(velm_test::ReadFile(target), velm_test::ToBytes("old target"));
      else
        EXPECT_FALSE(velm_test::FileExists(target));
    }
  }
}

#ifdef __linux__

constexpr char kJobVariable[] = "VELM_TARGET_KILL_JOB";

// The worker side: decrypts its source (job: source '|' key folder) again
// and again until it is killed, its target removed before each call.
TEST(TargetKillWorker, DISABLED_DecryptUntilKilled) {
  const char* job = std::getenv(kJobVariable);
  if (job == nullptr) GTEST_SKIP() << "run by TargetFileTest only";
  const std::string text(job);
  const std::string source = text.substr(0, text.find('|'));
  const std::string keys = text.substr(text.find('|') + 1);
  const std::string target = source.substr(0, source.size() - 4);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < end) {
    std::remove(target.c_str());
    ASSERT_EQ(decrypterbinaire(source.c_str(), keys.c_str(), 0), VELM_OK);
  }
}

// The open files of process `pid` whose path is in `folder` (a file
// without a name shows its folder too), other than `except`.
bool WritesIn(int pid, const std::string& folder, const std::string& except) {
  std::error_code e;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", e)) {
    const std::string seen = fs::read_symlink(fd.path(), e).string();
    if (!e && seen.rfind(folder, 0) == 0 && seen != except) return true;
  }
  return false;
}

// Decrypted data never stands beside its target under another name: a
// process killed while it writes the target leaves nothing there but the
// source and, when the call had ended, the whole target.
TEST(TargetFileTest, DecryptionKilledWhileWritingLeavesNothingBesideItsTarget) {
  KeyFolder keys;
  constexpr int32_t kSize = 24 << 20;
  keys.MakeMaster(kSize + 4096, 0, 0);
  keys.MakeUser(kUser, kSize + 4096, 0, 0);
  const std::string folder = keys.Path("out");
  fs::create_directories(folder);
  {
    const int probe = open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (probe < 0) GTEST_SKIP() << "files without a name are refused in " << folder;
    close(probe);
  }
  Bytes plain(kSize);
  uint32_t x = 12345;
  for (auto& b : plain) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  const std::string data = keys.Path("data.bin");
  velm_test::WriteFile(data, plain);
  const std::string source = folder + "/data.bin.veb", target = folder + "/data.bin";
  ASSERT_EQ(crypterbinaire2(data.c_str(), source.c_str(), kUser, keys.Folder().c_str(), 0),
            VELM_OK);
  const std::string self = velm_test::ExecutablePath();
  ASSERT_FALSE(self.empty());
  ASSERT_TRUE(velm_test::SetEnvironment(kJobVariable, source + "|" + keys.Folder()));

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    velm_test::ChildProcess worker;
    ASSERT_TRUE(
        velm_test::StartProcess({self, "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=TargetKillWorker.DISABLED_DecryptUntilKilled"},
                                keys.Path("log-" + std::to_string(round)), &worker));
    // Killed as soon as it is seen writing the target.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline)
      writing = WritesIn(worker.pid, folder + "/", source);
    velm_test::KillProcess(&worker);
    EXPECT_NE(velm_test::WaitProcess(&worker), 0) << "the worker ended by itself";
    ASSERT_TRUE(writing) << "the worker was never seen writing its target";

    EXPECT_EQ(OthersBeside(target, source), std::vector<std::string>());
    if (velm_test::FileExists(target)) {
      EXPECT_TRUE(velm_test::ReadFile(target) == plain) << "a target that is not whole";
    }
  }
}

// The target has the modes of any file the process makes: 0666 less the
// umask.
TEST(TargetFileTest, TargetsGetTheModesOfANewFile) {
  const mode_t masks[] = {022, 077, 002};
  for (mode_t mask : masks) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    Scene scene;
    ASSERT_NO_FATAL_FAILURE(scene.Make(kCalls[0], scene.keys.Path("target.veb")));
    const mode_t before = umask(mask);
    const int32_t status = crypterbinaire2(scene.source.c_str(), scene.target.c_str(), kUser,
                                           scene.keys.Folder().c_str(), 0);
    umask(before);
    ASSERT_EQ(status, VELM_OK);
    struct stat st;
    ASSERT_EQ(stat(scene.target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
}

#endif

}  // namespace
