/*
 * Supplies heap, clock, random, key and cipher primitives on top of the TEE calls. Templates take
 * the longest path: the boot seed is turned by HMAC into a wrap key, a shared AES-GCM routine
 * encrypts or checks the data, and the key is wiped once that pass is over. The wrap key is
 * derived anew for each wrap or unwrap and is not kept in a global; the only state held here
 * records whether the random generator has been used.
 */
#include "tee/fingerprint/fp_platform_crypto.h"

#include <string.h>

#include "platform/tee/tee_api.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_tci.h"
#include "tee/fingerprint/fp_ta_log.h"

namespace {

// Set once the generator has been drawn from: the very first draw of the
// TA's life is discarded.
uint32_t g_random_uses = 0;

}  // namespace

// Memory comes back zeroed, and since fp_mem installs this as its allocation hook, that also holds
// for fp_tee_malloc.
void* fp_platform_malloc(uint32_t size) { return TEE_Malloc(size, TEE_MALLOC_FILL_ZERO); }

void fp_platform_free(void* p) {
  if (p != nullptr) TEE_Free(p);
}

void fp_get_time_us(uint64_t* us) {
  if (us == nullptr) return;
  TEE_Time t;
  // The seconds are widened to 64 bits before multiplying, as a 32-bit product would wrap after
  // about 49 days. For example, 12 s and 345 ms give 12345000.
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

namespace {

// One of the TEE's 32-byte device secrets into `out`: 0, or -1 with `out`
// zero-filled. Nothing of the secret is logged, only the failure code.
int32_t DeviceSecret(TEE_Result (*get)(void*, uint32_t), const char* what, uint8_t* out) {
  if (out == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_platform_crypto NULL key\n");
    return -1;
  }
  // The length is fixed at 32, so out must have room for that many bytes; the static_assert below
  // ties both public sizes to it.
  TEE_Result r = get(out, 32);
  if (r != TEE_SUCCESS) {
    fp_ta_log(FP_LOG_ERR, "fp_platform_crypto %s failed with 0x%08x\n", what, r);
    memset(out, 0, 32);
    return -1;
  }
  return 0;
}

}  // namespace

static_assert(FP_STORAGE_KEY_SIZE == 32 && FP_BOOT_SEED_SIZE == 32, "device secrets of 32 bytes");

int32_t fp_get_storage_key(uint8_t* key) {
  return DeviceSecret(TEE_GetStorageKey, "TEE_GetStorageKey", key);
}

int32_t fp_get_boot_seed(uint8_t* seed) { return DeviceSecret(TEE_GetBootSeed, "TEE_GetBootSeed", seed); }

int32_t fp_hmac_sha256(const uint8_t* data, uint32_t data_len, const uint8_t* key,
                       uint32_t key_len, uint8_t* mac) {
  // Every key of the service is 32 bytes; any other length, or a missing
  // buffer, is refused rather than read past.
  if (key == nullptr || mac == nullptr || (data == nullptr && data_len != 0) ||
      key_len != FP_HMAC_KEY_SIZE) {
    fp_ta_log(FP_LOG_ERR, "fp_platform_crypto %s invalid parameter\n", "fp_hmac_sha256");
    return static_cast<int32_t>(TEE_ERROR_BAD_PARAMETERS);
  }
  // The key object and the operation are separate allocations, so each later failure has to
  // release the ones made so far.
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

void fp_secure_wipe(void* p, uint32_t size) {
  // Writes through a volatile pointer count as visible effects, so the compiler may not drop them
  // even when the buffer is about to go out of scope. A null pointer ends the loop before the
  // first write.
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  for (uint32_t i = 0; p != nullptr && i < size; ++i) v[i] = 0;
}

namespace {

// The wrap key is HMAC-SHA256 of this label under the boot seed. Tokens are
// MACs of 37 bytes under the same seed: a label of another length keeps the
// wrap key apart from every token's MAC.
const char kWrapKeyLabel[] = "fp_platform_crypto template wrap key";
// The terminator is neither counted nor hashed; the label comes to 36 bytes.
static_assert(sizeof kWrapKeyLabel - 1 != 37, "the wrap label must not be token-sized");
constexpr uint32_t kWrapKeyBits = 256;

// The wrap key of this boot: 0, or -501 without a boot seed. The seed is
// wiped before return.
int32_t WrapKey(uint8_t key[FP_HMAC_KEY_SIZE]) {
  uint8_t seed[FP_BOOT_SEED_SIZE];
  int32_t r = fp_get_boot_seed(seed);
  if (r == 0) {
    r = fp_hmac_sha256(reinterpret_cast<const uint8_t*>(kWrapKeyLabel), sizeof kWrapKeyLabel - 1,
                       seed, FP_BOOT_SEED_SIZE, key);
  }
  fp_secure_wipe(seed, sizeof seed);
  // A failure of the seed or of the MAC comes back as the same -501, and the key buffer is cleared
  // so that no partial key is left.
  if (r != 0) {
    fp_secure_wipe(key, FP_HMAC_KEY_SIZE);
    return FP_TA_ERR_INVALID_INPUT;
  }
  return 0;
}

// One AES-256-GCM pass with the wrap key over `len` bytes. Encrypting, `tag`
// receives the tag; decrypting, it is checked and nothing is written to
// `out` unless it verifies. Returns the TEE result.
TEE_Result Gcm(uint32_t mode, const uint8_t key[FP_HMAC_KEY_SIZE], const uint8_t* nonce,
               const uint8_t* aad, const uint8_t* in, uint32_t len, uint8_t* out, uint8_t* tag) {
  TEE_ObjectHandle key_obj = TEE_HANDLE_NULL;
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  // Each step runs only if the one before succeeded, so the first error falls through to the
  // shared cleanup, where the handles show what was allocated.
  TEE_Result r = TEE_AllocateTransientObject(TEE_TYPE_AES, kWrapKeyBits, &key_obj);
  if (r == TEE_SUCCESS) {
    TEE_Attribute attr;
    TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, key, FP_HMAC_KEY_SIZE);
    r = TEE_PopulateTransientObject(key_obj, &attr, 1);
  }
  if (r == TEE_SUCCESS) r = TEE_AllocateOperation(&op, TEE_ALG_AES_GCM, mode, kWrapKeyBits);
  if (r == TEE_SUCCESS) r = TEE_SetOperationKey(op, key_obj);
  if (r == TEE_SUCCESS) {
    // GCM is told the sizes up front: the tag in bits, 16 x 8 = 128, then the lengths of the
    // associated data and the payload in bytes.
    r = TEE_AEInit(op, nonce, FP_WRAP_NONCE_SIZE, FP_WRAP_TAG_SIZE * 8, FP_FID_SIZE, len);
  }
  if (r == TEE_SUCCESS) {
    // The id is authenticated but not encrypted. It must go in before the payload, and a blob
    // presented with another id fails its tag check.
    TEE_AEUpdateAAD(op, aad, FP_FID_SIZE);
    uint32_t out_len = len;
    if (mode == TEE_MODE_ENCRYPT) {
      uint32_t tag_len = FP_WRAP_TAG_SIZE;
      r = TEE_AEEncryptFinal(op, in, len, out, &out_len, tag, &tag_len);
    } else {
      r = TEE_AEDecryptFinal(op, in, len, out, &out_len, tag, FP_WRAP_TAG_SIZE);
    }
  }
  if (op != TEE_HANDLE_NULL) TEE_FreeOperation(op);
  if (key_obj != TEE_HANDLE_NULL) TEE_FreeTransientObject(key_obj);
  return r;
}

}  // namespace

// The output needs fp_wrapped_size(len) bytes and must not overlap the input, because the nonce is
// written there before the input is read. The size is set only on success.
int32_t fp_wrap_crypto(const uint8_t* in, uint32_t len, uint8_t* out, uint32_t* out_len,
                       const uint8_t* fingerprint_id) {
  fp_ta_log(FP_LOG_DBG, "%s: begin", "fp_wrap_crypto");
  if (in == nullptr || out == nullptr || out_len == nullptr || fingerprint_id == nullptr ||
      len == 0 || len > UINT32_MAX - FP_WRAP_OVERHEAD) {
    fp_ta_log(FP_LOG_ERR, "%s: invalid parameter", "fp_wrap_crypto");
    return FP_TA_ERR_INVALID_INPUT;
  }
  uint8_t key[FP_HMAC_KEY_SIZE];
  int32_t r = WrapKey(key);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "%s: no wrap key", "fp_wrap_crypto");
    return r;
  }
  // A fresh nonce for every blob; the ciphertext goes straight behind it.
  uint8_t* nonce = out;
  // Repeating a nonce under one key breaks GCM, and the key stays the same as long as the boot
  // seed does.
  fp_secure_random(nonce, FP_WRAP_NONCE_SIZE);
  // For len 100 the nonce fills bytes 0 to 11, the ciphertext 12 to 111 and the tag 112 to 127,
  // 128 bytes in all.
  TEE_Result t = Gcm(TEE_MODE_ENCRYPT, key, nonce, fingerprint_id, in, len,
                     out + FP_WRAP_NONCE_SIZE, out + FP_WRAP_NONCE_SIZE + len);
  fp_secure_wipe(key, sizeof key);
  if (t != TEE_SUCCESS) {
    fp_ta_log(FP_LOG_ERR, "%s: encryption failed: 0x%x", "fp_wrap_crypto", t);
    fp_secure_wipe(out, len + FP_WRAP_OVERHEAD);
    return t == TEE_ERROR_OUT_OF_MEMORY ? FP_TA_ERR_NO_MEMORY : FP_TA_ERR_BAD_DATABASE;
  }
  *out_len = len + FP_WRAP_OVERHEAD;
  fp_ta_log(FP_LOG_DBG, "%s: end", "fp_wrap_crypto");
  return 0;
}

