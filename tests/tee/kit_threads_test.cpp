// Client threads on one TA at once: the kit enters the instance from one
// thread at a time, so a TA that works in process-wide buffers (as the
// fingerprint service does) answers every client with its own request, and a
// match report it sends to the Soter service from inside a command arrives.
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <utility>

#include "platform/tee/tee_client_api.h"
#include "tests/tee/client_threads.h"
#include "tests/tee/tee_test_support.h"

namespace {

using tee_test::KitTest;

constexpr uint32_t kSize = 64;

// The TA's process-wide state, unlocked as a TA keeps it.
uint8_t g_message[kSize];
int g_inside = 0;    // entry points running now
int g_overlaps = 0;  // entries that found another one running
int g_sessions = 0;
int g_creates = 0, g_destroys = 0;

struct Entered {
  Entered() {
    if (++g_inside != 1) ++g_overlaps;
  }
  ~Entered() { --g_inside; }
};

// What command 1 and 2 make of a request, in place, in a few passes so that
// another thread in the buffer would show.
void Transform(uint8_t* m) {
  for (int pass = 0; pass < 3; ++pass) {
    for (uint32_t i = 0; i < kSize; ++i) m[i] = static_cast<uint8_t>((m[i] ^ 0x5A) + i + pass);
    std::this_thread::yield();
  }
}

TEE_Result BufferCreate() {
  Entered e;
  ++g_creates;
  return TEE_SUCCESS;
}
void BufferDestroy() {
  Entered e;
  ++g_destroys;
}
TEE_Result BufferOpen(uint32_t, TEE_Param*, void** ctx) {
  Entered e;
  ++g_sessions;
  *ctx = nullptr;
  return TEE_SUCCESS;
}
void BufferClose(void*) {
  Entered e;
  --g_sessions;
}

//   1: the 64-byte in/out buffer transformed in the message buffer
//   2: the same, after its first 16 bytes went to Soter as a match report
//   3: params[0].a doubled into params[1].a
TEE_Result BufferInvoke(void*, uint32_t cmd, uint32_t, TEE_Param* p) {
  Entered e;
  switch (cmd) {
    case 1:
    case 2: {
      if (p[0].memref.size != kSize) return TEE_ERROR_BAD_PARAMETERS;
      memcpy(g_message, p[0].memref.buffer, kSize);
      if (cmd == 2) {
        if (TEE_Result r = tee_test::ReportToSoter(g_message); r != TEE_SUCCESS) return r;
      }
      Transform(g_message);
      memcpy(p[0].memref.buffer, g_message, kSize);
      return TEE_SUCCESS;
    }
    case 3:
      memcpy(g_message, &p[0].value.a, 4);
      std::this_thread::yield();
      uint32_t a;
      memcpy(&a, g_message, 4);
      p[1].value.a = 2 * a;
      return TEE_SUCCESS;
    default:
      return TEE_ERROR_NOT_SUPPORTED;
  }
}

// The fingerprint service's identity: the only caller Soter accepts.
const ta_head_t kBufferTa = {
    {0x5b9e0e41, 0x2636, 0x11e1, {0xad, 0x9e, 0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1c}},
    0x1000, TA_FLAG_SINGLE_INSTANCE | TA_FLAG_MULTI_SESSION,
    BufferCreate, BufferDestroy, BufferOpen, BufferClose, BufferInvoke};

void Tag(uint8_t* m, int client, uint64_t n) {
  for (uint32_t i = 0; i < kSize; ++i) m[i] = static_cast<uint8_t>(client * 31 + n * 7 + i);
  uint32_t words[4] = {static_cast<uint32_t>(client), static_cast<uint32_t>(n),
                       static_cast<uint32_t>(n >> 32), 0x51C0FFEEu};
  memcpy(m, words, sizeof words);
}

class KitThreads : public KitTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    tee_host::RegisterTA(&kBufferTa);
    g_overlaps = g_sessions = g_creates = g_destroys = 0;
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx_), TEEC_SUCCESS);
  }
  void TearDown() override {
    TEEC_FinalizeContext(&ctx_);
    KitTest::TearDown();
  }
  TEEC_Context ctx_;
};

