// A test program's operator new that can be made to fail once, to drive the
// kit's entry points through every allocation they make.
#pragma once

#include <gtest/gtest.h>

#include "platform/tee/tee_api.h"

namespace tee_test {

// The allocation numbered `n` from now (0: the next one) fails: plain new
// throws std::bad_alloc, nothrow new returns NULL. Later ones succeed.
void FailNthNew(int n);
// Whether the armed failure has happened.
bool NewFailureDelivered();
void StopFailingNew();

// Runs `call` with its first, second, ... allocation failing, until a run
// makes no allocation that could fail. Every failed run must give
// TEE_ERROR_OUT_OF_MEMORY, after which `after_failure` checks that nothing
// was lost; the last run must succeed. Returns the number of failed runs.
template <typename Call, typename AfterFailure>
int ForEachAllocationFailure(Call call, AfterFailure after_failure) {
  for (int k = 0; k < 256; ++k) {
    FailNthNew(k);
    TEE_Result r = call();
    bool failed = NewFailureDelivered();
    StopFailingNew();
    if (!failed) {
      EXPECT_EQ(r, TEE_SUCCESS) << "with no allocation failing";
      return k;
    }
    EXPECT_EQ(r, TEE_ERROR_OUT_OF_MEMORY) << "allocation " << k << " failing";
    after_failure();
  }
  ADD_FAILURE() << "the call never went through";
  return -1;
}

}  // namespace tee_test
