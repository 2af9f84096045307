#include "tee/fingerprint/fp_platform_crypto.h"

#include <string.h>

#include "platform/tee/tee_api.h"
#include "tee/fingerprint/fp_tci.h"
#include "tee/fingerprint/fp_ta_log.h"

namespace {

// Set once the generator has been drawn from: the very first draw of the
// TA's life is discarded.
uint32_t g_random_uses = 0;

}  // namespace

void* fp_platform_malloc(uint32_t size) { return TEE_Malloc(size, TEE_MALLOC_FILL_ZERO); }

void fp_platform_free(void* p) {
  if (p != nullptr) TEE_Free(p);
}

void fp_get_time_us(uint64_t* us) {
  if (us == nullptr) return;
  TEE_Time t;
  TEE_GetSystemTime(&t);
  *us = (static_cast<uint64_t>(t.seconds) * 1000 + t.millis) * 1000;
}

uint64_t fp_get_time_ms(void) {
  uint64_t us = 0;
  fp_get_time_us(&us);
  return us / 1000;
}

int32_t fp_secure_random(void* buffer, uint32_t length) {
  TEE_GenerateRandom(buffer, length);
  if (g_random_uses == 0) {
    TEE_GenerateRandom(buffer, length);
    g_random_uses = 1;
  }
  return 0;
}

uint32_t fp_platform_wait(uint32_t ms) { return TEE_Wait(ms); }

int32_t fp_get_boot_seed(uint8_t* seed) {
  if (seed == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_platform_crypto NULL key\n");
    return -1;
  }
  TEE_Result r = TEE_GetBootSeed(seed, FP_BOOT_SEED_SIZE);
  if (r != TEE_SUCCESS) {
    // Nothing of the seed is logged, only the failure code.
    fp_ta_log(FP_LOG_ERR, "fp_platform_crypto TEE_GetBootSeed failed with 0x%08x\n", r);
    memset(seed, 0, FP_BOOT_SEED_SIZE);
    return -1;
  }
  return 0;
}

int32_t fp_hmac_sha256(const uint8_t* data, uint32_t data_len, const uint8_t* key,
                       uint32_t key_len, uint8_t* mac) {
  // Every key of the service is 32 bytes; any other length, or a missing
  // buffer, is refused rather than read past.
  if (key == nullptr || mac == nullptr || (data == nullptr && data_len != 0) ||
      key_len != FP_HMAC_KEY_SIZE) {
    fp_ta_log(FP_LOG_ERR, "fp_platform_crypto %s invalid parameter\n", "fp_hmac_sha256");
    return static_cast<int32_t>(TEE_ERROR_BAD_PARAMETERS);
  }
  TEE_ObjectHandle key_obj = TEE_HANDLE_NULL;
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  TEE_Result r = TEE_AllocateTransientObject(TEE_TYPE_HMAC_SHA256, 256, &key_obj);
  if (r != TEE_SUCCESS) {
    fp_ta_log(FP_LOG_ERR, "fp_platform_crypto TEE_AllocateTransientObject failed with %08x\n", r);
    return -1;
  }
  TEE_Attribute attr;
  TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, key, FP_HMAC_KEY_SIZE);
  r = TEE_PopulateTransientObject(key_obj, &attr, 1);
  if (r != TEE_SUCCESS) {
    fp_ta_log(FP_LOG_ERR, "fp_platform_crypto TEE_PopulateTransientObject failed with 0x%08x\n", r);
    TEE_FreeTransientObject(key_obj);
    return static_cast<int32_t>(r);
  }
  r = TEE_AllocateOperation(&op, TEE_ALG_HMAC_SHA256, TEE_MODE_MAC, 256);
  if (r != TEE_SUCCESS) {
    fp_ta_log(FP_LOG_ERR, "fp_platform_crypto TEE_AllocateOperation failed with %08x\n", r);
    TEE_FreeTransientObject(key_obj);
    return static_cast<int32_t>(r);
  }
  r = TEE_SetOperationKey(op, key_obj);
  if (r != TEE_SUCCESS) {
    fp_ta_log(FP_LOG_ERR, "fp_platform_crypto TEE_SetOperationKey failed with %08x\n", r);
    TEE_FreeOperation(op);
    TEE_FreeTransientObject(key_obj);
    return static_cast<int32_t>(r);
  }
  TEE_MACInit(op, nullptr, 0);
  uint32_t mac_len = FP_HMAC_SHA256_SIZE;
  r = TEE_MACComputeFinal(op, data, data_len, mac, &mac_len);
  if (r != TEE_SUCCESS) {
    fp_ta_log(FP_LOG_ERR, "fp_platform_crypto TEE_MACComputeFinal failed with %08x\n", r);
  }
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(key_obj);
  return static_cast<int32_t>(r);
}

int32_t fp_wrap_crypto(const uint8_t* in, uint32_t len, uint8_t* out, uint32_t*) {
  fp_ta_log(FP_LOG_DBG, "%s: begin", "fp_wrap_crypto");
  if ((in == nullptr || out == nullptr) && len != 0) {
    fp_ta_log(FP_LOG_ERR, "%s: invalid parameter", "fp_wrap_crypto");
    return FP_TA_ERR_INVALID_INPUT;
  }
  if (len != 0) memcpy(out, in, len);
  fp_ta_log(FP_LOG_DBG, "%s: end", "fp_wrap_crypto");
  return 0;
}

int32_t fp_unwrap_crypto(uint8_t* in, uint32_t len, uint8_t** out, uint32_t* out_len) {
  fp_ta_log(FP_LOG_DBG, "%s: begin\n", "fp_unwrap_crypto");
  if (out == nullptr || out_len == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: invalid parameter\n", "fp_unwrap_crypto");
    return FP_TA_ERR_INVALID_INPUT;
  }
  *out = in;
  *out_len = len;
  fp_ta_log(FP_LOG_DBG, "%s: end\n", "fp_unwrap_crypto");
  return 0;
}

uint32_t fp_wrapped_size(uint32_t len) { return len; }

int32_t fp_platform_prepare(int32_t, int32_t) { return 0; }

uint64_t fp_kpi_time_start(void) {
  uint64_t us = 0;
  fp_get_time_us(&us);
  return us;
}

int32_t fp_kpi_time_end(uint64_t start, const char* label) {
  uint64_t now = fp_kpi_time_start();
  int32_t ms = static_cast<int32_t>((now - start) / 1000);
  if (label != nullptr) fp_ta_log(FP_LOG_INFO, "%s time is %d ms", label, ms);
  return ms;
}

int32_t fp_ta_trace_level(void) { return 4; }
