// Client threads on the fingerprint service at once, each with its own
// session: the service keeps one message and one command buffer for the whole
// process, so only a kit that delivers one command at a time gives every
// client the answer to its own message.
#include <algorithm>
#include <cstring>

#include "tee/fingerprint/fp_ta_cmd.h"
#include "tests/tee/client_threads.h"
#include "tests/tee/fp_test_support.h"

namespace {

constexpr uint32_t kInout = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
constexpr uint32_t kOutput = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);

// Messages whose answers do not depend on the service's state: ids outside
// the table and lengths the channel refuses. Every one leaves the payload as
// sent and the sn in word 1.
struct Request {
  uint32_t cmd_len;
  uint32_t cmd_id;
  int32_t result;
};
const Request kRequests[] = {
    {4, 51, FP_TA_ERR_BAD_COMMAND},
    {200, 0x80000000u, FP_TA_ERR_BAD_COMMAND},
    {4088, 0xFFFFFFFFu, FP_TA_ERR_BAD_COMMAND},
    {4089, TCI_FP_CMD_RESERVED_19, FP_TA_ERR_LENGTH},
    {2, TCI_FP_CMD_RESERVED_19, FP_TA_ERR_LENGTH},
};

uint32_t Word(const std::vector<uint8_t>& m, size_t i) {
  uint32_t w;
  memcpy(&w, m.data() + 4 * i, 4);
  return w;
}

class FpThreads : public fp_test::TaTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    TaTest::SetUp();
    tee_host::RegisterTA(&ta_head);
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx_), TEEC_SUCCESS);
  }
  void TearDown() override {
    TEEC_FinalizeContext(&ctx_);
    TaTest::TearDown();
  }
  TEEC_Context ctx_;
};

std::string SendMessage(int client, uint64_t n, TEEC_Session* session) {
  const Request& q = kRequests[n % (sizeof kRequests / sizeof kRequests[0])];
  // Each message carries its client and number all through its payload.
  std::vector<uint8_t> m(FP_TCI_MESSAGE_SIZE);
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(client * 67 + n * 13 + i);
  const uint32_t sn = static_cast<uint32_t>(client * 1000 + n % 1000);
  const uint32_t header[3] = {q.cmd_len, sn, q.cmd_id};
  memcpy(m.data(), header, sizeof header);
  const std::vector<uint8_t> sent = m;
  TEEC_Operation op = {};
  op.paramTypes = kInout;
  op.params[0].tmpref = {m.data(), static_cast<uint32_t>(m.size())};
  int32_t r = static_cast<int32_t>(TEEC_InvokeCommand(session, FP_TA_CMD_FINGERPRINT, &op, nullptr));
  if (r != q.result) return "result " + std::to_string(r);
  if (static_cast<int32_t>(Word(m, 0)) != q.result) return "word 0";
  if (Word(m, 1) != sn) return "sn";
  if (op.params[0].tmpref.size != std::min<uint32_t>(sn + 8, FP_TCI_MESSAGE_SIZE)) return "size";
  if (!std::equal(m.begin() + 8, m.end(), sent.begin() + 8)) return "payload";
  return "";
}

// The IFAA version query with a buffer too short for its answer is refused
// before the query runs; the buffer stays as it was.
std::string ShortIfaaQuery(int client, uint64_t n, TEEC_Session* session) {
  uint8_t buf[4];
  memset(buf, client + static_cast<int>(n), sizeof buf);
  TEEC_Operation op = {};
  op.paramTypes = kOutput;
  op.params[0].tmpref = {buf, 3};
  TEEC_Result r =
      TEEC_InvokeCommand(session, FP_TA_CMD_IFAA_GET_AUTHENTICATOR_VERSION, &op, nullptr);
  if (r != TEEC_ERROR_SHORT_BUFFER) return "ifaa result " + std::to_string(r);
  for (uint8_t b : buf) {
    if (b != static_cast<uint8_t>(client + n)) return "ifaa buffer";
  }
  return "";
}

TEST_P(FpThreads, EveryClientGetsTheAnswerToItsOwnMessage) {
  tee_test::ClientRun run = tee_test::RunClients(
      &ctx_, fp_test::kFingerprintUuid, GetParam(), std::chrono::milliseconds(1000), 200, 50,
      [](int client, uint64_t n, TEEC_Session* session) {
        return n % 7 == 6 ? ShortIfaaQuery(client, n, session) : SendMessage(client, n, session);
      });
  for (const auto& f : run.faults) ADD_FAILURE() << f;
  EXPECT_GE(run.requests, 200u * GetParam());
  EXPECT_EQ(tee_host::BufferOverruns(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Clients, FpThreads, ::testing::Values(2, 8));

}  // namespace
