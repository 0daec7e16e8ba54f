// The end of a streamed file's slices, tag then write, on a worker thread for
// a large file; the worker touches the tag and the target only between Puts and Finish.
#include "exports/slice_out.h"

namespace velm {

SliceOut::SliceOut(BlockTag* tag, TargetBeside* out, uint64_t expected) : tag_(tag), out_(out) {
  // A host that gives no thread gets the same slices, ended at once.
  if (expected >= kSlicesOnWorker) worker_ = platform::StartWorker(Run, this);
}

void SliceOut::Run(void* self, const void* job) {
  static_cast<SliceOut*>(self)->End(*static_cast<const Job*>(job));
}

void SliceOut::End(const Job& job) {
  if (Failed()) return;
  if (tag_ != nullptr && job.n > 0) tag_->Update(job.tagged, job.n);
  if (job.count > 0) {
    const Status s = out_->Write(job.bytes, job.count);
    if (s != VELM_OK) status_.store(s, std::memory_order_relaxed);
  }
}

void SliceOut::Put(const uint8_t* tagged, std::size_t n, const uint8_t* bytes, int32_t count) {
  Job& job = jobs_[next_++ % kOutSlices];
  job = {tagged, n, bytes, count};
  if (worker_ != nullptr)
    platform::PostWork(worker_, &job);
  else
    End(job);
}

Status SliceOut::Finish() {
  platform::StopWorker(worker_);
  worker_ = nullptr;
  return status_.load(std::memory_order_relaxed);
}

}  // namespace velm
