// The registry of fuzz targets and the run of one input with the heap's leak
// count checked around it.
#include "fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/alloc.h"
#include "velmorix.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace velm_fuzz {

namespace {
const char* g_current = "(none)";
}

std::vector<Target>& Targets() {
  static std::vector<Target> targets;
  return targets;
}

const Target* FindTarget(const std::string& name) {
  for (const Target& t : Targets())
    if (name == t.name) return &t;
  return nullptr;
}

Registration::Registration(const char* name, Entry entry) {
  Targets().push_back({name, entry});
}

const char* CurrentTarget() {
  return g_current;
}

namespace {

// Sets (null: removes) the library's opt-in to pad reuse in this process's
// environment, where the library reads it.
void SetPadReuse(const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(VELM_ENV_ALLOW_PAD_REUSE, value);
  _putenv_s(VELM_ENV_ALLOW_PAD_REUSE, value != nullptr ? value : "");
#else
  if (value != nullptr)
    setenv(VELM_ENV_ALLOW_PAD_REUSE, value, 1);
  else
    unsetenv(VELM_ENV_ALLOW_PAD_REUSE);
#endif
}

}  // namespace

void RunOne(const Target& target, const uint8_t* data, std::size_t size) {
  g_current = target.name;
  velm::fault::Reset();
  // Every input encrypts with the keys of one folder, round and round: the
  // targets look at the bytes, not at the pad, and take the library's opt-in
  // to pad reuse while the input runs.
  const char* before = std::getenv(VELM_ENV_ALLOW_PAD_REUSE);
  const std::string kept = before != nullptr ? before : "";
  SetPadReuse("1");
  target.entry(data, size);
  SetPadReuse(before != nullptr ? kept.c_str() : nullptr);
  // Builds without the counting heap report 0 here: ASan's leak check covers them.
  long outstanding = velm::fault::Outstanding();
  if (outstanding != 0) {
    std::fprintf(stderr, "velm fuzz: %ld library block(s) left unreleased\n", outstanding);
    Fail("velm::fault::Outstanding() == 0", __FILE__, __LINE__);
  }
  velm::fault::Reset();
}

void Fail(const char* expression, const char* file, int line) {
  std::fprintf(stderr, "velm fuzz target %s: check failed: %s (%s:%d)\n", g_current, expression,
               file, line);
  std::fflush(stderr);
  std::abort();
}

void FailValues(const char* expression, long long a, long long b, const char* file, int line) {
  std::fprintf(stderr, "velm fuzz target %s: %lld and %lld differ\n", g_current, a, b);
  Fail(expression, file, line);
}

}  // namespace velm_fuzz
