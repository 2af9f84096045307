// The database commands through a client session: LOAD_DB and STORE_DB of
// five fingers with 4,000-byte templates against reading their six objects
// and one write of the packed bytes through the kit; a template wrapped out
// and read back; a 64 KB block; one Soter notification; the 4,000-byte wrap
// against libcrypto's own AES-256-GCM.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tee/tee_client_api.h"
#include "platform/tee/tee_host.h"
#include "platform/tee/tee_ta.h"
#include "tee/fingerprint/fp_db.h"
#include "tee/fingerprint/fp_ifaa_api.h"
#include "tee/fingerprint/fp_internal_api.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_db_cmds.h"
#include "tee/fingerprint/fp_tci.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"
#include "tests/tee/fp_db_support.h"

namespace {

// Commands travel as messages through Client::Send into a session on the TA, which runs in this
// same process, so the benchmarks can also reach its database context directly. Setup builds the
// session, the stored objects and the packed bytes once, and the cases share them along with one
// message buffer. A reply replaces the request in that buffer and must be copied out before the
// next Send. Cases that change an entry or a stored object have to leave five usable fingers
// behind for whichever case runs next.
constexpr uint32_t kTemplate = 4000;
// Must differ from the TA's own command numbers, because Invoke catches it before forwarding.
constexpr uint32_t kSetPassId = 0x7E570001u;
// A single in-out buffer carries the request in and the reply back.
constexpr uint32_t kInout =
    TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
// Has to equal the uuid in ta_head, which kHead copies, or opening the session fails.
const TEE_UUID kFingerprintUuid = {
    0x5b9e0e41, 0x2636, 0x11e1, {0xad, 0x9e, 0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1c}};

// The TA's entry points plus a command that runs the match hook inside the
// TA (the Soter service answers only the fingerprint TA).
TEE_Result Invoke(void* ctx, uint32_t cmd, uint32_t types, TEE_Param params[4]) {
  // The extra command reads params[0].value.a without looking at types, so its caller must pass a
  // value parameter first.
  if (cmd != kSetPassId) return TA_InvokeCommandEntryPoint(ctx, cmd, types, params);
  return static_cast<TEE_Result>(fp_sec_set_pass_id(0, params[0].value.a, 123456));
}
// The real TA's header with one change: the invoke entry is replaced by the wrapper above.
const ta_head_t kHead = {ta_head.uuid,           ta_head.stack_size,       ta_head.flags,
                         TA_CreateEntryPoint,    TA_DestroyEntryPoint,     TA_OpenSessionEntryPoint,
                         TA_CloseSessionEntryPoint, Invoke};

struct Client {
  TEEC_Context ctx;
  TEEC_Session session;
  std::vector<uint8_t> msg = std::vector<uint8_t>(FP_TCI_MESSAGE_SIZE);
  std::vector<uint8_t> packed;

