// A stand-in for the normal world's gatekeeper and keystore as far as the
// fingerprint TA meets them: hardware authentication tokens (69 bytes:
// version, challenge, user id and authenticator id little-endian, the
// authenticator type and a millisecond timestamp big-endian, HMAC-SHA256
// over the first 37 bytes) under the token key the TEE derives from its boot
// seed. It mints the token that authorises an enrolment (as after the user
// confirmed the device credential) and checks the token an authentication
// hands back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fp_demo {

constexpr size_t kTokenSize = 69;
constexpr uint32_t kAuthenticatorPassword = 1;
constexpr uint32_t kAuthenticatorFingerprint = 2;

struct AuthToken {
  uint8_t version = 0;
  uint64_t challenge = 0;
  uint64_t user_id = 0;
  uint64_t authenticator_id = 0;
  uint32_t authenticator_type = 0;
  uint64_t timestamp = 0;
};

// The token's fields from its 69 bytes (the MAC is not looked at).
AuthToken ParseToken(const uint8_t* bytes);

class Gatekeeper {
 public:
  // `key`: the shared token key (32 bytes).
  explicit Gatekeeper(std::vector<uint8_t> key) : key_(std::move(key)) {}

  // A password token for the enrol challenge: the user `user_id` has just
  // confirmed the device credential.
  std::vector<uint8_t> MintEnrolToken(uint64_t challenge, uint64_t user_id, uint64_t timestamp_ms) const;

  // Whether the token's MAC is this key's over its first 37 bytes.
  bool MacValid(const uint8_t* token) const;

 private:
  std::vector<uint8_t> Mac(const uint8_t* data, size_t n) const;
  std::vector<uint8_t> key_;
};

}  // namespace fp_demo
