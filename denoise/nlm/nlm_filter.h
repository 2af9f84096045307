// Non-local-means denoise kernel of the night engine.
//
// CNLMDNSFilter7x7 compares 3x3 patches over a 7x7 or 5x5 search window and
// averages each pixel's neighbourhood with power-of-two weights (the 2-D
// denoise), and fuses the aligned frames of a burst (the temporal fusion).
// CNLMDNSFilter7x7Opt runs the same kernel with vector stages and OpenMP row
// blocks; it is the form the engine instantiates.
//
// Layouts shared by every operation:
// - 7x7 offsets (dy, dx), both in -3..3, are numbered k = 7 (dy + 3) + (dx + 3)
//   (centre 24); 5x5 offsets k = 5 (dy + 2) + (dx + 2) (centre 12). Per-pixel
//   arrays are pixel-major: offset k of column x at x * K + k.
// - The optimised stages number offsets column-major, j = 7 (dx + 3) + (dy + 3)
//   (5x5: j = 5 (dx + 2) + (dy + 2)), and leave the centre out of their
//   distance lists (48 or 24 values per pixel).
// - Direction-map byte: bits 7..6 a direction (0 diagonal, 1 vertical,
//   2 anti-diagonal, 3 horizontal), bits 5..0 a strength.
// - Borders mirror without repeating the edge (index -k reads k, index
//   n - 1 + k reads n - 1 - k); the 3x3 sums repeat the edge instead.
//
// One object serves one caller at a time. The base class's serial kernels
// keep the pixel gain and the sample windows in members; the subclass's
// parallel drivers pass the gain as an argument and keep windows per thread.
#pragma once

#include <cstdint>

#include "imaging/images/image_data_array.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"

class CNLMDNSFilter7x7 {
 public:
  CNLMDNSFilter7x7();

  // ---- virtual operations, in table order ----
  // 8-bit difference line of one offset: out[x * outStride] =
  // (neighbour[m(x + dx) * stride] - centre[x * stride])^2, m the mirror.
  virtual void DiffLine(unsigned char* centre, unsigned char* neighbour, unsigned short* out,
                        int dx, int stride, int width, int outStride);
  // 16-bit difference line: mean over `channels` samples of
  // ((n - c)^2 >> shift), saturated at 65535.
  virtual void DiffLine(short* centre, short* neighbour, unsigned short* out, int dx,
                        int channels, int stride, int width, int outStride, int shift);
  // Squared luma differences of frames 1..n-1 against frame 0, one record of
  // n - 1 values per pixel.
  virtual void CompareYLines(short** rows, unsigned short* out, int stride, int width, int n,
                             int shift);
  virtual bool FusionYUVImage_L(CMultiChannelImage* frames, CImageDataArray<unsigned char>* weights,
                                CGrayImage* noiseCoef, int noiseLevel, int blend, int n,
                                int shift);
  virtual bool FusionYUVH3Image_L(CMultiChannelImage* frames, CMultiChannelImage* bands,
                                  CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                                  int noiseLevel, int blend, int n, int unused);
  virtual bool DNSYUV8Image2D_L(CBGRImage* src, CGrayImage* dirMap, CGrayImage* ghostMap,
                                CMultiChannelImage* yOut, CMultiChannelImage* uvOut, int shift);
  virtual bool DNSYUV8Image2D_L(CBGRImage* src, CGrayImage* dirMap, CMultiChannelImage* yuvOut,
                                int shift);
  virtual bool DNSY4UVImage2D_L_5x5(CY4UVImage* src, CGrayImage* dirMap, CGrayImage* ghostMap,
                                    CYUV420Image* dst);
  virtual bool DNSY4UVImage2D_L_5x5(CY4UVImage* src, CGrayImage* dirMap, CYUV420Image* dst);
  virtual bool GroupFusionYH3Image(CMultiChannelImage* refY, CMultiChannelImage* refBands,
                                   CMultiChannelImage* otherY, CMultiChannelImage* otherBands,
                                   CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                                   int noiseLevel, int blend, int n);

  // ---- patch differences and 3x3 patch sums ----
  void DiffH3Line(short* centre, short* neighbour, unsigned short* out, int dx, int channels,
                  int stride, int width, int outStride, int shift);
  void ComputeDiffLine(short** rows, unsigned short* out, int channels, int stride, int width,
                       int shift);
  void ComputeDiffLine_5x5(short** rows, unsigned short* out, int channels, int stride,
                           int width, int shift);
  void ComputeH3DiffLine(short** rows, unsigned short* out, int channels, int stride, int width,
                         int shift);
  void Max2DiffLine(unsigned short* dst, unsigned short* src, int count, int width, int factor);
  void HSum3Line(unsigned short* in, unsigned int* out, int count, int width);
  void HSum3Line1(unsigned short* in, unsigned int* out, int count, int width);
  void VSum3Line(unsigned int** lines, unsigned short* out, int count, int width);
  void VSum3Line1(unsigned int** lines, unsigned short* out, int count, int width);
  bool ComputeDiffImage(CYUV420Image* image, CImageDataArray<unsigned short>* diff);
  bool ComputeDiffImage(CGrayImage* image, CImageDataArray<unsigned short>* diff);
  bool ComputeDiffImage(CMultiChannelImage* image, CImageDataArray<unsigned short>* diff,
                        int shift, int channels);
  bool HVAvgDiffImage(CImageDataArray<unsigned short>* diff);
  bool Max2DiffImage(CImageDataArray<unsigned short>* dst, CImageDataArray<unsigned short>* src,
                     int factor);

  // ---- local noise estimate and weights ----
  int EstimateLocalNoise(int* v, int prevDir, int prevStrength, int& dir, int& strength);
  int EstimateLocalNoise(int* v, int prevDir, int prevStrength, int& dir, int& strength,
                         int ghost);
  void Diff2Weight(unsigned short* dist, unsigned char* map, int luma, int& dir, int& strength,
                   int* w);
  void Diff2Weight(unsigned short* dist, unsigned char* map, int luma, int& dir, int& strength,
                   int* w, int col, int row);
  void Diff2Weight_5x5(unsigned short* dist, unsigned char* map, int luma, int& dir,
                       int& strength, int* w);
  void Diff2Weight_5x5(unsigned short* dist, unsigned char* map, int luma, int& dir,
                       int& strength, int* w, int col, int row);
  void Diff2Weight_5x5(unsigned short* dist, unsigned char* map, int luma, int& dir,
                       int& strength, int* w, int* w2);
  void Diff2Weight_5x5(unsigned short* dist, unsigned char* map, int luma, int& dir,
                       int& strength, int* w, int* w2, int col, int row);
  // Map forms: the pixel's byte of the noise-coefficient map moves the noise
  // ceiling; the 9-argument forms add the radial gain at frame position x, y.
  void Diff2Weight(unsigned short* dist, unsigned char* state, int luma, int mapValue, int& dir,
                   int& strength, int* weights);
  void Diff2Weight_5x5(unsigned short* dist, unsigned char* state, int luma, int mapValue,
                       int& dir, int& strength, int* weights);
  void Diff2Weight(unsigned short* dist, unsigned char* state, int luma, int mapValue, int& dir,
                   int& strength, int* weights, int x, int y);
  void Diff2Weight_5x5(unsigned short* dist, unsigned char* state, int luma, int mapValue,
                       int& dir, int& strength, int* weights, int x, int y);

