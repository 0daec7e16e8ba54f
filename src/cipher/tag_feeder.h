// A block's tag made as its data streams, on a worker thread when the data
// is large enough for the tag's time to matter beside the reading of it.
#ifndef VELM_CIPHER_TAG_FEEDER_H
#define VELM_CIPHER_TAG_FEEDER_H

#include <cstddef>
#include <cstdint>

#include "cipher/block_tag.h"
#include "platform/platform.h"

namespace velm {

// Data of at least this many bytes is tagged beside the caller's thread:
// below it the thread costs more than the tag.
constexpr uint64_t kTagOnWorker = 4u << 20;

// The slices a streaming caller takes in turns: one more than the jobs the
// worker holds.
constexpr int kFeedSlices = platform::kWorkerJobs + 1;

class TagFeeder final {
 public:
  // Feeds `tag` (null: nothing is fed) with the `expected` bytes of a
  // stream; without a worker thread every Feed is made at once.
  TagFeeder(BlockTag* tag, uint64_t expected);
  TagFeeder(const TagFeeder&) = delete;
  TagFeeder& operator=(const TagFeeder&) = delete;
  ~TagFeeder() { Wait(); }

  // Hands `n` bytes over to the tag. On a worker they are read after the
  // call returns: they must stay unchanged until kFeedSlices - 1 more Feeds
  // or a Wait have returned, so a caller that streams takes its slices in
  // turns, kFeedSlices of them.
  void Feed(const uint8_t* data, std::size_t n);
  // Returns once every byte handed over is in the tag; ends the worker.
  void Wait();

 private:
  static void Job(void* tag, const uint8_t* data, std::size_t n);

  BlockTag* tag_;
  platform::Worker* worker_ = nullptr;
};

}  // namespace velm

#endif
