// The match notification as the Soter service receives it. The security
// hook runs inside a fingerprint TA command (the service accepts only that
// caller): in this process the fingerprint TA's UUID carries the TA's own
// entry points plus one test command that calls the hook.
#include <cstring>
#include <vector>

#include "tee/fingerprint/fp_ifaa_api.h"
#include "tee/fingerprint/fp_soter_api.h"
#include "tee/fingerprint/fp_tci.h"
#include "tests/tee/fp_test_support.h"

namespace {

using fp_test::Logged;
using Bytes = std::vector<uint8_t>;

// Sends match results through a client session into the fingerprint TA and checks what the Soter
// service recorded. SetPassId packs the finger id and the time into value parameters; Invoke
// recognises the test command and calls the hook, and passes other commands to the TA's own entry
// point. The hook keeps the id, which LastIdentified reads back with the IFAA command, and
// notifies the service. The hooked head must be registered before the session is opened, because
// the session is found by its UUID.
constexpr uint32_t kSetPassId = 0x7E570001u;
constexpr uint32_t kOutput =
    TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);

TEE_Result Invoke(void* ctx, uint32_t cmd, uint32_t types, TEE_Param params[4]) {
  if (cmd != kSetPassId) return TA_InvokeCommandEntryPoint(ctx, cmd, types, params);
  // The high half is widened before the shift; shifting a 32-bit value by 32 is undefined.
  const uint64_t ts = params[1].value.a | static_cast<uint64_t>(params[1].value.b) << 32;
  return static_cast<TEE_Result>(fp_sec_set_pass_id(7, params[0].value.a, ts));
}

// Takes everything from the real TA except the invoke entry, so sessions opened on the fingerprint
// UUID arrive at Invoke above.
const ta_head_t kHookedHead = {ta_head.uuid,
                               ta_head.stack_size,
                               ta_head.flags,
                               TA_CreateEntryPoint,
                               TA_DestroyEntryPoint,
                               TA_OpenSessionEntryPoint,
                               TA_CloseSessionEntryPoint,
                               Invoke};

class Soter : public fp_test::TaTest {
 protected:
  void SetUp() override {
    TaTest::SetUp();
    // Must follow TaTest::SetUp, which zeroes the configuration that holds the log level.
    SetLogLevel(3);
    tee_host::RegisterTA(&kHookedHead);
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx_), TEEC_SUCCESS);
    ASSERT_EQ(TEEC_OpenSession(&ctx_, &session_, &fp_test::kFingerprintUuid, TEEC_LOGIN_PUBLIC,
                               nullptr, nullptr, nullptr),
              TEEC_SUCCESS);
  }
  // Undoes SetUp in reverse: the session before its context, and the base fixture last.
  void TearDown() override {
    TEEC_CloseSession(&session_);
    TEEC_FinalizeContext(&ctx_);
    TaTest::TearDown();
  }
  TEEC_Result SetPassId(uint32_t fid32, uint64_t ts) {
    TEEC_Operation op = {};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE);
    op.params[0].value = {fid32, 0};
    // Low word in a, high word in b; Invoke joins them in the same order.
    op.params[1].value = {static_cast<uint32_t>(ts), static_cast<uint32_t>(ts >> 32)};
    return TEEC_InvokeCommand(&session_, kSetPassId, &op, nullptr);
  }
  uint32_t LastIdentified() {
    uint8_t buf[4] = {};
    TEEC_Operation op = {};
    op.paramTypes = kOutput;
    op.params[0].tmpref = {buf, sizeof buf};
    // ASSERT_EQ needs a void function, so a failed call is only recorded here and the zeroed
    // buffer then yields id 0.
    EXPECT_EQ(TEEC_InvokeCommand(&session_, FP_TA_CMD_IFAA_GET_LAST_IDENTIFIED_ID, &op, nullptr),
              TEEC_SUCCESS);
    uint32_t id;
    memcpy(&id, buf, 4);
    return id;
  }
  TEEC_Context ctx_;
  TEEC_Session session_;
};

TEST_F(Soter, EveryMatchIsSentWithItsCaptureTime) {
  EXPECT_EQ(LastIdentified(), 0u);
  ASSERT_EQ(SetPassId(0x3A07C291u, 123456), TEEC_SUCCESS);
  EXPECT_EQ(LastIdentified(), 0x3A07C291u);
  auto records = tee_host::SoterRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].command, 0xFF04u);
  EXPECT_TRUE(tee_host::UuidEqual(records[0].caller, fp_test::kFingerprintUuid));
  // Four zero bytes, then the id and the 64-bit time, both little-endian: 0x3A07C291 becomes 91 C2
  // 07 3A, and 123456 = 0x1E240 becomes 40 E2 01 followed by zeros.
  EXPECT_EQ(records[0].message, (Bytes{0, 0, 0, 0, 0x91, 0xC2, 0x07, 0x3A,
                                       0x40, 0xE2, 0x01, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(tee_host::UuidEqual(fp_soter_uuid, tee_host::kSoterUuid));
}

TEST_F(Soter, AFailedNotificationKeepsTheIdAndTheResult) {
  struct Case {
    TEE_Result open, invoke;
    const char* log;
  };
  // The notification can fail at two points, opening the session or invoking the command, and each
  // has its own log line.
  for (const Case& c : {Case{TEE_ERROR_ITEM_NOT_FOUND, TEE_SUCCESS, "Open soter session fails"},
                        Case{TEE_SUCCESS, TEE_ERROR_ACCESS_DENIED, "Invoke set finger id fails"}}) {
    tee_host::ClearTrace();
    tee_host::FailSoter(c.open, c.invoke);
    // The match stands even when the service cannot be told: the hook logs the failure and still
    // returns success.
    EXPECT_EQ(SetPassId(0x11223344u, 5), TEEC_SUCCESS);
    EXPECT_EQ(LastIdentified(), 0x11223344u);
    EXPECT_TRUE(Logged(c.log));
    EXPECT_TRUE(Logged("fp_sec_set_pass_id, notify_soter_match_result error"));
  }
  // Clears the injected faults, so the error below comes from the service's check of its caller.
  tee_host::FailSoter(TEE_SUCCESS, TEE_SUCCESS);
  // Outside the fingerprint TA the service refuses the caller.
  EXPECT_NE(notify_soter_match_result(1, 2), TEE_SUCCESS);
}

}  // namespace
