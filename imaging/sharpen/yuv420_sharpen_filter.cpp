// CYUV420SharpenFilter: skin map, cored band gain, noise re-injection and
// the six-level pyramid pass.
#include "imaging/sharpen/yuv420_sharpen_filter.h"

#include <cstdio>
#include <cstring>

namespace {

// Sharpens the luma of a 4:2:0 frame through six frequency bands, optionally easing the effect on
// skin tones and mixing noise back in. Pass scales the band settings, packs the frame at half
// resolution, and splits it into ever smaller levels and their bands. It then applies a cored gain
// to channel 0 of each band and rebuilds from the coarsest level up. The skin map is taken from
// one chosen level before any band changes and is resized to serve the others. Both public
// SharpYImage forms lead into Pass.
inline int Min(int a, int b) { return a < b ? a : b; }
inline int Max(int a, int b) { return a > b ? a : b; }

// Factor 0 .. 128 of a ramp (two corners) or a trapezoid (four corners);
// a corner pair that is not increasing skips its segment.
int Ramp(int v, const int* r) {
  if (v < r[0]) return 0;
  // With corners {16, 48}, v = 32 gives 16 * 128 / 32 = 64.
  if (v < r[1]) return (v - r[0]) * 128 / (r[1] - r[0]);
  return 128;
}

int Trapezoid(int v, const int* r) {
  if (v < r[0]) return 0;
  if (v < r[1]) return (v - r[0]) * 128 / (r[1] - r[0]);
  if (v < r[2]) return 128;
  // The divisor is negative, so the factor falls from 128. With upper corners 100 and 140, v = 110
  // gives 128 - 32 = 96.
  if (v < r[3]) return 128 + (v - r[2]) * 128 / (r[2] - r[3]);
  return 0;
}

// The partner image's sample for (x, y): row clamped to its last row, and
// column clamped to its last column (a narrower partner is not read past).
inline int Partner(const CGrayImage* img, int x, int y) {
  // Indexing uses the partner's own width, so a partner larger than the band is read from its top
  // left corner.
  const int r = Min(y, img->m_nHeight - 1), c = Min(x, img->m_nWidth - 1);
  return img->m_pData[(size_t)r * img->m_nWidth + c];
}

}  // namespace

// Starts with skin handling off and all gains at zero, a state in which the band step adds
// nothing.
CYUV420SharpenFilter::CYUV420SharpenFilter()
    : bSkinToneEnable(false), nSkinToneLevel(0), nSkinYRange(), nSkinCbRange(), nSkinCrRange(),
      nSkinSharpGain(0), nSkinDetailGain(0), nSkinNoiseGain(0), nBandSharp(), nBandDetail(),
      m_nBandSharp(), m_nBandDetail() {}

bool CYUV420SharpenFilter::YCbCr2SkinTone(CBGRImage* yuv, CGrayImage* skin) {
  const int w = yuv->m_nWidth, h = yuv->m_nHeight;
  if (!skin->Create(w, h)) return false;
  for (int y = 0; y < h; ++y) {
    const unsigned char* p = yuv->m_pData + (size_t)y * w * 3;
    unsigned char* o = skin->m_pData + (size_t)y * w;
    for (int x = 0; x < w; ++x, p += 3) {
      const int m = Ramp(p[0], nSkinYRange);
      const int g = Trapezoid(p[1], nSkinCbRange);
      const int l = Trapezoid(p[2], nSkinCrRange);
      // Three factors of up to 128 multiply to at most 2^21, and the shift by 14 brings that back
      // to 128. Factors 128, 128 and 64 give 64, and a single zero rules the pixel out.
      o[x] = (unsigned char)Min((int)(((long long)m * g * l) >> 14), 128);
      // Traces one fixed pixel; an image narrower than 54 or shorter than 155 prints nothing.
      if (x == 53 && y == 154) printf("YUV=[%d,%d,%d] m=[%d,%d,%d]\n", p[0], p[1], p[2], m, g, l);
    }
  }
  return true;
}

