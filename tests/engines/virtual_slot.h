// The slot a virtual member function occupies in its class's table of
// virtual operations (Itanium C++ ABI member-function pointers), or -1 for a
// non-virtual member. Tables of the engine classes are part of the
// libraries' binary interface, so tests pin each operation to its slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuse_test {

template <typename M>
long VirtualSlot(M m) {
  struct Rep {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } r;
  static_assert(sizeof(M) == sizeof(Rep), "Itanium member function pointer");
  std::memcpy(&r, &m, sizeof r);
#if defined(__aarch64__) || defined(__arm__)
  // ARM variant: the virtual flag is the low bit of the adjustment.
  if ((r.adj & 1) == 0) return -1;
  return static_cast<long>(r.ptr / sizeof(void*));
#else
  if ((r.ptr & 1) == 0) return -1;
  return static_cast<long>((r.ptr - 1) / sizeof(void*));
#endif
}

}  // namespace fuse_test
