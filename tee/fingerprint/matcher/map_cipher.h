// The map block's cipher and check: the AES-128 inverse cipher (FIPS-197) in
// CBC mode, in place, and the standard reflected CRC-32.
#pragma once

#include <stdint.h>

#define AES128_BLOCK 16
#define AES128_ROUND_KEYS 176

// 11 round keys followed by the current initialisation vector.
typedef struct {
  uint8_t round_keys[AES128_ROUND_KEYS];
  uint8_t iv[AES128_BLOCK];
} aes128_ctx_t;

void aes128_key_expansion(aes128_ctx_t* ctx, const uint8_t key[16]);
void aes128_set_iv(aes128_ctx_t* ctx, const uint8_t key[16], const uint8_t iv[16]);
// Deciphers whole 16-byte blocks in place (a trailing partial block is left
// as it is); each ciphertext block becomes the next IV.
void aes128_cbc_decrypt(aes128_ctx_t* ctx, uint8_t* data, uint32_t length);
// The forward cipher of one block with the expanded keys (the build's sealing
// tool and tests use it).
void aes128_encrypt_block(const aes128_ctx_t* ctx, uint8_t block[16]);

void crc32_make_table(uint32_t table[256]);
// CRC-32 (polynomial 0x04C11DB7, reflected, initial value and final XOR
// 0xFFFFFFFF); 0 for no bytes.
uint32_t crc32_compute(const uint8_t* data, const uint32_t table[256], uint32_t length);