void CYUV420SharpenFilter::SharpEdgeImage(CMultiChannelImage* band, CGrayImage* skin, int* gain,
                                          int* threshold) {
  const int w = band->m_nWidth, h = band->m_nHeight, C = band->m_nChannels;
  const int Gp = gain[0], Gn = gain[1], Tp = threshold[0], Tn = threshold[1];
  // Pass hands over a map pointer even when skin handling is off, so the flag and the size are
  // tested as well as the pointer.
  const bool useSkin = bSkinToneEnable && skin != nullptr && skin->m_nWidth > 0 && skin->m_nHeight > 0;
  // Skin gains are in sixteenths: 16 keeps the normal value and 8 halves it. The thresholds on the
  // next line work the same way.
  const int Sp = nSkinSharpGain * Gp / 16, Sn = nSkinSharpGain * Gn / 16;
  const int Dp = nSkinDetailGain * Tp / 16, Dn = nSkinDetailGain * Tn / 16;
  for (int y = 0; y < h; ++y) {
    short* p = band->m_pData + (size_t)y * w * C;
    for (int x = 0; x < w; ++x, p += C) {
      // Only channel 0 is read and changed. In the three-channel bands the other two channels pass
      // through.
      const int s = p[0];
      // Zero stands both for no map and for a pixel that is not skin, so both cases use the plain
      // settings.
      const int k = useSkin ? Partner(skin, x, y) : 0;
      int tp = Tp, tn = Tn, gp = Gp, gn = Gn;
      if (k != 0) {
        tp = ((128 - k) * Tp + k * Dp) >> 7;
        // Blends by likelihood: with k = 64, Gp = 128 and Sp = 64 the gain is (8192 + 4096) >> 7 =
        // 96.
        gp = ((128 - k) * Gp + k * Sp) >> 7;
        tn = ((128 - k) * Tn + k * Dn) >> 7;
        gn = ((128 - k) * Gn + k * Sn) >> 7;
      }
      // Without a skin sample the positive and negative tests chain; with
      // one, the sign of the sample picks its side.
      if (k == 0 || s >= 0) {
        if (s > tp) {
          // Only the part above the threshold is amplified, so there is no jump where the gain
          // sets in. With tp = 4 and gp = 64, a sample of 12 becomes 16, while 40 would gain 18
          // but is held to 8 and becomes 48.
          p[0] = (short)(s + Min((s - tp) * gp / 128, 8));
          continue;
        }
        if (k != 0) continue;
      }
      // Mirrors the positive side: with tn = 4 and gn = 64, -12 becomes -16. Samples between the
      // thresholds stay as they are.
      if (s < -tn) p[0] = (short)(s + Max((s + tn) * gn / 128, -8));
    }
  }
}

