// Whole-image temporal fusion: the serial drivers (comparison, 9x9
// smoothing through a ring of nine rows, row fusion in place), the forms on
// precomputed differences, the 8-bit luma form and the frame update.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_fusion_internal.h"
#include "denoise/nlm/nlm_internal.h"

namespace {

// Blends up to fifteen further frames into frame 0, pixel by pixel, and records the weights used
// and a noise coefficient for each pixel. The `_L` entry points and the `FusionImage` overloads
// select one of these forms and end in one driver, which derives the frame differences itself; the
// forms on a caller's differences go straight to the row functions. Row fusion overwrites its
// inputs, so the driver has to compare a row before fusion reaches it. The weights array outlives
// a call: a later fusion may blend with it, and the update functions read it afterwards to pull
// the other frames toward the reference.
enum Form { kYUVNoise = 0, kYUV = 1, kYUVH3Noise = 2, kYUVH3 = 3 };

}  // namespace

using nlm::FusedPixel;
using nlm::NoiseJ;
using nlm::PixelWeights;
using nlm::PrepareWeights;
using nlm::RowAt;
using nlm::SameKind;
using nlm::WeightRow;

// A larger array is kept, since WeightRow strides by the array's own width, but the channel count
// must equal n - 1 because it sets the offset of every pixel. The callers here pass the address of
// their own blend parameter, so dropping it affects that one call only.
bool nlm::PrepareWeights(CImageDataArray<unsigned char>* weights, int w, int h, int n,
                         int* blend) {
  // With n = 1 there are no weights to store, so a null data pointer is accepted.
  if (weights->m_nWidth >= w && weights->m_nHeight >= h && weights->m_nChannels == n - 1 &&
      (weights->m_pData != nullptr || n == 1))
    return true;
  if (!weights->SetSize(w, h, n - 1)) {
    // Zeroed sizes make the next call fail the test above and allocate again, instead of accepting
    // an array whose allocation failed.
    weights->m_nWidth = weights->m_nHeight = weights->m_nChannels = 0;
    return false;
  }
  std::memset(weights->m_pData, 0, (size_t)w * h * (n - 1));
  *blend = 0;
  return true;
}

