// The template database and the tokens: loading and packing five fingers
// (format 17 with 4,000-byte template objects; format 4 inline), the same
// five objects read through the kit alone, issuing and checking a token, and
// one bare HMAC-SHA256 of the token's 37 bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_db.h"
#include "tee/fingerprint/fp_internal_api.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_hw_auth.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"
#include "tests/tee/fp_db_support.h"

namespace {

using fp_db_test::DbSpec;
using fp_db_test::MakeId;

// Every database case starts from one fixture that Setup builds on first use: template objects in
// host storage, plus packed bytes that refer to them (format 17) or carry them inline (format 4).
// The create and pack cases work from those bytes, and the two read cases fetch the same objects
// without the database code, as a floor to compare with. The token cases go through TokenSetup,
// which resets the shared database context, loads group 0 and prepares the key, so each of them
// must destroy the context's database before it returns.
constexpr uint32_t kTemplate = 4000;
// Entry i of both databases carries kNames[i], and Setup stores its template object under that
// same name, so the two must stay in step.
const char* const kNames[5] = {"10000001", "20000002", "30000003", "40000004", "50000005"};

struct Fixture {
  std::string dir;
  std::vector<uint8_t> v17, v4;
};

// Storage with the five template objects, and both packed databases.
const Fixture& Setup() {
  // Built once and held by a pointer that is not freed, so the references handed to the benchmarks
  // stay valid until exit.
  static Fixture* f = [] {
    auto* fx = new Fixture;
    // An empty TMPDIR counts as unset; otherwise the directory would be made directly under the
    // root.
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/fpbenchXXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) abort();
    fx->dir = buf.data();
    // Storage has to point into the new directory before the fp_tee_fs_write calls below.
    tee_host::Reset(fx->dir + "/storage");
    fwk_malloc_init(0);
    ialgorithm_t table;
    getIalgorithm(&table, sizeof table);
    fp_ta_config->log_level = 0;
    DbSpec s17, s4;
    s4.version = 4;
    for (int i = 0; i < 5; ++i) {
      const std::vector<uint8_t> tpl = fp_db_test::Template(kTemplate, static_cast<uint8_t>(i));
      if (fp_tee_fs_write(kNames[i], tpl.data(), kTemplate) != 0) abort();
      // The bytes run 0x10, 0x20 up to 0x50, and b >> 4 gives 1 to 5, so the five finger ids
      // differ.
      const uint8_t b = static_cast<uint8_t>(0x10 * (i + 1));
      for (DbSpec* s : {&s17, &s4}) {
        s->used[i] = true;
        s->entries[i].fid = MakeId(b, 0, 0, static_cast<uint8_t>(b >> 4), 0x33);
        s->entries[i].template_size = kTemplate;
        s->entries[i].name = kNames[i];
        s->entries[i].inline_template = tpl;
      }
    }
    // 5 * 4000 = 20000 bytes of template objects, set for the format 17 database alone.
    s17.total_size = 5 * kTemplate;
    fx->v17 = fp_db_test::Pack(s17);
    fx->v4 = fp_db_test::Pack(s4);
    return fx;
  }();
  return *f;
}

// Load and release are both inside the timed loop. Callers evaluate Setup() as an argument, so
// building the fixture is not timed.
void CreateDestroy(benchmark::State& state, const std::vector<uint8_t>& packed, int32_t expect) {
  for (auto _ : state) {
    fp_db_t* db = nullptr;
    if (fp_db_create(&db, packed.data(), static_cast<uint32_t>(packed.size())) != expect) {
      state.SkipWithError("load failed");
      return;
    }
    fp_db_destroy(&db);
  }
}

void BM_DbCreate_Format17(benchmark::State& state) { CreateDestroy(state, Setup().v17, 0); }
// Format 4 counts as another matcher version: loaded with -601.
void BM_DbCreate_Format4Inline(benchmark::State& state) { CreateDestroy(state, Setup().v4, -601); }

// Each object's size and bytes by two separate wrapper calls (two opens).
void BM_ReadFiveObjectsThroughTheKit(benchmark::State& state) {
  Setup();
  std::vector<uint8_t> buf(kTemplate);
  for (auto _ : state) {
    for (const char* name : kNames) {
      // The size found by the first call is the length of the second; buf holds 4000 bytes,
      // exactly what Setup wrote for each object.
      uint32_t size = 0;
      fp_tee_fs_get_filesize(name, &size);
      benchmark::DoNotOptimize(fp_tee_fs_read(name, buf.data(), size));
    }
  }
}

