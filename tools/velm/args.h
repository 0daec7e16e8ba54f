// The command line as each command reads it: options by their rules, operands,
// whole numbers and the year the key commands take.
#ifndef VELM_TOOLS_VELM_ARGS_H
#define VELM_TOOLS_VELM_ARGS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velm_shell {

// One option of a command: its short letter (0 when none), its long name and
// whether a value follows it.
struct OptionRule {
  char shortName;
  const char* longName;
  bool takesValue;
};

// A command line after its command words: options by long name, operands in order.
class Args {
 public:
  // Parses argv[first..argc). False after printing a usage error for `command`.
  bool Parse(const std::string& command, const std::vector<OptionRule>& rules, int argc,
             char** argv, int first);
  bool Has(const std::string& longName) const { return values_.count(longName) != 0; }
  std::string Value(const std::string& longName) const;
  const std::vector<std::string>& Operands() const { return operands_; }
  bool Help() const { return help_; }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> operands_;
  bool help_ = false;
};

// Decimal numbers of the command line; false when not a whole number in range.
bool ParseInt64(const std::string& text, int64_t* value);

// The years the key commands take.
constexpr int64_t kFirstKeyYear = 1990;
constexpr int64_t kLastKeyYear = 9999;
// --year YEAR into *year, else the current year. False after printing a usage
// error for `command` when YEAR is not a year the key commands take.
bool ParseKeyYear(const Args& args, const std::string& command, int64_t* year);

}  // namespace velm_shell

#endif
