// Fixtures of the fingerprint TA tests: a reset kit, the TA registered under
// its UUID, a normal-world session on it, and the trace as text lines.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/tee/tee_client_api.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tests/tee/tee_test_support.h"

namespace fp_test {


const TEE_UUID kFingerprintUuid = {
    0x5b9e0e41, 0x2636, 0x11e1, {0xad, 0x9e, 0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1c}};

// The printed lines of the kit's trace printer.
inline std::vector<std::string> Lines() {
  std::vector<std::string> out;
  for (const auto& l : tee_host::TraceLines()) out.push_back(l.text);
  return out;
}

inline bool Logged(const std::string& text) {
  for (const auto& l : tee_host::TraceLines()) {
    if (l.text.find(text) != std::string::npos) return true;
  }
  return false;
}

class TaTest : public tee_test::KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    memset(fp_ta_config, 0, sizeof *fp_ta_config);
  }
  void SetLogLevel(uint8_t level) { fp_ta_config->log_level = level; }
};

// A normal-world client with a session on the TA.
class ClientTest : public TaTest {
 protected:
  void SetUp() override {
    TaTest::SetUp();
    tee_host::RegisterTA(&ta_head);
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx_), TEEC_SUCCESS);
    ASSERT_EQ(TEEC_OpenSession(&ctx_, &session_, &kFingerprintUuid, TEEC_LOGIN_PUBLIC, nullptr,
                               nullptr, nullptr),
              TEEC_SUCCESS);
  }
  void TearDown() override {
    TEEC_CloseSession(&session_);
    TEEC_FinalizeContext(&ctx_);
    TaTest::TearDown();
  }
  // One invocation with a single temporary memory reference.
  TEEC_Result Invoke(uint32_t cmd, uint32_t types, void* buffer, uint32_t* size) {
    TEEC_Operation op = {};
    op.paramTypes = types;
    op.params[0].tmpref = {buffer, *size};
    TEEC_Result r = TEEC_InvokeCommand(sending_ != nullptr ? sending_ : &session_, cmd, &op, nullptr);
    *size = op.params[0].tmpref.size;
    return r;
  }
  TEEC_Context ctx_;
  TEEC_Session session_;
  // The session invocations go to; NULL: session_.
  TEEC_Session* sending_ = nullptr;
};

}  // namespace fp_test
