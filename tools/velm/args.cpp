// The command line as each command reads it: options by their rules, operands,
// whole numbers and the year the key commands take.
#include "args.h"

#include "clock.h"
#include "diagnostics.h"
#include "velm_progress.h"

namespace velm_shell {

namespace {

const OptionRule* FindLong(const std::vector<OptionRule>& rules, const std::string& name) {
  for (const OptionRule& s : rules)
    if (name == s.longName) return &s;
  return nullptr;
}

const OptionRule* FindShort(const std::vector<OptionRule>& rules, char c) {
  for (const OptionRule& s : rules)
    if (s.shortName != 0 && s.shortName == c) return &s;
  return nullptr;
}

}  // namespace

bool Args::Parse(const std::string& command, const std::vector<OptionRule>& rules, int argc,
                 char** argv, int first) {
  bool optionsEnded = false;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      operands_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg.compare(0, 2, "--") == 0) {
      std::string name = arg.substr(2);
      std::string value;
      bool inlineValue = false;
      std::string::size_type eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        inlineValue = true;
      }
      if (name == "help" && !inlineValue) {
        help_ = true;
        continue;
      }
      if (name == "quiet" && !inlineValue) {
        SetQuiet(true);
        continue;
      }
      const OptionRule* rule = FindLong(rules, name);
      if (rule == nullptr) {
        UsageError(command, "unknown option '--" + name + "'");
        return false;
      }
      if (!rule->takesValue && inlineValue) {
        UsageError(command, "option '--" + name + "' takes no value");
        return false;
      }
      if (rule->takesValue && !inlineValue) {
        if (i + 1 >= argc) {
          UsageError(command, "option '--" + name + "' needs a value");
          return false;
        }
        value = argv[++i];
      }
      values_[rule->longName] = value;
      continue;
    }
    // A cluster of short options; a value may follow its letter directly.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      char c = arg[k];
      if (c == 'h') {
        help_ = true;
        continue;
      }
      if (c == 'q') {
        SetQuiet(true);
        continue;
      }
      const OptionRule* rule = FindShort(rules, c);
      if (rule == nullptr) {
        UsageError(command, std::string("unknown option '-") + c + "'");
        return false;
      }
      if (!rule->takesValue) {
        values_[rule->longName] = std::string();
        continue;
      }
      std::string value = arg.substr(k + 1);
      if (value.empty()) {
        if (i + 1 >= argc) {
          UsageError(command, std::string("option '-") + c + "' needs a value");
          return false;
        }
        value = argv[++i];
      }
      values_[rule->longName] = value;
      break;
    }
  }
  return true;
}

std::string Args::Value(const std::string& longName) const {
  auto it = values_.find(longName);
  return it == values_.end() ? std::string() : it->second;
}

bool ParseInt64(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

bool ParseKeyYear(const Args& args, const std::string& command, int64_t* year) {
  *year = CurrentYear();
  if (args.Has("year") &&
      (!ParseInt64(args.Value("year"), year) || *year < kFirstKeyYear || *year > kLastKeyYear)) {
    UsageError(command, "the year is a number from " + std::to_string(kFirstKeyYear) + " to " +
                            std::to_string(kLastKeyYear));
    return false;
  }
  return true;
}

}  // namespace velm_shell
