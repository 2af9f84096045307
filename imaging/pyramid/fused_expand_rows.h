// Row kernels of the fused first-kernel expansion of 16- and 32-bit images without
// the remainder carry: vector forms (...Neon) beside their plain twins, equal
// for every input.
#pragma once

namespace fuse {
namespace pyramid {

// Horizontal step into a wide row at twice the scale: element 2x =
// (s[x-1] + 6 s[x] + s[x+1]) / 4 (toward zero), element 2x + 1 =
// s[x] + s[x+1], edges replicated.
void HFusedRowShortPlain(const short* src, int* wide, int width, int channels);
void HFusedRowShortNeon(const short* src, int* wide, int width, int channels);
void HFusedRowWordPlain(const unsigned short* src, int* wide, int width, int channels);
void HFusedRowWordNeon(const unsigned short* src, int* wide, int width, int channels);
void HFusedRowIntPlain(const int* src, long long* wide, int width, int channels);
void HFusedRowIntNeon(const int* src, long long* wide, int width, int channels);

// Vertical step over n samples: phase 0 (P + 6C + N) / 16, other phases
// (C + N) / 4, truncating toward zero.
void VFusedRowShortPlain(const int* p, const int* c, const int* n, short* dst, int phase,
                         long count);
void VFusedRowShortNeon(const int* p, const int* c, const int* n, short* dst, int phase,
                        long count);
void VFusedRowWordPlain(const int* p, const int* c, const int* n, unsigned short* dst, int phase,
                        long count);
void VFusedRowWordNeon(const int* p, const int* c, const int* n, unsigned short* dst, int phase,
                       long count);
void VFusedRowIntPlain(const long long* p, const long long* c, const long long* n, int* dst,
                       int phase, long count);
void VFusedRowIntNeon(const long long* p, const long long* c, const long long* n, int* dst,
                      int phase, long count);

}  // namespace pyramid
}  // namespace fuse
