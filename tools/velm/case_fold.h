// ASCII letter case folded as names are compared on both hosts' file systems,
// and upper-cased as the library's folder queries answer them.
#ifndef VELM_TOOLS_VELM_CASE_FOLD_H
#define VELM_TOOLS_VELM_CASE_FOLD_H

#include <string>

namespace velm_shell {

// ASCII letters in lower case: names compared as the file systems of both
// hosts may (case aside).
std::string Folded(std::string s);
// ASCII letters in upper case, as the library's folder queries answer names.
std::string Upper(std::string s);
// Whether `s` ends with `tail`, letter case aside.
bool EndsWithFolded(const std::string& s, const std::string& tail);

}  // namespace velm_shell

#endif
