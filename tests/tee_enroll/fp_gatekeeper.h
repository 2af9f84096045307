// A stand-in for the normal world's gatekeeper: the token it issues after
// the user authenticated, for the enrol challenge the TA handed out.
#pragma once

#include <openssl/hmac.h>

#include <cstdint>
#include <vector>

#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_hw_auth.h"

namespace fp_enroll_test {

// The public 69-byte layout, its MAC under the key the TA takes from the
// boot seed.
inline std::vector<uint8_t> MintToken(uint64_t challenge, uint64_t user_id,
                                      uint64_t authenticator_id = 77) {
  std::vector<uint8_t> t(FP_HW_AUTH_TOKEN_SIZE, 0);
  for (int i = 0; i < 8; ++i) {
    t[1 + i] = static_cast<uint8_t>(challenge >> (8 * i));
    t[9 + i] = static_cast<uint8_t>(user_id >> (8 * i));
    t[17 + i] = static_cast<uint8_t>(authenticator_id >> (8 * i));
  }
  t[28] = FP_HW_AUTH_TYPE_FINGERPRINT;  // big-endian
  const uint64_t now = 1234567;
  for (int i = 0; i < 8; ++i) t[29 + i] = static_cast<uint8_t>(now >> (56 - 8 * i));
  const std::vector<uint8_t> key = tee_host::BootSeed();
  unsigned len = FP_HMAC_SHA256_SIZE;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), t.data(), FP_HW_AUTH_MAC_OFFSET,
       t.data() + FP_HW_AUTH_MAC_OFFSET, &len);
  return t;
}

}  // namespace fp_enroll_test
