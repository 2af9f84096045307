// Multi-frame denoise filter of the night shot.
//
// CMultiFrameYUVDNSFilter takes a main frame and up to fifteen reference
// frames of a burst, aligns them to the main frame, fuses them level by level
// through a wavelet pyramid and denoises the result with the non-local-means
// denoiser. The night flow always builds CMultiFrameYUVDNSFilterOpt.
//
// Band images (all 16-bit CMultiChannelImage unless said), of a W x H picture
// with width W/2 and height H/2 (rounded down); a 2x2 block a b / c d gives
//   L  = (a + b + c + d) >> 1      low band, twice the block mean
//   H0 = (a + b - c - d) / 2       upper row minus lower row
//   H1 = (a + c - b - d) / 2       left column minus right column
//   H2 = (a + d - b - c) / 2       diagonal ("/ 2" truncates toward zero)
// - YH: low image (1 channel L) and high image (3 channels H0, H1, H2), both
//   maximum level 511, black level 0.
// - YUVH split form: a 3-channel L, U, V image with U = 2 U8 - 256 (V alike)
//   and the high image.
// - Y4UV / Y4: CY4UVImage with the block's four reconstructed 8-bit samples
//   (top left, top right, bottom left, bottom right), then U8, V8 (Y4UV).
// - Packed 8-bit YUV: CBGRImage holding Y, U, V in channels 0, 1, 2.
#pragma once

#include <atomic>

#include "denoise/multiframe/wavelet_pyramid.h"
#include "denoise/nlm/nlm_filter.h"
#include "imaging/filters/feature_point.h"
#include "imaging/filters/filter.h"
#include "imaging/math/libc_rand.h"
#include "imaging/registration/homograph_mapping.h"
#include "imaging/registration/pyramid_match.h"

