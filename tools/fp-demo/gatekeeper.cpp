/*
 * Packs, unpacks and authenticates fixed-layout tokens. Minting writes each field at its offset,
 * runs Mac over the first 37 bytes and appends the result; checking recomputes that MAC from the
 * token's own bytes. ParseToken uses the same offsets but no key, so its fields prove nothing
 * until MacValid has accepted the same buffer. Both readers take a bare pointer: the caller must
 * supply at least 37 bytes for parsing and 69 for the MAC check.
 */
#include "tools/fp-demo/gatekeeper.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

namespace fp_demo {
namespace {

constexpr size_t kSignedBytes = 37;  // everything before the MAC

void PutLe(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutBe(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}
uint64_t GetLe(const uint8_t* p, int n) {
  uint64_t v = 0;
  // Starts at the last, most significant byte: 34 12 becomes 0x12, then 0x1234.
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
uint64_t GetBe(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

AuthToken ParseToken(const uint8_t* b) {
  AuthToken t;
  t.version = b[0];
  t.challenge = GetLe(b + 1, 8);
  t.user_id = GetLe(b + 9, 8);
  t.authenticator_id = GetLe(b + 17, 8);
  t.authenticator_type = static_cast<uint32_t>(GetBe(b + 25, 4));
  t.timestamp = GetBe(b + 29, 8);
  return t;
}

std::vector<uint8_t> Gatekeeper::Mac(const uint8_t* data, size_t n) const {
  std::vector<uint8_t> mac(32, 0);
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), data, n, mac.data(), &len) == nullptr ||
      len != mac.size())
    mac.clear();
  return mac;
}

std::vector<uint8_t> Gatekeeper::MintEnrolToken(uint64_t challenge, uint64_t user_id, uint64_t timestamp_ms) const {
  std::vector<uint8_t> t(kTokenSize, 0);
  t[0] = 0;
  PutLe(&t[1], challenge, 8);
  PutLe(&t[9], user_id, 8);
  PutLe(&t[17], user_id, 8);  // the credential's id: the user's own here
  PutBe(&t[25], kAuthenticatorPassword, 4);
  PutBe(&t[29], timestamp_ms, 8);
  const std::vector<uint8_t> mac = Mac(t.data(), kSignedBytes);
  if (mac.empty()) return {};
  std::memcpy(&t[kSignedBytes], mac.data(), mac.size());
  return t;
}

bool Gatekeeper::MacValid(const uint8_t* token) const {
  const std::vector<uint8_t> mac = Mac(token, kSignedBytes);
  // The empty test comes first because comparing zero bytes would report a match, so a failed HMAC
  // would pass for a valid token.
  return !mac.empty() && CRYPTO_memcmp(mac.data(), token + kSignedBytes, mac.size()) == 0;
}

}  // namespace fp_demo
