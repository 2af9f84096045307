// The program-wide replacement of operator new and delete behind
// kit_failing_new.h. Without an armed failure it is plain malloc and free.
#include "tests/tee/kit_failing_new.h"

#include <cstdlib>
#include <new>

namespace {

int g_countdown = -1;  // allocations still to pass before the failure; -1: none armed
bool g_delivered = false;

bool FailNow() {
  if (g_countdown < 0) return false;
  if (g_countdown-- > 0) return false;
  g_delivered = true;
  return true;
}

void* Allocate(std::size_t size) {
  if (FailNow()) return nullptr;
  return std::malloc(size != 0 ? size : 1);
}

}  // namespace

namespace tee_test {

void FailNthNew(int n) {
  g_countdown = n;
  g_delivered = false;
}

bool NewFailureDelivered() { return g_delivered; }

void StopFailingNew() { g_countdown = -1; }

}  // namespace tee_test

void* operator new(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
