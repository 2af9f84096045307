/*
 * Loads a TA image into the process and exchanges one message at a time with it. Open acquires the
 * image, the context and the session in that order; Send then uses message_ for both the request
 * and the answer, with 8 header bytes before the payload; Close releases the session and the
 * context. session_open_ guards Send, because message_ gets its size only at the end of a complete
 * Open. Calls share the buffer and the sequence number without a lock, so they must not overlap.
 */
#include "tools/fp-demo/ta_client.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

#include "platform/tee/tee_host.h"
#include "platform/tee/tee_ta.h"
#include "tee/fingerprint/fp_tci.h"

namespace fp_demo {

TaClient::~TaClient() { Close(); }

bool TaClient::Open(const std::string& ta_image, std::string* why) {
  // The image stays loaded for the life of the process: the kit keeps the
  // header it registered.
  image_ = dlopen(ta_image.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (image_ == nullptr) {
    const char* e = dlerror();
    *why = "cannot load the TA image " + ta_image + (e != nullptr ? std::string(": ") + e : "");
    return false;
  }
  const auto* head = static_cast<const ta_head_t*>(dlsym(image_, "ta_head"));
  if (head == nullptr) {
    *why = ta_image + " has no TA header (ta_head)";
    return false;
  }
  tee_host::RegisterTA(head);
  if (TEEC_InitializeContext(nullptr, &ctx_) != TEEC_SUCCESS) {
    *why = "cannot initialise the TEE client context";
    return false;
  }
  // Set before the session is tried, so Close finalises the context even if opening the session
  // fails.
  context_ = true;
  uint32_t origin = 0;
  const TEEC_Result r =
      TEEC_OpenSession(&ctx_, &session_, &head->uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin);
  if (r != TEEC_SUCCESS) {
    char text[64];
    std::snprintf(text, sizeof text, "opening a session on the TA failed: 0x%08X", r);
    *why = text;
    return false;
  }
  session_open_ = true;
  message_.assign(FP_TCI_MESSAGE_SIZE, 0);
  return true;
}

// Ends the session before the context it belongs to; clearing both flags makes a second call, such
// as the destructor's, do nothing.
void TaClient::Close() {
  if (session_open_) TEEC_CloseSession(&session_);
  if (context_) TEEC_FinalizeContext(&ctx_);
  session_open_ = context_ = false;
}

Reply TaClient::Send(const std::vector<uint32_t>& words, const std::vector<uint8_t>& data) {
  Reply out;
  // AUTHORIZE_ENROL with 2 words and a 69-byte token needs 4 * 2 + 69 = 77 bytes.
  const size_t body = 4 * words.size() + data.size();
  if (!session_open_ || body > FP_TCI_PAYLOAD_SIZE) {
    out.result = static_cast<int32_t>(TEEC_ERROR_SHORT_BUFFER);
    return out;
  }
  // A fresh message each time: the TA reads some request words from the
  // payload area, which must not hold an earlier response.
  std::fill(message_.begin(), message_.end(), 0);
  // The whole payload travels, as the HAL sends it.
  const uint32_t len = FP_TCI_PAYLOAD_SIZE, sn = ++sequence_;
  std::memcpy(message_.data(), &len, 4);
  std::memcpy(message_.data() + 4, &sn, 4);
  if (!words.empty()) std::memcpy(message_.data() + 8, words.data(), 4 * words.size());
  if (!data.empty()) std::memcpy(message_.data() + 8 + 4 * words.size(), data.data(), data.size());
  TEEC_Operation op = {};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
  op.params[0].tmpref = {message_.data(), static_cast<uint32_t>(message_.size())};
  out.result = static_cast<int32_t>(TEEC_InvokeCommand(&session_, FP_TA_CMD_FINGERPRINT, &op, nullptr));
  out.payload.assign(message_.begin() + 8, message_.end());
  // On return bytes 4 to 7 hold the response length, where the request had its sequence number.
  std::memcpy(&out.rsp_len, message_.data() + 4, 4);
  return out;
}

}  // namespace fp_demo