  // ---- weighted-average windows ----
  void WeightedAvgYUVHWindow(int* w, int dir, int strength, int* out, int channels, int shift);
  void WeightedAvgYUVHWindow(int* w, int dir, int strength, int* out, int ghost, int channels,
                             int shift);
  void WeightedAvgYUVHWindow_5x5(int* w, int dir, int strength, int* out, int channels,
                                 int shift);
  void WeightedAvgYUVHWindow_5x5(int* w, int* w2, int dir, int strength, int* out, int channels,
                                 int shift);
  void WeightedAvgYUVHWindow_5x5(int* w, int dir, int strength, int* out, int ghost,
                                 int channels, int shift);
  int WeightedAvgYWindow(int* w, int dir, int strength);
  int WeightedAvgYWindow(int* w, int ghost, int dir, int strength);

  // ---- row functions and the 5x5 YUVH denoise ----
  void WeightedAvgYUVLine(short** rows, unsigned short* dist, unsigned char* map, short* out,
                          int channels, int width, int shift, int row);
  void WeightedAvgYUVHLine(short** rows, short** hrows, unsigned short* dist, unsigned char* map,
                           unsigned char** yrows, unsigned char* chromaRow, int channels,
                           int width, int row);
  void WeightedAvgYHLine(short** rows, short** hrows, unsigned short* dist, unsigned char* map,
                         unsigned char** yrows, int width, int row);
  void WeightedAvgYHLine_5x5(short** rows, short** hrows, unsigned short* dist,
                             unsigned char* map, unsigned char** yrows, int width, int row);
  void WeightedAvgYUVHLine_5x5(short** rows, short** hrows, unsigned short* dist,
                               unsigned char* map, unsigned char** yrows,
                               unsigned char* chromaRow, int channels, int width, int row);
  bool DNSYUVHImage2D_5x5(CMultiChannelImage* yuv, CMultiChannelImage* high, CGrayImage* dirMap,
                          CYUV420Image* out, int minYNoise, int maxYNoise, int* chromaNoise,
                          int alpha, int addBackY, int addBackUV, int addBackH, int hCoef);
  bool DNSYUVHImage2D_L_5x5(CMultiChannelImage* yuv, CMultiChannelImage* high,
                            CGrayImage* dirMap, CYUV420Image* out, int hCoef);
  // Level-0 denoise of a low band (YUVH: 1 or 3 channels; YH: 1) with its
  // high bands into the 8-bit frame of twice the size; hFactor > 0 lets the
  // high bands into the distances. The bands are only read.
  bool DNSYUVHImage2D(CMultiChannelImage* low, CMultiChannelImage* high, CGrayImage* state,
                      CYUV420Image* out, int minYNoise, int maxYNoise, int* uvNoise, int alpha,
                      int addBackY, int addBackUV, int addBackH, int hFactor);
  bool DNSYUVHImage2D_L(CMultiChannelImage* low, CMultiChannelImage* high, CGrayImage* state,
                        CYUV420Image* out, int hFactor);
  bool DNSYHImage2D(CMultiChannelImage* y, CMultiChannelImage* high, CGrayImage* state,
                    CGrayImage* out, int minYNoise, int maxYNoise, int alpha, int addBackY,
                    int addBackH, int hFactor);
  bool DNSYHImage2D_5x5(CMultiChannelImage* y, CMultiChannelImage* high, CGrayImage* state,
                        CGrayImage* out, int minYNoise, int maxYNoise, int alpha, int addBackY,
                        int addBackH, int hFactor);
  bool DNSYHImage2D_L(CMultiChannelImage* y, CMultiChannelImage* high, CGrayImage* state,
                      CGrayImage* out, int hFactor);
  bool DNSYHImage2D_L_5x5(CMultiChannelImage* y, CMultiChannelImage* high, CGrayImage* state,
                          CGrayImage* out, int hFactor);
  // Map forms of the level-0 band denoise: the noise-coefficient map moves
  // the noise ceiling and blends each add-back toward its ghost value, the
  // chroma goes to 8 bits as (s + 257) >> 1, and the state image is
  // rewritten. Two-input forms take a low band of 1 or 3 channels (Y, U, V);
  // three-input forms a Y band, an interleaved UV band and the high bands,
  // all of one size. Images under 4 x 5 (5x5: 3 x 4), state or map images
  // narrower than the band and bands of other sizes or channel counts give
  // false with nothing written.
  bool DNSYUVHImage2D(CMultiChannelImage* low, CMultiChannelImage* high, CGrayImage* state,
                      CGrayImage* map, CYUV420Image* out, int minYNoise, int maxYNoise, int coef,
                      int* uvNoise, int alpha, int addBackY, int addBackUV, int addBackH,
                      int hFactor);
  bool DNSYUVHImage2D(CMultiChannelImage* y, CMultiChannelImage* uv, CMultiChannelImage* high,
                      CGrayImage* state, CGrayImage* map, CYUV420Image* out, int minYNoise,
                      int maxYNoise, int coef, int* uvNoise, int alpha, int addBackY,
                      int addBackUV, int addBackH, int hFactor);
  bool DNSYUVHImage2D_5x5(CMultiChannelImage* y, CMultiChannelImage* uv, CMultiChannelImage* high,
                          CGrayImage* state, CGrayImage* map, CYUV420Image* out, int minYNoise,
                          int maxYNoise, int coef, int* uvNoise, int alpha, int addBackY,
                          int addBackUV, int addBackH, int hFactor);
  bool DNSYUVHImage2D_5x5(CMultiChannelImage* yuv, CMultiChannelImage* high, CGrayImage* state,
                          CGrayImage* map, CYUV420Image* out, int minYNoise, int maxYNoise,
                          int coef, int* uvNoise, int alpha, int addBackY, int addBackUV,
                          int addBackH, int hFactor);
  bool DNSYUVHImage2D_L(CMultiChannelImage* low, CMultiChannelImage* high, CGrayImage* state,
                        CGrayImage* map, CYUV420Image* out, int hFactor);
  bool DNSYUVHImage2D_L(CMultiChannelImage* y, CMultiChannelImage* uv, CMultiChannelImage* high,
                        CGrayImage* state, CGrayImage* map, CYUV420Image* out, int hFactor);
  bool DNSYUVHImage2D_L_5x5(CMultiChannelImage* y, CMultiChannelImage* uv,
                            CMultiChannelImage* high, CGrayImage* state, CGrayImage* map,
                            CYUV420Image* out, int hFactor);
  bool DNSYUVHImage2D_L_5x5(CMultiChannelImage* yuv, CMultiChannelImage* high, CGrayImage* state,
                            CGrayImage* map, CYUV420Image* out, int hFactor);
  // Map line routines; yRows are output rows 2y and 2y + 1, uvRow the chroma
  // row y, y the full-resolution row.
  void WeightedAvgYUVHLine(short** lowRows, short** highRows, unsigned short* dist,
                           unsigned char* stateRow, unsigned char* mapRow, unsigned char** yRows,
                           unsigned char* uvRow, int channels, int width, int y);
  void WeightedAvgYUVHLine_5x5(short** lowRows, short** highRows, unsigned short* dist,
                               unsigned char* stateRow, unsigned char* mapRow,
                               unsigned char** yRows, unsigned char* uvRow, int channels,
                               int width, int y);
  // Whole-image map form on a distance array of 49 per pixel (rows straight
  // from the bands, which are only read).
  bool WeightedAvgYUVHImage(CMultiChannelImage* low, CMultiChannelImage* high,
                            CImageDataArray<unsigned short>* dist, CGrayImage* state,
                            CGrayImage* map, CYUV420Image* out);
  // Whole-image map form of the 16-bit in-place denoise (1 to 3 channels).
  bool WeightedAvgYUVImage(CMultiChannelImage* image, CImageDataArray<unsigned short>* dist,
                           CGrayImage* state, CGrayImage* map, int shift);