class CMultiFrameYUVDNSFilter : public CWaveletPyramid,
                                public CPyramidMatchOpt,
                                public CMultiFilterProcessFlow {
 public:
  static constexpr int kMaxFrames = 16;
  static constexpr int kLevels = 4;

  CMultiFrameYUVDNSFilter();
  ~CMultiFrameYUVDNSFilter();

  // ---- filter framework ----
  // Appends FeatureDetector, then HomographMapper, without a name suffix.
  void CreateFilterList() override;
  // Registers the 56 keys (134 items) in their order and stores the
  // defaults; sets nFusionMode to 0 and bApplyGamma to false. The list is not
  // cleared first.
  void InitParamList() override;
  // Names the filter "CMultiFrameYUVDNSFilter".
  void CreateFilter() override;

  // ---- band conversions ----
  // One Haar level of an 8-bit picture into a YH pair (rows over the team).
  bool YToYHImage(CGrayImage* y, CMultiChannelImage* low, CMultiChannelImage* high);
  // The same from the frame's Y plane.
  bool YUV420ToYHImage(CYUV420Image* frame, CMultiChannelImage* low, CMultiChannelImage* high);
  // One Haar level of a noise picture centred on 128 (calling thread).
  bool NoiseYToYHImage(CGrayImage* noise, CMultiChannelImage* low, CMultiChannelImage* high);
  // High bands back to a 2w x 2h noise picture centred on 128 (low band 0).
  bool YHToNoiseYImage(CMultiChannelImage* high, CGrayImage* noise);
  // Reconstruction of the blocks from L, H0..H2 and the band's U, V pair.
  bool YYH3UV2Y4UVImage(CMultiChannelImage* low, CMultiChannelImage* chroma,
                        CMultiChannelImage* high, CY4UVImage* out);
  bool YUVH2Y4UVImage(CMultiChannelImage* lowbands, CMultiChannelImage* high, CY4UVImage* out);
  bool YYH32Y4Image(CMultiChannelImage* low, CMultiChannelImage* high, CY4UVImage* out);
  // 16-bit to 8-bit split at shift s: the inputs keep the remainder, so
  // YUV8ToYUV16Image gives them back exactly.
  bool YUV16ToYUV8Image(CMultiChannelImage* y, CMultiChannelImage* chroma, CBGRImage* out, int s);
  // The 3-channel form clamps before the split (what lies outside is lost).
  bool YUV16ToYUV8Image(CMultiChannelImage* lowbands, CBGRImage* out, int s);
  bool Y16ToY8Image(CMultiChannelImage* y, CGrayImage* out, int s);
  void YUV8ToYUV16Image(CMultiChannelImage* y, CMultiChannelImage* chroma, CBGRImage* packed,
                        int s);
  void Y8ToY16Image(CMultiChannelImage* y, CGrayImage* y8, int s);
  // out = (a - b) / 2 over the smaller size; 1 channel.
  bool SubtractYImage(CGrayImage* a, CGrayImage* b, CMultiChannelImage* out);
  // y = clamp(y + diff, 0, 255) over the smaller size.
  void AddBackYImage(CGrayImage* y, CMultiChannelImage* diff);
  // img = clamp(img - Y + 128, 0, 255) over the frame's size.
  void ExtractYNoiseImage(CYUV420Image* frame, CGrayImage* img);
  bool CombineYUVImage(CMultiChannelImage* y, CMultiChannelImage* chroma,
                       CMultiChannelImage* out);
  // Keeps channel 0 only; img unchanged when the temporary cannot be had.
  bool ReduceYUV2YImage(CMultiChannelImage* img);

  // ---- spatial denoise through the pyramid ----
  // Denoised luma of a frame into out (bFastPre2DEnable: 1 on the half-size
  // picture, 2 on the quarter-size one with the lost detail added back,
  // otherwise on the full frame). The denoiser's radius centre and knots
  // are scaled for the pyramid of modes 1 and 2 and put back on every exit.
  bool DNSYImage2D(CYUV420Image* frame, CGrayImage* out);
  // Luma levels 3, 2, 1 inside a block image, and level 0 of a YH pair into
  // a picture of twice its size.
  bool DNSY_Level3(CMultiChannelImage* pyr);
  bool DNSY_Level2(CMultiChannelImage* pyr);
  bool DNSY_Level1(CMultiChannelImage* pyr);
  bool DNSY_Level0(CMultiChannelImage* low, CMultiChannelImage* high, CGrayImage* out);
  // Y, U, V levels of a fused frame's block image (the bool is not read),
  // level 0 with its high bands into the output frame, and level 0 without
  // them in place. Debug dumps never decide the result.
  bool DNSYUV2D_Level3(CMultiChannelImage* pyr, bool);
  bool DNSYUV2D_Level2(CMultiChannelImage* pyr, bool);
  bool DNSYUV2D_Level1(CMultiChannelImage* pyr, bool);
  bool DNSYUV2D_Level0(CMultiChannelImage* lowbands, CMultiChannelImage* high,
                       CYUV420Image* out, bool levelAddBack);
  bool DNSYUV2D_Level0(CMultiChannelImage* lowbands);
  // Full-resolution luma pass in place, on the level-0 map.
  bool DNSYLevel2D(CYUV420Image* frame);
  // Half the removed noise back into the picture, dn the other half
  // centred on 128. False, nothing touched, when dn is narrower than the
  // picture or empty.
  bool AddBackHalfYNoiseImage(CYUV420Image* frame, CGrayImage* dn);
  bool AddBackHalfYNoiseImage(CGrayImage* y, CGrayImage* dn);

  // ---- running sums, averages, gamma and boost ----
  // Group sum of luma: SumImage += frame (cleared when its size changes).
  bool AddSumImage(CGrayImage* frame);
  // Group average by nGroupSize (2, 3 or 4).
  bool AvgSumImage(CGrayImage* out);
  // Plain sums: nFrameNum 1 restarts them with the frame.
  bool AddYUVImage(CYUV420Image* frame);
  // Weighted sums, 16 = 1.0 (the first frame always counts 16).
  bool AddYUVImage(CYUV420Image* frame, int weight);
  // Boost gain of one frame; true when above 1.0 (128).
  bool EstimateAutoBoostGain(CYUV420Image* frame);
  // Gamma tables from the frame's mean luma; the result is bApplyGamma.
  bool EstimateGamma(CYUV420Image* frame);
  bool EstimateGammaMain(CYUV420Image* frame);
  bool ApplyGammaImage(CGrayImage* in, CGrayImage* out);
  bool ApplyGammaImageMain(CGrayImage* in, CGrayImage* out);
  // Boost gain of the running sum (plain / weighted); the result is
  // bBoostSaturate.
  bool EstimateAutoBoostGain();
  bool EstimateAutoBoostGainW();
  bool AvgYUVImage(CYUV420Image* out);
  bool AvgYUVImageW(CYUV420Image* out);
  // Boosted averages by nAutoBoostGain, with colour kill of dark blocks.
  bool AvgYUVImageSat(CYUV420Image* out);
  bool AvgYUVImageSatW(CYUV420Image* out);
  // Colour-kill gains (256 = unchanged) per luma level from the knots.
  void BuildColorKillTable(int* table);

  // ---- long and short exposure merge ----
  // Both frames into 6-channel band images: long Y, U, V, short Y, U, V and
  // long H0, H1, H2, short H0, H1, H2. False also when the sizes differ.
  bool PackLSYUVImage(CYUV420Image* longFrame, CYUV420Image* shortFrame, CMultiChannelImage* low,
                      CMultiChannelImage* high);
  // Weight of the long exposure (1..128) and the short-highlight mask.
  bool ComputeWeightImage(CMultiChannelImage* low, CGrayImage* weight, CGrayImage* mask);
  // merged = S + (L - S) w / 128 per channel of the halves.
  bool FusionLSImage(CMultiChannelImage* packed, CGrayImage* weight, CMultiChannelImage* merged);
  // band -= enlarged / band += enlarged, wrapping.
  void SubtractEdge(CMultiChannelImage* band, CMultiChannelImage* enlarged);
  void AddBackEdge(CMultiChannelImage* enlarged, CMultiChannelImage* band);
  // Scales both merged images by 512 / maxY1 when the highlight level
  // reaches 512.
  bool NormalizeFusionImage(CMultiChannelImage* low, CGrayImage* mask, CMultiChannelImage* high);

  // ---- temporal fusion per level, full and grouped roads ----
  // Levels 3 to 1 take the frames' block images (frame 0 the main frame),
  // their noise block images (read only with bPre2DEnable 1) and, for the
  // YUV forms, the main frame's UV block image; they fuse, denoise and write
  // the level back, then (levels 3, 2) invert it by one level. Level 0 takes
  // the level-0 bands and writes the output frame, consuming the bands. The
  // per-level maps (GhostMap, GroupGhostMap, DirMap) carry from each level
  // to the next finer one. False, with nothing touched, for frame counts
  // outside 2..16 (groups: 2..4 frames in 2..4 groups).
  bool DNSYUV3D_Level3(CMultiChannelImage* blocks, CMultiChannelImage* noiseBlocks,
                       CMultiChannelImage* uvBlock);
  bool DNSYUV3D_Level2(CMultiChannelImage* blocks, CMultiChannelImage* noiseBlocks,
                       CMultiChannelImage* uvBlock);
  bool DNSYUV3D_Level1(CMultiChannelImage* blocks, CMultiChannelImage* noiseBlocks,
                       CMultiChannelImage* uvBlock);
  bool DNSYUV3D_Level0(CMultiChannelImage* yBands, CMultiChannelImage* hBands,
                       CMultiChannelImage* noiseYBands, CMultiChannelImage* noiseHBands,
                       CMultiChannelImage* uvBand, CYUV420Image* out);
  bool DNSY3D_Level3(CMultiChannelImage* blocks, CMultiChannelImage* noiseBlocks);
  bool DNSY3D_Level2(CMultiChannelImage* blocks, CMultiChannelImage* noiseBlocks);
  bool DNSY3D_Level1(CMultiChannelImage* blocks, CMultiChannelImage* noiseBlocks);
  bool DNSY3D_Level0(CMultiChannelImage* yBands, CMultiChannelImage* hBands,
                     CMultiChannelImage* noiseYBands, CMultiChannelImage* noiseHBands,
                     CYUV420Image* out);
  // Grouped road: the main group's frames, then the group images (group 1
  // first) of the intake's averages.
  bool Fusion3DImage_Group(CYUV420Image* out);
  bool DNSYUV3D_Group_Level3(CMultiChannelImage* blocks, CMultiChannelImage* noiseBlocks,
                             CMultiChannelImage* uvBlock, CMultiChannelImage* groupBlocks);
  bool DNSYUV3D_Group_Level2(CMultiChannelImage* blocks, CMultiChannelImage* noiseBlocks,
                             CMultiChannelImage* uvBlock, CMultiChannelImage* groupBlocks);
  bool DNSYUV3D_Group_Level1(CMultiChannelImage* blocks, CMultiChannelImage* noiseBlocks,
                             CMultiChannelImage* uvBlock, CMultiChannelImage* groupBlocks);
  bool DNSYUV3D_Group_Level0(CMultiChannelImage* yBands, CMultiChannelImage* hBands,
                             CMultiChannelImage* noiseYBands, CMultiChannelImage* noiseHBands,
                             CMultiChannelImage* uvBand, CMultiChannelImage* groupYBands,
                             CMultiChannelImage* groupHBands, CYUV420Image* out);

  // ---- burst intake and fusion ----
  // Group layout for a burst of frameCount frames (bGroupingEnable 1 only):
  // 4, 6, 8, 9, 12 and 16 frames; any other count keeps the layout.
  bool AllowGrouping(int frameCount);
  // Main frame of the grouped road and of the two simple-average roads.
  bool AddMainImage_Group(CYUV420Image* frame, float* sigma);
  bool AddMainImage_Simple(CYUV420Image* frame, float* sigma);
  bool AddMainImage_SimpleW(CYUV420Image* frame, float* sigma);
  // Alignment base for the frames of other exposures.
  bool BuildMainFeature(CYUV420Image* frame);
  // Reference frames: aligned to the main frame and kept (full road),
  // grouped, or added to the running sums. The frame's buffer is given
  // back on success. A frame of another size than the main frame, or one
  // past the burst's slots, is refused untouched.
  bool AddReferenceImage(CYUV420Image* frame);
  bool AddReferenceImage_Group(CYUV420Image* frame);
  bool AddReferenceImage_Simple(CYUV420Image* frame);
  bool AddReferenceImage_SimpleW(CYUV420Image* frame, int weight);
  // A frame of another exposure (ratio in sixteenths of the main frame's)
  // aligned in place onto the alignment base.
  bool BuildReferenceFeature(CYUV420Image* frame, int ratio);
  // Luma mapping of another exposure onto the main frame's brightness.
  void BuildExposureTable(int ratio, unsigned char* table);
  // Fusion of the full road (ends the burst) and of the simple roads.
  bool Fusion3DImage(CYUV420Image* out);
  bool Fusion3DImage_Simple(CYUV420Image* out);
  bool Fusion3DImage_SimpleW(CYUV420Image* out);

  // ---- members, in order ----
  int nYUVNoiseLevel[kLevels][3];
  int nYNoiseLevel2D;
  int nMinYNoiseLevel2D;
  int nMinYNoiseLevel[kLevels];
  CNLMDNSFilter7x7Opt NLMFilter;
  CImageDataArray<unsigned char> GhostMap[kLevels];
  CImageDataArray<unsigned char> GroupGhostMap[kLevels];
  CGrayImage DirMapFull;
  CGrayImage DirMap[kLevels];
  // Raised by the night API from another thread while a burst is processed.
  std::atomic<bool> bExitRequest;
  int nMainFeatureNum;
  tagFeaturePoint* pFeaturePoints;
  int nRefFeatureNum;
  tagFeaturePoint* pRefFeaturePoints;
  CFeaturePointDetectionOpt FeatureDetector;
  CHomographMappingFilterOpt HomographMapper;
  int nLMeanY, nSMeanY, nCMeanY;
  // keys 1-17
  int bDumpDebugFile;
  int nNoiseHCoef;
  int nNoiseYLevelCoef[5];
  int nNoiseUVLevelCoef[4];
  int bAddBackLocalGainEnable;
  int nAddBackYLevelCoef[5];
  int nAddBackUVLevelCoef[4];
  int bPre2DEnable;
  int bFastPre2DEnable;
  int bAftFusionFast2DEnable[4];
  int nPre2DAddBackYCoef[5];
  int nAlpha[5];
  int nMinNoiseLevelCoef[5];
  int nCurveGainList[9];
  int nDirCoef[3];
  int nDirThreCoef[5];
  int nUVWCoef[4];
  // keys 37-40, 52, 53
  int bRadiusGainEnable;
  int nRadiusT[2];
  int nRadiusGainSlope[3];
  int nR2Shift;
  int bAutoGammaEnable;
  int nGammaTarget;
  bool bApplyGamma;
  unsigned char GammaTable[256];
  unsigned char MainGammaTable[256];
  // keys 54-56, 19-30, 44, 45
  int bColorKillEnable;
  int nKillColorYList[4];
  int nKillColorCoef[4];
  int nOffsetInitLevel;
  int nInitOffsetRange;
  int nUpdateOffsetRange;
  int bFeatureMatchEnable;
  int nFeatureDetectLevel;
  int nMaxFeatureNum;
  int nMinFeatureNum;
  int nInitMatchLevel;
  int nInitSearchRange;
  int nRefineMatchThre;
  int nRANSACMaxIt;
  int nRANSACThre[2];
  int bFastAlignEnable;
  int bFastMappingEnable;
  tagFeaturePointMatchPair* pMatchPairs;
  // The random sequence RANSAC samples from: the filter's own, so that no
  // other user of rand() in the process moves its draws. Seeded as a fresh
  // process's rand() starts; the night pipeline starts it afresh for every
  // burst, so that the same frames give the same picture.
  fuse::LibcRand m_Random;
  int nFrameNum;
  CYUV420Image FrameImage[kMaxFrames];
  CGrayImage PreDNSYImage[kMaxFrames];
  CGrayImage AlignedYImage[kMaxFrames];
  CGrayImage MainPyramid[8];
  CGrayImage RefPyramid[8];
  // key 31
  int bGhostNoiseOption;
  int nFusionMode;
  // keys 32-36, 41-43
  int nCombineThreCoef[5];
  int nPrevCombineWCoef[4];
  int nFusionWinW;
  int nFusionMask1D[9];  // items 0..4 registered; 5..8 mirrored before a fusion
  int nAftFusionYNoiseCoef[5];
  int nGhostAddBackYCoef[5];
  int nGhostAddBackUVCoef[4];
  int bPreImageWeightEnable;
  int nRefPreWeight[kMaxFrames - 1];
  int nGroupPreWeight[3];
  // keys 18, 46
  int bUVDNSEnable;
  int bGroupingEnable;
  int nGroupSize;
  int nGroupNum;
  int nGroupFrameNum;
  int nGroupDoneNum;
  CImageDataArray<short> SumImage;
  CGrayImage GroupAvgImage[3];
  bool bAutoBoostOn;
  // keys 47-49
  int bAutoBoostEnable;
  int nAutoBoostMeanYThre;
  int nAutoBoostMeanYTarget;
  int nAutoBoostGain;
  CImageDataArray<short> UVSumImage;
  int nSumWeight;
  // keys 50, 51
  int bHDREnable;
  int bNormalizeHDREnable;
  bool bBoostSaturate;
  // Alignment of other exposures (BuildMainFeature, BuildReferenceFeature):
  // the base pyramid and points, the reference pyramid, and the counter of
  // exposure references (dump names).
  CGrayImage ExpMainPyramid[8];
  CGrayImage ExpRefPyramid[8];
  tagFeaturePoint* pExpFeaturePoints;
  tagFeaturePoint* pExpRefFeaturePoints;
  int nExpMainFeatureNum;
  int nExpRefFeatureNum;
  int nExpRefIndex;
};

// The form the night flow builds: the same data, with parallel and vector
// forms reached through its own virtual operations.
class CMultiFrameYUVDNSFilterOpt : public CMultiFrameYUVDNSFilter {
 public:
  // Starts a burst with its main frame and the Y, U, V noise strengths.
  virtual bool AddMainImage(CYUV420Image* frame, float* sigma);
  // The base pre-denoise on these conversions, its mode-1 steps timed.
  virtual bool DNSYImage2D(CYUV420Image* frame, CGrayImage* out);
  virtual bool YToYHImage(CGrayImage* y, CMultiChannelImage* low, CMultiChannelImage* high);
  // Rows in parallel, 16 pixels per vector step; same result as the base.
  virtual bool SubtractYImage(CGrayImage* a, CGrayImage* b, CMultiChannelImage* out);
  // The grouped fusion with this class's band conversions.
  virtual bool Fusion3DImage_Group(CYUV420Image* out);
  virtual bool YUV420ToYHImage(CYUV420Image* frame, CMultiChannelImage* low,
                               CMultiChannelImage* high);
  virtual bool NoiseYToYHImage(CGrayImage* noise, CMultiChannelImage* low,
                               CMultiChannelImage* high);
};