// Runs one pass from top to bottom. Row y is fused from smoothed differences of rows y - 4 to y +
// 4 and written back into frame 0. Since comparison runs four rows ahead of the writing, it still
// sees the original samples of frame 0. Bad arguments and failed allocations return false before
// any frame is changed.
bool CNLMDNSFilter7x7::FusionDriver(int form, CMultiChannelImage* frames, CMultiChannelImage* bands,
                                    CMultiChannelImage* noise, CMultiChannelImage* bandNoise,
                                    CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                                    int noiseLevel, int blend, int n, int shift, int team) {
  if (frames == nullptr || weights == nullptr || noiseCoef == nullptr || n < 1 || n > 16)
    return false;
  // The row functions clamp luma to this member, so it has to be set before the first row is
  // fused.
  nMaxLevel = frames[0].m_nMaxLevel;
  const int W = frames[0].m_nWidth, H = frames[0].m_nHeight, C = frames[0].m_nChannels;
  if (C > 3 || C < 1) return false;
  // The ring reads four rows ahead and the smoothing mirrors four columns.
  if (W < 5 || H < 8) return false;
  const bool withBands = form == kYUVH3Noise || form == kYUVH3;
  const bool withNoise = form == kYUVNoise || form == kYUVH3Noise;
  // Heights are not compared: RowAt repeats the last row of an image that is shorter than frame 0.
  if (!SameKind(frames, n, W, C)) return false;
  if (withBands && !SameKind(bands, n, W, 3)) return false;
  if (withNoise && !SameKind(noise, n, W, 1)) return false;
  if (form == kYUVH3Noise && !SameKind(bandNoise, n, W, 3)) return false;
  const bool bandCompare = form == kYUVH3Noise && shift > 0;  // shift carries bandFactor here
  // The band forms have no shift argument of their own, so comparison and position both use 1
  // there.
  const int compareShift = withBands ? 1 : shift;
  const int rowShift = withBands ? 1 : shift;

  // This comes before the choice of path, so the row blocks and the single pass start from the
  // same weights and the same blend.
  if (!PrepareWeights(weights, W, H, n, &blend)) return false;
  if (!noiseCoef->Create(W, H)) return false;
  // Row blocks need one row of every image they write per fused row: a
  // shorter noise image (or band image of frame 0) is read again after its
  // last row was rewritten, which only the single pass does in order.
  auto tall = [H](CMultiChannelImage* im, int count) {
    for (int k = 0; k < count; ++k)
      if (im[k].m_nHeight < H) return false;
    return true;
  };
  if (team > 1 && withNoise && tall(noise, n) &&
      (form != kYUVH3Noise || (tall(bandNoise, n) && tall(bands, 1))))
    return NoiseFusionBlocks(form, frames, bands, noise, bandNoise, weights, noiseCoef, noiseLevel,
                             blend, n, shift, team);

  const int c = n - 1;
  // With a single frame c is 0, and counting one channel keeps the buffers from being empty.
  const size_t lineVals = (size_t)W * (c > 0 ? c : 1);
  // The band comparison needs its own line and its own ring, which take the second half of each
  // allocation.
  const int rings = bandCompare ? 2 : 1;
  unsigned short* lines = new (std::nothrow) unsigned short[lineVals * rings];
  unsigned int* ring = new (std::nothrow) unsigned int[lineVals * 9 * rings];
  if (lines == nullptr || ring == nullptr) {
    delete[] lines;
    delete[] ring;
    return false;
  }
  unsigned short* line = lines;
  unsigned short* bandLine = lines + lineVals;
  unsigned int* bandRing = ring + lineVals * 9;

  short* rows[16];
  short* brows[16];
  short* nrows[16];
  short* bnrows[16];
  // Fills line with the raw differences of row y. The row pointers are set anew on each call
  // because the same arrays also serve the fusion step, which moves them.
  auto compare = [&](int y) {
    for (int k = 0; k < n; ++k) rows[k] = RowAt(&frames[k], y);
    CompareYLines(rows, line, C, W, n, compareShift);
    if (bandCompare) {
      for (int k = 0; k < n; ++k) brows[k] = RowAt(&bands[k], y);
      CompareH3Lines(brows, bandLine, W, n);
    }
  };
  auto smooth = [&](int slot) {
    // Slots start only c values apart in a buffer of 9 * W * c, so the nine rows are interleaved
    // column by column and not laid end to end.
    HFilterDiffLine1(line, ring + (size_t)slot * c, c, W);
    if (bandCompare) HFilterDiffLine1(bandLine, bandRing + (size_t)slot * c, c, W);
  };
  // Rows 0 to 3 go to slots 0 to 3; the loop below adds row 4 before it fuses row 0.
  for (int r = 0; r < 4; ++r) {
    compare(r);
    smooth(r);
  }
  // pos[p] is the slot of window row y - 4 + p. At y = 0 rows -4 to -1 are mirrored to 4 to 1, so
  // the upper half names the same slots as the lower half.
  int pos[9] = {4, 3, 2, 1, 0, 1, 2, 3, 4};
  // Slots 5 to 8 are still unused and are handed out first. A slot dropped during the first four
  // rows is still needed by the lower half of the window: at y = 0 the dropped slot 4 holds row 4.
  int fresh = 5;
  for (int y = 0; y < H; ++y) {
    if (y + 4 <= H - 1) {
      compare(y + 4);
      smooth(pos[8]);
    } else {
      // Row y + 4 lies below the image and its mirror 2H - 2 - (y + 4) is already in the window,
      // at entry 2H - 2 - 2y. With H = 8 and y = 5, row 9 mirrors to row 5, which is entry 4. The
      // kYUVH3 form takes entry 6 on all of the last four rows, which is the mirror only on the
      // first of them.
      pos[8] = form == kYUVH3 ? pos[6] : pos[2 * H - 2 - 2 * y];
    }
    unsigned int* rp[9];
    for (int p = 0; p < 9; ++p) rp[p] = ring + (size_t)pos[p] * c;
    // The result goes back into line. That is possible because the raw differences it held were
    // already smoothed into the ring.
    VFilterDiffLine1(rp, line, c, W);
    if (bandCompare) {
      for (int p = 0; p < 9; ++p) rp[p] = bandRing + (size_t)pos[p] * c;
      VFilterDiffLine1(rp, bandLine, c, W);
      // Merges the band differences into line, so fusion sees a single set; shift is the band
      // factor here.
      Max2DiffLine(line, bandLine, c, W, shift);
    }
    // Fusion advances these pointers pixel by pixel, so they must be set again for every row.
    for (int k = 0; k < n; ++k) rows[k] = RowAt(&frames[k], y);
    unsigned char* wrow = WeightRow(weights, y, n);
    unsigned char* crow = noiseCoef->m_pData + (size_t)y * W;
    // Output lands on the row being read. The row functions finish reading a channel of a pixel
    // before they write it, which makes this work.
    short* out = RowAt(&frames[0], y);
    // The row position is scaled like the column position inside the row functions: with a shift
    // of 1, row 100 is passed as 200.
    const int rowArg = y << rowShift;
    switch (form) {
      case kYUVNoise:
        // The noise row is set to zero as it is used, so the noise images are consumed by this
        // pass.
        for (int k = 0; k < n; ++k) nrows[k] = RowAt(&noise[k], y);
        FusionYUVNoiseLine(rows, nrows, line, wrow, crow, out, C, W, n, noiseLevel, blend, shift,
                           rowArg);
        break;
      case kYUV:
        FusionYUVLine(rows, line, wrow, crow, out, C, W, n, noiseLevel, blend, shift, rowArg);
        break;
      case kYUVH3Noise:
        for (int k = 0; k < n; ++k) {
          brows[k] = RowAt(&bands[k], y);
          nrows[k] = RowAt(&noise[k], y);
          bnrows[k] = RowAt(&bandNoise[k], y);
        }
        FusionYUVH3NoiseLine(rows, brows, nrows, bnrows, line, wrow, crow, out,
                             RowAt(&bands[0], y), C, W, n, noiseLevel, blend, rowArg);
        break;
      default:
        for (int k = 0; k < n; ++k) brows[k] = RowAt(&bands[k], y);
        FusionYUVH3Line(rows, brows, line, wrow, crow, out, RowAt(&bands[0], y), C, W, n,
                        noiseLevel, blend, rowArg);
        break;
    }
    // From y = 4 on the oldest row is no longer needed and its slot takes the next one: after y =
    // 4 slot 0 gives up row 0 and receives row 9.
    const int dropped = pos[0];
    for (int p = 0; p < 8; ++p) pos[p] = pos[p + 1];
    pos[8] = fresh <= 8 ? fresh++ : dropped;
  }
  delete[] lines;
  delete[] ring;
  return true;
}

