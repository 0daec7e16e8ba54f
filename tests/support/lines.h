// Expected verbose output written a line an element, so that a check reads as
// the lines it expects and a line that differs stands out in the source.
#ifndef VELM_TESTS_LINES_H
#define VELM_TESTS_LINES_H

#include <initializer_list>
#include <string>

namespace velm_test {

// Each line followed by "\n": Lines({"a", "b"}) is "a\nb\n", and an empty
// element is an empty line. A line that ends with its own "\r" keeps it.
inline std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace velm_test

#endif
