// The end of a streamed file's slices: each slice's data into the block's
// tag, then its bytes to the target, on a worker thread for a large file.
#ifndef VELM_EXPORTS_SLICE_OUT_H
#define VELM_EXPORTS_SLICE_OUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cipher/block_tag.h"
#include "exports/target_file.h"
#include "platform/platform.h"
#include "services/status.h"

namespace velm {

// Streams of at least this many bytes end their slices on a worker thread:
// below it the thread costs more than it saves.
constexpr uint64_t kSlicesOnWorker = 4u << 20;

// The slices a streaming caller takes in turns: one more than the jobs the
// worker holds, so that the slice it fills next is one the worker is done
// with.
constexpr int kOutSlices = platform::kWorkerJobs + 1;

// Tags and writes the slices of a stream in their order. On the worker the
// tag and the writes run beside the caller's reading and combining of the
// next slices: with the tag the slower part, a large file then pays little
// more for its tag than the time of its reading.
class SliceOut final {
 public:
  // Ends the slices of a stream of `expected` bytes into `tag` (null: no
  // tag) and `out`; without a worker thread every Put is made at once.
  SliceOut(BlockTag* tag, TargetBeside* out, uint64_t expected);
  SliceOut(const SliceOut&) = delete;
  SliceOut& operator=(const SliceOut&) = delete;
  ~SliceOut() { Finish(); }

  // Tags `n` bytes at `tagged`, then writes `count` bytes at `bytes`. On the
  // worker both are read after the call returns: they must stay unchanged
  // until kOutSlices - 1 more Puts or Finish have returned.
  void Put(const uint8_t* tagged, std::size_t n, const uint8_t* bytes, int32_t count);
  // True once a write has failed: the slices after it are neither tagged
  // nor written, and the caller may stop.
  bool Failed() const { return status_.load(std::memory_order_relaxed) != VELM_OK; }
  // Returns once every slice is ended, the worker gone; then the tag is the
  // caller's. VELM_OK, or the status of the first write that failed.
  Status Finish();

 private:
  struct Job {
    const uint8_t* tagged;
    std::size_t n;
    const uint8_t* bytes;
    int32_t count;
  };
  static void Run(void* self, const void* job);
  void End(const Job& job);

  BlockTag* tag_;
  TargetBeside* out_;
  platform::Worker* worker_ = nullptr;
  Job jobs_[kOutSlices] = {};
  unsigned next_ = 0;
  std::atomic<Status> status_{VELM_OK};
};

}  // namespace velm

#endif
