// The frame of the cases that count the library's heap: every case starts
// with the counters at zero and ends with no block or object left unreleased.
#ifndef VELM_TESTS_LEAK_CHECK_H
#define VELM_TESTS_LEAK_CHECK_H

#include <gtest/gtest.h>

#include "services/alloc.h"

namespace velm_test {

class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override { velm::fault::Reset(); }
  // A fixture that holds blocks of its own releases them first, then calls this.
  void TearDown() override {
    EXPECT_EQ(velm::fault::Outstanding(), 0) << "blocks or objects of the library leaked";
    velm::fault::Reset();
  }
};

}  // namespace velm_test

#endif
