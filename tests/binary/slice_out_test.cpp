// The end of a streamed file's slices: tagged and written in their order, on
// a worker for a large stream and at once for a small one, slices reused in turns.
#include "exports/slice_out.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/noise.h"
#include "support/temp_dir.h"

namespace {

using velm_test::Bytes;

Bytes Key() {
  Bytes key(velm::kBlockTagKeySize);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(3 * i + 1);
  return key;
}

Bytes TagOf(const Bytes& data) {
  velm::BlockTag tag;
  tag.Start(Key().data());
  tag.Update(data.data(), data.size());
  Bytes out(velm::kBlockTagSize);
  tag.Finish(out.data());
  return out;
}

// Streams `data` as the file functions do: kOutSlices slices taken in turns,
// each tagged and written as it stands, the one filled next overwritten
// first with other bytes (the worker must be done with it). The tag and the
// bytes the target got.
struct Streamed {
  Bytes tag, written;
  velm::Status status;
};
Streamed Stream(const Bytes& data, std::size_t slice, const std::string& target) {
  velm::BlockTag tag;
  tag.Start(Key().data());
  std::vector<Bytes> turns(velm::kOutSlices, Bytes(slice));
  velm::TargetBeside out;
  Streamed r;
  r.status = out.Open(target.c_str());
  if (r.status != VELM_OK) return r;
  {
    velm::SliceOut ends(&tag, &out, data.size());
    std::size_t turn = 0;
    for (std::size_t done = 0; done < data.size(); ++turn) {
      const std::size_t c = data.size() - done < slice ? data.size() - done : slice;
      Bytes& mine = turns[turn % velm::kOutSlices];
      std::memset(mine.data(), 0xA5, slice);
      std::memcpy(mine.data(), data.data() + done, c);
      ends.Put(mine.data(), c, mine.data(), static_cast<int32_t>(c));
      done += c;
    }
    r.status = ends.Finish();
  }
  if (r.status == VELM_OK) r.status = out.Commit();
  r.tag.resize(velm::kBlockTagSize);
  tag.Finish(r.tag.data());
  r.written = velm_test::ReadFile(target);
  return r;
}

TEST(SliceOutTest, SlicesAreTaggedAndWrittenInOrderAtEverySize) {
  const struct {
    const char* what;
    std::size_t size, slice;
  } cases[] = {
      {"empty", 0, 4096},
      {"small, ended at once", 100000, 4096},
      {"just below the worker", static_cast<std::size_t>(velm::kSlicesOnWorker) - 1, 1 << 20},
      {"on the worker, slices of a MiB", static_cast<std::size_t>(velm::kSlicesOnWorker) + 12345,
       1 << 20},
      {"on the worker, many small slices", static_cast<std::size_t>(velm::kSlicesOnWorker) + 7,
       4099},
  };
  velm_test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes data = velm_test::Noise(c.size, 5);
    const Streamed r = Stream(data, c.slice, dir.Path("out.bin"));
    ASSERT_EQ(r.status, VELM_OK);
    EXPECT_TRUE(r.written == data) << r.written.size() << " bytes written";
    EXPECT_EQ(r.tag, TagOf(data));
  }
}

#ifndef _WIN32
// A write that fails stops the slices after it, and Finish says so.
TEST(SliceOutTest, AFailedWriteIsReportedAndStopsTheSlices) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const Bytes data = velm_test::Noise(static_cast<std::size_t>(velm::kSlicesOnWorker) + 1, 6);
  velm::TargetBeside out;
  ASSERT_EQ(out.Open("/dev/full"), VELM_OK);
  velm::SliceOut ends(nullptr, &out, data.size());
  for (std::size_t done = 0; done < data.size(); done += 1 << 20) {
    const std::size_t c = data.size() - done < (1u << 20) ? data.size() - done : 1u << 20;
    ends.Put(nullptr, 0, data.data() + done, static_cast<int32_t>(c));
  }
  EXPECT_EQ(ends.Finish(), VELM_ERR_GENERAL);
  EXPECT_TRUE(ends.Failed());
  out.Discard();
}
#endif

}  // namespace
