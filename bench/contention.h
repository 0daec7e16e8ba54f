// Small messages beside other encryptions with the same keys: the modes of
// velm_bench that print the longest wait and the rate of several processes.
#ifndef VELM_BENCH_CONTENTION_H
#define VELM_BENCH_CONTENTION_H

#include <string>
#include <vector>

namespace velm_bench {

// 2 KB text messages with the BENCH key, one after another, while another
// thread encrypts the file `large` into `target` with the same keys. Prints
// the usual time of a message (median with nothing else running), the
// longest one beside the file, and the difference; 0, or 1 on a failure.
int LongestWait(const std::string& keys, const std::string& large, const std::string& target);

// `processes` processes sending 2 KB text messages for `seconds`, process i
// with the user key users[i % users.size()]; prints the messages and the
// rate per second of all of them together.
int MessageRate(const std::string& keys, int processes, const std::vector<std::string>& users,
                double seconds);

}  // namespace velm_bench

#endif
