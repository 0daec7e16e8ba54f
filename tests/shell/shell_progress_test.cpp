// The shell's progress line for long work: shown on a terminal, never with -q
// nor when standard error is a pipe. POSIX only (the test drives a pseudo-terminal).
#include "shell_fixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#endif

namespace velm_shell_test {
namespace {

#ifndef _WIN32
enum class Stderr { kTerminal, kPipe };

struct Captured {
  int code = -1;
  std::string err;             // what reached standard error
  bool stoppedMidway = false;  // the work was held past the progress delay
};

// Runs `velm args` with standard error on a pseudo-terminal or a pipe. Once
// the pad's first bytes reach the temporary key file, the process is held
// stopped for longer than the shell's delay, so that the work counts as long
// on any machine however fast.
Captured RunHeld(const std::vector<std::string>& args, const std::string& clefs, Stderr where) {
  std::vector<std::string> argv{VELM_SHELL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(&a[0]);
  cargv.push_back(nullptr);

  Captured c;
  int reader = -1;
  pid_t pid;
  if (where == Stderr::kTerminal) {
    pid = forkpty(&reader, nullptr, nullptr, nullptr);
  } else {
    int fds[2];
    if (pipe(fds) != 0) return c;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
    } else {
      close(fds[1]);
      reader = fds[0];
    }
  }
  if (pid < 0) return c;
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execv(cargv[0], cargv.data());
    _exit(127);
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!c.stoppedMidway && std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(clefs, ec)) {
      if (e.path().filename().string().rfind(".velm-", 0) != 0) continue;
      if (std::filesystem::file_size(e.path(), ec) > 0 && !ec) {
        kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        kill(pid, SIGCONT);
        c.stoppedMidway = true;
        break;
      }
    }
    if (waitpid(pid, nullptr, WNOHANG) != 0) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  char buf[4096];
  for (;;) {
    ssize_t n = read(reader, buf, sizeof buf);
    if (n > 0) {
      c.err.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of the pipe, or EIO once the terminal's last holder has gone
    }
  }
  close(reader);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) c.code = WEXITSTATUS(status);
  return c;
}
#endif

TEST_F(ShellTest, ProgressLineOnlyOnATerminalAndNotWithQuiet) {
#ifdef _WIN32
  GTEST_SKIP() << "drives a POSIX pseudo-terminal";
#else
  Issue({"Seed"}, "1K");  // makes the key folder and its Clefs folder
  const std::string clefs = keys_ + "Clefs";
  struct Case {
    const char* name;
    bool quiet;
    Stderr where;
    bool shown;
  } const cases[] = {
      {"OnTerm", false, Stderr::kTerminal, true},
      {"QuietTerm", true, Stderr::kTerminal, false},
      {"OnPipe", false, Stderr::kPipe, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> args;
    if (k.quiet) args.push_back("-q");
    args.insert(args.end(), {"keys", "issue", "-k", keys_, "--year", std::to_string(year_),
                             "--pad-size", "64M", k.name});
    Captured c = RunHeld(args, clefs, k.where);
    ASSERT_TRUE(c.stoppedMidway) << "the pad was written before the test could hold it";
    EXPECT_EQ(c.code, 0) << c.err;
    const std::string line = "velm: " + std::string(k.name) + "." + tag_ + ": writing random pad: ";
    if (k.shown) {
      const std::size_t at = c.err.find("\r" + line);
      ASSERT_NE(at, std::string::npos) << c.err;
      EXPECT_NE(c.err.find("MiB of 64 MiB)", at), std::string::npos) << c.err;
      // Cleared when the work ends: the last thing written returns to the line's start.
      EXPECT_EQ(c.err.back(), '\r') << c.err;
    } else {
      EXPECT_EQ(c.err, "");
    }
    std::error_code ec;
    EXPECT_EQ(std::filesystem::file_size(KeyPath(k.name), ec), 224u + 64u * 1024 * 1024);
    std::filesystem::remove(KeyPath(k.name));
  }
#endif
}

}  // namespace
}  // namespace velm_shell_test
