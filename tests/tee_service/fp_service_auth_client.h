// A HAL-like client of an identification: the start with an operation id,
// the capture, the identification with the response's parts, and a
// stand-in for the normal world's keystore that checks the token the
// service issues (its MAC under the key of this boot's seed, its fields)
// through the demo's gatekeeper stand-in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_ta_hw_auth.h"
#include "tests/tee_service/fp_service_chip.h"
#include "tools/fp-demo/gatekeeper.h"

namespace fp_service_test {

// The authenticate response: identify result, score and winning index,
// matched id, token length and the token.
struct AuthReply {
  Reply reply;
  int32_t Result() const { return static_cast<int32_t>(reply.Word(1)); }
  int32_t Index() const { return static_cast<int32_t>(reply.Word(3)); }
  uint32_t Fid() const { return reply.Word(7); }
  uint32_t TokenLength() const { return reply.Word(8); }
  Bytes Token() const {
    return Bytes(reply.payload.begin() + 36, reply.payload.begin() + 36 + FP_HW_AUTH_TOKEN_SIZE);
  }
};

// An issued token as the keystore reads it: its fields and whether its MAC
// is the one of this boot's token key.
struct TokenFields : fp_demo::AuthToken {
  bool mac_ok = false;
};

inline TokenFields ReadToken(const Bytes& t) {
  TokenFields f;
  f.version = 0xFF;
  if (t.size() != fp_demo::kTokenSize) return f;
  static_cast<fp_demo::AuthToken&>(f) = fp_demo::ParseToken(t.data());
  f.mac_ok = fp_demo::Gatekeeper(tee_host::BootSeed()).MacValid(t.data());
  return f;
}

// What the normal world gets from an identification that matched nothing:
// no id and no token, the response as long as ever.
inline void ExpectNoMatch(const AuthReply& a) {
  EXPECT_EQ(a.reply.result, 0);
  EXPECT_LE(a.Result(), -1);
  EXPECT_EQ(a.Fid(), 0u);
  EXPECT_EQ(a.reply.rsp_len, 109u);
  EXPECT_EQ(a.reply.payload[36], 0);
  EXPECT_FALSE(ReadToken(a.Token()).mac_ok);
}

// The identification's commands over any client fixture with Send().
template <class Base>
class AuthClientOn : public Base {
 protected:
  using Base::Send;
  Reply Begin(uint64_t operation_id) {
    return Send({TCI_FP_CMD_BEGIN_AUTHENTICATE, 0, static_cast<uint32_t>(operation_id),
                 static_cast<uint32_t>(operation_id >> 32)});
  }
  AuthReply Authenticate() { return {Send({TCI_FP_CMD_AUTHENTICATE})}; }
  Reply Update() { return Send({TCI_FP_CMD_UPDATE_TEMPLATE}); }
  Reply End() { return Send({TCI_FP_CMD_END_AUTHENTICATE}); }
  uint64_t DatabaseId() {
    Reply r = Send({TCI_FP_CMD_GET_TEMPLATE_DB_ID});
    return r.Word(2) | static_cast<uint64_t>(r.Word(3)) << 32;
  }
  std::vector<uint32_t> EnrolledFids() {
    Reply r = Send({TCI_FP_CMD_GET_ENROLLED_FIDS});
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < r.Word(6) && i < 5; ++i) out.push_back(r.Word(1 + i));
    return out;
  }
};

using AuthClient = AuthClientOn<ServiceOnChip>;

}  // namespace fp_service_test
