// Whole reads of an input file or standard input, writes to standard output,
// and the library's progress lines kept off standard output.
#ifndef VELM_TOOLS_VELM_INPUT_OUTPUT_H
#define VELM_TOOLS_VELM_INPUT_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velm_shell {

// Whether `path` names an input the commands read: standard input ("-"), or
// a regular file. Prints "no such file" or "not a file" and answers false.
bool InputIsReadable(const std::string& path);

// Whole reads: a file by path, or standard input for "-". Print the failure
// and return false.
bool ReadInput(const std::string& path, std::vector<uint8_t>* data);

// Writes bytes to standard output; prints the failure and returns false.
bool WriteStdout(const void* data, std::size_t size);

// While alive, what the library prints to standard output goes to standard
// error, so that progress lines never mix with the shell's output.
class ProgressToStderr {
 public:
  explicit ProgressToStderr(bool active);
  ~ProgressToStderr();
  ProgressToStderr(const ProgressToStderr&) = delete;
  ProgressToStderr& operator=(const ProgressToStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace velm_shell

#endif
