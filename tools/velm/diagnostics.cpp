// What the shell says when a command fails or warns: status texts, error and
// usage lines, and names escaped so that no byte of them reaches the terminal raw.
#include "diagnostics.h"

#include <cstdio>

#include "velm_progress.h"
#include "velmorix.h"

namespace velm_shell {

const char* StatusText(int32_t status) {
#define VELM_SHELL_STATUS_CASE(code, name, message) \
  case code:                                        \
    return message;
  switch (status) {
    VELM_STATUS_LIST(VELM_SHELL_STATUS_CASE)
    default:
      return "unknown failure";
  }
#undef VELM_SHELL_STATUS_CASE
}

std::string Escaped(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int Fail(const std::string& file, int32_t status) {
  std::fprintf(stderr, "velm: %s: %s (%d)\n", Escaped(file).c_str(), StatusText(status),
               static_cast<int>(status));
  return kExitFailure;
}

std::string ErrorLine(const std::string& file, const std::string& text) {
  return "velm: " + Escaped(file) + ": " + Escaped(text) + "\n";
}

int FailText(const std::string& file, const std::string& text) {
  std::fputs(ErrorLine(file, text).c_str(), stderr);
  return kExitFailure;
}

int UsageError(const std::string& command, const std::string& text) {
  std::string name = command.empty() ? "velm" : "velm " + command;
  std::fprintf(stderr, "%s: %s (see '%s --help')\n", name.c_str(), Escaped(text).c_str(),
               name.c_str());
  return kExitUsage;
}

void Warn(const std::string& text) {
  if (Quiet()) return;
  std::fprintf(stderr, "velm: warning: %s\n", Escaped(text).c_str());
}

}  // namespace velm_shell
