// Sessions: a client reaching TAs by UUID with the copy semantics of
// temporary memory references, and TA-to-TA calls to the Soter stand-in.
#include <cstring>

#include "platform/tee/tee_client_api.h"
#include "tests/tee/kit_failing_new.h"
#include "tests/tee/tee_test_support.h"

namespace {

using tee_test::KitTest;

// A small TA whose commands exercise the parameter paths.
//   1: copies params[0] (input) into params[1] (output), reports the length
//   2: writes params[0].memref.size + 1 bytes (one past the end)
//   3: asks for twice the buffer it was given
//   4: value in params[0].a, doubled into params[1].a
//   5: reports a match to the Soter service
int g_creates = 0, g_destroys = 0;

TEE_Result EchoCreate() { ++g_creates; return TEE_SUCCESS; }
void EchoDestroy() { ++g_destroys; }
TEE_Result EchoOpen(uint32_t, TEE_Param*, void** ctx) {
  *ctx = reinterpret_cast<void*>(0x1234);
  return TEE_SUCCESS;
}
void EchoClose(void*) {}

const uint8_t kMatchMessage[16] = {0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0x40, 0xE2, 0x01, 0, 0, 0, 0, 0};

TEE_Result EchoInvoke(void* ctx, uint32_t cmd, uint32_t, TEE_Param* p) {
  if (ctx != reinterpret_cast<void*>(0x1234)) return TEE_ERROR_BAD_STATE;
  switch (cmd) {
    case 1: {
      uint32_t n = p[0].memref.size;
      if (p[1].memref.size < n) {
        p[1].memref.size = n;
        return TEE_ERROR_SHORT_BUFFER;
      }
      memcpy(p[1].memref.buffer, p[0].memref.buffer, n);
      p[1].memref.size = n;
      return TEE_SUCCESS;
    }
    case 2:
      memset(p[0].memref.buffer, 0x77, p[0].memref.size + 1);
      return TEE_SUCCESS;
    case 3:
      memset(p[0].memref.buffer, 0x66, p[0].memref.size);
      p[0].memref.size *= 2;
      return TEE_SUCCESS;
    case 4:
      p[1].value.a = p[0].value.a * 2;
      return TEE_SUCCESS;
    case 5:
      return tee_test::ReportToSoter(kMatchMessage);
    default:
      return TEE_ERROR_NOT_SUPPORTED;
  }
}

// The same TA under two identities: one of them is the fingerprint service,
// the only caller the Soter service accepts.
const ta_head_t kEchoHead = {
    {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}},
    0x1000, TA_FLAG_SINGLE_INSTANCE | TA_FLAG_MULTI_SESSION,
    EchoCreate, EchoDestroy, EchoOpen, EchoClose, EchoInvoke};
const ta_head_t kFingerprintIdentity = {
    {0x5b9e0e41, 0x2636, 0x11e1, {0xad, 0x9e, 0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1c}},
    0x1000, TA_FLAG_SINGLE_INSTANCE | TA_FLAG_MULTI_SESSION,
    EchoCreate, EchoDestroy, EchoOpen, EchoClose, EchoInvoke};

class KitSession : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    tee_host::RegisterTA(&kEchoHead);
    tee_host::RegisterTA(&kFingerprintIdentity);
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx_), TEEC_SUCCESS);
  }
  void TearDown() override {
    TEEC_FinalizeContext(&ctx_);
    KitTest::TearDown();
  }
  TEEC_Result Open(const TEE_UUID& uuid, TEEC_Session* s, uint32_t* origin = nullptr) {
    return TEEC_OpenSession(&ctx_, s, &uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, origin);
  }
  TEEC_Context ctx_;
};

TEST_F(KitSession, UnknownUuidIsNotFound) {
  TEEC_Session s;
  uint32_t origin = 0;
  TEE_UUID nobody = {0xdeadbeef, 0, 0, {0}};
  EXPECT_EQ(Open(nobody, &s, &origin), TEEC_ERROR_ITEM_NOT_FOUND);
  EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
}

TEST_F(KitSession, InstanceLivesWhileSessionsAreOpen) {
  g_creates = g_destroys = 0;
  TEEC_Session a, b;
  ASSERT_EQ(Open(kEchoHead.uuid, &a), TEEC_SUCCESS);
  ASSERT_EQ(Open(kEchoHead.uuid, &b), TEEC_SUCCESS);
  EXPECT_EQ(g_creates, 1);
  TEEC_CloseSession(&a);
  EXPECT_EQ(g_destroys, 0);
  TEEC_CloseSession(&b);
  EXPECT_EQ(g_destroys, 1);
}

