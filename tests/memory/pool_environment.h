// A memory pool that lives for the whole test program: created before the
// first test, released after the last.
#pragma once

#include <gtest/gtest.h>

#include "imaging/memory/mem_pool.h"

namespace fuse_test {

class PoolEnvironment : public testing::Environment {
 public:
  explicit PoolEnvironment(unsigned long bytes) : bytes_(bytes) {}
  void SetUp() override { MemPool::Create(bytes_); }
  void TearDown() override { MemPool::Release(); }

 private:
  unsigned long bytes_;
};

// Registers a pool of `bytes` for the program; call once, at namespace
// scope, as `const testing::Environment* const kPool = UsePool(...)`.
inline const testing::Environment* UsePool(unsigned long bytes) {
  return testing::AddGlobalTestEnvironment(new PoolEnvironment(bytes));
}

}  // namespace fuse_test
