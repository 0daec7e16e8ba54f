// Bytes written as hex digits, for the known-answer tables of the tests.
#ifndef VELM_TESTS_HEX_H
#define VELM_TESTS_HEX_H

#include <cstdint>
#include <string>
#include <vector>

namespace velm_test {

// "a806ff" -> {0xA8, 0x06, 0xFF}; two digits a byte, no separators.
inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace velm_test

#endif
