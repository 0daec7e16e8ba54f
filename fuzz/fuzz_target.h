// The frame every fuzz target is written in: a target registers one entry
// that takes an input, and the engines (libFuzzer, replay, unit tests) run it.
#ifndef VELM_FUZZ_FUZZ_TARGET_H
#define VELM_FUZZ_FUZZ_TARGET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velm_fuzz {

using Entry = void (*)(const uint8_t* data, std::size_t size);

struct Target {
  const char* name;
  Entry entry;
};

// Every target linked into the program, in registration order.
std::vector<Target>& Targets();
const Target* FindTarget(const std::string& name);

struct Registration {
  Registration(const char* name, Entry entry);
};

// Runs one input through a target with the leak count of the library's heap
// checked afterwards: every block a target is handed must have been released.
void RunOne(const Target& target, const uint8_t* data, std::size_t size);

// A broken expectation of a target: reported with the target's name and the
// expression, then the process aborts so that every engine keeps the input.
[[noreturn]] void Fail(const char* expression, const char* file, int line);
[[noreturn]] void FailValues(const char* expression, long long a, long long b, const char* file,
                             int line);

// The target whose input is running (for the failure report).
const char* CurrentTarget();

}  // namespace velm_fuzz

#define VELM_FUZZ_CHECK(condition)                                       \
  do {                                                                   \
    if (!(condition)) ::velm_fuzz::Fail(#condition, __FILE__, __LINE__); \
  } while (0)

// Equality of two integers, both printed when they differ.
#define VELM_FUZZ_CHECK_EQ(a, b)                                                            \
  do {                                                                                      \
    long long velmFuzzA = static_cast<long long>(a), velmFuzzB = static_cast<long long>(b); \
    if (velmFuzzA != velmFuzzB)                                                             \
      ::velm_fuzz::FailValues(#a " == " #b, velmFuzzA, velmFuzzB, __FILE__, __LINE__);      \
  } while (0)

// Defines and registers a target: VELM_FUZZ_TARGET(name) { body using data, size }
#define VELM_FUZZ_TARGET(name)                                                               \
  static void VelmFuzzTarget_##name(const uint8_t* data, std::size_t size);                  \
  static const ::velm_fuzz::Registration velmFuzzRegistration_##name(#name,                  \
                                                                     VelmFuzzTarget_##name); \
  static void VelmFuzzTarget_##name(const uint8_t* data, std::size_t size)

#endif
