// Row kernels of the level-0 band distances: halved squared differences of
// one search offset (the luma, or the mean of the three high bands), their
// 3x3 patch means, and the merge of the luma and high-band means into the
// pixel-major distance rows. Each has a plain form and a vector form with
// the same results.
#pragma once

namespace nlm {

// D[x] = min(|n[x] - c[x]|^2 >> 1, 65535).
void SqDiffRow1Plain(const short* c, const short* n, unsigned short* D, int W);
void SqDiffRow1Lanes(const short* c, const short* n, unsigned short* D, int W);

// D[x] = min(sum over the bands of min(|n - c|^2 >> 1, 196605) / 3, 65535).
void SqDiffRow3Plain(const short* c0, const short* c1, const short* c2, const short* n0,
                     const short* n1, const short* n2, unsigned short* D, int W);
void SqDiffRow3Lanes(const short* c0, const short* c1, const short* c2, const short* n0,
                     const short* n1, const short* n2, unsigned short* D, int W);

// out[x] = floor(3x3 sum / 9) of the squares of rows a, b, c about column x,
// the edge columns counting their own column twice; V is scratch of W.
void PatchMeansPlain(const unsigned short* a, const unsigned short* b, const unsigned short* c,
                     unsigned int* V, unsigned short* out, int W);
void PatchMeansLanes(const unsigned short* a, const unsigned short* b, const unsigned short* c,
                     unsigned int* V, unsigned short* out, int W);

// d[x * K] = luma[x], or with high-band means (hFactor > 0) the larger of it
// and min((hFactor * band[x] + 8) >> 4, 65535).
void MergeDistancesPlain(const unsigned short* luma, const unsigned short* band, int hFactor,
                         unsigned short* d, int K, int W);
void MergeDistancesLanes(const unsigned short* luma, const unsigned short* band, int hFactor,
                         unsigned short* d, int K, int W);

// Eight offsets at once: d[x * K + i] for i = 0..7 merged from luma[i] and
// (with hFactor > 0) band[i], as eight single merges would write them.
void MergeDistances8Plain(const unsigned short* const* luma, const unsigned short* const* band,
                          int hFactor, unsigned short* d, int K, int W);
void MergeDistances8Lanes(const unsigned short* const* luma, const unsigned short* const* band,
                          int hFactor, unsigned short* d, int K, int W);

}  // namespace nlm
