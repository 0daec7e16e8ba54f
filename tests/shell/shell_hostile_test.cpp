// Names and files that another party made to harm: key names that would
// drive the terminal, header names that are no key names, and key files to
// import that are no regular files or far larger than they hold.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell_fixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace velm_shell_test {
namespace {

namespace fs = std::filesystem;
using velm_test::FileExists;
using velm_test::WriteFile;

// A key header in disk form: type 1, `year`, `name`, the pad fields.
std::string HeaderBytes(const std::string& name, int32_t year, int32_t padLength,
                        int32_t position = 0) {
  std::string h(224, '\0');
  auto put = [&h](std::size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i)
      h[at + i] = static_cast<char>((static_cast<uint32_t>(v) >> (24 - 8 * i)) & 0xFF);
  };
  put(0, 1);
  put(4, year);
  put(44, static_cast<int32_t>(name.size()));
  h.replace(48, name.size(), name);
  put(88, padLength);
  put(92, position);
  return h;
}

// Neither ESC nor BEL nor a line feed inside a line reaches the terminal.
bool HoldsControls(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
  }
  return false;
}

class HostileTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Issue({"Master", "Dupont"});
    colleague_ = work_.Folder() + "colleague" + velm::tools::Separator();
  }
  std::string colleague_;
};

const char kHostile[] = "\x1b]0;PWNED\x07\x1b[2J";

// A received file naming a key such as kHostile has it escaped in every
// line the shell prints of it.
TEST_F(HostileTest, KeyNamesFromAMessageAreEscaped) {
  const std::string block = HeaderBytes(kHostile, year_, 4096) +
                            HeaderBytes("Master", year_, 4096) + std::string(16, 'x');
  WriteFile(File("evil.veb"), block);
  const std::string shown = "\\x1b]0;PWNED\\x07\\x1b[2J";
  struct Case {
    std::vector<std::string> args;
    bool namesIt;  // inspect names no key file whose header it cannot use
  };
  const Case runs[] = {
      {{"decrypt-file", "-k", keys_, "-o", File("out"), File("evil.veb")}, true},
      {{"inspect", "-k", keys_, File("evil.veb")}, false},
  };
  for (const Case& run : runs) {
    Result r = Run(run.args);
    const std::string all = r.out + r.err;
    EXPECT_FALSE(HoldsControls(all)) << run.args[0] << ": " << all;
    if (run.namesIt) {
      EXPECT_NE(all.find(shown), std::string::npos) << run.args[0] << ": " << all;
    }
  }
}

// Header names that are no key names: they would name files outside
// Clefs, fake lines of velm keys, or be taken for another key.
TEST_F(HostileTest, ImportRefusesHeaderNamesThatAreNoKeyNames) {
  const std::string names[] = {
      "Evil\nDupont.127  decrypt only", kHostile, "Master ", "a/b", "..\\Master", ".hidden"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    WriteFile(File("handed"), HeaderBytes(name, year_, 64) + std::string(64, 'p'));
    Result r = Run({"keys", "import", "-k", colleague_, File("handed")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("which is no key name"), std::string::npos) << r.err;
    EXPECT_FALSE(HoldsControls(r.err)) << r.err;
    EXPECT_FALSE(FileExists(colleague_));
  }
}

#ifndef _WIN32

// A key file whose name drives the terminal, put in Clefs by hand, is
// listed escaped: it fakes no line of its own.
TEST_F(HostileTest, KeysListsHostileFileNamesEscaped) {
  const std::string name = "Evil\nDupont." + tag_ + "  decrypt only";
  const std::string path = keys_ + "Clefs/" + name + "." + tag_;
  WriteFile(path, HeaderBytes(name, year_, 64) + std::string(64, 'p'));
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  Result r = Run({"keys", "-k", keys_});
  EXPECT_FALSE(HoldsControls(r.out) || HoldsControls(r.err)) << r.out << r.err;
  EXPECT_EQ(r.out.find("\nDupont." + tag_ + "  decrypt only"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Evil\\x0aDupont"), std::string::npos) << r.out;
}

// keys import takes regular files only: a FIFO is refused at once instead
// of waiting for a writer. (Were it waited on, the writer the test starts
// after a while would end the wait.)
TEST_F(HostileTest, ImportRefusesAFifoAtOnce) {
  const std::string fifo = File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&fifo] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
  });
  const auto start = std::chrono::steady_clock::now();
  Result r = Run({"keys", "import", "-k", colleague_, fifo});
  const auto took = std::chrono::steady_clock::now() - start;
  writer.join();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "velm: " + fifo + ": not a key file (not a regular file)\n");
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_FALSE(FileExists(colleague_));
}

// The peak memory in KiB of one velm run, from a helper process of its own
// whose children are this run alone; -1 when the run failed.
long PeakOfRun(const std::vector<std::string>& argv, const std::string& folder) {
  const std::string peak = folder + "peak";
  const pid_t helper = fork();
  if (helper < 0) return -1;
  if (helper == 0) {
    const int code = velm_test::RunProcess(argv, {"", folder + "out", folder + "err"});
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    WriteFile(peak, std::to_string(usage.ru_maxrss));
    _exit(code == 0 ? 0 : 1);
  }
  int status = 0;
  if (waitpid(helper, &status, 0) != helper || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return std::stol(Text(velm_test::ReadFile(peak)));
}

// A large key file, here sparse, is copied a slice at a time: importing it
// holds a few megabytes more than importing a small one, not the file.
TEST_F(HostileTest, ImportCopiesALargeKeyFileASliceAtATime) {
  constexpr int32_t kPad = 96 << 20;
  const std::string small = File("Petit." + tag_), large = File("Martin." + tag_);
  WriteFile(small, HeaderBytes("Petit", year_, 1024) + std::string(1024, 'p'));
  WriteFile(large, HeaderBytes("Martin", year_, kPad));
  fs::resize_file(large, 224 + static_cast<std::uintmax_t>(kPad));
  const long base =
      PeakOfRun({VELM_SHELL_PATH, "keys", "import", "-k", colleague_, small}, io_.Folder());
  const long peak =
      PeakOfRun({VELM_SHELL_PATH, "keys", "import", "-k", colleague_, large}, io_.Folder());
  ASSERT_GT(base, 0) << Text(velm_test::ReadFile(io_.Path("err")));
  ASSERT_GT(peak, 0) << Text(velm_test::ReadFile(io_.Path("err")));
  EXPECT_LT(peak - base, 24 * 1024) << "KiB more than a small key's import";
  EXPECT_EQ(fs::file_size(colleague_ + "Clefs/Martin." + tag_), fs::file_size(large));
}

#endif

}  // namespace
}  // namespace velm_shell_test
