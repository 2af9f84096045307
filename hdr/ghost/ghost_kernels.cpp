/*
 * Takes the maximum of, thresholds and masks 8-bit rows, holding no state between calls. In
 * CheckThreImage, ClearBelowRow drops weak values, SeedRow marks strong ones, and after the
 * erosions KeepSeedRow swaps the surviving marks for map values.
 */
#include "hdr/ghost/ghost_kernels.h"

#include "platform/neon/neon.h"

namespace fuse {
namespace ghost {

namespace {
inline unsigned char Clip(int v) { return (unsigned char)(v < 0 ? 0 : (v > 255 ? 255 : v)); }
}  // namespace

void MaxRow_plain(const unsigned char* a, const unsigned char* b, unsigned char* out, int n) {
  for (int x = 0; x < n; ++x) out[x] = a[x] > b[x] ? a[x] : b[x];
}

void MaxRow(const unsigned char* a, const unsigned char* b, unsigned char* out, int n) {
  int x = 0;
  // Both inputs are loaded before the store, so writing over a or b works.
  for (; x + 16 <= n; x += 16) vst1q_u8(out + x, vmaxq_u8(vld1q_u8(a + x), vld1q_u8(b + x)));
  for (; x < n; ++x) out[x] = a[x] > b[x] ? a[x] : b[x];
}

void ClearBelowRow_plain(unsigned char* map, int n, int low) {
  for (int x = 0; x < n; ++x)
    if (map[x] < low) map[x] = 0;
}

void ClearBelowRow(unsigned char* map, int n, int low) {
  if (low <= 0) return;
  // 256 does not fit a byte lane; clipped to 255 it would wrongly keep pixels of 255.
  if (low > 255) {
    for (int x = 0; x < n; ++x) map[x] = 0;
    return;
  }
  const uint8x16_t t = vdupq_n_u8(Clip(low));
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const uint8x16_t v = vld1q_u8(map + x);
    // The compare yields 255 or 0 per lane, so with low 40 a 39 becomes 0 and a 40 stays.
    vst1q_u8(map + x, vandq_u8(v, vcgeq_u8(v, t)));
  }
  for (; x < n; ++x)
    if (map[x] < low) map[x] = 0;
}

void SeedRow_plain(const unsigned char* map, unsigned char* seed, int n, int high) {
  for (int x = 0; x < n; ++x) seed[x] = map[x] >= high ? 255 : 0;
}

void SeedRow(const unsigned char* map, unsigned char* seed, int n, int high) {
  // Handled apart because the byte cast below would wrap: 256 would become 0 and seed every pixel.
  if (high <= 0 || high > 255) {
    const unsigned char v = high <= 0 ? 255 : 0;
    for (int x = 0; x < n; ++x) seed[x] = v;
    return;
  }
  const uint8x16_t t = vdupq_n_u8((unsigned char)high);
  int x = 0;
  for (; x + 16 <= n; x += 16) vst1q_u8(seed + x, vcgeq_u8(vld1q_u8(map + x), t));
  for (; x < n; ++x) seed[x] = map[x] >= high ? 255 : 0;
}

void KeepSeedRow_plain(const unsigned char* map, unsigned char* seed, int n) {
  for (int x = 0; x < n; ++x) seed[x] = seed[x] == 255 ? map[x] : 0;
}

void KeepSeedRow(const unsigned char* map, unsigned char* seed, int n) {
  const uint8x16_t all = vdupq_n_u8(255);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    // Tests for exactly 255, not non-zero, to match the tail loop.
    const uint8x16_t set = vceqq_u8(vld1q_u8(seed + x), all);
    vst1q_u8(seed + x, vandq_u8(vld1q_u8(map + x), set));
  }
  for (; x < n; ++x) seed[x] = seed[x] == 255 ? map[x] : 0;
}

}  // namespace ghost
}  // namespace fuse