  // ---- luma denoise and whole-image averages ----
  bool DNSYImage2D(CYUV420Image* image, CGrayImage* dirMap, int minYNoise, int maxYNoise,
                   int alpha, int addBackYCoef);
  bool WeightedAvgYImage(CYUV420Image* image, CImageDataArray<unsigned short>* dist,
                         CGrayImage* dirMap);
  void WeightedAvgYLine(unsigned char** rows, unsigned short* dist, unsigned char* map,
                        unsigned char* out, int width, int row);
  // Map forms of the 8-bit luma denoise: the map byte moves the noise
  // ceiling; the window and its add-back are those of the plain form.
  bool DNSYImage2D(CYUV420Image* image, CGrayImage* state, CGrayImage* map, int minYNoise,
                   int maxYNoise, int coef, int alpha, int addBackYCoef);
  bool WeightedAvgYImage(CYUV420Image* image, CImageDataArray<unsigned short>* dist,
                         CGrayImage* state, CGrayImage* map);
  void WeightedAvgYLine(unsigned char** rows, unsigned short* dist, unsigned char* stateRow,
                        unsigned char* mapRow, unsigned char* out, int width, int y);
  bool WeightedAvgYUVImage(CMultiChannelImage* image, CImageDataArray<unsigned short>* dist,
                           CGrayImage* dirMap, int shift);
  bool WeightedAvgYUVHImage(CMultiChannelImage* yuv, CMultiChannelImage* high,
                            CImageDataArray<unsigned short>* dist, CGrayImage* dirMap,
                            CYUV420Image* out);
  bool WeightedAvgYHImage(CMultiChannelImage* y, CMultiChannelImage* high,
                          CImageDataArray<unsigned short>* dist, CGrayImage* dirMap,
                          CGrayImage* out);

  // ---- frame comparison and fusion weights ----
  void CompareH3Lines(short** rows, unsigned short* out, int width, int n);
  bool CompareYImages(CMultiChannelImage* frames, CImageDataArray<unsigned short>* diff, int n,
                      int shift);
  bool CompareH3Images(CMultiChannelImage* frames, CImageDataArray<unsigned short>* diff, int n,
                       int shift);
  bool CompareYImages(CYUV420Image* frames, CImageDataArray<unsigned short>* diff, int n);
  bool CompareYImages(CYUV420Image* reference, CGrayImage* others,
                      CImageDataArray<unsigned short>* diff, int n);
  void HFilterDiffLine1(unsigned short* in, unsigned int* out, int count, int width);
  void VFilterDiffLine1(unsigned int** rows, unsigned short* out, int count, int width);
  void HFilterDiffLine(unsigned short* in, unsigned int* out, int count, int width, int* kernel,
                       int radius, int kernelSum);
  void VFilterDiffLine(unsigned int** rows, unsigned short* out, int count, int width,
                       int* kernel, int radius, int kernelSum);
  bool HVFilterDiffImage(CImageDataArray<unsigned short>* diff, int* kernel, int radius);
  void Diff2FusionWeight(unsigned short* diff, unsigned char* weight, int count, int noise,
                         int blend);

  // ---- temporal fusion rows ----
  void FusionYUVNoiseLine(short** rows, short** noiseRows, unsigned short* diff,
                          unsigned char* weight, unsigned char* noiseCoef, short* out,
                          int channels, int width, int n, int noise, int blend, int shift,
                          int row);
  void FusionYUVLine(short** rows, unsigned short* diff, unsigned char* weight,
                     unsigned char* noiseCoef, short* out, int channels, int width, int n,
                     int noise, int blend, int shift, int row);
  void FusionYUVH3NoiseLine(short** rows, short** bandRows, short** noiseRows,
                            short** bandNoiseRows, unsigned short* diff, unsigned char* weight,
                            unsigned char* noiseCoef, short* out, short* bandOut, int channels,
                            int width, int n, int noise, int blend, int row);
  void FusionYUVH3Line(short** rows, short** bandRows, unsigned short* diff,
                       unsigned char* weight, unsigned char* noiseCoef, short* out,
                       short* bandOut, int channels, int width, int n, int noise, int blend,
                       int row);
  void GroupFusionYH3Line(short** yRows, short** bandRows, unsigned short* diff,
                          unsigned char* weight, unsigned char* noiseCoef, short* yOut,
                          short* bandOut, int width, int n, int noise, int blend, int row);
  // Grouped fusion of the main Y band with n - 1 group images (n 2 to 16;
  // the level-0 member with high bands, slot 10: 2 to 4) in place: per-pixel
  // group weights from the 9x9-smoothed squared differences against the
  // noise left in the main sample, the weighted mean, the remaining noise
  // written back to the map. Shift brings samples to 8-bit luma and level
  // coordinates to the frame. False, with nothing written, for a main band
  // under 5 x 8 or of other than one channel, group or high-band images of
  // other widths or channel counts, main high bands shorter than the band, a
  // map narrower than it, or a failed allocation.
  bool GroupFusionYImage(CMultiChannelImage* mainY, CMultiChannelImage* groupY,
                         CImageDataArray<unsigned char>* weights, CGrayImage* noiseMap,
                         int threshold, int blend, int n, int shift);
  void GroupFusionYLine(short** rows, unsigned short* diff, unsigned char* weight,
                        unsigned char* noiseMap, short* out, int width, int n, int threshold,
                        int blend, int shift, int row);

