// libFuzzer target: the fingerprint TA's command channel as a normal-world
// client reaches it. Each input is one memory reference of exactly the
// input's length, sent on a fresh session with the parameter types each
// command expects and with wrong ones, over a storage directory of its own.
//
// Besides the sanitizers, every invocation must leave the kit's guard bytes
// intact, and the channel keeps its rules for any bytes:
//   - a refused call (wrong types, unknown command, short message buffer)
//     returns TEE_ERROR_BAD_PARAMETERS and leaves the client's bytes as they
//     were;
//   - a message that gets through comes back with the handler's result in
//     its first word, a reported size within the client's buffer, and
//     nothing changed past the message.
// Each input meets the TA as the HAL leaves it after loading: heap set up,
// group 0 active, its stored database of two fingers loaded. Whatever the
// input did, releasing the database and the collected blocks afterwards
// must give back every byte the TA took.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/tee/tee_client_api.h"
#include "platform/tee/tee_host.h"
#include "platform/tee/tee_ta.h"
#include "tee/fingerprint/fp_db.h"
#include "tee/fingerprint/fp_internal_api.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_cmd.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_db_cmds.h"
#include "tee/fingerprint/fp_ta_db_fs.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"
#include "tests/tee/fp_test_support.h"
#include "tests/tee/fuzz_tci_support.h"

namespace {

#define FUZZ_CHECK(cond, what)                                                       \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      fprintf(stderr, "channel rule broken: %s (command 0x%x, types 0x%x, %u bytes)\n", \
              what, call.command, call.types, static_cast<unsigned>(size));          \
      abort();                                                                       \
    }                                                                                \
  } while (0)

constexpr uint32_t Types(uint32_t t0, uint32_t t1 = TEEC_NONE) {
  return TEEC_PARAM_TYPES(t0, t1, TEEC_NONE, TEEC_NONE);
}

constexpr uint32_t kMessageTypes = Types(TEEC_MEMREF_TEMP_INOUT);
constexpr uint32_t kQueryTypes = Types(TEEC_MEMREF_TEMP_OUTPUT);

struct Call {
  uint32_t command;
  uint32_t types;
};

// Every input goes through each of these, in this order. The first of each
// command uses the types its entry expects; the others must be refused.
const Call kCalls[] = {
    {FP_TA_CMD_FINGERPRINT, kMessageTypes},
    {FP_TA_CMD_FINGERPRINT, Types(TEEC_MEMREF_TEMP_OUTPUT)},
    {FP_TA_CMD_FINGERPRINT, Types(TEEC_MEMREF_TEMP_INPUT)},
    {FP_TA_CMD_FINGERPRINT, Types(TEEC_MEMREF_TEMP_INOUT, TEEC_MEMREF_TEMP_INOUT)},
    {FP_TA_CMD_FINGERPRINT, Types(TEEC_MEMREF_TEMP_INOUT, TEEC_VALUE_INPUT)},
    {FP_TA_CMD_IFAA_GET_LAST_IDENTIFIED_ID, kQueryTypes},
    {FP_TA_CMD_IFAA_GET_AUTHENTICATOR_VERSION, kQueryTypes},
    {FP_TA_CMD_IFAA_GET_FP_ID_LIST, kQueryTypes},
    {FP_TA_CMD_IFAA_GET_FP_ID_LIST, Types(TEEC_MEMREF_TEMP_INOUT)},
    {FP_TA_CMD_IFAA_GET_AUTHENTICATOR_VERSION, Types(TEEC_MEMREF_TEMP_INPUT)},
    {0u, kMessageTypes},
    {FP_TA_CMD_FINGERPRINT + 1, kMessageTypes},
};

bool Expected(const Call& call) {
  switch (call.command) {
    case FP_TA_CMD_FINGERPRINT:
      return call.types == kMessageTypes;
    case FP_TA_CMD_IFAA_GET_LAST_IDENTIFIED_ID:
    case FP_TA_CMD_IFAA_GET_AUTHENTICATOR_VERSION:
    case FP_TA_CMD_IFAA_GET_FP_ID_LIST:
      return call.types == kQueryTypes;
    default:
      return false;
  }
}

std::string g_storage;

// The kit, the storage and the TA's load-time state as a freshly loaded TA
// would have them (one boot, with a fixed seed, serves the whole run): a TA
// instance is destroyed with its last session, but its globals stay in this
// process.
// The stored database of group 0: two fingers with their template objects.
std::vector<fuzz_tci::StoredObject> g_objects;
std::filesystem::file_time_type g_storage_stamp;
bool g_storage_ready = false;

