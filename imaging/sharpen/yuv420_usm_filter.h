// CYUV420USMFilter / CYUV420USMFilterOpt: unsharp-mask sharpening of the
// luma of a YUV 4:2:0 frame (night library only). Each call turns the
// caller's gain into a blur radius, strengths and coring thresholds, builds
// a symmetric blur kernel, adds a cored, brightness-weighted multiple of
// luma minus blur back, and optionally sharpens again band by band over an
// eight-level Gaussian pyramid (with a chroma gain on the coarser bands).
// The Opt form streams the full-resolution pass through per-thread line
// rings with vector line filters, one thread per processor.
#pragma once

#include "imaging/filters/filter.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"
#include "imaging/pyramid/gaussian_pyramid_opt2.h"

#if defined(NIGHTFUSE_BUILD)

class CYUV420USMFilter : public CGaussianPyramidOpt2, public CFilter {
 public:
  static const int kMaxFilterLen = 13;

  CYUV420USMFilter();
  ~CYUV420USMFilter() {}

  void InitParamList() override;
  void CreateFilter() override;

  // Sharpens the image in place (the serial whole-image form).
  bool ProcessImage(CYUV420Image* image, int gain);

  // Working values of a call from the gain, and its blur kernel of
  // *filterLen taps (at most kMaxFilterLen). Prints the settings line and,
  // except for the manual kernel, the kernel report.
  void SetupCall(int gain, int* kernel, int* filterLen);

  // One row through the horizontal kernel: 16-bit lines with four more
  // fractional bits than the kernel's normalisation; edge pixels repeat.
  void HFilterLine(unsigned char* row, unsigned short* line, int width, int* kernel, int R);
  // Vertical pass over the 2R + 1 horizontal lines into an 8-bit blur row,
  // capped at 255.
  void VFilterLine(unsigned short** lines, unsigned char* blur, int width, int* kernel, int R);
  // 5-pixel minimum, (1,2,2,2,1)/8 mean and maximum of a row, written 15
  // bytes apart (one slot of a buffer interleaving five rows per pixel).
  void HVFilterLine(unsigned char* row, unsigned char* triples, int width);
  // The five slots of the interleaved buffer into one triple line.
  void VVFilterLine(unsigned char* rows, unsigned char* triples, int width);
  // Cored gain on the luma of one pyramid band, chroma gain for S >= 1.
  void SharpenEdgeImage(CMultiChannelImage* band, int* sharpen, int* detail, int saturation);

  int bDebugDumpFile;
  int m_nRadius;
  int m_nSharpenP;
  int m_nSharpenN;
  int m_nDetailP;
  int m_nDetailN;
  int bSimpleFilterEnable;
  int nSimpleFilterShift;
  int nSimpleFilter4[3];
  int nSimpleFilter8[4];
  int nSimpleFilter12[5];
  int bManualFilterEnable;
  int nManualFilterShift;
  int nManualFilterLen;
  int nManualFilter[7];
  int nFilter5[3];
  int nFilter7[4];
  int nFilter9[5];
  int nFilter11[6];
  int nFilter13[7];
  int nRadiusList[5];
  int m_nFilterShift;
  int nGainList[3];
  int nRadiusGainList[3];
  int nSharpenPList[3];
  int nSharpenNList[3];
  int nDetailPList[3];
  int nDetailNList[3];
  int bSharpYCurveEnable;
  int nSharpPYCurve[5];
  int nSharpNYCurve[5];
  int bPyramidSharpEnable;
  int nSharpenLevel[8][2];
  int nDetailLevel[8][2];
  int nSaturationLevel[7];

 protected:
  // The two gain tables of 256 entries (positive, negative) of a call.
  void GainTables(int* pos, int* neg, bool curves);
  // The pyramid stage; lumaOnly picks the luma-only pyramid, parallelLevel1
  // the parallel level-1 build.
  bool PyramidSharpen(CYUV420Image* image, bool lumaOnly, bool parallelLevel1, bool dumpLevels);
  bool LumaPyramid(CYUV420Image* image);
  bool ColourPyramid(CYUV420Image* image, bool parallelLevel1);
  void DumpY(CYUV420Image* image, const char* path);
};