  // ---- temporal fusion of images ----
  bool FusionImage(CMultiChannelImage* frames, CMultiChannelImage* noise,
                   CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef, int, int*,
                   int noiseLevel, int blend, int n, int shift);
  bool FusionImage(CMultiChannelImage* frames, CImageDataArray<unsigned char>* weights,
                   CGrayImage* noiseCoef, int noiseLevel, int blend, int n, int shift);
  bool FusionImage(CMultiChannelImage* frames, CMultiChannelImage* bands,
                   CMultiChannelImage* noise, CMultiChannelImage* bandNoise,
                   CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef, int, int*,
                   int noiseLevel, int blend, int n, int bandFactor);
  bool FusionImage(CMultiChannelImage* frames, CMultiChannelImage* bands,
                   CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                   int noiseLevel, int blend, int n, int);
  virtual bool FusionYUVNoiseImage_L(CMultiChannelImage* frames, CMultiChannelImage* noise,
                                     CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                                     int noiseLevel, int blend, int n, int shift);
  virtual bool FusionYUVH3NoiseImage_L(CMultiChannelImage* frames, CMultiChannelImage* bands,
                                       CMultiChannelImage* noise, CMultiChannelImage* bandNoise,
                                       CImageDataArray<unsigned char>* weights,
                                       CGrayImage* noiseCoef, int noiseLevel, int blend, int n,
                                       int bandFactor);
  bool FusionYUVNoiseImage(CMultiChannelImage* frames, CMultiChannelImage* noise,
                           CImageDataArray<unsigned short>* diff,
                           CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                           int noiseLevel, int blend, int n, int shift);
  bool FusionYUVH3NoiseImage(CMultiChannelImage* frames, CMultiChannelImage* bands,
                             CMultiChannelImage* noise, CMultiChannelImage* bandNoise,
                             CImageDataArray<unsigned short>* diff,
                             CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                             int noiseLevel, int blend, int n);
  bool FusionYNoiseImage(CYUV420Image* reference, CGrayImage* others, CGrayImage* noise,
                         CImageDataArray<unsigned short>* diff,
                         CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                         CYUV420Image* out, int noiseLevel, int blend, int n);
  void UpdateYImage(CMultiChannelImage* frames, CImageDataArray<unsigned char>* weights, int n);
  void UpdateYImage(CMultiChannelImage* reference, CMultiChannelImage* others,
                    CImageDataArray<unsigned char>* weights, int n);

  // ---- shared helpers of the kernels (not part of the table) ----
  // Curve gain of an 8-bit luma: nCurveGainList interpolated in steps of 32.
  int CurveGain(int luma) const;
  // Radial gain (Q7) at a full-resolution position, whatever
  // bRadiusGainEnable says.
  int RadialGain(int col, int row) const;
  // The radial increase over the centre's gain in 64 bits, saturated; each
  // 1024th rounded by an arithmetic shift, or by a quotient toward zero when
  // `truncate` is set (the gain map's rule).
  int64_t RadialIncrease(int col, int row, bool truncate) const;
  // Byte maps of the radial gain (64 + increase, 64..255) at map pixel
  // (j, i) = frame position (j << shift, i << shift), and of the curve gain of
  // the first channel's sample >> shift (at most 255).
  bool ComputeRadiusGainMap(CGrayImage* map, int width, int height, int shift);
  bool ComputeCurveGainMap(CMultiChannelImage* image, CGrayImage* map, int shift);

  // ---- 16-bit Y and YUV denoise in place (nine-row worker) ----
  // Entries store their parameters, print them and run the worker; false,
  // with nothing written, for images under 4 x 5, state or map images
  // narrower than the image, wrong channel counts or a failed allocation.
  bool DNSYImage2D(CMultiChannelImage* image, CGrayImage* state, int minYNoise, int maxYNoise,
                   int alpha, int addBackY, int shift);
  bool DNSYUVImage2D(CMultiChannelImage* image, CGrayImage* state, int minYNoise, int maxYNoise,
                     int* uvNoise, int alpha, int addBackY, int addBackUV, int shift);
  bool DNSYUVImage2D(CMultiChannelImage* image, CGrayImage* state, CGrayImage* map,
                     int minYNoise, int maxYNoise, int coef, int alpha, int* uvNoise,
                     int addBackY, int addBackUV, int shift);
  bool DNSYUVImage2D(CMultiChannelImage* yImage, CMultiChannelImage* uvImage, CGrayImage* state,
                     CGrayImage* map, int minYNoise, int maxYNoise, int coef, int alpha,
                     int* uvNoise, int addBackY, int addBackUV, int shift);
  // The map form on a 16-bit image in place, Y noise and add-back only.
  bool DNSY16Image2D(CMultiChannelImage* image, CGrayImage* state, CGrayImage* map,
                     int minYNoise, int maxYNoise, int coef, int alpha, int addBackY, int shift);
  bool DNSYUVImage2D_L(CMultiChannelImage* image, CGrayImage* state, int shift);
  bool DNSYUVImage2D_L(CMultiChannelImage* image, CGrayImage* state, CGrayImage* map, int shift);
  bool DNSYUVImage2D_L(CMultiChannelImage* yImage, CMultiChannelImage* uvImage,
                       CGrayImage* state, CGrayImage* map, int shift);
  // Map line routines: one output row of `channels` samples, or a Y row and
  // an interleaved UV row. rows[0..6] are rows y - 3 .. y + 3; y is the
  // full-resolution row.
  void WeightedAvgYUVLine(short** rows, unsigned short* dist, unsigned char* stateRow,
                          unsigned char* mapRow, short* out, int channels, int width, int shift,
                          int y);
  void WeightedAvgYUVLine(short** rows, unsigned short* dist, unsigned char* stateRow,
                          unsigned char* mapRow, short* outY, short* outUV, int width, int shift,
                          int y);
  // 5x5 forms (images from 3 x 4): the two-image map form and the plain
  // three-channel form; rows[0..4] are rows y - 2 .. y + 2.
  bool DNSYUVImage2D_5x5(CMultiChannelImage* yImage, CMultiChannelImage* uvImage,
                         CGrayImage* state, CGrayImage* map, int minYNoise, int maxYNoise,
                         int coef, int alpha, int* uvNoise, int addBackY, int addBackUV,
                         int shift);
  bool DNSYUVImage2D_5x5(CMultiChannelImage* image, CGrayImage* state, int minYNoise,
                         int maxYNoise, int alpha, int* uvNoise, int addBackY, int addBackUV,
                         int shift);
  bool DNSYUVImage2D_L_5x5(CMultiChannelImage* yImage, CMultiChannelImage* uvImage,
                           CGrayImage* state, CGrayImage* map, int shift);
  bool DNSYUVImage2D_L_5x5(CMultiChannelImage* image, CGrayImage* state, int shift);
  void WeightedAvgYUVLine_5x5(short** rows, unsigned short* dist, unsigned char* stateRow,
                              unsigned char* mapRow, short* outY, short* outUV, int width,
                              int shift, int y);
  void WeightedAvgYUVLine_5x5(short** rows, unsigned short* dist, unsigned char* stateRow,
                              short* out, int width, int shift, int y);

