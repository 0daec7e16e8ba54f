// Numbers as the shell prints them: grouped by thousands.
#ifndef VELM_TOOLS_VELM_NUMBERS_H
#define VELM_TOOLS_VELM_NUMBERS_H

#include <cstdint>
#include <string>

namespace velm_shell {

// "1,234,567".
std::string Grouped(int64_t value);

}  // namespace velm_shell

#endif
