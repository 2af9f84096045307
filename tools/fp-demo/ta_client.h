// The normal world's side of the fingerprint TA, as the fingerprint HAL has
// it: the TA image loaded into the host TEE kit, one client session on it,
// and the channel's command 3 with its 4,088-byte message.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tee/tee_client_api.h"

namespace fp_demo {

// One answered message: the handler's result, the response record and the
// response length the TA wrote.
struct Reply {
  int32_t result = 0;
  std::vector<uint8_t> payload;
  uint32_t rsp_len = 0;

  uint32_t Word(size_t i) const {
    uint32_t w = 0;
    if (4 * i + 4 <= payload.size()) std::memcpy(&w, payload.data() + 4 * i, 4);
    return w;
  }
  uint64_t Word64At(size_t byte) const {
    uint64_t v = 0;
    if (byte + 8 <= payload.size()) std::memcpy(&v, payload.data() + byte, 8);
    return v;
  }
};

class TaClient {
 public:
  TaClient() = default;
  ~TaClient();
  TaClient(const TaClient&) = delete;
  TaClient& operator=(const TaClient&) = delete;

  // Loads the TA image (a shared object exporting the TA header `ta_head`),
  // registers it with the kit and opens a session. False, with the reason in
  // *why, when any step fails.
  bool Open(const std::string& ta_image, std::string* why);
  void Close();

  // Command 3: `words` from payload byte 0 (the command id first), then
  // `data`. A message that does not fit gives a result of TEEC_ERROR_SHORT_BUFFER.
  Reply Send(const std::vector<uint32_t>& words, const std::vector<uint8_t>& data = {});

 private:
  void* image_ = nullptr;
  TEEC_Context ctx_{};
  TEEC_Session session_{};
  bool context_ = false, session_open_ = false;
  uint32_t sequence_ = 0;
  std::vector<uint8_t> message_;
};

}  // namespace fp_demo
