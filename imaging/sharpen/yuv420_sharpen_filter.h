// CYUV420SharpenFilter: skin-aware band sharpening of the luma of a YUV
// 4:2:0 frame over a six-level Gaussian pyramid (night library only). A
// skin-likelihood map (0 none .. 128 certain) can pull each band's gains and
// coring thresholds, and the amount of re-injected noise, toward their skin
// values. The creator sets every member before the first pass.
#pragma once

#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"
#include "imaging/pyramid/gaussian_pyramid2.h"

#if defined(NIGHTFUSE_BUILD)

class CYUV420SharpenFilter : public CGaussianPyramid2 {
 public:
  CYUV420SharpenFilter();

  // Skin likelihood of packed Y, Cb, Cr pixels; false when the map cannot
  // be created.
  bool YCbCr2SkinTone(CBGRImage* yuv, CGrayImage* skin);
  // Cored gain on channel 0 of the band, at most 8 per sample either way.
  void SharpEdgeImage(CMultiChannelImage* band, CGrayImage* skin, int* gain, int* threshold);
  // Y + (noise - 128) x amount / 128 (plus the odd remainder), saturated.
  void AddNoiseYImage(CYUV420Image* image, CGrayImage* noise, CGrayImage* skin, int amount);

  // The pyramid pass with noise re-injection (skipped unless the noise
  // image has the frame's size), and without.
  bool SharpYImage(CYUV420Image* image, CGrayImage* noise, int sharpenGain, int detailGain,
                   int noiseAmount);
  bool SharpYImage(CYUV420Image* image, int sharpenGain, int detailGain);

  bool bSkinToneEnable;
  int nSkinToneLevel;
  int nSkinYRange[2];
  int nSkinCbRange[4];
  int nSkinCrRange[4];
  int nSkinSharpGain;
  int nSkinDetailGain;
  int nSkinNoiseGain;
  int nBandSharp[6][2];
  int nBandDetail[6][2];
  int m_nBandSharp[6][2];
  int m_nBandDetail[6][2];

 private:
  bool Pass(CYUV420Image* image, int sharpenGain, int detailGain, CGrayImage* noise,
            int noiseAmount);
};

#endif  // NIGHTFUSE_BUILD
