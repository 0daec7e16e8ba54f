// ASCII letter case folded as names are compared on both hosts' file systems,
// and upper-cased as the library's folder queries answer them.
#include "case_fold.h"

namespace velm_shell {

std::string Folded(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool EndsWithFolded(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && Folded(s.substr(s.size() - tail.size())) == Folded(tail);
}

}  // namespace velm_shell
