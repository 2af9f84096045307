// The noise forms of the whole-image temporal fusion in row blocks on a
// team. Each block has its own compare lines and ring of nine smoothed rows,
// primed from the rows above it; a row past an edge of the image is compared
// as its mirror inside, which is the record the single pass reuses there.
// Every comparison reads the frames as they came in: the fused rows of frame
// 0 (and of its high bands, which the band comparison reads) go to copies
// that replace the originals after the blocks, so each row comes out as the
// single pass from the top computes it.
#include <cstring>
#include <memory>
#include <new>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_fusion_internal.h"
#include "denoise/nlm/nlm_internal.h"
#include "platform/omp/omp_blocks.h"

namespace {

// The forms of FusionDriver this driver takes.
constexpr int kYUVNoise = 0;
constexpr int kYUVH3Noise = 2;

}  // namespace

bool CNLMDNSFilter7x7::NoiseFusionBlocks(int form, CMultiChannelImage* frames,
                                         CMultiChannelImage* bands, CMultiChannelImage* noise,
                                         CMultiChannelImage* bandNoise,
                                         CImageDataArray<unsigned char>* weights,
                                         CGrayImage* noiseCoef, int noiseLevel, int blend, int n,
                                         int shift, int team) {
  const int W = frames[0].m_nWidth, H = frames[0].m_nHeight, C = frames[0].m_nChannels;
  const bool withBands = form == kYUVH3Noise;
  const bool bandCompare = withBands && shift > 0;  // shift carries bandFactor here
  const int compareShift = withBands ? 1 : shift;
  const int rowShift = withBands ? 1 : shift;
  const int c = n - 1;
  const size_t lineVals = (size_t)W * (c > 0 ? c : 1);
  const int rings = bandCompare ? 2 : 1;
  const size_t lineShare = lineVals * rings, ringShare = lineVals * 9 * rings;
  std::unique_ptr<unsigned short[]> lines(new (std::nothrow) unsigned short[lineShare * team]);
  std::unique_ptr<unsigned int[]> ringsAll(new (std::nothrow) unsigned int[ringShare * team]);
  CMultiChannelImage frameOut, bandOut;
  if (!lines || !ringsAll || !frameOut.SetSize(W, H, C) || (withBands && !bandOut.SetSize(W, H, 3)))
    return false;
  frameOut.m_nMaxLevel = frames[0].m_nMaxLevel;
  frameOut.m_nBlackLevel = frames[0].m_nBlackLevel;
  auto mirror = [H](int y) { return y < 0 ? -y : (y > H - 1 ? 2 * H - 2 - y : y); };

  fuse::ParallelBlocks(
      H, team,
      [&](int d0, int end, int t) {
        unsigned short* line = lines.get() + lineShare * t;
        unsigned short* bandLine = line + lineVals;
        unsigned int* ring = ringsAll.get() + ringShare * t;
        unsigned int* bandRing = ring + lineVals * 9;
        short* rows[16];
        short* brows[16];
        short* nrows[16];
        short* bnrows[16];
        // Window slot s holds row d - 4 + s; slot[s] is its place in the ring.
        int slot[9];
        for (int s = 0; s < 9; ++s) slot[s] = s;
        auto compareInto = [&](int y, int place) {
          const int r = mirror(y);
          for (int k = 0; k < n; ++k) rows[k] = nlm::RowAt(&frames[k], r);
          CompareYLines(rows, line, C, W, n, compareShift);
          HFilterDiffLine1(line, ring + (size_t)place * c, c, W);
          if (bandCompare) {
            for (int k = 0; k < n; ++k) brows[k] = nlm::RowAt(&bands[k], r);
            CompareH3Lines(brows, bandLine, W, n);
            HFilterDiffLine1(bandLine, bandRing + (size_t)place * c, c, W);
          }
        };
        for (int s = 0; s < 8; ++s) compareInto(d0 - 4 + s, slot[s]);
        for (int y = d0; y < end; ++y) {
          compareInto(y + 4, slot[8]);
          unsigned int* rp[9];
          for (int p = 0; p < 9; ++p) rp[p] = ring + (size_t)slot[p] * c;
          VFilterDiffLine1(rp, line, c, W);
          if (bandCompare) {
            for (int p = 0; p < 9; ++p) rp[p] = bandRing + (size_t)slot[p] * c;
            VFilterDiffLine1(rp, bandLine, c, W);
            Max2DiffLine(line, bandLine, c, W, shift);
          }
          for (int k = 0; k < n; ++k) {
            rows[k] = nlm::RowAt(&frames[k], y);
            nrows[k] = nlm::RowAt(&noise[k], y);
          }
          unsigned char* wrow = nlm::WeightRow(weights, y, n);
          unsigned char* crow = noiseCoef->m_pData + (size_t)y * W;
          short* out = nlm::RowAt(&frameOut, y);
          if (withBands) {
            for (int k = 0; k < n; ++k) {
              brows[k] = nlm::RowAt(&bands[k], y);
              bnrows[k] = nlm::RowAt(&bandNoise[k], y);
            }
            FusionYUVH3NoiseLine(rows, brows, nrows, bnrows, line, wrow, crow, out,
                                 nlm::RowAt(&bandOut, y), C, W, n, noiseLevel, blend,
                                 y << rowShift);
          } else {
            FusionYUVNoiseLine(rows, nrows, line, wrow, crow, out, C, W, n, noiseLevel, blend,
                               shift, y << rowShift);
          }
          const int first = slot[0];
          for (int s = 0; s < 8; ++s) slot[s] = slot[s + 1];
          slot[8] = first;
        }
      },
      nlm::kBlockRows);
  // The rows of frame 0 (and of its bands) past the fused height stay.
  const size_t frameRow = (size_t)W * C * sizeof(short), bandRow = (size_t)W * 3 * sizeof(short);
  for (int y = 0; y < H; ++y) {
    std::memcpy(nlm::RowAt(&frames[0], y), nlm::RowAt(&frameOut, y), frameRow);
    if (withBands) std::memcpy(nlm::RowAt(&bands[0], y), nlm::RowAt(&bandOut, y), bandRow);
  }
  return true;
}