// Storage is rewritten only when an input changed it (every change of the
// kit's storage creates, renames or removes a file in its directory): the
// channel runs far faster without objects written for every input.
void RestoreStorage() {
  std::error_code ec;
  if (g_storage_ready && std::filesystem::last_write_time(g_storage, ec) == g_storage_stamp && !ec) {
    return;
  }
  std::filesystem::remove_all(g_storage, ec);
  tee_host::Reset(g_storage);
  fuzz_tci::Store(g_objects);
  g_storage_stamp = std::filesystem::last_write_time(g_storage, ec);
  g_storage_ready = !ec;
}

uint32_t g_live_before_load = 0;

void FreshStart() {
  fp_db_context_t* ctx = fp_get_db_context();
  if (ctx->db != nullptr) fp_db_destroy(&ctx->db);
  fp_ta_release_blocks();
  tee_host::Reset(g_storage);
  RestoreStorage();
  fuzz_tci::RestartRandom();
  memset(fp_ta_config, 0, sizeof *fp_ta_config);
  // Every log line is formatted, so that the formatting sees the inputs too.
  fp_ta_config->log_level = 3;
  fp_ta_state_reset();
  fwk_malloc_init(0);
  fp_matcher_double_reset();
  ialgorithm_t table;
  getIalgorithm(&table, sizeof table);
  fp_db_context_reset();
  g_live_before_load = tee_host::LiveAllocations();
  if (fp_ta_db_path_generate(ctx, 0) != 0 || fp_ta_load_db_from_file(ctx, 0) != 0) {
    fprintf(stderr, "cannot load the stored database\n");
    abort();
  }
  ctx->active_group_id = 0;
}

// What the TA holds after an input goes back.
void CheckReleased() {
  fp_db_context_t* ctx = fp_get_db_context();
  if (ctx->db != nullptr) fp_db_destroy(&ctx->db);
  fp_ta_release_blocks();
  if (tee_host::LiveAllocations() != g_live_before_load) {
    fprintf(stderr, "the TA keeps %d blocks after an input\n",
            static_cast<int>(tee_host::LiveAllocations() - g_live_before_load));
    abort();
  }
}

void Invoke(TEEC_Session* session, const Call& call, const uint8_t* data, size_t size) {
  // A heap block of exactly the input's length: the sanitizer catches any
  // access past it on the client's side too.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
  if (size > 0) memcpy(buffer.get(), data, size);
  TEEC_Operation op = {};
  op.paramTypes = call.types;
  op.params[0].tmpref = {buffer.get(), static_cast<uint32_t>(size)};
  op.params[1].tmpref = {buffer.get(), static_cast<uint32_t>(size)};
  if (TEE_PARAM_TYPE_GET(call.types, 1) == TEEC_VALUE_INPUT) op.params[1].value = {1, 2};
  uint32_t origin = 0;
  const TEEC_Result r = TEEC_InvokeCommand(session, call.command, &op, &origin);
  const uint32_t reported = op.params[0].tmpref.size;

  FUZZ_CHECK(tee_host::BufferOverruns() == 0, "written past the end of a memory reference");
  const bool refused = !Expected(call) ||
                       (call.command == FP_TA_CMD_FINGERPRINT && size < FP_TCI_MESSAGE_SIZE);
  if (refused) {
    FUZZ_CHECK(r == TEEC_ERROR_BAD_PARAMETERS, "refused call not reported as bad parameters");
    FUZZ_CHECK(size == 0 || memcmp(buffer.get(), data, size) == 0,
               "refused call changed the client's bytes");
    return;
  }
  if (call.command != FP_TA_CMD_FINGERPRINT) return;
  int32_t header;
  memcpy(&header, buffer.get(), sizeof header);
  FUZZ_CHECK(static_cast<int32_t>(r) == header, "result differs from the message header");
  FUZZ_CHECK(reported >= 8 && reported <= size, "reported size outside the client's buffer");
  FUZZ_CHECK(memcmp(buffer.get() + FP_TCI_MESSAGE_SIZE, data + FP_TCI_MESSAGE_SIZE,
                    size - FP_TCI_MESSAGE_SIZE) == 0,
             "bytes past the message changed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_storage = fuzz_tci::StartKit();
  g_objects = fuzz_tci::TwoFingerDatabase(0, fp_db_test::Template(120, 1), fp_db_test::Template(64, 2));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FP_TCI_MESSAGE_SIZE + 1024) return 0;  // a message and some slack are enough
  FreshStart();
  TEEC_Context ctx;
  TEEC_Session session;
  fuzz_tci::OpenSession(&ctx, &session);
  for (const Call& call : kCalls) Invoke(&session, call, data, size);
  TEEC_CloseSession(&session);
  TEEC_FinalizeContext(&ctx);
  CheckReleased();
  tee_host::ClearTrace();
  return 0;
}
