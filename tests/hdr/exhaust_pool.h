// Makes the memory pool refuse every further request while it lives: the
// chunk callback fails and what the pool still has free is taken.
#pragma once

#include <vector>

#include "imaging/memory/mem_pool.h"

namespace hdrtest {

class ExhaustPool {
 public:
  ExhaustPool() {
    MemPool::SetAllocator(Refuse, Keep);
    for (unsigned long size = 1ul << 30; size >= 64; size /= 2) {
      while (void* p = MemPool::Allocate(size)) held_.push_back(p);
    }
  }
  ~ExhaustPool() {
    MemPool::SetAllocator(nullptr, nullptr);
    for (void* p : held_) MemPool::Deallocate(p);
  }
  ExhaustPool(const ExhaustPool&) = delete;
  ExhaustPool& operator=(const ExhaustPool&) = delete;

 private:
  static void* Refuse(unsigned long) { return nullptr; }
  static void Keep(void*) {}
  std::vector<void*> held_;
};

}  // namespace hdrtest