bool CNLMDNSFilter7x7::FusionYUVNoiseImage_L(CMultiChannelImage* frames, CMultiChannelImage* noise,
                                             CImageDataArray<unsigned char>* weights,
                                             CGrayImage* noiseCoef, int noiseLevel, int blend,
                                             int n, int shift) {
  return FusionDriver(kYUVNoise, frames, nullptr, noise, nullptr, weights, noiseCoef, noiseLevel,
                      blend, n, shift);
}

bool CNLMDNSFilter7x7::FusionYUVImage_L(CMultiChannelImage* frames,
                                        CImageDataArray<unsigned char>* weights,
                                        CGrayImage* noiseCoef, int noiseLevel, int blend, int n,
                                        int shift) {
  return FusionDriver(kYUV, frames, nullptr, nullptr, nullptr, weights, noiseCoef, noiseLevel,
                      blend, n, shift);
}

bool CNLMDNSFilter7x7::FusionYUVH3NoiseImage_L(CMultiChannelImage* frames,
                                               CMultiChannelImage* bands,
                                               CMultiChannelImage* noise,
                                               CMultiChannelImage* bandNoise,
                                               CImageDataArray<unsigned char>* weights,
                                               CGrayImage* noiseCoef, int noiseLevel, int blend,
                                               int n, int bandFactor) {
  return FusionDriver(kYUVH3Noise, frames, bands, noise, bandNoise, weights, noiseCoef,
                      noiseLevel, blend, n, bandFactor);
}