  // The length goes at offset 0 and the words start at offset 8, with the data straight after
  // them: three words put the data at 8 + 12 = 20. The caller must keep words and data within msg.
  int32_t Send(const std::vector<uint32_t>& words, const uint8_t* data = nullptr,
               size_t n = 0) {
    // The full payload size is declared whatever the command uses; bytes past the words and data
    // are left over from the previous message.
    const uint32_t len = FP_TCI_PAYLOAD_SIZE;
    memcpy(msg.data(), &len, 4);
    memcpy(msg.data() + 8, words.data(), 4 * words.size());
    if (n != 0) memcpy(msg.data() + 8 + 4 * words.size(), data, n);
    TEEC_Operation op = {};
    op.paramTypes = kInout;
    op.params[0].tmpref = {msg.data(), static_cast<uint32_t>(msg.size())};
    return static_cast<int32_t>(TEEC_InvokeCommand(&session, FP_TA_CMD_FINGERPRINT, &op, nullptr));
  }
};

// A session on the TA, group 0 with five fingers stored and loaded.
Client& Setup() {
  static Client* c = [] {
    auto* cl = new Client;
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/fpcmdXXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) abort();
    tee_host::Reset(std::string(buf.data()) + "/storage");
    // The TA must be registered before TEEC_OpenSession looks for its UUID.
    tee_host::RegisterTA(&kHead);
    fwk_malloc_init(0);
    ialgorithm_t table;
    getIalgorithm(&table, sizeof table);
    fp_ta_config->log_level = 0;
    fp_db_context_reset();
    if (TEEC_InitializeContext(nullptr, &cl->ctx) != TEEC_SUCCESS ||
        TEEC_OpenSession(&cl->ctx, &cl->session, &kFingerprintUuid, TEEC_LOGIN_PUBLIC, nullptr,
                         nullptr, nullptr) != TEEC_SUCCESS) {
      abort();
    }
    // The group is chosen before the load. Storage is still empty here, and the load must
    // nevertheless leave a database in the context for the fingers added below.
    if (cl->Send({TCI_FP_CMD_SET_ACTIVE_GROUP, 0}) != 0 || cl->Send({TCI_FP_CMD_LOAD_DB}) != 0) abort();
    fp_db_context_t* ctx = fp_get_db_context();
    for (int i = 0; i < 5; ++i) {
      std::vector<uint8_t> t = fp_db_test::Template(kTemplate, static_cast<uint8_t>(i));
      // The template lives in memory from fp_tee_malloc, matching the fp_tee_free that
      // BM_FingerReadCommand uses on an entry's template_data.
      fp_template_t tpl = {static_cast<uint8_t*>(fp_tee_malloc(kTemplate)), kTemplate};
      memcpy(tpl.template_data, t.data(), kTemplate);
      if (fp_db_add_fingerprint(ctx->db, 0, 0, &tpl, nullptr) != 0) abort();
    }
    // Writes the objects that the load and read benchmarks fetch later.
    if (cl->Send({TCI_FP_CMD_STORE_DB}) != 0) abort();
    uint32_t size = 0;
    fp_db_get_data_size(ctx->db, &size);
    cl->packed.resize(size);
    fp_db_get_data(ctx->db, cl->packed.data(), size);
    return cl;
  }();
  return *c;
}

void BM_LoadDbCommand(benchmark::State& state) {
  Client& c = Setup();
  for (auto _ : state) benchmark::DoNotOptimize(c.Send({TCI_FP_CMD_LOAD_DB}));
}

// The database object and the five template objects, one open each.
void BM_ReadSixObjectsThroughTheKit(benchmark::State& state) {
  Setup();
  // Taken from the context on each run, so it belongs to the database held now. It stays usable
  // because the loop sends no command.
  fp_fingerprint_set_t* set = fp_get_db_context()->db->fingerprint_set;
  for (auto _ : state) {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    // The read hands back a newly allocated buffer, which is released before data is used for the
    // next object.
    fp_tee_fs_read_object("user_data_0", &data, &size);
    fp_tee_free(data);
    for (const fp_fingerprint_t& fp : set->fingerprints) {
      fp_tee_fs_read_object(fp.file_name, &data, &size);
      fp_tee_free(data);
    }
  }
}

void BM_StoreDbCommand(benchmark::State& state) {
  Client& c = Setup();
  for (auto _ : state) benchmark::DoNotOptimize(c.Send({TCI_FP_CMD_STORE_DB}));
}

void BM_OneKitWriteOfThePackedBytes(benchmark::State& state) {
  Client& c = Setup();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        fp_tee_fs_write("user_data_0", c.packed.data(), static_cast<uint32_t>(c.packed.size())));
  }
}

void BM_FingerWriteCommand(benchmark::State& state) {
  Client& c = Setup();
  for (auto _ : state) benchmark::DoNotOptimize(c.Send({TCI_FP_CMD_REE_FS_FINGER_WRITE, 2}));
}

