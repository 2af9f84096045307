// What a template object holds once the service has bound it to its entry,
// worked out here with OpenSSL from the layout: the template, then the
// group (big-endian), HMAC-SHA256 under HMAC-SHA256("fp_db template binding
// key", storage key) of "fpbind01", group, fingerprint id, secure user id
// (big-endian), template size (big-endian) and the template, and the mark
// "FPTBIND" 01.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tee/tee_host.h"

namespace fp_binding_test {

inline std::vector<uint8_t> Hmac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> mac(32);
  unsigned len = 32;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(),
       &len);
  return mac;
}

inline void PutBe(std::vector<uint8_t>* out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The object of a template bound to group `group`, fingerprint id `fid`
// (32 bytes) and user `user_id`.
inline std::vector<uint8_t> BoundObject(const std::vector<uint8_t>& tpl, uint32_t group,
                                        const uint8_t* fid, uint64_t user_id) {
  const std::string label = "fp_db template binding key";
  const std::vector<uint8_t> key =
      Hmac(tee_host::StorageKey(), std::vector<uint8_t>(label.begin(), label.end()));
  std::vector<uint8_t> msg = {'f', 'p', 'b', 'i', 'n', 'd', '0', '1'};
  PutBe(&msg, group, 4);
  msg.insert(msg.end(), fid, fid + 32);
  PutBe(&msg, user_id, 8);
  PutBe(&msg, tpl.size(), 4);
  msg.insert(msg.end(), tpl.begin(), tpl.end());
  std::vector<uint8_t> object = tpl;
  PutBe(&object, group, 4);
  const std::vector<uint8_t> mac = Hmac(key, msg);
  object.insert(object.end(), mac.begin(), mac.end());
  const uint8_t mark[8] = {'F', 'P', 'T', 'B', 'I', 'N', 'D', 0x01};
  object.insert(object.end(), mark, mark + 8);
  return object;
}

inline std::string AsString(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

}  // namespace fp_binding_test
