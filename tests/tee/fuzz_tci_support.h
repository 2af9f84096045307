// What the fingerprint TA's channel fuzz targets share: the kit started
// once for the run, a random stream the kit draws from that restarts for
// every input (so that a saved input replays the same run), and a stored
// database of two fingers with their template objects.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tee/tee_client_api.h"
#include "platform/tee/tee_host.h"
#include "platform/tee/tee_ta.h"
#include "tee/fingerprint/fp_internal_api.h"
#include "tests/tee/fp_db_support.h"
#include "tests/tee/fp_test_support.h"
#include "tests/tee/tee_test_support.h"

namespace fuzz_tci {

// The kit for the whole run: a storage directory of its own (removed at
// exit), a fixed boot seed, no trace echo, the fingerprint TA registered.
// Returns the storage directory.
inline std::string StartKit() {
  static std::string dir;
  dir = tee_test::MakeTempDir();
  if (dir.empty()) {
    fprintf(stderr, "cannot make a temporary directory\n");
    abort();
  }
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  const std::string storage = dir + "/storage";
  tee_host::Reset(storage);
  static const uint8_t kSeed[32] = {1, 2, 3, 4, 5, 6, 7, 8};
  tee_host::SetBootSeed(kSeed);
  tee_host::SetTraceEcho(false);
  tee_host::RegisterTA(&ta_head);
  return storage;
}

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

// A normal-world client's session on the fingerprint TA.
inline void OpenSession(TEEC_Context* ctx, TEEC_Session* session) {
  if (TEEC_InitializeContext(nullptr, ctx) != TEEC_SUCCESS ||
      TEEC_OpenSession(ctx, session, &fp_test::kFingerprintUuid, TEEC_LOGIN_PUBLIC, nullptr,
                       nullptr, nullptr) != TEEC_SUCCESS) {
    fprintf(stderr, "cannot open a session on the fingerprint TA\n");
    abort();
  }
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
