// The tag fed as data streams: on a worker thread for large data and at once
// for small, always the tag of the same bytes, with slices reused in turns.
#include "cipher/tag_feeder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace velm {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Key() {
  Bytes key(kBlockTagKeySize);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(3 * i + 1);
  return key;
}

Bytes Stream(std::size_t n) {
  Bytes d(n);
  uint32_t x = 2463534242u;
  for (auto& b : d) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 3);
  }
  return d;
}

Bytes TagAtOnce(const Bytes& data) {
  BlockTag tag;
  tag.Start(Key().data());
  tag.Update(data.data(), data.size());
  Bytes out(kBlockTagSize);
  tag.Finish(out.data());
  return out;
}

// Streams `data` as the file functions do: kFeedSlices slices in turns,
// each overwritten with the next bytes as soon as the feeder allows it,
// and scribbled over in between.
Bytes TagStreamed(const Bytes& data, std::size_t slice) {
  BlockTag tag;
  tag.Start(Key().data());
  std::vector<Bytes> turns(kFeedSlices, Bytes(slice));
  {
    TagFeeder feeder(&tag, data.size());
    std::size_t turn = 0;
    for (std::size_t done = 0; done < data.size(); ++turn) {
      const std::size_t c = data.size() - done < slice ? data.size() - done : slice;
      Bytes& mine = turns[turn % kFeedSlices];
      std::memcpy(mine.data(), data.data() + done, c);
      feeder.Feed(mine.data(), c);
      // The slice that comes next was fed kFeedSlices - 1 Feeds ago: the
      // feeder is done with it.
      std::memset(turns[(turn + 1) % kFeedSlices].data(), 0xA5, slice);
      done += c;
    }
  }
  Bytes out(kBlockTagSize);
  tag.Finish(out.data());
  return out;
}

TEST(TagFeederTest, StreamedTagIsTheTagOfTheBytesAtEverySize) {
  const struct {
    const char* what;
    std::size_t size, slice;
  } cases[] = {
      {"empty", 0, 4096},
      {"small, fed at once", 100000, 4096},
      {"just below the worker", static_cast<std::size_t>(kTagOnWorker) - 1, 1 << 20},
      {"on the worker, slices of a MiB", static_cast<std::size_t>(kTagOnWorker) + 12345, 1 << 20},
      {"on the worker, many small slices", static_cast<std::size_t>(kTagOnWorker) + 7, 4099},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes data = Stream(c.size);
    EXPECT_EQ(TagStreamed(data, c.slice), TagAtOnce(data));
  }
}

// Wait returns only once the worker is done: the caller may then go on
// with the tag itself, and the bytes fed may change.
TEST(TagFeederTest, AfterWaitTheTagIsTheCallers) {
  const Bytes data = Stream(static_cast<std::size_t>(kTagOnWorker) + 5000);
  const std::size_t first = static_cast<std::size_t>(kTagOnWorker) + 1;
  BlockTag tag;
  tag.Start(Key().data());
  Bytes fed(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(first));
  TagFeeder feeder(&tag, data.size());
  feeder.Feed(fed.data(), fed.size());
  feeder.Wait();
  std::memset(fed.data(), 0, fed.size());
  tag.Update(data.data() + first, data.size() - first);
  Bytes out(kBlockTagSize);
  tag.Finish(out.data());
  EXPECT_EQ(out, TagAtOnce(data));
}

}  // namespace
}  // namespace velm
