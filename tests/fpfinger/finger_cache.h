// Masters shared by the tests of one program: each seed is grown once, at
// 176 x 224 (9 x 11 mm), which holds every placement of a 64 x 80 impression.
#pragma once

#include <cstdint>
#include <map>

#include "fixtures/finger/finger.h"

namespace finger_test {

inline const fuse_finger::Master& CachedMaster(uint64_t seed) {
  static std::map<uint64_t, fuse_finger::Master> cache;
  auto it = cache.find(seed);
  if (it == cache.end()) {
    fuse_finger::MasterOptions o;
    o.width = 176;
    o.height = 224;
    it = cache.emplace(seed, fuse_finger::MakeMaster(seed, o)).first;
  }
  return it->second;
}

}  // namespace finger_test
