// Row kernels of the ghost filter, each a plain form and a NEON form
// (16 bytes a step, the rest one by one) with equal results.
#pragma once

namespace fuse {
namespace ghost {

// out[x] = max(a[x], b[x]) for x < n (out may be a or b).
void MaxRow(const unsigned char* a, const unsigned char* b, unsigned char* out, int n);
void MaxRow_plain(const unsigned char* a, const unsigned char* b, unsigned char* out, int n);

// map[x] = 0 where map[x] < low.
void ClearBelowRow(unsigned char* map, int n, int low);
void ClearBelowRow_plain(unsigned char* map, int n, int low);

// seed[x] = 255 where map[x] >= high, else 0.
void SeedRow(const unsigned char* map, unsigned char* seed, int n, int high);
void SeedRow_plain(const unsigned char* map, unsigned char* seed, int n, int high);

// seed[x] = map[x] where seed[x] is 255, else 0.
void KeepSeedRow(const unsigned char* map, unsigned char* seed, int n);
void KeepSeedRow_plain(const unsigned char* map, unsigned char* seed, int n);

}  // namespace ghost
}  // namespace fuse