bool CNLMDNSFilter7x7::FusionYUVH3Image_L(CMultiChannelImage* frames, CMultiChannelImage* bands,
                                          CImageDataArray<unsigned char>* weights,
                                          CGrayImage* noiseCoef, int noiseLevel, int blend, int n,
                                          int) {
  // The last argument is ignored, and the 1 passed here has no effect, as the driver fixes both
  // shifts at 1 for this form.
  return FusionDriver(kYUVH3, frames, bands, nullptr, nullptr, weights, noiseCoef, noiseLevel,
                      blend, n, 1);
}

bool CNLMDNSFilter7x7::FusionImage(CMultiChannelImage* frames, CMultiChannelImage* noise,
                                   CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                                   int, int*, int noiseLevel, int blend, int n, int shift) {
  // The two unnamed arguments are accepted for the signature and not used.
  return FusionYUVNoiseImage_L(frames, noise, weights, noiseCoef, noiseLevel, blend, n, shift);
}

bool CNLMDNSFilter7x7::FusionImage(CMultiChannelImage* frames,
                                   CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                                   int noiseLevel, int blend, int n, int shift) {
  return FusionYUVImage_L(frames, weights, noiseCoef, noiseLevel, blend, n, shift);
}

bool CNLMDNSFilter7x7::FusionImage(CMultiChannelImage* frames, CMultiChannelImage* bands,
                                   CMultiChannelImage* noise, CMultiChannelImage* bandNoise,
                                   CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                                   int, int*, int noiseLevel, int blend, int n, int bandFactor) {
  return FusionYUVH3NoiseImage_L(frames, bands, noise, bandNoise, weights, noiseCoef, noiseLevel,
                                 blend, n, bandFactor);
}

bool CNLMDNSFilter7x7::FusionImage(CMultiChannelImage* frames, CMultiChannelImage* bands,
                                   CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                                   int noiseLevel, int blend, int n, int last) {
  return FusionYUVH3Image_L(frames, bands, weights, noiseCoef, noiseLevel, blend, n, last);
}

// Forms on a caller's whole-image difference array (no smoothing).
bool CNLMDNSFilter7x7::FusionYUVNoiseImage(CMultiChannelImage* frames, CMultiChannelImage* noise,
                                           CImageDataArray<unsigned short>* diff,
                                           CImageDataArray<unsigned char>* weights,
                                           CGrayImage* noiseCoef, int noiseLevel, int blend, int n,
                                           int shift) {
  // There is no ring or smoothing here, so the driver's minimum size of 5 by 8 does not apply and
  // one pixel is enough.
  if (frames == nullptr || n < 1 || n > 16) return false;
  nMaxLevel = frames[0].m_nMaxLevel;
  const int W = frames[0].m_nWidth, H = frames[0].m_nHeight, C = frames[0].m_nChannels;
  if (C > 3 || C < 1 || W < 1 || H < 1) return false;
  if (!SameKind(frames, n, W, C) || !SameKind(noise, n, W, 1)) return false;
  // The differences may be wider than the frames, as RowAt uses their own stride, and may have
  // fewer rows, in which case the last is repeated. The channel count must match exactly.
  if (diff == nullptr || diff->m_nWidth < W || diff->m_nHeight < 1 || diff->m_nChannels != n - 1)
    return false;
  if (!PrepareWeights(weights, W, H, n, &blend) || !noiseCoef->Create(W, H)) return false;
  short* rows[16];
  short* nrows[16];
  for (int y = 0; y < H; ++y) {
    for (int k = 0; k < n; ++k) {
      rows[k] = RowAt(&frames[k], y);
      nrows[k] = RowAt(&noise[k], y);
    }
    // Frame 0 is fused in place and the noise samples are cleared as they are read.
    FusionYUVNoiseLine(rows, nrows, RowAt(diff, y), WeightRow(weights, y, n),
                       noiseCoef->m_pData + (size_t)y * W, RowAt(&frames[0], y), C, W, n,
                       noiseLevel, blend, shift, y << shift);
  }
  return true;
}

