// Heap access of the library: every block and every object goes through here.
// Test builds (VELM_FAULT_INJECTION) can make the n-th allocation fail and count leaks.
#ifndef VELM_SERVICES_ALLOC_H
#define VELM_SERVICES_ALLOC_H

#include <cstddef>
#include <new>
#include <utility>

namespace velm {

// malloc/free with the test hooks; null when the heap is exhausted.
void* HeapAlloc(std::size_t size) noexcept;
void HeapFree(void* p) noexcept;

// Objects are made with nothrow new on our heap so that a failed creation
// becomes the status the caller names for it instead of an exception.
template <class T, class... Args>
T* NewObject(Args&&... args) noexcept {
  void* raw = HeapAlloc(sizeof(T));
  if (raw == nullptr) return nullptr;
  return ::new (raw) T(std::forward<Args>(args)...);
}

template <class T>
void DeleteObject(T* object) noexcept {
  if (object == nullptr) return;
  object->~T();
  HeapFree(object);
}

namespace fault {
// Only meaningful in test builds; elsewhere these do nothing and report 0.
// FailAt(n): the n-th allocation from now (1-based) fails; 0 disarms.
void FailAt(long n) noexcept;
// Allocations made since the last Reset(), and blocks still outstanding.
long AllocationCount() noexcept;
// The size of the largest allocation since the last Reset().
std::size_t LargestAllocation() noexcept;
long Outstanding() noexcept;
void Reset() noexcept;
bool Enabled() noexcept;
// Fills a block obtained without its spaces with the marker pattern, so
// that a byte never written before the block leaves the library shows.
void MarkUnfilled(void* block, std::size_t size) noexcept;
// Whether `size` bytes hold a run of the marker pattern (16 bytes, in any
// phase): false always outside test builds.
bool HoldsUnfilledRun(const void* data, std::size_t size) noexcept;
}  // namespace fault

}  // namespace velm

#endif
