// Steps of the HDR render that are not stages of their own: the exposure
// conversion to half-size BGR images with full-size luma detail, the
// saturation mask, the addition of the fused detail, and copies of weight
// levels.
#pragma once

#include <atomic>

#include "imaging/images/image_data_array.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"

class CGaussianPyramid2;
class CMultiExposureHDRProcessFlow;
class CMultiExposureHDRProcessFlowOpt;

namespace fuse {

// Converts exposures 0..n-1 on one OpenMP team (contiguous blocks of
// indices): exposure i's luma reduced 2:1 with its chroma plane beside it
// becomes half-size BGR image i, and ready[i] is raised (release) as soon as
// that image is complete; detail image i is the luma minus its reduced and
// expanded self (signed 16-bit, full size). Always the six-tap kernels.
// False when any image cannot be had; the images of the exposures that
// failed are not announced.
bool ConvertExposures(CGaussianPyramid2* kernels, CYUV420Image* exposures, int n,
                      CBGRImage* half, CMultiChannelImage* details, std::atomic<int>* ready);

// mask = min(B, G, R) - 239 where that reaches threshold, else 0, at the
// image's size. False when the mask cannot be had.
bool SaturationMask(CBGRImage* image, int threshold, CGrayImage* mask);

// result Y = clamp(upscaled Y + detail, 0, 255) over the detail's size, on
// one OpenMP team of row blocks; the chroma plane is left as it is.
void AddDetail(CYUV420Image* upscaled, CMultiChannelImage* detail, CYUV420Image* result);

// Where the exposures disagree beyond their noise (something moved): per
// pixel of the level-0 weight map (w x h, n channels), 0 where they agree,
// up to 128. Each exposure k other than the reference predicts the
// reference's luma through the engine's curve and the exposure ratios (the
// re-linearisation's gains), each channel on its own, in sixteenths of a
// level; a pixel whose 3 x 3 neighbourhood holds a channel below 3 or above
// 250 in either exposure counts as agreeing. A pixel disagrees where the
// difference passes max(3 levels, 3 s_k), s_k the prediction's noise from
// the frame itself (the median step between usable horizontal neighbours
// times 17/16, every fourth row). The gate is the largest, over the
// exposures holding at least 16/128 of the weight at the pixel, share of
// the 9 x 9 window that disagrees: 0 up to 0.6, 128 from 0.85, linear
// between (an edge the shake or the 2:1 reduction left apart is a line
// through the window, a subject that moved fills it); then spread by the
// largest value over the 9 x 9 and 7 x 7 windows of the morphology filter
// (7 pixels along the rows and columns). The gate stays empty (no size)
// when there is nothing to compare (one exposure, exposures smaller than
// the weights). False when an image cannot be had.
bool DisagreementGate(CMultiExposureHDRProcessFlowOpt* f, const CBGRImage* exposures,
                      const CImageDataArray<unsigned char>& weights, int n, int ref, CGrayImage* gate);
bool DisagreementGate(CMultiExposureHDRProcessFlow* f, const CBGRImage* exposures, const CMultiChannelImage& weights,
                      int n, int ref, CGrayImage* gate);

// The fused full-size detail takes the reference exposure's own detail
// where that stands clearly above its noise and the exposures agree. The
// other exposures reach the detail fusion warped onto the reference
// (resampled, with what is left of the shake), so their detail is softer
// than the reference's at edges and textures; in flat areas their weighted
// average, less noisy, stays. Per pixel, S is the sum of |reference detail|
// over the 7 x 7 window (clipped to the image, c pixels) and the
// reference's share is a = clamp(128 (S - 2c) / (2c), 0, 128): nothing up
// to a mean of 2 levels, all from a mean of 4. Only where the reference's
// detail is the stronger: with F the same sum of |fused|, a is 0 where
// S <= F and scaled by (S - F) / (F / 2) below S = 1.5 F
// (a brighter exposure showing more of a shadow's texture keeps it, and an
// edge every exposure shows is left as fused). With a gate (half size, see
// DisagreementGate; null or empty: none) a becomes a (128 - g) / 128, g read
// at (x / 2, y / 2), so where the exposures disagree the fused detail keeps
// the edge the half-size picture has. fused becomes
// fused + (reference - fused) a / 128, rounded to the nearest (halves away
// from zero). Nothing changes when the two images differ in size or
// channels, or when no copy of the fused detail (the windows read it as it
// came) can be had. One OpenMP team of row blocks.
void TakeReferenceDetail(CMultiChannelImage* fused, const CMultiChannelImage* reference, const CGrayImage* gate);

// The render's last expansion: frame holds Y, Cb, Cr per pixel (w x h);
// upscaled becomes 2w x 2h with frame's chroma pairs (Cb first) as its
// chroma plane and frame's luma expanded 2:1 into its Y plane, by the
// five-tap kernel when pyramidFilter is set and the six-tap one otherwise.
// False when an image cannot be had.
bool ExpandResult(CGaussianPyramid2* kernels, CBGRImage* frame, bool pyramidFilter, bool dither,
                  CYUV420Image* upscaled);

// Size, channels (and levels of a 16-bit map) and samples of src into dst.
bool CopyLevel(CImageDataArray<unsigned char>* src, CImageDataArray<unsigned char>* dst);
bool CopyLevel(CMultiChannelImage* src, CMultiChannelImage* dst);

// The re-linearisation after the ghost embedding, where the embedding moved
// the weights. before holds the weight pyramid as it was before the
// embedding (levels 0 .. levels-1), pyramid as the embedding left it. The
// start level's change (the sum over the exposures of |after - before|,
// times 16, at most 128) is expanded to level 0 by the weight kernels, so a
// region's edge gets the band the pyramid gives it; every exposure pixel
// becomes (own x (128 - m) + re-linearised x m + 64) >> 7 for that m. Where
// nothing moved the exposures stay as they were; where the embedding gave a
// region wholly to one exposure they take the re-linearised values. When
// anything moved, the weight pyramid is rebuilt from the exposures, and the
// edge coefficients (one image per level, gains in 1/128; may be null) go
// back toward 128 by the same m: the rebuilt weights took nothing from the
// brighter exposures whose detail they would stand in for. False when an
// image cannot be had or the rebuild fails.
bool RelinearizeGhostRegions(CMultiExposureHDRProcessFlowOpt* f, CImageDataArray<unsigned char>* before,
                             CImageDataArray<unsigned char>* pyramid, CMultiChannelImage* coefficients, int levels,
                             CBGRImage* exposures, int n, int ref);
bool RelinearizeGhostRegions(CMultiExposureHDRProcessFlow* f, CMultiChannelImage* before,
                             CMultiChannelImage* pyramid, CMultiChannelImage* coefficients, int levels,
                             CBGRImage* exposures, int n, int ref);

// The fused picture (six channels: low pass, finest band) kept from falling
// below the exposures that make it. Where an exposure change of the weights
// meets a strong edge (a dark tree against a sky the weights give to a
// darker exposure), the band of the brighter exposure, taken against its own
// bright surroundings, lands on the darker exposure's low pass and the sum
// sinks below every exposure, down to clipping. Per pixel and colour, F is
// the least value of the exposures with a weight there (weights: n channels,
// at the exposures' size); a low pass or low pass + band v below F becomes
// F * F / (2F - v): the same at F with the same slope, above 0 however far
// v fell, its texture kept in order. Values at or above F are not touched.
void FloorFused(CMultiChannelImage* fused, CBGRImage* exposures, const unsigned char* weights,
                int weightWidth, int weightHeight, int n);
void FloorFused(CMultiChannelImage* fused, CBGRImage* exposures, const short* weights,
                int weightWidth, int weightHeight, int n);

// A YUV 4:2:0 frame expanded to full-size BGR (the chroma interpolated).
bool ToBGR(CYUV420Image* frame, CBGRImage* out);
// out (B, G, R; converted in place) into result as YUV 4:2:0.
bool FromBGR(CBGRImage* image, CYUV420Image* result);

}  // namespace fuse