class CYUV420USMFilterOpt : public CYUV420USMFilter {
 public:
  // Sharpens the image in place; false when a working image cannot be
  // made, the frame is narrower than 4 pixels, or the pyramid stage fails.
  virtual bool ProcessImage(CYUV420Image* image, int gain);

  // The row-streamed full-resolution pass, one thread per processor.
  bool SharpenImageFilterTest(CYUV420Image* image, int filterLen, int* kernel);
  // Vertical blur of row Y against the 2R + 1 horizontal lines; writes the
  // detail Y - blur as signed 16 bits. Eight pixels per step for 7 and 9 taps.
  void VFilterLineShort(unsigned char* row, unsigned short** lines, short* detail, int width,
                        int* kernel, int R);
  // Triples (minimum, mean, maximum) of five pixels, 3 bytes per pixel.
  void HVFilterLineOpt(unsigned char* row, unsigned char* triples, int width);
  // Five triple lines (rows i-2 .. i+2) into one.
  void VVFilterLineOpt(unsigned char** rows, unsigned char* triples, int width);
};

namespace fuse {
namespace usm {

// The correction of one pixel: luma y, detail e, local levels mn, mean, mx.
inline unsigned char CorrectPixel(int y, int e, int mn, int mean, int mx, int detailP, int detailN,
                                  const int* pos, const int* neg) {
  int c;
  if (e > detailP) {
    c = (e - detailP) * pos[(3 * mn + mean) >> 2];
  } else if (e < -detailN) {
    c = (e + detailN) * neg[(3 * mx + mean) >> 2];
  } else {
    return (unsigned char)y;
  }
  const int v = y + c / 128;
  return (unsigned char)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Correction of a row: d the detail, tri its triples (3 bytes per pixel).
void CorrectRow(const unsigned char* y, const short* d, const unsigned char* tri,
                unsigned char* out, int width, int detailP, int detailN, const int* pos,
                const int* neg);

// Local levels kept as three planes (minimum, mean, maximum) inside the
// row-streamed pass; the same values as the packed triples.
struct LevelPlanes {
  unsigned char* mn;
  unsigned char* mean;
  unsigned char* mx;
};
void HorizontalLevels(const unsigned char* row, LevelPlanes out, int width);
void VerticalLevels(const LevelPlanes* rows, LevelPlanes out, int width);

// The gains of a call: the strengths, the two brightness curves and the
// tables they give (what CorrectRow reads).
struct CallGains {
  int sharpenP, sharpenN;
  int curveP[5], curveN[5];
  int pos[256], neg[256];
};
// CorrectRow on level planes, eight pixels per step with the curve gain
// evaluated from the five curve points; the same values.
void CorrectRowVector(const unsigned char* y, const short* d, LevelPlanes lv, unsigned char* out,
                      int width, int detailP, int detailN, const CallGains& g);
// The same with the gains read from the tables one by one and the rest
// eight pixels per step in 16-bit widening products: the form for NEON
// emulated on SSE2, where byte table lookups and 32-bit lane products are
// slow. Needs FitsSixteenBits.
void CorrectRowGathered(const unsigned char* y, const short* d, LevelPlanes lv, unsigned char* out,
                        int width, int detailP, int detailN, const CallGains& g);
// The correction of a row when every table entry is the same (gainP,
// gainN): the local levels choose nothing and are not read. Eight pixels
// per step; the values of CorrectRow.
void CorrectRowUniform(const unsigned char* y, const short* d, unsigned char* out, int width,
                       int detailP, int detailN, int gainP, int gainN);
// True when each of the two tables holds one value throughout.
bool UniformGains(const CallGains& g);
// True when every gain of the tables and both thresholds fit 16 bits.
bool FitsSixteenBits(const CallGains& g, int detailP, int detailN);

}  // namespace usm
}  // namespace fuse

#endif  // NIGHTFUSE_BUILD
