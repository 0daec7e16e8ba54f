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
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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

// Two throwaway users of one group, made for the test and removed after it:
// as root only, since only root can make them.
class TwoUsers {
 public:
  TwoUsers() {
    const std::string tag = std::to_string(getpid() % 100000);
    group_ = "velmg" + tag;
    victim_ = "velmv" + tag;
    attacker_ = "velma" + tag;
    made_ = Shell("groupadd " + group_) &&
            Shell("useradd -M -N -g " + group_ + " -s /usr/sbin/nologin " + victim_) &&
            Shell("useradd -M -N -g " + group_ + " -s /usr/sbin/nologin " + attacker_);
  }
  ~TwoUsers() {
    Shell("userdel " + victim_);
    Shell("userdel " + attacker_);
    Shell("groupdel " + group_);
  }
  bool Made() const { return made_; }
  uid_t Uid(bool victim) const { return getpwnam((victim ? victim_ : attacker_).c_str())->pw_uid; }
  gid_t Gid() const { return getgrnam(group_.c_str())->gr_gid; }

  // Runs `argv` as the victim (or the attacker), umask 022, with `env`; the
  // exit status, output and errors into `log`.
  int Run(bool victim, const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& log) const {
    const uid_t uid = Uid(victim);
    const gid_t gid = Gid();
    const pid_t child = fork();
    if (child == 0) {
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
      if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
      umask(022);
      std::vector<char*> args, envs;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      for (const std::string& e : env) envs.push_back(const_cast<char*>(e.c_str()));
      args.push_back(nullptr);
      envs.push_back(nullptr);
      execve(args[0], args.data(), envs.data());
      _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  static bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  std::string group_, victim_, attacker_;
  bool made_ = false;
};

// The attack of a group member on an output folder the group may write
// (mode 2775, no sticky bit), as two real users: while the victim's run
// stands in the library's call, the attacker renames the victim's private
// folder and puts a folder of their own, open to all, under its name. The
// run writes nothing into it, and afterwards the attacker can read no byte
// of the plain text anywhere in the folder.
TEST(TwoUsersTest, AGroupMemberCannotRedirectTheOutput) {
  if (geteuid() != 0)
    GTEST_SKIP() << "makes two throwaway users, which needs root (the suites hand the run to "
                    "an unprivileged user: run velm_test_shell as root for this case)";
  TwoUsers users;
  ASSERT_TRUE(users.Made()) << "groupadd/useradd failed";
  velm_test::TempDir base;
  fs::permissions(base.Root(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  const std::string home = (base.Root() / "victim").string();
  const std::string shared = (base.Root() / "shared").string();
  fs::create_directory(home);
  fs::create_directory(shared);
  ASSERT_EQ(chown(home.c_str(), users.Uid(true), users.Gid()), 0);
  ASSERT_EQ(chmod(home.c_str(), 0700), 0);
  ASSERT_EQ(chown(shared.c_str(), users.Uid(true), users.Gid()), 0);
  ASSERT_EQ(chmod(shared.c_str(), 02775), 0);
  const std::string keys = home + "/keys/";
  const std::vector<std::string> env{"HOME=" + home, "TMPDIR=" + home, "VELMORIX_KEYS=" + keys,
                                     "VELMORIX_USER=Dupont", "PATH=/usr/bin:/bin"};
  const std::string log = (base.Root() / "log").string();
  ASSERT_EQ(
      users.Run(true, {VELM_SHELL_PATH, "keys", "issue", "--pad-size", "64K", "Master", "Dupont"},
                env, log),
      0)
      << Text(ReadFile(log));
  const std::string plain = "the secret plan: " + RandomData(2000, 11);
  const std::string data = home + "/data.bin";
  WriteFile(data, plain);
  ASSERT_EQ(chown(data.c_str(), users.Uid(true), users.Gid()), 0);

  // The run stops at the master key's lock, its private folder made.
  const std::string master = keys + "Clefs/Master." + std::to_string(CurrentYear() - 1900);
  velm::platform::FileLock* lock = velm::platform::LockFile(master.c_str());
  ASSERT_NE(lock, nullptr);
  const pid_t run = fork();
  if (run == 0)
    _exit(users.Run(true, {VELM_SHELL_PATH, "encrypt-file", "-o", shared + "/data.veb", data}, env,
                    log));
  std::string made;
  for (int i = 0; i < 500 && made.empty(); ++i) {
    for (const auto& e : fs::directory_iterator(shared))
      if (e.path().filename().string().rfind(".velm-", 0) == 0) made = e.path().string();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(made.empty()) << "no private folder appeared";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The attacker's moves, as the attacker.
  const std::string attack = "mv '" + made + "' '" + shared + "/moved' && mkdir -m 0777 '" + made +
                             "' && mkdir '" + made + "/o'";
  EXPECT_EQ(users.Run(false, {"/bin/sh", "-c", attack}, env, log), 0) << Text(ReadFile(log));
  velm::platform::UnlockFile(lock);
  int status = 0;
  ASSERT_EQ(waitpid(run, &status, 0), run);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Text(ReadFile(log));

  // Nothing the attacker can read holds the plain text; the planted folder
  // holds only what the attacker put there.
  const std::string look =
      "find '" + shared + "' -type f -readable -exec grep -l 'the secret plan' {} +";
  EXPECT_EQ(users.Run(false, {"/bin/sh", "-c", look}, env, log), 1) << Text(ReadFile(log));
  std::vector<std::string> planted;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(made, ec))
    planted.push_back(e.path().filename().string());
  EXPECT_EQ(planted, std::vector<std::string>{"o"});
  // The victim's output is whole.
  EXPECT_EQ(
      users.Run(true,
                {VELM_SHELL_PATH, "decrypt-file", "-o", home + "/back.bin", shared + "/data.veb"},
                env, log),
      0)
      << Text(ReadFile(log));
  EXPECT_TRUE(Text(ReadFile(home + "/back.bin")) == plain);
  EXPECT_EQ(fs::status(shared + "/data.veb").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
}

#endif

}  // namespace
}  // namespace velm_shell_test
