// The local date as the key commands take it: the current year and month.
#include "clock.h"

#include <ctime>

namespace velm_shell {

int CurrentMonth() {
  std::time_t now = std::time(nullptr);
  std::tm* local = std::localtime(&now);
  return local == nullptr ? 1 : local->tm_mon + 1;
}

int CurrentYear() {
  std::time_t now = std::time(nullptr);
  std::tm* local = std::localtime(&now);
  return local == nullptr ? 1900 : local->tm_year + 1900;
}

}  // namespace velm_shell
