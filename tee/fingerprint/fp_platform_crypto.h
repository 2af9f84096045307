// Thin wrappers over the TEE's heap, time, random, boot-seed and HMAC
// services, the template wrap hooks and the KPI timers.
#pragma once

#include <stdint.h>

#define FP_BOOT_SEED_SIZE 32u
#define FP_HMAC_SHA256_SIZE 32u
#define FP_HMAC_KEY_SIZE 32u

void* fp_platform_malloc(uint32_t size);
void fp_platform_free(void* p);
void fp_get_time_us(uint64_t* us);
uint64_t fp_get_time_ms(void);
int32_t fp_secure_random(void* buffer, uint32_t length);
uint32_t fp_platform_wait(uint32_t ms);
int32_t fp_get_boot_seed(uint8_t* seed);
// The TEE's storage key (stable across boots and boot chains): 0, or -1
// with the key zero-filled.
#define FP_STORAGE_KEY_SIZE 32u
int32_t fp_get_storage_key(uint8_t* key);
// HMAC-SHA256 of data under a 32-byte key into a 32-byte MAC.
int32_t fp_hmac_sha256(const uint8_t* data, uint32_t data_len, const uint8_t* key,
                       uint32_t key_len, uint8_t* mac);

// Templates leave the TA wrapped: AES-256-GCM under a key derived from the
// boot seed, bound to the entry's 32-byte fingerprint id (the associated
// data). A blob is the 12-byte nonce, the ciphertext and the 16-byte tag.
#define FP_WRAP_NONCE_SIZE 12u
#define FP_WRAP_TAG_SIZE 16u
#define FP_WRAP_OVERHEAD (FP_WRAP_NONCE_SIZE + FP_WRAP_TAG_SIZE)
// Writes fp_wrapped_size(len) bytes to `out` and that size to `out_len`: 0,
// -501 for missing arguments or no boot seed, -504 without memory, -507 when
// the encryption fails.
int32_t fp_wrap_crypto(const uint8_t* in, uint32_t len, uint8_t* out, uint32_t* out_len,
                       const uint8_t* fingerprint_id);
// Hands back a new buffer (fp_tee_malloc, owned by the caller) with the
// template and its size: 0; -501 for a blob that does not verify under this
// id and this boot seed (or no boot seed); -504 without memory.
int32_t fp_unwrap_crypto(const uint8_t* in, uint32_t len, uint8_t** out, uint32_t* out_len,
                         const uint8_t* fingerprint_id);
// The size of a wrapped template of `len` bytes (len + 28).
uint32_t fp_wrapped_size(uint32_t len);
// Overwrites a buffer in a way the compiler keeps (secrets before release).
void fp_secure_wipe(void* p, uint32_t size);
int32_t fp_platform_prepare(int32_t a, int32_t b);
uint64_t fp_kpi_time_start(void);
int32_t fp_kpi_time_end(uint64_t start, const char* label);
int32_t fp_ta_trace_level(void);
