// Text written into the JSON the commands print: the inside of a string.
#ifndef VELM_TOOLS_VELM_JSON_H
#define VELM_TOOLS_VELM_JSON_H

#include <string>

namespace velm_shell {

// Text escaped as the inside of a JSON string (valid UTF-8 passes, other
// bytes become \u00XX).
std::string JsonString(const std::string& text);

}  // namespace velm_shell

#endif
