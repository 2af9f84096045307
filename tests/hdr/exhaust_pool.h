// Makes the memory pool refuse every further request while it lives: the
// chunk callback fails and what the pool still has free is taken. With a
// budget, blocks of about that many bytes in all (largest first) are given
// back, so a caller runs out part of the way through its work.
#pragma once

#include <utility>
#include <vector>

#include "imaging/memory/mem_pool.h"

namespace hdrtest {

class ExhaustPool {
 public:
  explicit ExhaustPool(unsigned long budget = 0) {
    MemPool::SetAllocator(Refuse, Keep);
    for (unsigned long size = 1ul << 30; size >= 64; size /= 2) {
      while (void* p = MemPool::Allocate(size)) held_.push_back({p, size});
    }
    for (auto& h : held_) {
      if (h.first == nullptr || h.second > budget) continue;
      MemPool::Deallocate(h.first);
      h.first = nullptr;
      budget -= h.second;
    }
  }
  ~ExhaustPool() {
    MemPool::SetAllocator(nullptr, nullptr);
    for (auto& h : held_)
      if (h.first != nullptr) MemPool::Deallocate(h.first);
  }
  ExhaustPool(const ExhaustPool&) = delete;
  ExhaustPool& operator=(const ExhaustPool&) = delete;

 private:
  static void* Refuse(unsigned long) { return nullptr; }
  static void Keep(void*) {}
  std::vector<std::pair<void*, unsigned long>> held_;
};

}  // namespace hdrtest
