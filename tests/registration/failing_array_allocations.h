// Include once per test program: replaces the non-throwing array new so
// that a test can make every such allocation fail for a while (the engine's
// scratch tables and work buffers are taken that way).
#pragma once

#include <atomic>
#include <new>

namespace regtest {
inline std::atomic<bool>& ArrayAllocationsFail() {
  static std::atomic<bool> fail{false};
  return fail;
}
// While it lives, every new (std::nothrow) T[n] returns null.
class FailArrayAllocations {
 public:
  FailArrayAllocations() { ArrayAllocationsFail() = true; }
  ~FailArrayAllocations() { ArrayAllocationsFail() = false; }
};
}  // namespace regtest

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  if (regtest::ArrayAllocationsFail()) return nullptr;
  try {
    return ::operator new[](n);
  } catch (...) {
    return nullptr;
  }
}
