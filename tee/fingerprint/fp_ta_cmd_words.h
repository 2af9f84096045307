// Reading and writing the 32-bit words of command and response records,
// which sit at any byte offset of the message buffers.
#pragma once

#include <stdint.h>
#include <string.h>

#include "tee/fingerprint/fp_tci.h"

inline uint32_t fp_cmd_word(const void* p, uint32_t i) {
  uint32_t w;
  memcpy(&w, static_cast<const uint8_t*>(p) + 4 * i, sizeof w);
  return w;
}

inline void fp_rsp_word(void* p, uint32_t i, uint32_t w) {
  memcpy(static_cast<uint8_t*>(p) + 4 * i, &w, sizeof w);
}

// The response id of `cmd` in word 0 and the response length.
inline void fp_respond(void* rsp, uint32_t* rsp_len, uint32_t cmd, uint32_t len) {
  if (rsp != nullptr) fp_rsp_word(rsp, 0, FP_TCI_RSP_ID(cmd));
  if (rsp_len != nullptr) *rsp_len = len;
}
