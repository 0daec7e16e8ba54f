// Small messages beside other encryptions with the same keys: the longest wait
// of one while a large file is encrypted, and the rate of several processes.
#include "contention.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "velmorix.h"

namespace velm_bench {

namespace {

using Clock = std::chrono::steady_clock;
// Measures how 2048-byte message encryptions fare against competing work on the same keys.
// LongestWait takes a baseline in the calling thread, then keeps sending messages while a second
// thread encrypts a file, and compares the slowest with the baseline median. MessageRate forks
// processes that share a start and a deadline and return their counts through a pipe. Both rely on
// TimedMessage, whose negative result means failure.
constexpr std::size_t kMessage = 2048;
constexpr char kTo[] = "dupont@example.org";

// One 2 KB text message with the user key `user`; its time in seconds, or a
// negative time when it failed.
double TimedMessage(const std::string& text, const std::string& keys, const char* user) {
  char* out = nullptr;
  const Clock::time_point t0 = Clock::now();
  int32_t s = crypterMem2(text.c_str(), &out, user, keys.c_str(), kTo, "", "");
  // The clock is read before the block is disposed of, so only the encryption call is timed.
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  VelmDisposePtr(out);
  return s == VELM_OK ? seconds : -1.0;
}

std::string MessageText() {
  std::vector<uint8_t> bytes = SampleText(kMessage);
  return std::string(bytes.begin(), bytes.end());
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // An even count takes the upper middle: 200 samples give the 101st in order. The argument is a
  // copy, so the caller's order is kept.
  return v[v.size() / 2];
}

}  // namespace

int LongestWait(const std::string& keys, const std::string& large, const std::string& target) {
  const std::string text = MessageText();
  // The usual time of a message with nothing else running.
  std::vector<double> alone;
  for (int i = 0; i < 200; ++i) {
    double t = TimedMessage(text, keys, kUser);
    if (t < 0) return 1;
    alone.push_back(t);
  }
  std::atomic<bool> done{false};
  int32_t largeStatus = 0;
  double largeSeconds = 0;
  std::thread file([&] {
    const Clock::time_point t0 = Clock::now();
    largeStatus = crypterbinaire2(large.c_str(), target.c_str(), kUser, keys.c_str(), 0);
    largeSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Set last, so the message loop can go on until the file call has returned, whatever its
    // status.
    done = true;
  });
  std::vector<double> beside;
  while (!done.load()) {
    double t = TimedMessage(text, keys, kUser);
    if (t < 0) break;
    beside.push_back(t);
  }
  // The join comes before the status and time are read, since the thread writes them through
  // references to these locals.
  file.join();
  if (largeStatus != VELM_OK || beside.empty()) {
    std::fprintf(stderr, "velm_bench: the file (%d) or a message failed\n", largeStatus);
    return 1;
  }
  const double usual = Median(alone);
  const double longest = *std::max_element(beside.begin(), beside.end());
  std::printf("usual_us %.0f\nlongest_us %.0f\nwait_us %.0f\nmessages %zu\nfile_seconds %.3f\n",
              usual * 1e6, longest * 1e6, (longest - usual) * 1e6, beside.size(), largeSeconds);
  return 0;
}

int MessageRate(const std::string& keys, int processes, const std::vector<std::string>& users,
                double seconds) {
  const std::string text = MessageText();
  int fds[2];
  if (pipe(fds) != 0) return 1;
  // Every process starts at the same moment and stops at the same deadline.
  const Clock::time_point start = Clock::now() + std::chrono::milliseconds(200);
  // The children inherit both instants through fork; the 200 ms lead leaves time to create them
  // before the first message.
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      close(fds[0]);
      const std::string& user = users[static_cast<std::size_t>(p) % users.size()];
      std::this_thread::sleep_until(start);
      long count = 0;
      bool failed = false;
      while (Clock::now() < end) {
        if (TimedMessage(text, keys, user.c_str()) < 0) {
          failed = true;
          break;
        }
        ++count;
      }
      if (failed) count = -1;
      ssize_t w = write(fds[1], &count, sizeof count);
      // _exit ends the child without flushing stdio buffers or running exit handlers inherited
      // from the parent.
      _exit(w == static_cast<ssize_t>(sizeof count) ? 0 : 1);
    }
    children.push_back(pid);
  }
  // With the parent's write end closed, a read returns end of file instead of blocking once the
  // children have exited without writing.
  close(fds[1]);
  long total = 0;
  bool ok = true;
  for (std::size_t i = 0; i < children.size(); ++i) {
    long count = 0;
    if (read(fds[0], &count, sizeof count) != static_cast<ssize_t>(sizeof count) || count < 0)
      ok = false;
    else
      total += count;
  }
  close(fds[0]);
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "velm_bench: a message process failed\n");
    return 1;
  }
  // Counts of 400, 410 and 390 over 3 seconds print 1200 messages and a rate of 400.0.
  std::printf("messages %ld\nrate %.1f\n", total, static_cast<double>(total) / seconds);
  return 0;
}

}  // namespace velm_bench
