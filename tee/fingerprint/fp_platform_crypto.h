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
// HMAC-SHA256 of data under a 32-byte key into a 32-byte MAC.
int32_t fp_hmac_sha256(const uint8_t* data, uint32_t data_len, const uint8_t* key,
                       uint32_t key_len, uint8_t* mac);
int32_t fp_wrap_crypto(const uint8_t* in, uint32_t len, uint8_t* out, uint32_t* out_len);
int32_t fp_unwrap_crypto(uint8_t* in, uint32_t len, uint8_t** out, uint32_t* out_len);
uint32_t fp_wrapped_size(uint32_t len);
int32_t fp_platform_prepare(int32_t a, int32_t b);
uint64_t fp_kpi_time_start(void);
int32_t fp_kpi_time_end(uint64_t start, const char* label);
int32_t fp_ta_trace_level(void);