TEST_P(KitThreads, EveryClientGetsTheAnswerToItsOwnRequest) {
  const int clients = GetParam();
  std::atomic<uint64_t> reports{0};
  tee_test::ClientRun run = tee_test::RunClients(
      &ctx_, kBufferTa.uuid, clients, std::chrono::milliseconds(1000), 200, 37,
      [&](int client, uint64_t n, TEEC_Session* session) -> std::string {
        TEEC_Operation op = {};
        const uint32_t cmd = 1 + n % 3;
        if (cmd == 3) {
          op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE);
          const uint32_t a = static_cast<uint32_t>(client * 100000 + n);
          op.params[0].value = {a, 0};
          if (TEEC_InvokeCommand(session, cmd, &op, nullptr) != TEEC_SUCCESS) return "value failed";
          return op.params[1].value.a == 2 * a ? "" : "wrong value";
        }
        uint8_t m[kSize], want[kSize];
        Tag(m, client, n);
        memcpy(want, m, kSize);
        Transform(want);
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
        op.params[0].tmpref = {m, kSize};
        TEEC_Result r = TEEC_InvokeCommand(session, cmd, &op, nullptr);
        if (r != TEEC_SUCCESS) return "command " + std::to_string(cmd) + ": " + std::to_string(r);
        if (cmd == 2) ++reports;
        return memcmp(m, want, kSize) == 0 ? "" : "wrong buffer";
      });
  for (const auto& f : run.faults) ADD_FAILURE() << f;
  EXPECT_GE(run.requests, 200u * clients);
  EXPECT_EQ(g_overlaps, 0);
  EXPECT_EQ(g_sessions, 0);
  EXPECT_EQ(g_creates, g_destroys);
  EXPECT_GT(g_creates, 0);
  EXPECT_EQ(tee_host::BufferOverruns(), 0u);

  // Every report arrived once, from the fingerprint identity, as it was sent.
  auto records = tee_host::SoterRecords();
  EXPECT_EQ(records.size(), reports.load());
  std::set<std::pair<uint32_t, uint64_t>> seen;
  for (const auto& rec : records) {
    ASSERT_EQ(rec.message.size(), 16u);
    uint32_t w[4];
    memcpy(w, rec.message.data(), sizeof w);
    EXPECT_TRUE(tee_host::UuidEqual(rec.caller, kBufferTa.uuid));
    EXPECT_EQ(w[3], 0x51C0FFEEu);
    EXPECT_EQ((w[1] | static_cast<uint64_t>(w[2]) << 32) % 3, 1u);
    EXPECT_TRUE(seen.insert({w[0], w[1] | static_cast<uint64_t>(w[2]) << 32}).second);
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, KitThreads, ::testing::Values(2, 8));

// A TA that opens a session on itself from inside a command would wait for
// itself forever; the kit refuses it as busy and the instance goes on working.
TEE_Result SelfInvoke(void*, uint32_t cmd, uint32_t, TEE_Param* p) {
  if (cmd != 1) return TEE_ERROR_NOT_SUPPORTED;
  TEE_TASessionHandle s = nullptr;
  uint32_t origin = 0;
  p[0].value.a = TEE_OpenTASession(&kBufferTa.uuid, TEE_TIMEOUT_INFINITE, 0, nullptr, &s, &origin);
  p[0].value.b = origin;
  return TEE_SUCCESS;
}
const ta_head_t kSelfCaller = {kBufferTa.uuid, 0x1000,
                               TA_FLAG_SINGLE_INSTANCE | TA_FLAG_MULTI_SESSION,
                               BufferCreate, BufferDestroy, BufferOpen, BufferClose, SelfInvoke};

TEST_F(KitTest, CallingItsOwnInstanceFromInsideIsBusy) {
  tee_host::RegisterTA(&kSelfCaller);
  TEEC_Context ctx;
  ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx), TEEC_SUCCESS);
  TEEC_Session s;
  ASSERT_EQ(TEEC_OpenSession(&ctx, &s, &kSelfCaller.uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr,
                             nullptr),
            TEEC_SUCCESS);
  TEEC_Operation op = {};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(TEEC_InvokeCommand(&s, 1, &op, nullptr), TEEC_SUCCESS);
    EXPECT_EQ(op.params[0].value.a, TEE_ERROR_BUSY);
    EXPECT_EQ(op.params[0].value.b, TEE_ORIGIN_TEE);
  }
  TEEC_CloseSession(&s);
  TEEC_FinalizeContext(&ctx);
}

}  // namespace
