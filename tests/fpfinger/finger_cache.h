// Masters shared by the tests of one program: each seed is grown once.
#pragma once

#include <cstdint>
#include <map>

#include "fixtures/finger/finger.h"

namespace finger_test {

inline const fuse_finger::Master& CachedMaster(uint64_t seed) {
  static std::map<uint64_t, fuse_finger::Master> cache;
  auto it = cache.find(seed);
  if (it == cache.end()) it = cache.emplace(seed, fuse_finger::MakeMaster(seed)).first;
  return it->second;
}

}  // namespace finger_test
