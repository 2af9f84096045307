// The block cipher of the parameter files and the byte checksum.
#include <cstring>

#include "engine/param_container.h"

#ifndef FUSE_DES_PARA_KEY
#error "FUSE_DES_PARA_KEY (the parameter-file key text) comes from the build"
#endif

// Enciphers or deciphers a buffer in independent 8-byte blocks with the 16-round DES structure,
// and checks a one-byte additive checksum. Using_DES copies the key into a file-wide buffer, has
// BuildSubKeys fill the sixteen subkeys, then passes each block through TransformBlock, which
// calls RoundFunction once per round. Bits are unpacked to one byte each, so the permutations
// become table lookups. The subkeys and bit scratch are shared between calls, so one call has to
// end before the next begins. CheckSum uses none of this state.
const char* DES_PARA_KEY = FUSE_DES_PARA_KEY;

namespace {

// Bit positions count from 1, as the standard's tables do.
const unsigned char kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Inverse of kInitialPermutation: entry 0 there fetches position 58, and entry 57 here fetches
// position 1. Deciphering relies on the two cancelling, so they can only change together.
const unsigned char kFinalPermutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
const unsigned char kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const unsigned char kRoundPermutation[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Positions 8, 16 and so on up to 64 are absent, so bit 7 of each key byte has no effect on the
// subkeys.
const unsigned char kKeyChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const unsigned char kKeyChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, the length of a half, so after round 16 both halves are back where they
// started.
const unsigned char kKeyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
const unsigned char kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Key buffer, subkeys and bit scratch (one byte per bit), kept between calls.
char g_keyBuffer[24];
// Filled by BuildSubKeys before the first block; enciphering reads the rows 0 to 15, deciphering
// 15 to 0.
unsigned char g_subKeys[16][48];
unsigned char g_blockBits[64];
unsigned char g_roundBits[64];

// Bit i of the 8 bytes is bit (i mod 8) of byte i / 8.
void ToBits(const unsigned char* bytes, unsigned char* bits) {
  for (int i = 0; i < 64; ++i) bits[i] = (bytes[i >> 3] >> (i & 7)) & 1;
}

void FromBits(const unsigned char* bits, unsigned char* bytes) {
  for (int i = 0; i < 8; ++i) {
    unsigned char b = 0;
    for (int k = 0; k < 8; ++k) b |= static_cast<unsigned char>(bits[i * 8 + k] << k);
    bytes[i] = b;
  }
}

// The output must not overlap the input, since later entries may still read positions already
// passed.
void Permute(const unsigned char* in, const unsigned char* table, int n, unsigned char* out) {
  for (int j = 0; j < n; ++j) out[j] = in[table[j] - 1];
}

// Shift is at most 2, the size of head. With 2, entries 0 and 1 are saved, entries 2 to 27 move
// down, and the saved pair lands at 26 and 27.
void RotateLeft(unsigned char* half, int shift) {
  unsigned char head[2];
  std::memcpy(head, half, shift);
  std::memmove(half, half + shift, 28 - shift);
  std::memcpy(half + 28 - shift, head, shift);
}

void BuildSubKeys(const char* key8) {
  unsigned char keyBits[64];
  unsigned char cd[56];
  ToBits(reinterpret_cast<const unsigned char*>(key8), keyBits);
  Permute(keyBits, kKeyChoice1, 56, cd);
  for (int i = 0; i < 16; ++i) {
    // The rotations accumulate: each round turns the halves left by the previous one, so the
    // subkeys have to be built in order.
    RotateLeft(cd, kKeyShifts[i]);
    RotateLeft(cd + 28, kKeyShifts[i]);
    Permute(cd, kKeyChoice2, 48, g_subKeys[i]);
  }
}

// f(R, K): expansion, key mix, S-boxes (outputs least significant bit
// first), permutation.
void RoundFunction(const unsigned char* right, const unsigned char* subKey, unsigned char* out) {
  unsigned char mixed[48];
  unsigned char boxed[32];
  for (int j = 0; j < 48; ++j) mixed[j] = right[kExpansion[j] - 1] ^ subKey[j];
  for (int s = 0; s < 8; ++s) {
    const unsigned char* b = mixed + 6 * s;
    // The outer two bits pick one of four rows and the inner four the column. For the first box,
    // bits 0 1 1 0 1 1 give row 1, column 13, entry 29, value 5, stored low bit first as 1 0 1 0.
    const int row = (b[0] << 1) | b[5];
    const int col = (b[1] << 3) | (b[2] << 2) | (b[3] << 1) | b[4];
    const int v = kSBoxes[s][row * 16 + col];
    for (int k = 0; k < 4; ++k) boxed[4 * s + k] = (v >> k) & 1;
  }
  Permute(boxed, kRoundPermutation, 32, out);
}

// Deciphering retraces enciphering: the initial permutation cancels the final one, restoring the
// halves as round 16 left them, and the rounds are then undone from last to first. As the halves
// are not exchanged at the end, running the enciphering loop with reversed subkeys would not do
// the same.
void TransformBlock(const unsigned char* in, unsigned char* out, bool decipher) {
  unsigned char f[32];
  ToBits(in, g_roundBits);
  Permute(g_roundBits, kInitialPermutation, 64, g_blockBits);
  unsigned char* left = g_blockBits;
  unsigned char* right = g_blockBits + 32;
  if (!decipher) {
    // L(i) = R(i-1), R(i) = L(i-1) ^ f(R(i-1), K(i)).
    for (int i = 0; i < 16; ++i) {
      RoundFunction(right, g_subKeys[i], f);
      for (int j = 0; j < 32; ++j) {
        // The old right half is kept because it becomes the new left half after its place is
        // overwritten.
        const unsigned char r = right[j];
        right[j] = left[j] ^ f[j];
        left[j] = r;
      }
    }
  } else {
    // R(i-1) = L(i), L(i-1) = R(i) ^ f(L(i), K(i)).
    for (int i = 15; i >= 0; --i) {
      RoundFunction(left, g_subKeys[i], f);
      for (int j = 0; j < 32; ++j) {
        const unsigned char l = left[j];
        left[j] = right[j] ^ f[j];
        right[j] = l;
      }
    }
  }
  // The final permutation takes the left half first: no exchange.
  Permute(g_blockBits, kFinalPermutation, 64, g_roundBits);
  FromBits(g_roundBits, out);
}

}  // namespace

// Returns false, with the output untouched, for a null pointer or fewer than 8 bytes. Only whole
// blocks are written: a length of 20 yields 16 bytes, and the last 4 are left to the caller.
// Output may be the same buffer as input, as each block is read before it is written.
bool Using_DES(char* output, char* input, long length, int keyLength, char const* key,
               bool decipher) {
  if (output == nullptr || input == nullptr || key == nullptr || length < 8) return false;
  // Clearing first pads a short key with zeros and removes what a longer key left from an earlier
  // call; a 5-byte key leaves bytes 5 to 7 zero.
  std::memset(g_keyBuffer, 0, sizeof g_keyBuffer);
  const int copied = keyLength < 0 ? 0 : (keyLength > 24 ? 24 : keyLength);
  std::memcpy(g_keyBuffer, key, copied);
  BuildSubKeys(g_keyBuffer);
  const long blocks = length / 8;
  for (long b = 0; b < blocks; ++b) {
    unsigned char block[8];
    std::memcpy(block, input + b * 8, 8);
    TransformBlock(block, reinterpret_cast<unsigned char*>(output) + b * 8, decipher);
  }
  return true;
}

// The byte at len - 4 has to equal the low 8 bits of the sum of all bytes before it; the last
// three bytes are not examined. With len 6 and first bytes 200 and 100, the sum 300 requires 44 at
// index 2. Unsigned wraparound of the sum leaves those low bits correct.
bool CheckSum(unsigned char* data, int len) {
  if (data == nullptr || len < 4) return false;
  unsigned int sum = 0;
  for (int i = 0; i < len - 4; ++i) sum += data[i];
  return data[len - 4] == static_cast<unsigned char>(sum & 0xffu);
}
