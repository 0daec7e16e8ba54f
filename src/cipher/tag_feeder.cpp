// A block's tag fed as its data streams, on a worker thread for large data:
// the worker only reads the caller's slices; after Wait the tag is the caller's.
#include "cipher/tag_feeder.h"

namespace velm {

TagFeeder::TagFeeder(BlockTag* tag, uint64_t expected) : tag_(tag) {
  // A host that gives no thread gets the same tag, made at once.
  if (tag_ != nullptr && expected >= kTagOnWorker) worker_ = platform::StartWorker(Job, tag_);
}

void TagFeeder::Job(void* tag, const uint8_t* data, std::size_t n) {
  static_cast<BlockTag*>(tag)->Update(data, n);
}

void TagFeeder::Feed(const uint8_t* data, std::size_t n) {
  if (tag_ == nullptr || n == 0) return;
  if (worker_ != nullptr)
    platform::PostWork(worker_, data, n);
  else
    tag_->Update(data, n);
}

void TagFeeder::Wait() {
  platform::StopWorker(worker_);
  worker_ = nullptr;
}

}  // namespace velm