  // ---- 8-bit packed YUV and Y8 denoise onto 16-bit residuals ----
  // The denoised 8-bit value, scaled by 2^shift (chroma centred on 0), is
  // added onto the residual images (Y and interleaved UV, or one 3-channel
  // image), which then hold the denoised band; the direction state is
  // rewritten. Entries reduce the noise levels to the 8-bit scale (at least
  // 1). False, with nothing written, for images under 4 x 7 (5x5: 3 x 5),
  // state or map images narrower than the image, residuals smaller than it,
  // wrong channel counts or a failed allocation; a shorter state or map
  // reuses its last row.
  bool DNSYUV8Image2D(CBGRImage* src, CMultiChannelImage* yRes, CMultiChannelImage* uvRes,
                      CGrayImage* state, CGrayImage* map, int minYNoise, int maxYNoise,
                      int coef, int alpha, int* uvNoise, int addBackY, int addBackUV,
                      int shift);
  bool DNSYUV8Image2D(CBGRImage* src, CMultiChannelImage* yuvRes, CGrayImage* state,
                      int minYNoise, int maxYNoise, int alpha, int* uvNoise, int addBackY,
                      int addBackUV, int shift);
  bool DNSYUV8Image2D_5x5(CBGRImage* src, CMultiChannelImage* yRes, CMultiChannelImage* uvRes,
                          CGrayImage* state, CGrayImage* map, int minYNoise, int maxYNoise,
                          int coef, int alpha, int* uvNoise, int addBackY, int addBackUV,
                          int shift);
  bool DNSYUV8Image2D_5x5(CBGRImage* src, CMultiChannelImage* yuvRes, CGrayImage* state,
                          int minYNoise, int maxYNoise, int alpha, int* uvNoise, int addBackY,
                          int addBackUV, int shift);
  bool DNSYUV8Image2D_L_5x5(CBGRImage* src, CGrayImage* state, CGrayImage* map,
                            CMultiChannelImage* yRes, CMultiChannelImage* uvRes, int shift);
  bool DNSYUV8Image2D_L_5x5(CBGRImage* src, CGrayImage* state, CMultiChannelImage* yuvRes,
                            int shift);
  bool DNSY8Image2D_L(CGrayImage* src, CGrayImage* state, CGrayImage* map,
                      CMultiChannelImage* yRes, int shift);
  bool DNSY8Image2D_L_5x5(CGrayImage* src, CGrayImage* state, CGrayImage* map,
                          CMultiChannelImage* yRes, int shift);
  // The map entry of a Y8 plane and its 16-bit Y residual.
  bool DNSY8Image2D(CGrayImage* src, CMultiChannelImage* yRes, CGrayImage* state,
                    CGrayImage* map, int minYNoise, int maxYNoise, int coef, int alpha,
                    int addBackY, int shift);
  // Line routines: slots[0 .. 2R] point at rows y - R .. y + R in the rotated
  // row buffer (pixel x of a slot at x * (2R + 1) * n bytes); y is the row
  // already shifted.
  void WeightedAvgYUV8Line(unsigned char** slots, unsigned short* dist, unsigned char* stateRow,
                           unsigned char* mapRow, short* yRow, short* uvRow, int width,
                           int shift, int y);
  void WeightedAvgYUV8Line(unsigned char** slots, unsigned short* dist, unsigned char* stateRow,
                           short* yuvRow, int width, int shift, int y);
  void WeightedAvgYUV8Line_5x5(unsigned char** slots, unsigned short* dist,
                               unsigned char* stateRow, unsigned char* mapRow, short* yRow,
                               short* uvRow, int width, int shift, int y);
  void WeightedAvgYUV8Line_5x5(unsigned char** slots, unsigned short* dist,
                               unsigned char* stateRow, short* yuvRow, int width, int shift,
                               int y);
  void WeightedAvgY8Line(unsigned char** slots, unsigned short* dist, unsigned char* stateRow,
                         unsigned char* mapRow, short* yRow, int width, int shift, int y);
  void WeightedAvgY8Line_5x5(unsigned char** slots, unsigned short* dist,
                             unsigned char* stateRow, unsigned char* mapRow, short* yRow,
                             int width, int shift, int y);
  // Windows on nWinYUV7 / nWinYUV5 (Y, U, V) and nWinY7 / nWinY5: result in
  // the 16-bit domain (YUV8) or the denoised byte (Y8).
  void WeightedAvgYUV8Window(int* weights, int dir, int strength, int* result, int mapValue,
                             int channels, int shift);
  void WeightedAvgYUV8Window(int* weights, int dir, int strength, int* result, int channels,
                             int shift);
  void WeightedAvgYUV8Window_5x5(int* weights, int dir, int strength, int* result,
                                 int mapValue, int channels, int shift);
  void WeightedAvgYUV8Window_5x5(int* weights, int dir, int strength, int* result,
                                 int channels, int shift);
  int WeightedAvgY8Window(int* weights, int dir, int strength, int mapValue);
  int WeightedAvgY8Window_5x5(int* weights, int dir, int strength, int mapValue);
  // Squared Y differences (first byte of n-byte pixels) of the centre row
  // rows[0] against rows[-3 .. 3] (5x5: -2 .. 2), 49 (25) per pixel.
  void ComputeDiffLine(unsigned char** rows, unsigned short* out, int n, int width);
  void ComputeDiffLine_5x5(unsigned char** rows, unsigned short* out, int n, int width);
  // Copies n bytes of each of count pixels, the destination advancing by step.
  void RotateY4UVLine(unsigned char* src, unsigned char* dst, int count, int n, int step);

