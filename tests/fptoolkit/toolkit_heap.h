// The toolkit tests' heap: fp_img_malloc and fp_img_free over the C heap,
// with a count of live blocks and an armed failure, so tests can check that
// nothing outlives its last holder and drive every allocation's failure.
// New blocks are filled with 0xA5, so code that relies on zeroed memory shows.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

namespace toolkit_heap {

// The allocation numbered n from now (0: the next one) fails, and every
// later one while `all_after` is set; -1 disarms.
void FailNth(int n, bool all_after = false);
bool FailureDelivered();
void Disarm();
// Blocks obtained and not yet freed.
int64_t Live();
// Allocations made since the start of the program.
uint64_t Allocations();

// Runs call() with its first, second, ... allocation failing until a run
// makes no allocation that fails; after each failed run check(result) must
// hold (the failure result, nothing written) and no block may have been
// kept. The last run's result goes to done(result). Returns the number of
// failed runs.
template <typename Call, typename Check, typename Done>
int ForEachFailure(Call call, Check check, Done done) {
  for (int k = 0; k < 64; ++k) {
    int64_t live = Live();
    FailNth(k);
    auto r = call();
    bool failed = FailureDelivered();
    Disarm();
    if (!failed) {
      done(r);
      return k;
    }
    check(r);
    EXPECT_EQ(Live(), live) << "allocation " << k << " failing kept a block";
  }
  ADD_FAILURE() << "more than 64 allocations";
  return 64;
}

// A test whose blocks must all be back when it ends.
class NoLeaks : public ::testing::Test {
 protected:
  void SetUp() override { live_ = Live(); }
  void TearDown() override { EXPECT_EQ(Live(), live_) << "blocks outlived the test"; }
  int64_t live_ = 0;
};

template <typename Call, typename Check>
int ForEachFailure(Call call, Check check) {
  return ForEachFailure(call, check, [](const auto&) {});
}

}  // namespace toolkit_heap