// Each iteration empties the entry's template in-process and reads it back.
void BM_FingerReadCommand(benchmark::State& state) {
  Client& c = Setup();
  if (c.Send({TCI_FP_CMD_REE_FS_FINGER_WRITE, 2}) != 0) abort();
  // The wrapped template starts at offset 16 of the reply and takes 4000 + 28 = 4028 bytes. It is
  // copied because the next Send overwrites msg.
  const std::vector<uint8_t> blob(c.msg.begin() + 16, c.msg.begin() + 16 + kTemplate + 28);
  fp_template_t* tpl = nullptr;
  // Points at entry 2 in the loaded database, the entry named in the commands, so the database
  // must not be reloaded while the loop runs.
  fp_db_get_template(fp_get_db_context()->db, 0, 2, &tpl);
  for (auto _ : state) {
    fp_tee_free(tpl->template_data);
    // Cleared so that the entry does not keep a pointer to freed memory. The command then fills it
    // again, which leaves the entry complete after each successful iteration.
    tpl->template_data = nullptr;
    // In the request the blob follows three words, at offset 20 rather than the reply's 16.
    if (c.Send({TCI_FP_CMD_REE_FS_FINGER_READ, 2, kTemplate + 28}, blob.data(), blob.size()) != 0) {
      state.SkipWithError("read refused");
      return;
    }
  }
}

void BM_SendBlock64K(benchmark::State& state) {
  Client& c = Setup();
  const uint32_t total = 64 * 1024;
  std::vector<uint8_t> data(FP_MAX_LOAD_CHUNK, 0x5A);
  for (auto _ : state) {
    for (uint32_t sent = 0; sent < total; sent += FP_MAX_LOAD_CHUNK) {
      // Four words fill offsets 8 to 23, so the data starts at 24 and its 4064 bytes end at 4088.
      // Every message repeats the total of 65536.
      c.Send({TCI_FP_CMD_SEND_BLOCK_TO_TA, 1, total, FP_MAX_LOAD_CHUNK}, data.data(), 4064);
    }
  }
}

void BM_SoterNotification(benchmark::State& state) {
  Client& c = Setup();
  for (auto _ : state) {
    TEEC_Operation op = {};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    // Invoke passes the first value on to fp_sec_set_pass_id.
    op.params[0].value = {0x3A07C291u, 0};
    benchmark::DoNotOptimize(TEEC_InvokeCommand(&c.session, kSetPassId, &op, nullptr));
  }
  state.counters["records"] = static_cast<double>(tee_host::SoterRecords().size());
}

void BM_Wrap4000(benchmark::State& state) {
  // The client is not used, but the heap and platform state that Setup prepares are needed.
  Setup();
  std::vector<uint8_t> in(kTemplate, 0x11), out(kTemplate + FP_WRAP_OVERHEAD), id(32, 0x3A);
  for (auto _ : state) {
    uint32_t n = 0;
    benchmark::DoNotOptimize(fp_wrap_crypto(in.data(), kTemplate, out.data(), &n, id.data()));
  }
}

// What the wrap costs at least: libcrypto's AES-256-GCM of the same bytes
// with the same associated data, key set up for each call as the wrap does.
void BM_OpenSslAes256Gcm4000(benchmark::State& state) {
  std::vector<uint8_t> in(kTemplate, 0x11), out(kTemplate), key(32, 1), iv(12, 2), aad(32, 3);
  uint8_t tag[16];
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv.data());
    // A null output marks these bytes as associated data, which GCM takes before the plaintext.
    EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), 32);
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), kTemplate);
    // n is 4000 here, the end of out. GCM's final step writes no further bytes, but the tag can be
    // read only after it.
    EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(tag);
  }
}

// Each case calls Setup itself where it needs it, so a filter can run one alone.
BENCHMARK(BM_LoadDbCommand);
BENCHMARK(BM_ReadSixObjectsThroughTheKit);
BENCHMARK(BM_StoreDbCommand);
BENCHMARK(BM_OneKitWriteOfThePackedBytes);
BENCHMARK(BM_FingerWriteCommand);
BENCHMARK(BM_FingerReadCommand);
BENCHMARK(BM_SendBlock64K);
BENCHMARK(BM_SoterNotification);
BENCHMARK(BM_Wrap4000);
BENCHMARK(BM_OpenSslAes256Gcm4000);

}  // namespace

BENCHMARK_MAIN();
