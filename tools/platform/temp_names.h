// The temporary names of the shell's files and folders, the same on both
// hosts: a prefix, 16 random hex digits, and a free one found by trying.
#ifndef VELM_TOOLS_PLATFORM_TEMP_NAMES_H
#define VELM_TOOLS_PLATFORM_TEMP_NAMES_H

#include <functional>
#include <string>

namespace velm {
namespace tools {

// 16 hex digits of 8 random bytes; empty when no random bytes are had.
std::string RandomSuffix();

// Makes the first free path folder + prefix + RandomSuffix() + tail with
// `make`, which answers 0 when it made the path, 1 when the name is taken
// and -1 on any other failure. Gives up after 100 names taken. The path
// made, or empty.
std::string MakeFreshName(const std::string& folder, const std::string& prefix, const char* tail,
                          const std::function<int(const std::string&)>& make);

}  // namespace tools
}  // namespace velm

#endif
