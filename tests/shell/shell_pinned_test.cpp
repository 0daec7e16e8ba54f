// Outputs that another local user who may write their folder cannot
// redirect: the folders opened once, a FIFO opened once, and a target that
// cannot be made refused before any key advances.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "shell_fixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velm_shell_test {
namespace {

namespace fs = std::filesystem;
using velm_test::ReadFile;
using velm_test::WriteFile;

class PinnedTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Issue({"Master", "Dupont"});
    velm::tools::SetEnv("VELMORIX_KEYS", keys_);
    velm::tools::SetEnv("VELMORIX_USER", "Dupont");
  }

  // Starts velm with `args` while the test holds the master key's lock: the
  // run stops in the library's call, once its private folder is made in
  // `folder`, whose name is then given back.
  std::string StartHeld(const std::vector<std::string>& args, const std::string& folder,
                        velm::platform::FileLock** lock, velm_test::ChildProcess* child) {
    *lock = velm::platform::LockFile(KeyPath("Master").c_str());
    EXPECT_NE(*lock, nullptr);
    std::vector<std::string> argv{VELM_SHELL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_TRUE(velm_test::StartProcess(argv, io_.Path("out.txt"), child));
    for (int i = 0; i < 500; ++i) {
      const std::vector<std::string> made = LeftoverTemps(folder);
      if (!made.empty()) {
        // The library's call is on its way to the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return (fs::path(folder) / made[0]).string();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no private folder appeared in " << folder;
    return {};
  }
  std::string Output() const { return Text(ReadFile(io_.Path("out.txt"))); }
};

// The private folder beside the target renamed and another folder put under
// its name, as another user of a shared folder can: the library's file is
// made and named in the folder the shell made, never in the one put there.
// (The other folder holds a folder "o", where the library's target would be
// named: a file that followed the name could not be placed, and the run
// would fail.) Where the host keeps the held folder from being renamed, the
// rename fails and the run is as any other.
TEST_F(PinnedTest, APrivateFolderReplacedMeanwhileGetsNothing) {
  const std::string shared = work_.Folder() + "shared";
  fs::create_directory(shared);
  const std::string plain = RandomData(3000, 7);
  WriteFile(File("data.bin"), plain);
  const std::string target = (fs::path(shared) / "data.veb").string();

  velm::platform::FileLock* lock = nullptr;
  velm_test::ChildProcess child;
  const std::string made =
      StartHeld({"encrypt-file", "-o", target, File("data.bin")}, shared, &lock, &child);
  ASSERT_FALSE(made.empty());
  std::error_code ec;
  fs::rename(made, shared + "/moved", ec);
  const bool renamed = !ec;
  if (renamed) {
    fs::create_directories(fs::path(made) / "o");
    fs::permissions(made, fs::perms::all);
  }
  velm::platform::UnlockFile(lock);
  const int code = velm_test::WaitProcess(&child);

  EXPECT_EQ(code, 0) << Output();
  if (renamed) {
    std::vector<std::string> planted;
    for (const auto& e : fs::directory_iterator(made, ec))
      planted.push_back(e.path().filename().string());
    EXPECT_EQ(planted, std::vector<std::string>{"o"}) << "the planted folder was written into";
  }
  Result back = Run({"decrypt-file", "-o", "-", target});
  EXPECT_EQ(back.code, 0) << back.err;
  EXPECT_TRUE(back.out == plain);
}

// A target that cannot be made is refused before any key advances.
TEST_F(PinnedTest, ATargetThatCannotBeMadeAdvancesNoKey) {
  WriteFile(File("data.bin"), "some data");
  WriteFile(File("note.txt"), "Bonjour\n");
  const std::string longName = File(std::string(300, 'n') + ".veb");
  const std::vector<std::vector<std::string>> runs = {
      {"encrypt-file", "-o", longName, File("data.bin")},
      {"encrypt", "-o", longName, File("note.txt")},
      {"pack", "-o", longName, File("data.bin")},
  };
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0]);
    Result r = Run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("more than its folder takes"), std::string::npos) << r.err;
    EXPECT_EQ(KeyHeaderOf("Master").useCount, 0);
    EXPECT_EQ(KeyHeaderOf("Dupont").useCount, 0);
  }
}

#ifndef _WIN32

// A FIFO named as the output is opened once, before the key advances: a
// link put under its name meanwhile leads nowhere, and the file it points
// at stays as it was.
TEST_F(PinnedTest, AFifoOutputIsWrittenThroughWhatWasOpened) {
  const std::string scratch = work_.Folder() + "scratch";
  fs::create_directory(scratch);
  const std::string tmpdir = velm::tools::GetEnv("TMPDIR");
  ASSERT_TRUE(velm_test::SetEnvironment("TMPDIR", scratch));
  const std::string plain = RandomData(3000, 9);
  WriteFile(File("data.bin"), plain);
  WriteFile(File("notes.txt"), "my notes\n");
  const std::string fifo = File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  velm::platform::FileLock* lock = nullptr;
  velm_test::ChildProcess child;
  const std::string made =
      StartHeld({"encrypt-file", "-f", "-o", fifo, File("data.bin")}, scratch, &lock, &child);
  fs::rename(fifo, File("pipe.away"));
  fs::create_symlink(File("notes.txt"), fifo);
  velm::platform::UnlockFile(lock);
  const int code = velm_test::WaitProcess(&child);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) got.append(buf, buf + n);
  close(reader);
  if (tmpdir.empty())
    velm::tools::UnsetEnv("TMPDIR");
  else
    velm_test::SetEnvironment("TMPDIR", tmpdir);

  EXPECT_FALSE(made.empty());
  EXPECT_EQ(code, 0) << Output();
  EXPECT_TRUE(Text(ReadFile(File("notes.txt"))) == "my notes\n")
      << "the file the link points at was written";
  Result back = RunIn({"decrypt-file", "-"}, got);
  EXPECT_EQ(back.code, 0) << back.err;
  EXPECT_TRUE(back.out == plain) << got.size() << " bytes read from the FIFO";
}

#endif

}  // namespace
}  // namespace velm_shell_test
