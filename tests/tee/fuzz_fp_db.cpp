// libFuzzer target: fp_db_create over arbitrary packed bytes, with a storage
// holding the template objects the seeds name. Besides the sanitizers, for
// every input:
//   - the result is 0, -501, -504, -507, -515 or -601, and a database is
//     handed out exactly for 0 and -601;
//   - a database read from format 17 packs to bytes that load and pack
//     again to themselves;
//   - nothing leaks and the storage is unchanged.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_db.h"
#include "tee/fingerprint/fp_internal_api.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"
#include "tests/tee/fp_db_support.h"

namespace {

#define FUZZ_CHECK(cond, what)                                                      \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      fprintf(stderr, "database rule broken: %s (result %d, %u bytes)\n", what, r, \
              static_cast<unsigned>(size));                                         \
      abort();                                                                      \
    }                                                                               \
  } while (0)

std::string g_dir;
std::map<std::string, std::string> g_storage;

void RemoveDir() {
  std::error_code ec;
  if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
}

uint32_t g_random_state;
void DeterministicRandom(void* buffer, uint32_t n) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < n; ++i) {
    g_random_state = g_random_state * 1103515245u + 12345u;
    p[i] = static_cast<uint8_t>(g_random_state >> 16);
  }
}

// The objects the seeds name: two templates and another group's database
// (which no entry may read or remove); "deadbeef" is named but absent.
void SetUpOnce() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/fpdbXXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) abort();
  g_dir = buf.data();
  atexit(RemoveDir);
  tee_host::Reset(g_dir + "/storage");
  tee_host::SetRandomSource(DeterministicRandom);
  fwk_malloc_init(0);
  ialgorithm_t table;
  getIalgorithm(&table, sizeof table);
  fp_ta_config->log_level = 0;
  const std::vector<uint8_t> a = fp_db_test::Template(4000, 1), b = fp_db_test::Template(300, 2);
  if (fp_tee_fs_write("3a07c291", a.data(), 4000) != 0 ||
      fp_tee_fs_write("5e11ab1e", b.data(), 300) != 0 || fp_tee_fs_write("user_data_1", a.data(), 40) != 0) {
    abort();
  }
  g_storage = fp_db_test::StorageSnapshot();
}

std::vector<uint8_t> PackOf(fp_db_t* db, int32_t* result) {
  uint32_t n = 0;
  *result = fp_db_get_data_size(db, &n);
  std::vector<uint8_t> out(n);
  if (*result == 0) *result = fp_db_get_data(db, out.data(), n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    SetUpOnce();
    ready = true;
  }
  if (size > 1 << 16) return 0;
  g_random_state = 1;
  const uint32_t live = tee_host::LiveAllocations();
  fp_db_t* db = nullptr;
  int32_t r = fp_db_create(&db, data, static_cast<uint32_t>(size));
  FUZZ_CHECK(r == 0 || r == -501 || r == -504 || r == -507 || r == -515 || r == -601,
             "unexpected result");
  FUZZ_CHECK((db != nullptr) == (r == 0 || r == -601), "database handed out on failure");
  if (db != nullptr && size > 4 && data[4] == FP_DB_VERSION) {
    int32_t pr = 0;
    std::vector<uint8_t> once = PackOf(db, &pr);
    FUZZ_CHECK(pr == 0, "a loaded database does not pack");
    fp_db_t* again = nullptr;
    int32_t lr = fp_db_create(&again, once.data(), static_cast<uint32_t>(once.size()));
    FUZZ_CHECK(lr == 0 && again != nullptr, "its packed bytes do not load");
    std::vector<uint8_t> twice = PackOf(again, &pr);
    FUZZ_CHECK(pr == 0 && twice == once, "packing again gives other bytes");
    fp_db_destroy(&again);
  }
  if (db != nullptr) fp_db_destroy(&db);
  FUZZ_CHECK(tee_host::LiveAllocations() == live, "memory leaked");
  FUZZ_CHECK(fp_db_test::StorageSnapshot() == g_storage, "storage changed");
  return 0;
}