  // ---- Y4UV denoise into the 4:2:0 frame of twice the size ----
  // Weights from the four luma values of a block; the four Y (and, with six
  // channels, U and V) averaged into the frame, which is created when its
  // size differs. The direction state is only read. False, with nothing
  // written, for images under 4 x 7 (5x5: 3 x 5), other than 4 or 6
  // channels, state or map images narrower than the image, or a failed
  // allocation.
  bool DNSY4UVImage2D(CY4UVImage* src, CGrayImage* state, CGrayImage* map, CYUV420Image* dst,
                      int minYNoise, int maxYNoise, int coef, int* uvNoise, int alpha,
                      int addBackY, int addBackUV);
  bool DNSY4UVImage2D(CY4UVImage* src, CGrayImage* state, CYUV420Image* dst, int minYNoise,
                      int maxYNoise, int* uvNoise, int alpha, int addBackY, int addBackUV);
  bool DNSY4UVImage2D_5x5(CY4UVImage* src, CGrayImage* state, CGrayImage* map,
                          CYUV420Image* dst, int minYNoise, int maxYNoise, int coef,
                          int* uvNoise, int alpha, int addBackY, int addBackUV);
  bool DNSY4UVImage2D_5x5(CY4UVImage* src, CGrayImage* state, CYUV420Image* dst,
                          int minYNoise, int maxYNoise, int* uvNoise, int alpha, int addBackY,
                          int addBackUV);
  bool DNSY4UVImage2D_L(CY4UVImage* src, CGrayImage* state, CGrayImage* map, CYUV420Image* dst);
  bool DNSY4UVImage2D_L(CY4UVImage* src, CGrayImage* state, CYUV420Image* dst);
  // slots as in the YUV8 lines; y0, y1 the frame's luma rows 2y, 2y + 1, row
  // the frame row 2y.
  void WeightedAvgY4UVLine(unsigned char** slots, unsigned short* dist, unsigned char* stateRow,
                           unsigned char* mapRow, unsigned char* y0, unsigned char* y1,
                           unsigned char* uvRow, int channels, int width, int row);
  void WeightedAvgY4UVLine(unsigned char** slots, unsigned short* dist, unsigned char* stateRow,
                           unsigned char* y0, unsigned char* y1, unsigned char* uvRow,
                           int channels, int width, int row);
  void WeightedAvgY4UVLine_5x5(unsigned char** slots, unsigned short* dist,
                               unsigned char* stateRow, unsigned char* mapRow,
                               unsigned char* y0, unsigned char* y1, unsigned char* uvRow,
                               int channels, int width, int row);
  void WeightedAvgY4UVLine_5x5(unsigned char** slots, unsigned short* dist,
                               unsigned char* stateRow, unsigned char* y0, unsigned char* y1,
                               unsigned char* uvRow, int channels, int width, int row);
  // Windows on nWinY4UV7 / nWinY4UV5: result Y0..Y3, U, V.
  void WeightedAvgY4UVWindow(int* weights, int dir, int strength, int* result, int mapValue,
                             int channels);
  void WeightedAvgY4UVWindow(int* weights, int dir, int strength, int* result, int channels);
  void WeightedAvgY4UVWindow_5x5(int* weights, int dir, int strength, int* result,
                                 int mapValue, int channels);
  void WeightedAvgY4UVWindow_5x5(int* weights, int dir, int strength, int* result,
                                 int channels);
  // Block differences: the mean of the four squared luma differences, 49
  // (25) per block, rows[-3 .. 3] (-2 .. 2) around the centre row rows[0].
  void ComputeY4DiffLine(unsigned char** rows, unsigned short* out, int channels, int width);
  void ComputeY4DiffLine_5x5(unsigned char** rows, unsigned short* out, int channels,
                             int width);
  void DiffY4Line(unsigned char* centre, unsigned char* other, unsigned short* out, int dx,
                  int channels, int width, int outStride);

  // ---- members, in declaration order ----
  int nMaxLevel;
  int nMaxYNoise;
  int nAlpha;
  int nUVNoiseInv[2];
  int nUVNoise[2];
  int nAddBackY;
  int nAddBackUV;
  int nAddBackH;
  int nGhostMaxYNoise;
  int nPixelGain;
  int nWinYUV7[7][7][6];
  int nWinYUV5[5][5][6];
  int nWinY7[7][7];
  int nWinY5[5][5];
  int nWinY4UV7[7][7][6];
  int nWinY4UV5[5][5][6];
  int nCurveGainList[9];
  int nDirCoef[3];
  int nDirThreCoef;
  bool bDirStrengthDamping;
  bool bAddBackLocalGainEnable;
  int nMinNoiseCoef;
  int nGroupMinNoiseCoef;
  bool bGhostNoiseOption;
  int nUVWCoef;
  int nGhostAddBackY;
  int nGhostAddBackUV;
  int nGhostAddBackH;
  int nCenterX;
  int nCenterY;
  int bRadiusGainEnable;
  int nRadiusT[2];
  int nRadiusGainSlope[3];
  int nR2Shift;
  bool bPreImageWeightEnable;
  int nRefPreWeight[15];
  int nGroupPreWeight[4];
  // The level-0 line routines' prediction of the centre row's high bands
  // (3 a pixel, in sixteenths of a step), added to their averaged bands when
  // the 2x2 block is rebuilt: their high-band rows hold the departures from
  // it (nlm::HighResidualRow). Null: the rows hold the bands themselves.
  const short* pHighPrediction = nullptr;
  // The shrink (sixteenths of a step) of the last window's averaged high
  // bands with a prediction, from the noise ceiling at its pixel; the line
  // routines apply it when they rebuild the block.
  int nBandShrink = 0;

