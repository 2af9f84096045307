// Parallel temporal fusion: contiguous row blocks per thread, each with its
// own compare line and a ring of nine 16-bit smoothed rows; the fused rows go
// to a copy of the reference, which replaces it after the region.
#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_fusion_internal.h"
#include "denoise/nlm/nlm_internal.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

// Fuses up to 16 aligned frames into the first one, weighting by smoothed differences between the
// reference and the other frames. For each row, one channel is compared across frames, giving n -
// 1 values per pixel; these are smoothed over nine columns, then over nine rows, and handed with
// the source rows to a line kernel chosen by the form. Three public entries only pick a form and
// share ParallelFusion, while the two noise entries go to FusionDriver instead. The horizontal
// pass needs the margins that CompareYLinesOpt writes, so that call must come first.
void CNLMDNSFilter7x7Opt::HFilterDiffLine1Opt(unsigned short* in, unsigned short* out, int count,
                                              int width) {
  // `in` carries four mirrored records on each side.
  for (int x = 0; x < width; ++x) {
    const unsigned short* p = in + (ptrdiff_t)x * count;
    unsigned short* o = out + (size_t)x * count;
    for (int i = 0; i < count; ++i) {
      unsigned s = p[i - 4 * count] + p[i + 4 * count];
      unsigned inner = 0;
      for (int j = -3; j <= 3; ++j) inner += p[i + j * count];
      o[i] = (unsigned short)((s + 2 * inner) >> 4);
    }
  }
}

// Applies the same 1, 2 x 7, 1 weights down nine rows. The weights add up to 16, so the shift by 4
// restores the scale: nine values of 100 give 200 + 2 * 700 = 1600, then 100. Even nine values of
// 65535 fit the 32-bit sum and return to 65535, so no clamp is needed. The order of rows matters
// only in that entries 0 and 8 must be the outermost ones.
void CNLMDNSFilter7x7Opt::VFilterDiffLine1Opt(unsigned short** rows, unsigned short* out,
                                              int count, int width) {
  const size_t total = (size_t)count * width;
  for (size_t e = 0; e < total; ++e) {
    unsigned s = (unsigned)rows[0][e] + rows[8][e];
    unsigned inner = 0;
    for (int r = 1; r <= 7; ++r) inner += rows[r][e];
    out[e] = (unsigned short)((s + 2 * inner) >> 4);
  }
}

namespace {

// The form decides the frame limits, where the images come from, how the bottom edge is extended
// and which line kernel runs.
enum ParallelForm { kYUV = 0, kYUVH3 = 1, kGroup = 2 };

}  // namespace

