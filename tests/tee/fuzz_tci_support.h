// What the fingerprint TA's channel fuzz targets share: a random stream the
// kit draws from that restarts for every input (so that a saved input
// replays the same run), and a stored database of two fingers with their
// template objects.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tee/fingerprint/fp_internal_api.h"
#include "tests/tee/fp_db_support.h"

namespace fuzz_tci {

inline uint32_t& RandomState() {
  static uint32_t state;
  return state;
}

inline void DeterministicRandom(void* buffer, uint32_t size) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < size; ++i) {
    RandomState() = RandomState() * 1103515245u + 12345u;
    p[i] = static_cast<uint8_t>(RandomState() >> 16);
  }
}

// The kit's random source from the start of the fixed stream.
inline void RestartRandom() {
  RandomState() = 0x1234567u;
  tee_host::SetRandomSource(DeterministicRandom);
}

struct StoredObject {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The database of `group` with two fingers (entries 0 and 3) whose template
// objects hold `first` and `second`.
inline std::vector<StoredObject> TwoFingerDatabase(uint32_t group, const std::vector<uint8_t>& first,
                                                   const std::vector<uint8_t>& second) {
  fp_db_test::DbSpec s = fp_db_test::OneFingerprint(static_cast<uint32_t>(first.size()));
  s.key = group;
  s.used[3] = true;
  s.entries[3] = s.entries[0];
  s.entries[3].fid = fp_db_test::MakeId(0x5e, 0x5e, 0x5e, 0x5e, 0x21);
  s.entries[3].name = "5e5e5e5e";
  s.entries[3].template_size = static_cast<uint32_t>(second.size());
  s.total_size = static_cast<uint32_t>(first.size() + second.size());
  return {{"user_data_" + std::to_string(group), fp_db_test::Pack(s)},
          {s.entries[0].name, first},
          {"5e5e5e5e", second}};
}

inline void Store(const std::vector<StoredObject>& objects) {
  for (const StoredObject& o : objects) {
    if (fp_tee_fs_write(o.name.c_str(), o.bytes.data(), static_cast<uint32_t>(o.bytes.size())) != 0) {
      fprintf(stderr, "cannot store %s\n", o.name.c_str());
      abort();
    }
  }
}

}  // namespace fuzz_tci