 protected:
  // The noise estimate with the pixel gain as an argument; both the serial
  // forms (which pass nPixelGain) and the parallel ones use it.
  int EstimateNoiseCore(int* v, int prevDir, int prevStrength, int& dir, int& strength,
                        int maxNoise) const;
  // Noise ceiling of the map forms at map value `ghost` and pixel gain `gain`.
  int MapNoiseCeiling(int ghost, int gain) const;
  // Weights of the map forms once nPixelGain is set (count 49 or 25).
  void MapWeights(unsigned short* dist, unsigned char* state, int mapValue, int& dir,
                  int& strength, int* weights, int count);
  // Pieces of the 16-bit YUV forms.
  void LoadYUVWindow7(short** rows, int channels, int x, int width);
  void MapPixelYUV(unsigned short* dist, unsigned char* state, int mapValue, int* out,
                   int channels, int x, int shift, int row);
  bool YUV16Worker(CMultiChannelImage* image, CMultiChannelImage* uvImage, CGrayImage* state,
                   CGrayImage* map, int shift, int R);
  void LoadYUVWindow5(short** rows, int x, int width);
  // Two rings (low band, high bands) into a 4:2:0 frame or a luma plane of
  // twice the band size; `uv` interleaves a chroma band into the low ring,
  // `map` selects the map line routines.
  bool BandWorker(CMultiChannelImage* low, CMultiChannelImage* uv, CMultiChannelImage* high,
                  CGrayImage* state, CGrayImage* map, CYUV420Image* frame, CGrayImage* plane,
                  int hFactor, int R);
  bool MapEntryYUVH(CMultiChannelImage* low, int minYNoise, int maxYNoise, int coef,
                    int* uvNoise, int alpha, int addBackY, int addBackUV, int addBackH);
  // The serial grouped fusion; mainH and groupH (the high bands) may be null.
  bool GroupDriver(CMultiChannelImage* mainY, CMultiChannelImage* mainH,
                   CMultiChannelImage* groupY, CMultiChannelImage* groupH,
                   CImageDataArray<unsigned char>* weights, CGrayImage* noiseMap, int threshold,
                   int blend, int n, int shift);
  bool YHWorker(CMultiChannelImage* y, CMultiChannelImage* high, CGrayImage* state,
                CGrayImage* out, int hFactor, int R);
  bool YHEntry(CMultiChannelImage* y, int minYNoise, int maxYNoise, int alpha, int addBackY,
               int addBackH);
  bool LumaPass(CYUV420Image* image, CImageDataArray<unsigned short>* dist, CGrayImage* dirMap,
                CGrayImage* map);
  void SetUVNoise(const int* uvNoise);
  void SetMapNoise(int minYNoise, int maxYNoise, int coef);
  bool MapEntryYUV(CMultiChannelImage* image, int minYNoise, int maxYNoise, int coef, int alpha,
                   int* uvNoise, int addBackY, int addBackUV, int shift);
  // Add-back shares (Y, chroma, high bands) of the map window forms at map
  // value `ghost`, and of the plain forms, with the local gain of nPixelGain.
  void GhostWindowShares(int ghost, int* aY, int* aC, int* aH) const;
  void MemberWindowShares(int* aY, int* aC, int* aH) const;
  // A 7x7 row from planar rows: planes[s][r] is row y - 3 + r of Y, U, V,
  // H0, H1, H2 (U, V with `chroma`, the high bands with `high`), readable
  // from column -3 to width + 3 (mirrored at the ends; the last is not
  // used); dist carries eight values of slack. With a map row the map forms,
  // without it the plain ones; `newState` rewrites the state row. Into the
  // 8-bit frame rows (2x2 blocks from the high bands, chroma by rule A) as
  // WeightedAvgYUVHLine with the map and WeightedAvgYHLine write them (shift
  // 1), or into 16-bit Y (and UV) rows as WeightedAvgYUVLine writes them.
  // Same bytes, state and scratch.
  void PlanarLine(const short* const* const* planes, bool chroma, bool high, int shift,
                  unsigned short* dist, unsigned char* stateRow, const unsigned char* mapRow,
                  bool newState, unsigned char** yRows, unsigned char* uvRow, short* outY,
                  short* outUV, int width, int row);
  // Directional weighting and chroma weights of the 16-bit windows.
  // `ceiling`: the noise ceiling at the pixel, which sets the high bands'
  // shrink when the rows rebuild blocks from a prediction.
  void WeightedAvgWindowCore(int* w, int dir, int strength, int* out, int channels, int shift,
                             int size, int aY, int aC, int aH, int ceiling);
  // Noise ceiling of the plain forms at nPixelGain.
  int PlainCeiling() const;
  // The whole-image fusion of every form; the noise forms run in row blocks
  // on up to `team` threads (the same rows as the single pass).
  bool FusionDriver(int form, CMultiChannelImage* frames, CMultiChannelImage* bands,
                    CMultiChannelImage* noise, CMultiChannelImage* bandNoise,
                    CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef, int noiseLevel,
                    int blend, int n, int shift, int team = 1);
  bool NoiseFusionBlocks(int form, CMultiChannelImage* frames, CMultiChannelImage* bands,
                         CMultiChannelImage* noise, CMultiChannelImage* bandNoise,
                         CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                         int noiseLevel, int blend, int n, int shift, int team);
};

// Three-sum of a 16-bit line into 32 bits (first and last pixel count their
// own value twice).
void HSum3LineOpt2(unsigned short* in, unsigned int* out, int n, int width);
// floor(S / 9) of three 32-bit sum lines, through a single-precision product.
void VSum3LineOpt2(unsigned int** lines, unsigned short* out, int n, int width);
// Seven offsets dx = -3..3 of one window row per pixel against a padded row.
void DiffLine1p_NEON(short* centre, short* padded, unsigned short* out, int width, int stride,
                     bool last);
void DiffLine2p_NEON(short* centre, short* padded, unsigned short* out, int width, int stride,
                     bool last);
void DiffLine3p_NEON(short* centre, short* padded, unsigned short* out, int width, int stride,
                     bool last);
void DiffLine4p_NEON(short* centre, short* padded, unsigned short* out, int width, int stride,
                     bool last);
void DiffLine1p_Dim3_OPT(short* centre, short* padded, unsigned short* out, int width,
                         int stride, bool last);
void DiffLine7x7_Raw(short* centre, short* neighbour, unsigned short* out, int count, int stride,
                     int shift);

class CNLMDNSFilter7x7Opt : public CNLMDNSFilter7x7 {
 public:
  CNLMDNSFilter7x7Opt();