TEST_F(KitSession, MemoryReferencesAreCopiedWithinTheirSizes) {
  TEEC_Session s;
  ASSERT_EQ(Open(kEchoHead.uuid, &s), TEEC_SUCCESS);
  char in[] = "hello";
  char out[16] = {};
  TEEC_Operation op = {};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE,
                                   TEEC_NONE);
  op.params[0].tmpref = {in, 5};
  op.params[1].tmpref = {out, sizeof out};
  uint32_t origin = 0;
  ASSERT_EQ(TEEC_InvokeCommand(&s, 1, &op, &origin), TEEC_SUCCESS);
  EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
  EXPECT_EQ(op.params[1].tmpref.size, 5u);
  EXPECT_STREQ(out, "hello");

  // A TA that asks for more than it was given: the size says so, and only
  // what fits comes back.
  uint8_t buf[8] = {};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
  op.params[0].tmpref = {buf, 4};
  ASSERT_EQ(TEEC_InvokeCommand(&s, 3, &op, nullptr), TEEC_SUCCESS);
  EXPECT_EQ(op.params[0].tmpref.size, 8u);
  EXPECT_EQ(buf[3], 0x66);
  EXPECT_EQ(buf[4], 0x00);

  // Writing past a buffer is caught by the guard bytes and never reaches
  // the client's memory.
  op.params[0].tmpref = {buf, 4};
  memset(buf, 0, sizeof buf);
  EXPECT_EQ(tee_host::BufferOverruns(), 0u);
  ASSERT_EQ(TEEC_InvokeCommand(&s, 2, &op, nullptr), TEEC_SUCCESS);
  EXPECT_EQ(tee_host::BufferOverruns(), 1u);
  EXPECT_EQ(buf[4], 0x00);

  op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE);
  op.params[0].value = {21, 0};
  ASSERT_EQ(TEEC_InvokeCommand(&s, 4, &op, nullptr), TEEC_SUCCESS);
  EXPECT_EQ(op.params[1].value.a, 42u);
  TEEC_CloseSession(&s);
}

TEST_F(KitSession, SoterRecordsMessagesOfTheFingerprintServiceOnly) {
  TEEC_Session fp, other;
  TEEC_Operation op = {};
  ASSERT_EQ(Open(kFingerprintIdentity.uuid, &fp), TEEC_SUCCESS);
  ASSERT_EQ(TEEC_InvokeCommand(&fp, 5, &op, nullptr), TEEC_SUCCESS);
  auto records = tee_host::SoterRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(tee_host::UuidEqual(records[0].caller, kFingerprintIdentity.uuid));
  EXPECT_EQ(records[0].command, 0xFF04u);
  EXPECT_EQ(records[0].message,
            (std::vector<uint8_t>{0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0x40, 0xE2, 0x01, 0, 0, 0, 0, 0}));

  ASSERT_EQ(Open(kEchoHead.uuid, &other), TEEC_SUCCESS);
  EXPECT_EQ(TEEC_InvokeCommand(&other, 5, &op, nullptr), TEE_ERROR_ACCESS_DENIED);
  EXPECT_EQ(tee_host::SoterRecords().size(), 1u);

  tee_host::FailSoter(TEE_ERROR_BUSY, TEE_SUCCESS);
  EXPECT_EQ(TEEC_InvokeCommand(&fp, 5, &op, nullptr), TEE_ERROR_BUSY);
  tee_host::FailSoter(TEE_SUCCESS, TEE_ERROR_GENERIC);
  EXPECT_EQ(TEEC_InvokeCommand(&fp, 5, &op, nullptr), TEE_ERROR_GENERIC);
  TEEC_CloseSession(&fp);
  TEEC_CloseSession(&other);
}

TEST_F(KitSession, SizesNoCopyCanHoldAreRefusedBeforeTheTaRuns) {
  g_creates = 0;
  TEEC_Session s;
  ASSERT_EQ(Open(kEchoHead.uuid, &s), TEEC_SUCCESS);
  // Command 2 writes one byte past the size it is given: the TA must not run.
  struct Case {
    uint32_t size;
    TEEC_Result result;
  } cases[] = {
      {0xFFFFFFFFu, TEEC_ERROR_BAD_PARAMETERS},  // the copy and its guard would wrap
      {0xFFFFFFE0u, TEEC_ERROR_BAD_PARAMETERS},
      {0xFFFFFFDFu, TEEC_ERROR_OUT_OF_MEMORY},   // fits, but no copy that large
      {0x90000000u, TEEC_ERROR_OUT_OF_MEMORY},
  };
  uint8_t buf[16] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TEEC_Operation op = {};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].tmpref = {buf, c.size};
    uint32_t origin = 0;
    EXPECT_EQ(TEEC_InvokeCommand(&s, 2, &op, &origin), c.result);
    EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
    EXPECT_EQ(buf[0], 0);
  }
  EXPECT_EQ(tee_host::BufferOverruns(), 0u);
  TEEC_CloseSession(&s);
}

TEST_F(KitSession, RunningOutOfMemoryFailsTheCall) {
  using tee_test::ForEachAllocationFailure;
  TEEC_Session s;
  ASSERT_EQ(Open(kEchoHead.uuid, &s), TEEC_SUCCESS);
  char in[] = "hello";
  char out[16];
  int failures = ForEachAllocationFailure(
      [&] {
        memset(out, 0, sizeof out);
        TEEC_Operation op = {};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT,
                                         TEEC_NONE, TEEC_NONE);
        op.params[0].tmpref = {in, 5};
        op.params[1].tmpref = {out, sizeof out};
        return TEEC_InvokeCommand(&s, 1, &op, nullptr);
      },
      [&] { EXPECT_EQ(out[0], 0); });
  EXPECT_GT(failures, 0);
  EXPECT_STREQ(out, "hello");
  TEEC_CloseSession(&s);

  // The whole path of a match report: the TA's session on the Soter service,
  // its memory reference, and the record the stand-in keeps.
  TEEC_Session fp;
  ASSERT_EQ(Open(kFingerprintIdentity.uuid, &fp), TEEC_SUCCESS);
  failures = ForEachAllocationFailure(
      [&] {
        TEEC_Operation op = {};
        return TEEC_InvokeCommand(&fp, 5, &op, nullptr);
      },
      [&] { EXPECT_TRUE(tee_host::SoterRecords().empty()); });
  EXPECT_GT(failures, 0);
  EXPECT_EQ(tee_host::SoterRecords().size(), 1u);
  TEEC_CloseSession(&fp);
}

}  // namespace