bool CNLMDNSFilter7x7::FusionYUVH3NoiseImage(CMultiChannelImage* frames, CMultiChannelImage* bands,
                                             CMultiChannelImage* noise,
                                             CMultiChannelImage* bandNoise,
                                             CImageDataArray<unsigned short>* diff,
                                             CImageDataArray<unsigned char>* weights,
                                             CGrayImage* noiseCoef, int noiseLevel, int blend,
                                             int n) {
  if (frames == nullptr || n < 1 || n > 16) return false;
  nMaxLevel = frames[0].m_nMaxLevel;
  const int W = frames[0].m_nWidth, H = frames[0].m_nHeight, C = frames[0].m_nChannels;
  if (C > 3 || C < 1 || W < 1 || H < 1) return false;
  if (!SameKind(frames, n, W, C) || !SameKind(bands, n, W, 3) || !SameKind(noise, n, W, 1) ||
      !SameKind(bandNoise, n, W, 3))
    return false;
  if (diff == nullptr || diff->m_nWidth < W || diff->m_nHeight < 1 || diff->m_nChannels != n - 1)
    return false;
  if (!PrepareWeights(weights, W, H, n, &blend) || !noiseCoef->Create(W, H)) return false;
  short *rows[16], *brows[16], *nrows[16], *bnrows[16];
  for (int y = 0; y < H; ++y) {
    for (int k = 0; k < n; ++k) {
      rows[k] = RowAt(&frames[k], y);
      brows[k] = RowAt(&bands[k], y);
      nrows[k] = RowAt(&noise[k], y);
      bnrows[k] = RowAt(&bandNoise[k], y);
    }
    // Writes both frame 0 and bands[0] in place. The luma noise is cleared on the way, while the
    // band noise is left as it was.
    FusionYUVH3NoiseLine(rows, brows, nrows, bnrows, RowAt(diff, y), WeightRow(weights, y, n),
                         noiseCoef->m_pData + (size_t)y * W, RowAt(&frames[0], y),
                         RowAt(&bands[0], y), C, W, n, noiseLevel, blend, y << 1);
  }
  return true;
}

bool CNLMDNSFilter7x7::FusionYNoiseImage(CYUV420Image* reference, CGrayImage* others,
                                         CGrayImage* noise, CImageDataArray<unsigned short>* diff,
                                         CImageDataArray<unsigned char>* weights,
                                         CGrayImage* noiseCoef, CYUV420Image* out, int noiseLevel,
                                         int blend, int n) {
  // The reference stands apart from the other frames, so others holds n - 1 images, while noise
  // holds n with the reference's own first.
  if (reference == nullptr || reference->m_pY == nullptr || n < 1 || n > 16) return false;
  const int W = reference->m_nWidth, H = reference->m_nHeight;
  if (W < 1 || H < 1) return false;
  if (n > 1 && !SameKind(others, n - 1, W, 1)) return false;
  if (!SameKind(noise, n, W, 1)) return false;
  if (diff == nullptr || diff->m_nWidth < W || diff->m_nHeight < 1 || diff->m_nChannels != n - 1)
    return false;
  if (!PrepareWeights(weights, W, H, n, &blend) || !noiseCoef->Create(W, H)) return false;
  // In-place use is allowed. Otherwise only chroma is copied, because every luma sample is written
  // below.
  if (out != reference) {
    if ((out->m_nWidth != W || out->m_nHeight != H) && !out->Create(W, H)) return false;
    std::memcpy(out->m_pUV, reference->m_pUV, (size_t)W * H / 2);
  }
  FusedPixel p;
  for (int y = 0; y < H; ++y) {
    const unsigned char* ref = reference->m_pY + (size_t)y * W;
    unsigned short* d = RowAt(diff, y);
    unsigned char* wrow = WeightRow(weights, y, n);
    unsigned char* crow = noiseCoef->m_pData + (size_t)y * W;
    unsigned char* orow = out->m_pY + (size_t)y * W;
    for (int x = 0; x < W; ++x) {
      const int Y0 = ref[x];
      const int t0 = (noiseLevel * CurveGain(Y0) + 64) >> 7;
      // The -1 switches off the grouped scaling of the noise level.
      PixelWeights(*this, d + (size_t)x * (n - 1), wrow + (size_t)x * (n - 1), n, t0, x, y, blend,
                   -1, nRefPreWeight, &p);
      int64_t S = 128 * (int64_t)Y0;
      // Noise samples are stored around 128, so 128 is subtracted before weighting. Unlike the row
      // forms, this one leaves the noise images unchanged.
      int64_t N = 128 * (int64_t)(RowAt(&noise[0], y)[x] - 128);
      for (int k = 1; k < n; ++k) {
        S += p.w[k - 1] * RowAt(&others[k - 1], y)[x];
        N += p.w[k - 1] * (RowAt(&noise[k], y)[x] - 128);
      }
      // The reference's share of the total weight in 1/128 units: W = 256 gives 64. Plain byte
      // weights keep W at or below 128 + 15 * 255 = 3953, so 0 can only come up with the
      // pre-weights on.
      int64_t Cf = 16384 / p.W;
      if (Cf == 0) Cf = 1;
      const int64_t J = NoiseJ(*this, Cf);
      // With Y0 = 100, one other sample of 110 at weight 128 and noise samples 132 and 130, S / W
      // is 26880 / 256 = 105 and N / W is 768 / 256 = 3; J = 128 then gives 108.
      orow[x] = (unsigned char)nlm::Clamp((int)(S / p.W + (N / p.W) * J / 128), 0, 255);
      crow[x] = (unsigned char)Cf;
    }
  }
  return true;
}