// The least any reader needs: one open and read of each object.
void BM_ReadFiveObjectsOnce(benchmark::State& state) {
  Setup();
  std::vector<uint8_t> buf(kTemplate);
  for (auto _ : state) {
    // The length is known beforehand, so the gap to the benchmark above is the cost of five size
    // queries.
    for (const char* name : kNames) benchmark::DoNotOptimize(fp_tee_fs_read(name, buf.data(), kTemplate));
  }
}

// The load and the sizing of the output buffer happen once, before timing. Each iteration then
// asks for the size again and packs into the same buffer, which fits because the database does not
// change in between.
void GetData(benchmark::State& state, const std::vector<uint8_t>& packed) {
  fp_db_t* db = nullptr;
  fp_db_create(&db, packed.data(), static_cast<uint32_t>(packed.size()));
  uint32_t size = 0;
  fp_db_get_data_size(db, &size);
  std::vector<uint8_t> out(size);
  for (auto _ : state) {
    uint32_t n = 0;
    fp_db_get_data_size(db, &n);
    benchmark::DoNotOptimize(fp_db_get_data(db, out.data(), n));
  }
  fp_db_destroy(&db);
}

void BM_DbGetData_Format17(benchmark::State& state) { GetData(state, Setup().v17); }
void BM_DbGetData_Format4Inline(benchmark::State& state) { GetData(state, Setup().v4); }

// One finger in the active group's database and the key loaded.
fp_db_context_t* TokenSetup() {
  const Fixture& f = Setup();
  // The reset comes first, since the group and database set below belong to the context it clears.
  fp_db_context_reset();
  fp_db_context_t* ctx = fp_get_db_context();
  ctx->active_group_id = 0;
  fp_db_create(&ctx->db, f.v17.data(), static_cast<uint32_t>(f.v17.size()));
  fp_ta_hw_auth_init();
  return ctx;
}

void BM_GetAuthResult(benchmark::State& state) {
  fp_db_context_t* ctx = TokenSetup();
  set_auth_challenge(0x1234);
  ctx->match_result.time_ms = 5000;
  uint8_t token[FP_HW_AUTH_TOKEN_SIZE];
  for (auto _ : state) benchmark::DoNotOptimize(get_auth_result(token, sizeof token, 1));
  fp_db_destroy(&ctx->db);
}

void BM_ValidateIncomingToken(benchmark::State& state) {
  fp_db_context_t* ctx = TokenSetup();
  uint64_t challenge = 0;
  get_enrol_challenge(&challenge);
  uint8_t token[FP_HW_AUTH_TOKEN_SIZE] = {0};
  // Byte 0 stays zero and the challenge fills bytes 1 to 8. The MAC covers bytes 0 to 36 and is
  // written at 37, so the token ends at 37 + 32 = 69 bytes.
  memcpy(token + 1, &challenge, 8);
  const std::vector<uint8_t> key = tee_host::BootSeed();
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), 32, token, 37, token + 37, &len);
  // The check in the loop takes no token and relies on what this call accepted. After
  // SkipWithError the loop body does not run, but the database is still destroyed.
  if (authorize_enrol(token, sizeof token) != 0) state.SkipWithError("token refused");
  for (auto _ : state) benchmark::DoNotOptimize(validate_incoming_token());
  fp_db_destroy(&ctx->db);
}

void BM_BareHmacSha256Of37Bytes(benchmark::State& state) {
  // Key and data have the same lengths as in the token's MAC, 32 and 37 bytes.
  uint8_t key[32] = {1}, data[37] = {2}, mac[32];
  unsigned int len = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(HMAC(EVP_sha256(), key, 32, data, 37, mac, &len));
  }
}

BENCHMARK(BM_DbCreate_Format17);
BENCHMARK(BM_ReadFiveObjectsThroughTheKit);
BENCHMARK(BM_ReadFiveObjectsOnce);
BENCHMARK(BM_DbCreate_Format4Inline);
BENCHMARK(BM_DbGetData_Format17);
BENCHMARK(BM_DbGetData_Format4Inline);
BENCHMARK(BM_GetAuthResult);
BENCHMARK(BM_ValidateIncomingToken);
BENCHMARK(BM_BareHmacSha256Of37Bytes);

}  // namespace

BENCHMARK_MAIN();