// Returns false on unsuitable input or failed allocation, and true once the fused rows have been
// copied back into frames[0]. In the group form, frames and bands hold only the reference, and the
// other n - 1 images come from otherY and otherBands.
bool CNLMDNSFilter7x7Opt::ParallelFusion(int form, CMultiChannelImage* frames,
                                         CMultiChannelImage* bands, CMultiChannelImage* otherY,
                                         CMultiChannelImage* otherBands,
                                         CImageDataArray<unsigned char>* weights,
                                         CGrayImage* noiseCoef, int noiseLevel, int blend, int n,
                                         int shift) {
  if (form == kGroup) printf("=============GroupFusionYH3Image Opt ==============\n");
  if (form == kYUVH3) printf("=========================Opt::FusionYUVH3Image_L===================\n");
  if (frames == nullptr || weights == nullptr || noiseCoef == nullptr) return false;
  nMaxLevel = frames[0].m_nMaxLevel;
  const int W = frames[0].m_nWidth, H = frames[0].m_nHeight, C = frames[0].m_nChannels;
  // The upper limit of 16 matches the rows and brows arrays in the block body; raising it means
  // enlarging both.
  const int maxFrames = form == kGroup ? 4 : 16;
  if (n < (form == kGroup ? 2 : 1) || n > maxFrames) return false;
  if (form == kGroup ? C != 1 : (C > 3 || C < 1)) return false;
  // Four rows of lookahead and four mirrored records per margin.
  if (W < 5 || H < 8) return false;
  if (form == kGroup) {
    // the fused high bands are written in place, one row per row
    if (!nlm::SameKind(frames, 1, W, 1) || !nlm::SameKind(bands, 1, W, 3) ||
        bands[0].m_nHeight < H)
      return false;
    if (n > 1 && (!nlm::SameKind(otherY, n - 1, W, 1) || !nlm::SameKind(otherBands, n - 1, W, 3)))
      return false;
    // the coefficients are read and rewritten in place, one row per row
    if (noiseCoef->m_pData == nullptr || noiseCoef->m_nWidth < W || noiseCoef->m_nHeight < H ||
        noiseCoef->m_nChannels != 1)
      return false;
  } else {
    if (!nlm::SameKind(frames, n, W, C)) return false;
    if (form == kYUVH3 && !nlm::SameKind(bands, n, W, 3)) return false;
  }

  // Everything that can fail is taken before any image is touched.
  const int c = n - 1 > 0 ? n - 1 : 1;
  // The same team size P sizes the buffer and is passed to ParallelBlocks, so that each thread
  // index finds its own section.
  const int P = fuse::ProcessorTeam();
  const size_t lineVals = (size_t)c * (W + 8);
  const size_t slotVals = (size_t)c * W;
  // One thread needs a compare line with eight margin records plus nine slots without margins.
  // With n = 4 and W = 100, c is 3, the line takes 324 values, a slot 300, and the total is 3024.
  const size_t perThread = lineVals + 9 * slotVals;
  unsigned short* buffers = new (std::nothrow) unsigned short[perThread * P];
  CMultiChannelImage copy;
  if (buffers == nullptr || !copy.SetSize(W, H, C)) {
    delete[] buffers;
    return false;
  }
  copy.m_nMaxLevel = frames[0].m_nMaxLevel;
  copy.m_nBlackLevel = frames[0].m_nBlackLevel;
  // PrepareWeights gets the address of blend, so the kernels below must use the value as it stands
  // after this call. The group form skips Create because its coefficients are input.
  if (!nlm::PrepareWeights(weights, W, H, n, &blend) ||
      (form != kGroup && !noiseCoef->Create(W, H))) {
    delete[] buffers;
    return false;
  }
  int table[256];
  // Only the kYUV kernel receives this table. It is filled before the parallel region and merely
  // read inside it.
  if (form == kYUV)
    for (int t = 0; t < 256; ++t)
      table[t] = nlm::GainProduct(noiseLevel, nlm::FusionCurveGain(nCurveGainList, t), 7, 64);
  const int k = form == kYUV ? shift : 1;

  // Images of frame k (luma or YUV) and of its high bands.
  auto frameImage = [&](int i) -> CMultiChannelImage* {
    return form == kGroup ? (i == 0 ? &frames[0] : &otherY[i - 1]) : &frames[i];
  };
  auto bandImage = [&](int i) -> CMultiChannelImage* {
    return form == kGroup ? (i == 0 ? &bands[0] : &otherBands[i - 1]) : &bands[i];
  };
  // Source row of a window row index, as a single pass from row 0 sees it.
  auto windowRow = [&](int y) {
    if (y < 0) y = -y;
    // With H = 100, rows 100 to 103 map to 98, 97, 96, 95 by mirroring, but to 98, 99, 98, 99 in
    // the kYUVH3 form.
    if (y >= H) y = form == kYUVH3 ? ((y - H) % 2 == 0 ? H - 2 : H - 1) : 2 * H - 2 - y;
    return nlm::Clamp(y, 0, H - 1);
  };

  // Blocks of rows go in order to whichever thread is free; each block
  // primes its own windows from the rows above it, so every row is
  // computed as in one pass from the top.
  fuse::ParallelBlocks(
      H, P,
      [&](int d0, int end, int t) {
        const int rowsN = end - d0;
        unsigned short* buf = buffers + perThread * t;
        unsigned short* line = buf + 4 * c;  // record 0
        unsigned short* slots[9];
        for (int s = 0; s < 9; ++s) slots[s] = buf + lineVals + s * slotVals;
        short* rows[16];
        short* brows[16];
        // The compare line is scratch here: its contents are used up by the horizontal filter
        // before the next row overwrites them.
        auto compareInto = [&](int y, unsigned short* slot) {
          const int r = windowRow(y);
          for (int i = 0; i < n; ++i) rows[i] = nlm::RowAt(frameImage(i), r);
          CompareYLinesOpt(rows, line, form == kGroup ? 1 : C, W, n, k);
          HFilterDiffLine1Opt(line, slot, n - 1, W);
        };
        // Primes rows d0 - 4 to d0 + 3, leaving slot 8 for the loop. At d0 = 0 these are rows 4,
        // 3, 2, 1, 0, 1, 2, 3.
        for (int s = 0; s < 8; ++s) compareInto(d0 - 4 + s, slots[s]);
        for (int d = d0; d < d0 + rowsN; ++d) {
          if (d + 4 < H) {
            compareInto(d + 4, slots[8]);
          } else {
            // Slot s holds window row d - 4 + s, so the extended row is already in the ring and
            // needs no new comparison. For mirroring at d = H - 4, index 6 is row H - 2; at d = H
            // - 1, index 0 is row H - 5. Slot 6 is two rows back from slot 8, which yields the
            // alternating H - 2, H - 1 of windowRow. Both rules must stay in step, or results
            // would depend on where blocks begin.
            const unsigned short* from = form == kYUVH3 ? slots[6] : slots[2 * (H - d - 1)];
            std::memcpy(slots[8], from, slotVals * sizeof(unsigned short));
          }
          // The compare line now takes the smoothed result, which is free to overwrite it because
          // the raw differences already live on in the slots.
          VFilterDiffLine1Opt(slots, line, n - 1, W);
          for (int i = 0; i < n; ++i) rows[i] = nlm::RowAt(frameImage(i), d);
          unsigned char* wrow = nlm::WeightRow(weights, d, n);
          unsigned char* crow = noiseCoef->m_pData + (size_t)d * noiseCoef->m_nWidth;
          // Output cannot go straight to frames[0], since rows nearby, possibly in another
          // thread's block, still compare against its unfused values.
          short* out = nlm::RowAt(&copy, d);
          if (form == kYUV) {
            FusionYUVLineOpt(rows, line, wrow, crow, out, C, W, n, noiseLevel, blend, shift,
                             d << shift, table);
          } else {
            for (int i = 0; i < n; ++i) brows[i] = nlm::RowAt(bandImage(i), d);
            // Bands can be overwritten in place because row d of them is read only while row d is
            // being fused.
            short* bandOut = nlm::RowAt(bandImage(0), d);
            if (form == kYUVH3)
              FusionYUVH3Line(rows, brows, line, wrow, crow, out, bandOut, C, W, n, noiseLevel,
                              blend, 2 * d);
            else
              GroupFusionYH3Line(rows, brows, line, wrow, crow, out, bandOut, W, n, noiseLevel,
                                 blend, 2 * d);
          }
          // Rotates pointers rather than data; the oldest slot becomes the target for the next
          // row.
          unsigned short* first = slots[0];
          for (int s = 0; s < 8; ++s) slots[s] = slots[s + 1];
          slots[8] = first;
        }
      },
      nlm::kBlockRows);
  frames[0].Copy(&copy);
  delete[] buffers;
  return true;
}