void CYUV420SharpenFilter::AddNoiseYImage(CYUV420Image* image, CGrayImage* noise, CGrayImage* skin,
                                          int amount) {
  const int w = image->m_nWidth, h = image->m_nHeight;
  // Without a usable noise image the frame is left unchanged.
  if (noise == nullptr || noise->m_nWidth <= 0 || noise->m_nHeight <= 0) return;
  const bool useSkin = bSkinToneEnable && skin != nullptr && skin->m_nWidth > 0 && skin->m_nHeight > 0;
  const int S = amount * nSkinNoiseGain / 16;
  for (int y = 0; y < h; ++y) {
    unsigned char* row = image->m_pY + (size_t)y * w;
    for (int x = 0; x < w; ++x) {
      // Noise is centred on 128, so a sample of 128 adds nothing.
      const int d = Partner(noise, x, y) - 128;
      int A = amount;
      if (useSkin) {
        const int k = Partner(skin, x, y);
        A = ((128 - k) * amount + k * S) >> 7;
      }
      // The remainder has the sign of d and is not scaled by A. With A = 64, d = 5 adds 2 + 1 = 3
      // and d = -5 adds -3; an odd d still shifts the pixel by one when A is 0.
      const int v = row[x] + d * A / 128 + d % 2;
      row[x] = (unsigned char)(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}

bool CYUV420SharpenFilter::SharpYImage(CYUV420Image* image, CGrayImage* noise, int sharpenGain,
                                       int detailGain, int noiseAmount) {
  return Pass(image, sharpenGain, detailGain, noise, noiseAmount);
}

bool CYUV420SharpenFilter::SharpYImage(CYUV420Image* image, int sharpenGain, int detailGain) {
  // The null noise image makes Pass skip its last step.
  return Pass(image, sharpenGain, detailGain, nullptr, 0);
}

namespace {

// An image of w x h x c bytes (gray or packed), false when it cannot be made.
bool Make(CImageDataArray<unsigned char>* img, int w, int h, int c) { return img->SetSize(w, h, c); }

// src (w x h x c) made even-sided by extension into scratch, or src itself.
unsigned char* EvenSource(CGaussianPyramid2* p, CImageDataArray<unsigned char>* src,
                          CImageDataArray<unsigned char>* scratch, int* ew, int* eh) {
  // The returned pointer refers to src or to scratch, so both must stay alive while it is used.
  // Null means scratch could not be allocated.
  const int w = src->m_nWidth, h = src->m_nHeight, c = src->m_nChannels;
  *ew = w + (w & 1);
  *eh = h + (h & 1);
  if (*ew == w && *eh == h) return src->m_pData;
  if (!Make(scratch, *ew, *eh, c)) return nullptr;
  p->FillByteImage(src->m_pData, scratch->m_pData, w, h, *ew, *eh, c);
  return scratch->m_pData;
}

// dst = src reduced to half size (the source first made even).
bool Reduce(CGaussianPyramid2* p, CImageDataArray<unsigned char>* src,
            CImageDataArray<unsigned char>* dst) {
  // Declared here so that the padded copy lives until the downscale has read it.
  CImageDataArray<unsigned char> even;
  int ew, eh;
  unsigned char* s = EvenSource(p, src, &even, &ew, &eh);
  if (s == nullptr || !Make(dst, ew / 2, eh / 2, src->m_nChannels)) return false;
  return p->DownScaleByteImage2(s, dst->m_pData, ew, eh, src->m_nChannels, false);
}

bool Expand(CGaussianPyramid2* p, CImageDataArray<unsigned char>* src,
            CImageDataArray<unsigned char>* dst) {
  // Sides are doubled and hence always even, so the result can be one larger than an odd image
  // that was reduced earlier.
  if (!Make(dst, 2 * src->m_nWidth, 2 * src->m_nHeight, src->m_nChannels)) return false;
  return p->UpScaleByteImage2(src->m_pData, dst->m_pData, src->m_nWidth, src->m_nHeight,
                              src->m_nChannels, false);
}

}  // namespace

// The frame is only read until AddBackEdge near the end, so a false return from an earlier step
// leaves it untouched.
bool CYUV420SharpenFilter::Pass(CYUV420Image* image, int sharpenGain, int detailGain,
                                CGrayImage* noise, int noiseAmount) {
  for (int k = 0; k < 6; ++k) {
    for (int i = 0; i < 2; ++i) {
      // Here 128 is unity and the fraction is dropped: a gain of 200 on an entry of 100 gives
      // 20000 >> 7 = 156.
      m_nBandSharp[k][i] = (sharpenGain * nBandSharp[k][i]) >> 7;
      m_nBandDetail[k][i] = (detailGain * nBandDetail[k][i]) >> 7;
    }
    printf("Level%d Sharp=[%d,%d] Detail=[%d,%d]\n", k, m_nBandSharp[k][0], m_nBandSharp[k][1],
           m_nBandDetail[k][0], m_nBandDetail[k][1]);
  }
  const int W = image->m_nWidth, H = image->m_nHeight;
  // Band 0 keeps an odd frame's own size while the base image is even, so
  // the add-back refuses such a frame: refuse it here, untouched.
  if (W < 2 || H < 2 || (W & 1) || (H & 1)) return false;
  // The skin pyramid has levels 1 to 5 only.
  if (bSkinToneEnable && (nSkinToneLevel < 1 || nSkinToneLevel > 5)) return false;
  const int W2 = W / 2, H2 = H / 2;

  // Packed half-resolution Y, U, V.
  CBGRImage P;
  {
    CGrayImage half;
    if (!half.Create(W2, H2) || !P.Create(W2, H2)) return false;
    // Luma is halved to the chroma resolution so that one packed image can carry all three
    // channels.
    if (!DownScaleByteImage2(image->m_pY, half.m_pData, W, H, 1, false)) return false;
    for (int r = 0; r < H2; ++r) {
      const unsigned char* y = half.m_pData + (size_t)r * W2;
      const unsigned char* c = image->m_pUV + (size_t)r * W;
      unsigned char* o = P.m_pData + (size_t)r * W2 * 3;
      for (int x = 0; x < W2; ++x) {
        o[3 * x] = y[x];
        o[3 * x + 1] = c[2 * x];
        o[3 * x + 2] = c[2 * x + 1];
      }
    }
  }
  // Base image and band 0.
  CYUV420Image B;
  CMultiChannelImage band[6];
  {
    CGrayImage G;
    if (!G.Create(W2, H2) || !B.Create(2 * W2, 2 * H2)) return false;
    for (int r = 0; r < H2; ++r) {
      const unsigned char* p = P.m_pData + (size_t)r * W2 * 3;
      unsigned char* c = B.m_pUV + (size_t)r * B.m_nWidth;
      for (int x = 0; x < W2; ++x) {
        G.m_pData[(size_t)r * W2 + x] = p[3 * x];
        c[2 * x] = p[3 * x + 1];
        c[2 * x + 1] = p[3 * x + 2];
      }
    }
    // The base luma is the expansion of the half-size luma; band 0 is what the full-size Y has
    // beyond it.
    if (!UpScaleByteImage2(G.m_pData, B.m_pY, W2, H2, 1, false)) return false;
    if (H > B.m_nHeight || W > B.m_nWidth) return false;
    if (!band[0].SetSize(W, H, 1)) return false;
    SubtractByteEdge(image->m_pY, B.m_pY, band[0].m_pData, W, H, B.m_nWidth, B.m_nHeight, 1);
  }
  // Level pyramid L0 .. L5 and bands 1 .. 5.
  CBGRImage L[6];
  // Rounding up to a multiple of 32 lets all five halvings come out even. A half height of 540
  // becomes 544, which ends as 17 rows in L[5].
  const int l0w = (W2 + 31) / 32 * 32, l0h = (H2 + 31) / 32 * 32;
  if (!L[0].Create(l0w, l0h)) return false;
  FillByteImage(P.m_pData, L[0].m_pData, W2, H2, l0w, l0h, 3);
  for (int i = 1; i <= 5; ++i) {
    CImageDataArray<unsigned char> up;
    if (!Reduce(this, &L[i - 1], &L[i]) || !Expand(this, &L[i], &up)) return false;
    if (up.m_nWidth < L[i - 1].m_nWidth || up.m_nHeight < L[i - 1].m_nHeight) return false;
    // Band i belongs to level i - 1 and has its size, so bands 1 to 5 pair with L[0] to L[4].
    if (!band[i].SetSize(L[i - 1].m_nWidth, L[i - 1].m_nHeight, 3)) return false;
    SubtractByteEdge(L[i - 1].m_pData, up.m_pData, band[i].m_pData, L[i - 1].m_nWidth,
                     L[i - 1].m_nHeight, up.m_nWidth, up.m_nHeight, 3);
  }
  // Skin pyramid, expanded from its level toward band 0 and reduced away.
  CGrayImage skin[6];
  if (bSkinToneEnable) {
    const int s = nSkinToneLevel;
    // The map is made from L[s - 1], which has the size of band s, so skin[k] and band[k] match by
    // index. With s = 2, skin[1] and skin[0] are expanded from it and skin[3] to skin[5] are
    // reduced.
    if (!YCbCr2SkinTone(&L[s - 1], &skin[s])) return false;
    for (int i = s - 1; i >= 0; --i)
      if (!Expand(this, &skin[i + 1], &skin[i])) return false;
    for (int i = s + 1; i <= 5; ++i)
      if (!Reduce(this, &skin[i - 1], &skin[i])) return false;
  }
  // Must follow the skin map, which is computed from levels that have not been sharpened.
  for (int k = 0; k <= 5; ++k) SharpEdgeImage(&band[k], &skin[k], m_nBandSharp[k], m_nBandDetail[k]);
  // Rebuild the levels from the bands.
  for (int i = 4; i >= 0; --i) {
    CImageDataArray<unsigned char> up;
    // L[i + 1] is already rebuilt here, except L[5], which keeps its original content. Each
    // sharpened band therefore also feeds all finer levels.
    if (!Expand(this, &L[i + 1], &up)) return false;
    if (up.m_nWidth < band[i + 1].m_nWidth || up.m_nHeight < band[i + 1].m_nHeight ||
        band[i + 1].m_nChannels != 3)
      return false;
    if (!L[i].Create(band[i + 1].m_nWidth, band[i + 1].m_nHeight)) return false;
    AddBackByteEdge(up.m_pData, band[i + 1].m_pData, L[i].m_pData, up.m_nWidth, up.m_nHeight,
                    band[i + 1].m_nWidth, band[i + 1].m_nHeight, 3);
  }
  // Cuts off the padding that was added to reach the multiple of 32.
  if (!P.CopyRect(&L[0], 0, 0, W2, H2)) return false;
  if (!UpScaleImage(&P, &B, false, false)) return false;
  // First write to the frame: the base rebuilt from the sharpened levels plus the sharpened band
  // 0.
  if (!AddBackEdge(&B, &band[0], image)) return false;
  // Noise goes in after sharpening so that the band gains do not amplify it. A noise image of
  // another size is skipped and the pass still returns true.
  if (noise != nullptr && noise->m_nWidth == W && noise->m_nHeight == H)
    AddNoiseYImage(image, noise, &skin[0], noiseAmount);
  return true;
}