// Moves the first channel of frames 1 to n - 1 toward frame 0 by the stored weights. n must be the
// count the weights were made with, since it sets the stride within a weight row.
void CNLMDNSFilter7x7::UpdateYImage(CMultiChannelImage* frames,
                                    CImageDataArray<unsigned char>* weights, int n) {
  if (frames == nullptr || weights == nullptr || weights->m_pData == nullptr || n < 2) return;
  const int W = std::min(frames[0].m_nWidth, weights->m_nWidth);
  // The channel count of frame 1 is used for all the later frames, so they must share it.
  const int c0 = frames[0].m_nChannels, c1 = frames[1].m_nChannels;
  for (int y = 0; y < frames[0].m_nHeight; ++y) {
    const short* ref = RowAt(&frames[0], y);
    const unsigned char* wrow = WeightRow(weights, y, n);
    for (int k = 1; k < n; ++k) {
      if (frames[k].m_nWidth < W) continue;
      short* row = RowAt(&frames[k], y);
      for (int x = 0; x < W; ++x) {
        short& v = row[(size_t)x * c1];
        // A weight of 128 copies the reference and 0 keeps the sample. With v = 100, ref = 120 and
        // weight 64 the result is 100 + 20 * 64 / 128 = 110.
        v = (short)(v + (ref[(size_t)x * c0] - v) * wrow[(size_t)x * (n - 1) + k - 1] / 128);
      }
    }
  }
}

// The same update for a reference held apart from the other frames, so weight k - 1 belongs to
// others[k - 1].
void CNLMDNSFilter7x7::UpdateYImage(CMultiChannelImage* reference, CMultiChannelImage* others,
                                    CImageDataArray<unsigned char>* weights, int n) {
  if (reference == nullptr || others == nullptr || weights == nullptr ||
      weights->m_pData == nullptr || n < 2)
    return;
  const int W = std::min(reference->m_nWidth, weights->m_nWidth);
  const int c0 = reference->m_nChannels, c1 = others[0].m_nChannels;
  // At most three frames are updated, yet the weights keep their stride of n - 1: with n = 5 each
  // pixel has four weights and the fourth is skipped.
  const int count = std::min(n - 1, 3);
  for (int y = 0; y < reference->m_nHeight; ++y) {
    const short* ref = RowAt(reference, y);
    const unsigned char* wrow = WeightRow(weights, y, n);
    for (int k = 1; k <= count; ++k) {
      if (others[k - 1].m_nWidth < W) continue;
      short* row = RowAt(&others[k - 1], y);
      for (int x = 0; x < W; ++x) {
        short& v = row[(size_t)x * c1];
        v = (short)(v + (ref[(size_t)x * c0] - v) * wrow[(size_t)x * (n - 1) + k - 1] / 128);
      }
    }
  }
}