bool CNLMDNSFilter7x7Opt::FusionYUVImage_L(CMultiChannelImage* frames,
                                           CImageDataArray<unsigned char>* weights,
                                           CGrayImage* noiseCoef, int noiseLevel, int blend,
                                           int n, int shift) {
  return ParallelFusion(kYUV, frames, nullptr, nullptr, nullptr, weights, noiseCoef, noiseLevel,
                        blend, n, shift);
}

bool CNLMDNSFilter7x7Opt::FusionYUVH3Image_L(CMultiChannelImage* frames,
                                             CMultiChannelImage* bands,
                                             CImageDataArray<unsigned char>* weights,
                                             CGrayImage* noiseCoef, int noiseLevel, int blend,
                                             int n, int) {
  // The last parameter is ignored and 1 is passed as the shift.
  return ParallelFusion(kYUVH3, frames, bands, nullptr, nullptr, weights, noiseCoef, noiseLevel,
                        blend, n, 1);
}

bool CNLMDNSFilter7x7Opt::GroupFusionYH3Image(CMultiChannelImage* refY,
                                              CMultiChannelImage* refBands,
                                              CMultiChannelImage* otherY,
                                              CMultiChannelImage* otherBands,
                                              CImageDataArray<unsigned char>* weights,
                                              CGrayImage* noiseCoef, int noiseLevel, int blend,
                                              int n) {
  return ParallelFusion(kGroup, refY, refBands, otherY, otherBands, weights, noiseCoef,
                        noiseLevel, blend, n, 1);
}

bool CNLMDNSFilter7x7Opt::FusionYUVNoiseImage_L(CMultiChannelImage* frames,
                                                CMultiChannelImage* noise,
                                                CImageDataArray<unsigned char>* weights,
                                                CGrayImage* noiseCoef, int noiseLevel, int blend,
                                                int n, int shift) {
  return FusionDriver(0, frames, nullptr, noise, nullptr, weights, noiseCoef, noiseLevel, blend, n,
                      shift, fuse::ProcessorTeam());
}

bool CNLMDNSFilter7x7Opt::FusionYUVH3NoiseImage_L(
    CMultiChannelImage* frames, CMultiChannelImage* bands, CMultiChannelImage* noise,
    CMultiChannelImage* bandNoise, CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
    int noiseLevel, int blend, int n, int bandFactor) {
  // Mode 2 supplies the band images and their noise, with bandFactor in the position where mode 0
  // passes its shift.
  return FusionDriver(2, frames, bands, noise, bandNoise, weights, noiseCoef, noiseLevel, blend, n,
                      bandFactor, fuse::ProcessorTeam());
}
