// Large blocks kept for reuse within one Environment: a reused block is a
// fresh block of spaces, nothing outlives the object, and blocks that other
// objects made or that are handed out are never taken back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "services/alloc.h"
#include "services/environment.h"
#include "support/leak_check.h"

namespace velm {
namespace {

constexpr uint32_t kMiB = 1u << 20;

bool AllSpaces(const uint8_t* block, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i)
    if (block[i] != 0x20) return false;
  return true;
}

class BlockReuseTest : public velm_test::LeakCheckedTest {};

TEST_F(BlockReuseTest, ReleasedLargeBlockServesTheNextOneAsSpaces) {
  {
    Environment env;
    env.Init(0);
    uint8_t* first = env.NewPtr(6 * kMiB);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(AllSpaces(first, 6 * kMiB));
    std::memset(first, 0xA5, 6 * kMiB);
    env.DisposePtr(&first, 0);
    EXPECT_EQ(first, nullptr);

    // A layer adds its header: a little larger than the block released.
    long before = fault::AllocationCount();
    uint8_t* second = env.NewPtr(6 * kMiB + 448);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(fault::AllocationCount(), before) << "the released block was not reused";
    EXPECT_TRUE(AllSpaces(second, 6 * kMiB + 448));
    env.DisposePtr(&second, 0);
    // The kept block is still the object's.
    EXPECT_EQ(fault::Outstanding(), 1);
  }
  EXPECT_EQ(fault::Outstanding(), 0) << "the kept block outlived its Environment";
}

TEST_F(BlockReuseTest, BlocksOfOtherSizesAreMadeAfresh) {
  struct Case {
    const char* what;
    uint32_t released, wanted;
  };
  const Case cases[] = {
      {"much larger than the released block", 5 * kMiB, 12 * kMiB},
      {"far smaller than the released block", 16 * kMiB, 5 * kMiB},
      {"below the size of reuse", 8 * kMiB, 64 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Environment env;
    env.Init(0);
    uint8_t* first = env.NewPtr(c.released);
    ASSERT_NE(first, nullptr);
    env.DisposePtr(&first, 0);
    long before = fault::AllocationCount();
    uint8_t* second = env.NewPtr(c.wanted);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(fault::AllocationCount(), before + 1);
    EXPECT_TRUE(AllSpaces(second, c.wanted));
    env.DisposePtr(&second, 0);
  }
}

TEST_F(BlockReuseTest, AKeptBlockThatCannotServeGoesBackBeforeANewOne) {
  // Keeping released blocks must not add to what a call holds at once.
  Environment env;
  env.Init(0);
  uint8_t* small = env.NewPtr(5 * kMiB);
  ASSERT_NE(small, nullptr);
  env.DisposePtr(&small, 0);
  ASSERT_EQ(fault::Outstanding(), 1);
  uint8_t* large = env.NewPtr(20 * kMiB);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(fault::Outstanding(), 1) << "the kept 5 MiB block is still held";
  env.DisposePtr(&large, 0);
}

TEST_F(BlockReuseTest, BlocksOfAnotherObjectOrHandedOutAreNotKept) {
  Environment maker;
  maker.Init(0);
  uint8_t* handedOut = maker.NewPtr(6 * kMiB);
  ASSERT_NE(handedOut, nullptr);
  {
    // As VelmDisposePtr does: another object releases the caller's block.
    Environment releaser;
    releaser.Init(0);
    releaser.DisposePtr(&handedOut, 0);
    EXPECT_EQ(fault::Outstanding(), 0);
  }
  // The maker no longer counts the block as its own, wherever the heap puts
  // the next one.
  uint8_t* small = maker.NewPtr(100);
  ASSERT_NE(small, nullptr);
  maker.DisposePtr(&small, 0);
  EXPECT_EQ(fault::Outstanding(), 0);
  uint8_t* next = maker.NewPtr(6 * kMiB);
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(AllSpaces(next, 6 * kMiB));
  maker.DisposePtr(&next, 0);
}

TEST_F(BlockReuseTest, ABlockStillHandedOutSurvivesItsEnvironment) {
  uint8_t* kept = nullptr;
  {
    Environment env;
    env.Init(0);
    kept = env.NewPtr(6 * kMiB);
    ASSERT_NE(kept, nullptr);
  }
  ASSERT_EQ(fault::Outstanding(), 1);
  kept[6 * kMiB - 1] = 1;  // still the caller's memory
  Environment other;
  other.Init(0);
  other.DisposePtr(&kept, 0);
}

TEST_F(BlockReuseTest, ALargeBlockNotObtainedIsNull) {
  Environment env;
  env.Init(0);
  fault::FailAt(1);
  EXPECT_EQ(env.NewPtr(6 * kMiB), nullptr);
  fault::FailAt(0);
}

}  // namespace
}  // namespace velm