  // ---- overrides of the base table ----
  void DiffLine(unsigned char* centre, unsigned char* neighbour, unsigned short* out, int dx,
                int stride, int width, int outStride) override;
  void DiffLine(short* centre, short* neighbour, unsigned short* out, int dx, int channels,
                int stride, int width, int outStride, int shift) override;
  bool FusionYUVImage_L(CMultiChannelImage* frames, CImageDataArray<unsigned char>* weights,
                        CGrayImage* noiseCoef, int noiseLevel, int blend, int n,
                        int shift) override;
  bool FusionYUVH3Image_L(CMultiChannelImage* frames, CMultiChannelImage* bands,
                          CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                          int noiseLevel, int blend, int n, int unused) override;
  bool DNSYUV8Image2D_L(CBGRImage* src, CGrayImage* dirMap, CGrayImage* ghostMap,
                        CMultiChannelImage* yOut, CMultiChannelImage* uvOut, int shift) override;
  bool DNSYUV8Image2D_L(CBGRImage* src, CGrayImage* dirMap, CMultiChannelImage* yuvOut,
                        int shift) override;
  bool DNSY4UVImage2D_L_5x5(CY4UVImage* src, CGrayImage* dirMap, CGrayImage* ghostMap,
                            CYUV420Image* dst) override;
  bool DNSY4UVImage2D_L_5x5(CY4UVImage* src, CGrayImage* dirMap, CYUV420Image* dst) override;
  bool GroupFusionYH3Image(CMultiChannelImage* refY, CMultiChannelImage* refBands,
                           CMultiChannelImage* otherY, CMultiChannelImage* otherBands,
                           CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                           int noiseLevel, int blend, int n) override;
  // The noise forms in row blocks on the processor team.
  bool FusionYUVNoiseImage_L(CMultiChannelImage* frames, CMultiChannelImage* noise,
                             CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                             int noiseLevel, int blend, int n, int shift) override;
  bool FusionYUVH3NoiseImage_L(CMultiChannelImage* frames, CMultiChannelImage* bands,
                               CMultiChannelImage* noise, CMultiChannelImage* bandNoise,
                               CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                               int noiseLevel, int blend, int n, int bandFactor) override;

  // ---- virtual operations added by this class ----
  virtual void ComputeDiffLine(short** rows, unsigned short* out, int channels, int stride,
                               int width, int nShift);
  virtual void Max2DiffLine(unsigned short* dst, unsigned short* src, int a, int b, int factor);
  virtual bool DNSY4UVImage2D_L_5x5Opt(CY4UVImage* src, CGrayImage* dirMap,
                                       CGrayImage* ghostMap, CYUV420Image* dst);
  virtual void ComputeDiffLine(unsigned char** rows, unsigned short* out, int stride,
                               int width);
  virtual void CompareYLinesOpt(short** rows, unsigned short* out, int stride, int width, int n,
                                int shift);

  // ---- stage kernels of the 2-D path ----
  void ComputeDiffYLineOpt(unsigned char* centre, unsigned short* out, int width);
  void ComputeDiffYLine(unsigned char** rows, unsigned short* out, int width);
  void ComputeY4DiffLine_5x5Opt(unsigned char** win, unsigned short* out, int width);
  void HSum3LineOpt(unsigned short* in, unsigned short* out, int n, int width);
  void HSum3Line1Opt(unsigned short* in, unsigned short* out, int n, int width);
  void VSum3LineOpt(unsigned short** lines, unsigned short* out, int n, int width);
  void VSum3Line1Opt(unsigned short** lines, unsigned short* out, int n, int width);
  int EstimateLocalNoiseOpt(int* v, int prevDir, int prevStrength, int& dir, int& strength,
                            int gain);
  int EstimateLocalNoiseOpt(int* v, int prevDir, int prevStrength, int& dir, int& strength,
                            int ghost, int gain);
  void Diff2Weight_5x5Opt(unsigned short* dist, unsigned char* map, int luma, int& dir,
                          int& strength, int* w, int gain);
  void Diff2Weight_5x5Opt(unsigned short* dist, unsigned char* map, int luma, int ghost,
                          int& dir, int& strength, int* w, int col, int row, int gain);
  void Diff2Weight_5x5Opt(unsigned short* dist, unsigned char* map, int luma, int ghost,
                          int& dir, int& strength, int* w);
  void Diff2WeightOpt(unsigned short* dist, unsigned char* map, int luma, int& dir,
                      int& strength, int* w, int gain);
  void Diff2WeightOpt(unsigned short* dist, unsigned char* map, int luma, int ghost, int& dir,
                      int& strength, int* w, int gain);

  // ---- Y4UV 5x5 pixel stage ----
  void WeightedAvgY4UVLine_5x5(unsigned char** win, unsigned short* dist, unsigned char* dirMap,
                               unsigned char* ghostMap, unsigned char* yRow0,
                               unsigned char* yRow1, unsigned char* uvRow, int channels,
                               int width, int row);
  void WeightedAvgY4UVLine_5x5(unsigned char** win, unsigned short* dist, unsigned char* dirMap,
                               unsigned char* yRow0, unsigned char* yRow1, unsigned char* uvRow,
                               int channels, int width, int row);
  void WeightedAvgY4UVWindow_5x5(int* weights, int direction, int strength, int* out, int ghost,
                                 int channels, unsigned char (*win)[5][6], int gain);
  void WeightedAvgY4UVWindow_5x5(int* weights, int direction, int strength, int* out,
                                 int channels, unsigned char (*win)[5][6], int gain);

  // ---- YUV8 7x7 pixel stage ----
  void WeightedAvgYUV8Line(unsigned char** win, unsigned short* dist, unsigned char* dirMap,
                           unsigned char* ghostMap, short* yOut, short* uvOut, int width,
                           int shift, int row);
  void WeightedAvgYUV8Line(unsigned char** win, unsigned short* dist, unsigned char* dirMap,
                           short* yuvOut, int width, int shift, int row);
  void WeightedAvgYUV8Window(int* weights, int direction, int strength, int* out, int ghost,
                             int channels, int shift, unsigned char (*win)[7][3], int gain);
  void WeightedAvgYUV8Window(int* weights, int direction, int strength, int* out, int channels,
                             int shift, unsigned char (*win)[7][3], int gain);

  // ---- parallel temporal fusion ----
  void FusionYUVLineOpt(short** rows, unsigned short* diff, unsigned char* weight,
                        unsigned char* noiseCoef, short* out, int channels, int width, int n,
                        int noise, int blend, int shift, int row, int* table);
  void HFilterDiffLine1Opt(unsigned short* in, unsigned short* out, int count, int width);
  void VFilterDiffLine1Opt(unsigned short** rows, unsigned short* out, int count, int width);

  // Direction weight tables of the 5x5 Y4UV window:
  // [direction][dx + 2][dy + 2][strength].
  int nDirWeight[4][5][5][33];

 private:
  bool YUV8Driver(CBGRImage* src, CGrayImage* dirMap, CGrayImage* ghostMap, CMultiChannelImage* y,
                  CMultiChannelImage* uv, int shift);
  bool Y4UVDriver(CY4UVImage* src, CGrayImage* dirMap, CGrayImage* ghostMap, CYUV420Image* dst);
  bool ParallelFusion(int form, CMultiChannelImage* frames, CMultiChannelImage* bands,
                      CMultiChannelImage* otherY, CMultiChannelImage* otherBands,
                      CImageDataArray<unsigned char>* weights, CGrayImage* noiseCoef,
                      int noiseLevel, int blend, int n, int shift);
};