int32_t fp_unwrap_crypto(const uint8_t* in, uint32_t len, uint8_t** out, uint32_t* out_len,
                         const uint8_t* fingerprint_id) {
  fp_ta_log(FP_LOG_DBG, "%s: begin\n", "fp_unwrap_crypto");
  if (out != nullptr) *out = nullptr;
  if (out_len != nullptr) *out_len = 0;
  // A blob must be longer than its 28 bytes of overhead, so the subtraction below cannot wrap and
  // at least one plain byte remains.
  if (in == nullptr || out == nullptr || out_len == nullptr || fingerprint_id == nullptr ||
      len <= FP_WRAP_OVERHEAD) {
    fp_ta_log(FP_LOG_ERR, "%s: invalid parameter\n", "fp_unwrap_crypto");
    return FP_TA_ERR_INVALID_INPUT;
  }
  const uint32_t plain_len = len - FP_WRAP_OVERHEAD;
  uint8_t key[FP_HMAC_KEY_SIZE];
  int32_t r = WrapKey(key);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "%s: no wrap key\n", "fp_unwrap_crypto");
    return r;
  }
  uint8_t* plain = static_cast<uint8_t*>(fp_tee_malloc(plain_len));
  if (plain == nullptr) {
    fp_secure_wipe(key, sizeof key);
    return FP_TA_ERR_NO_MEMORY;
  }
  uint8_t tag[FP_WRAP_TAG_SIZE];
  // The tag is the last 16 bytes; the copy gives Gcm the writable pointer it takes, as the input
  // is const.
  memcpy(tag, in + FP_WRAP_NONCE_SIZE + plain_len, sizeof tag);
  TEE_Result t = Gcm(TEE_MODE_DECRYPT, key, in, fingerprint_id, in + FP_WRAP_NONCE_SIZE,
                     plain_len, plain, tag);
  fp_secure_wipe(key, sizeof key);
  // Nothing reaches the caller on this path: its pointer and size keep the null and 0 set at the
  // top.
  if (t != TEE_SUCCESS) {
    fp_ta_log(FP_LOG_ERR, "%s: the blob does not verify: 0x%x\n", "fp_unwrap_crypto", t);
    fp_secure_wipe(plain, plain_len);
    fp_tee_free(plain);
    return t == TEE_ERROR_OUT_OF_MEMORY ? FP_TA_ERR_NO_MEMORY : FP_TA_ERR_INVALID_INPUT;
  }
  *out = plain;
  *out_len = plain_len;
  fp_ta_log(FP_LOG_DBG, "%s: end\n", "fp_unwrap_crypto");
  return 0;
}

// Saturates instead of wrapping, so an oversized length cannot look small: 100 gives 128, while
// anything above UINT32_MAX - 28 gives UINT32_MAX.
uint32_t fp_wrapped_size(uint32_t len) {
  return len > UINT32_MAX - FP_WRAP_OVERHEAD ? UINT32_MAX : len + FP_WRAP_OVERHEAD;
}

int32_t fp_platform_prepare(int32_t, int32_t) { return 0; }

uint64_t fp_kpi_time_start(void) {
  uint64_t us = 0;
  fp_get_time_us(&us);
  return us;
}

// The start value must come from fp_kpi_time_start, so that both ends are microseconds of the same
// clock; a span of 12000 gives 12. A null label skips the log line but the time is still returned.
int32_t fp_kpi_time_end(uint64_t start, const char* label) {
  uint64_t now = fp_kpi_time_start();
  int32_t ms = static_cast<int32_t>((now - start) / 1000);
  if (label != nullptr) fp_ta_log(FP_LOG_INFO, "%s time is %d ms", label, ms);
  return ms;
}

int32_t fp_ta_trace_level(void) { return 4; }
