// Heap access of the library, with the fail-injecting, leak-counting switch
// compiled only into the test build.
#include "services/alloc.h"

#include <atomic>
#include <cstdlib>

#include "platform/platform.h"

namespace velm {

namespace {
// From this size on a block comes from the large-block heap of the platform:
// messages and files of megabytes are where page faults cost the most.
constexpr std::size_t kLargeBlock = 4u << 20;
// From this size on a block starts on a cache line: the slices of a file
// (1 MiB) are read and written into by the kernel.
constexpr std::size_t kAlignedBlock = 1u << 20;

void* Allocate(std::size_t size) {
  // malloc(0) may answer null; a zero-sized block must still be a block.
  if (size == 0) return std::malloc(1);
  if (size >= kLargeBlock) return platform::AllocateLarge(size);
  return size >= kAlignedBlock ? platform::AllocateAligned(size) : std::malloc(size);
}
}  // namespace

#ifdef VELM_FAULT_INJECTION
namespace {
// Eight different bytes, none of them a space, a letter or a digit.
constexpr unsigned char kMarker[8] = {0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0x0F, 0xF0};
constexpr std::size_t kMarkerRun = 16;
std::atomic<long> g_count{0};
std::atomic<long> g_outstanding{0};
std::atomic<long> g_fail_at{0};
std::atomic<std::size_t> g_largest{0};
}  // namespace

void* HeapAlloc(std::size_t size) noexcept {
  long n = ++g_count;
  long target = g_fail_at.load();
  if (target != 0 && n == target) return nullptr;
  std::size_t largest = g_largest.load();
  while (size > largest && !g_largest.compare_exchange_weak(largest, size)) {
  }
  void* p = Allocate(size);
  if (p != nullptr) ++g_outstanding;
  return p;
}

void HeapFree(void* p) noexcept {
  if (p == nullptr) return;
  --g_outstanding;
  std::free(p);
}

namespace fault {
void FailAt(long n) noexcept {
  g_count = 0;
  g_fail_at = n;
}
long AllocationCount() noexcept {
  return g_count.load();
}
long Outstanding() noexcept {
  return g_outstanding.load();
}
std::size_t LargestAllocation() noexcept {
  return g_largest.load();
}
void Reset() noexcept {
  g_largest = 0;
  g_count = 0;
  g_fail_at = 0;
  g_outstanding = 0;
}
bool Enabled() noexcept {
  return true;
}
void MarkUnfilled(void* block, std::size_t size) noexcept {
  unsigned char* b = static_cast<unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) b[i] = kMarker[i % sizeof kMarker];
}
bool HoldsUnfilledRun(const void* data, std::size_t size) noexcept {
  const unsigned char* b = static_cast<const unsigned char*>(data);
  std::size_t run = 0;
  int phase = -1;  // the marker index the next byte must have
  for (std::size_t i = 0; i < size; ++i) {
    if (phase >= 0 && b[i] == kMarker[phase]) {
      if (++run == kMarkerRun) return true;
      phase = (phase + 1) % static_cast<int>(sizeof kMarker);
      continue;
    }
    run = 0;
    phase = -1;
    for (int k = 0; k < static_cast<int>(sizeof kMarker); ++k)
      if (b[i] == kMarker[k]) {
        run = 1;
        phase = (k + 1) % static_cast<int>(sizeof kMarker);
      }
  }
  return false;
}
}  // namespace fault

#else

void* HeapAlloc(std::size_t size) noexcept {
  return Allocate(size);
}
void HeapFree(void* p) noexcept {
  std::free(p);
}

namespace fault {
void FailAt(long) noexcept {}
long AllocationCount() noexcept {
  return 0;
}
long Outstanding() noexcept {
  return 0;
}
std::size_t LargestAllocation() noexcept {
  return 0;
}
void Reset() noexcept {}
bool Enabled() noexcept {
  return false;
}
void MarkUnfilled(void*, std::size_t) noexcept {}
bool HoldsUnfilledRun(const void*, std::size_t) noexcept {
  return false;
}
}  // namespace fault

#endif

}  // namespace velm
