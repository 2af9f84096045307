// ProcessImage of the unsharp mask (plain and Opt forms) and the pyramid
// band-sharpening stage.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/sharpen/yuv420_usm_filter.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

// Corrects the luma of a YUV 4:2:0 frame in place, using the difference between Y and its blurred
// copy, and can then sharpen the frame again band by band in a pyramid. SetupCall has to come
// first in each call, because it fills the kernel and stores the gains that the later steps read.
// The pyramid splits each level into a half-size level and a band, adjusts the bands, then
// collapses them from coarse to fine. With all saturation entries at zero the Opt form runs that
// stage on Y alone, while the plain form takes the packed colour path.
inline int Clamp(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// The Y plane as a gray image that does not own its buffer.
class PlaneView : public CGrayImage {
 public:
  // Aliases the caller's plane, so whatever is written to this image lands directly in the frame.
  // The plane must hold w * h bytes with no row padding and must outlive the view.
  PlaneView(unsigned char* plane, int w, int h) {
    m_pData = plane;
    m_nWidth = w;
    m_nHeight = h;
    m_nChannels = 1;
    m_bExternal = true;
  }
  ~PlaneView() { Forget(); }
};

// Strengths of one level for one call: index 0 comes from the P settings and index 1 from the N
// settings.
struct LevelValues {
  int sharpen[2];
  int detail[2];
};

}  // namespace

void CYUV420USMFilter::DumpY(CYUV420Image* image, const char* path) {
  if (!bDebugDumpFile) return;
  CGrayImage y;
  if (!image->ExtractYImage(&y)) return;
  // Copies the path with its terminating zero into a writable buffer, which SaveBitmapFile is then
  // given.
  std::vector<char> name(path, path + std::strlen(path) + 1);
  y.SaveBitmapFile(name.data());
}

namespace {

// Scales the level's table entries by the call's gains in units of 1/128, rounding to nearest. A
// gain of 128 keeps an entry as it is; a gain of 64 with an entry of 3 gives (192 + 64) >> 7 = 2.
// The m_n values must already have been set by SetupCall.
LevelValues ValuesOf(const CYUV420USMFilter& f, int l) {
  LevelValues v;
  v.sharpen[0] = (f.m_nSharpenP * f.nSharpenLevel[l][0] + 64) >> 7;
  v.sharpen[1] = (f.m_nSharpenN * f.nSharpenLevel[l][1] + 64) >> 7;
  v.detail[0] = (f.m_nDetailP * f.nDetailLevel[l][0] + 64) >> 7;
  v.detail[1] = (f.m_nDetailN * f.nDetailLevel[l][1] + 64) >> 7;
  return v;
}

// Level l of channels C into level l + 1 and band l (level - expansion).
bool Split(CGaussianPyramid2* p, CImageDataArray<unsigned char>* level,
           CImageDataArray<unsigned char>* next, CMultiChannelImage* band, int C) {
  const int w = level->m_nWidth, h = level->m_nHeight;
  // Halving needs even sides, so an odd side is extended by one. A 5 x 3 level is padded to 6 x 4,
  // the next level is 3 x 2, its expansion is 6 x 4, and the band is still 5 x 3.
  const int pw = w + (w & 1), ph = h + (h & 1);
  unsigned char* src = level->m_pData;
  CImageDataArray<unsigned char> padded;
  if (pw != w || ph != h) {
    if (!padded.SetSize(pw, ph, C)) return false;
    p->FillByteImage(level->m_pData, padded.m_pData, w, h, pw, ph, C);
    src = padded.m_pData;
  }
  if (!next->SetSize(pw / 2, ph / 2, C)) return false;
  if (!p->DownScaleByteImage2(src, next->m_pData, pw, ph, C, false)) return false;
  CImageDataArray<unsigned char> up;
  if (!up.SetSize(2 * next->m_nWidth, 2 * next->m_nHeight, C)) return false;
  if (!p->UpScaleByteImage2(next->m_pData, up.m_pData, next->m_nWidth, next->m_nHeight, C, false))
    return false;
  if (up.m_nWidth < w || up.m_nHeight < h) return false;
  if (!band->SetSize(w, h, C)) return false;
  // Subtracts from the unpadded level, so the band keeps the level's true size, which Collapse
  // later relies on to drop the padding.
  p->SubtractByteEdge(level->m_pData, up.m_pData, band->m_pData, w, h, up.m_nWidth, up.m_nHeight, C);
  return true;
}

// Level l = expansion of level l + 1 plus band l.
bool Collapse(CGaussianPyramid2* p, CImageDataArray<unsigned char>* next, CMultiChannelImage* band,
              unsigned char* out, int C) {
  CImageDataArray<unsigned char> up;
  if (!up.SetSize(2 * next->m_nWidth, 2 * next->m_nHeight, C)) return false;
  if (!p->UpScaleByteImage2(next->m_pData, up.m_pData, next->m_nWidth, next->m_nHeight, C, false))
    return false;
  // The expansion may be one row or column larger than the band, never smaller. The band's size
  // decides how much is written, so out must have room for that many pixels of C channels.
  if (up.m_nWidth < band->m_nWidth || up.m_nHeight < band->m_nHeight || band->m_nChannels != C)
    return false;
  p->AddBackByteEdge(up.m_pData, band->m_pData, out, up.m_nWidth, up.m_nHeight, band->m_nWidth,
                     band->m_nHeight, C);
  return true;
}

}  // namespace

bool CYUV420USMFilter::LumaPyramid(CYUV420Image* image) {
  const int W = image->m_nWidth, H = image->m_nHeight;
  // Level 0 is the frame's own Y plane. It is only read on the way down and is written by the last
  // Collapse, so a false return leaves the plane as it was on entry.
  PlaneView level0(image->m_pY, W, H);
  CGrayImage levels[9];
  CMultiChannelImage bands[8];
  auto level = [&](int l) -> CImageDataArray<unsigned char>* {
    return l == 0 ? static_cast<CImageDataArray<unsigned char>*>(&level0) : &levels[l];
  };
  for (int l = 0; l < 8; ++l) {
    if (!Split(this, level(l), level(l + 1), &bands[l], 1)) return false;
    LevelValues v = ValuesOf(*this, l);
    printf("Level%d Sharpen=[%d,%d] Detail=[%d,%d] Saturate=%d\n", l, v.sharpen[0], v.sharpen[1],
           v.detail[0], v.detail[1], 0);
    // With both gains at zero the band stays as Split made it, whatever the detail values are.
    if (v.sharpen[0] != 0 || v.sharpen[1] != 0) SharpenEdgeImage(&bands[l], v.sharpen, v.detail, 0);
  }
  // Runs from coarse to fine because each step expands level l + 1, which must already be rebuilt.
  // Level 8 has no band and serves as the unchanged starting point.
  for (int l = 7; l >= 0; --l) {
    CImageDataArray<unsigned char>* out = level(l);
    if (!Collapse(this, level(l + 1), &bands[l], out->m_pData, 1)) return false;
    if (bDebugDumpFile) {
      char name[64];
      snprintf(name, sizeof name, "SharpenDump/YPyramid_%d.bmp", l);
      // The downcast holds because level() yields either the PlaneView or an element of levels,
      // and both are CGrayImage objects.
      static_cast<CGrayImage*>(out)->SaveBitmapFile(name);
    }
  }
  return true;
}

bool CYUV420USMFilter::ColourPyramid(CYUV420Image* image, bool parallelLevel1) {
  const int W = image->m_nWidth, H = image->m_nHeight;
  // CYUV420Image sizes are even; a frame sized by other means is refused.
  if ((W & 1) || (H & 1) || W < 2 || H < 2) return false;
  const int w1 = W / 2, h1 = H / 2;
  CGrayImage half, up0;
  if (!half.Create(w1, h1) || !up0.Create(W, H)) return false;
  // Chroma is already at half resolution, so Y is halved to match it and the three-channel pyramid
  // starts at level 1. Band 0 carries luma only.
  if (!DownScaleByteImage2(image->m_pY, half.m_pData, W, H, 1, false)) return false;
  CBGRImage levels[9];
  CMultiChannelImage bands[8];
  if (!levels[1].Create(w1, h1)) return false;
  const unsigned char* hp = half.m_pData;
  const unsigned char* uv = image->m_pUV;
  unsigned char* l1 = levels[1].m_pData;
  auto buildRow = [&](int i) {
    const unsigned char* y = hp + (size_t)i * w1;
    // A chroma row holds w1 pairs of two bytes, which makes its stride W.
    const unsigned char* c = uv + (size_t)i * W;
    unsigned char* o = l1 + (size_t)i * w1 * 3;
    for (int x = 0; x < w1; ++x) {
      o[3 * x] = y[x];
      o[3 * x + 1] = c[2 * x];
      o[3 * x + 2] = c[2 * x + 1];
    }
  };
  if (parallelLevel1) {
    // Each row writes only its own part of level 1, so the blocks can run in any order with the
    // same result as the serial loop.
    fuse::ParallelBlocks(h1, fuse::DefaultTeam(), [&](int i0, int i1, int) {
      for (int i = i0; i < i1; ++i) buildRow(i);
    });
  } else {
    for (int i = 0; i < h1; ++i) buildRow(i);
  }
  if (!UpScaleByteImage2(half.m_pData, up0.m_pData, w1, h1, 1, false)) return false;
  if (!bands[0].SetSize(W, H, 1)) return false;
  SubtractByteEdge(image->m_pY, up0.m_pData, bands[0].m_pData, W, H, W, H, 1);
  LevelValues v0 = ValuesOf(*this, 0);
  printf("Level0 Sharpen=[%d,%d] Detail=[%d,%d]\n", v0.sharpen[0], v0.sharpen[1], v0.detail[0],
         v0.detail[1]);
  if (v0.sharpen[0] != 0 || v0.sharpen[1] != 0) SharpenEdgeImage(&bands[0], v0.sharpen, v0.detail, 0);
  for (int l = 1; l < 8; ++l) {
    if (!Split(this, &levels[l], &levels[l + 1], &bands[l], 3)) return false;
    LevelValues v = ValuesOf(*this, l);
    // The saturation list starts at level 1, since band 0 has no chroma: level 1 reads entry 0 and
    // level 7 reads entry 6.
    const int S = nSaturationLevel[l - 1];
    printf("Level%d Sharpen=[%d,%d] Detail=[%d,%d] Saturate=%d\n", l, v.sharpen[0], v.sharpen[1],
           v.detail[0], v.detail[1], S);
    // Unlike on the luma path, a nonzero saturation is enough to process the band even if both
    // sharpen gains are zero.
    if (v.sharpen[0] != 0 || v.sharpen[1] != 0 || S != 0) {
      SharpenEdgeImage(&bands[l], v.sharpen, v.detail, S);
      if (bDebugDumpFile) {
        char name[64];
        snprintf(name, sizeof name, "1/edge_%d.bin", l);
        bands[l].DumpSingleChannel(name, 0, 1, 1, 0);
      }
    }
  }
  for (int l = 7; l >= 1; --l)
    if (!Collapse(this, &levels[l + 1], &bands[l], levels[l].m_pData, 3)) return false;
  // By now Y lives on in bands[0] and levels[1], and chroma in levels[1], so the frame's planes
  // may be set up anew. Moving this call above those reads would put the input at risk. The size
  // equals W x H because both are even.
  if (!image->Create(2 * w1, 2 * h1)) return false;
  CGrayImage luma;
  if (!luma.Create(w1, h1)) return false;
  for (int i = 0; i < h1; ++i) {
    const unsigned char* p = levels[1].m_pData + (size_t)i * w1 * 3;
    unsigned char* y = luma.m_pData + (size_t)i * w1;
    unsigned char* c = image->m_pUV + (size_t)i * image->m_nWidth;
    for (int x = 0; x < w1; ++x) {
      y[x] = p[3 * x];
      c[2 * x] = p[3 * x + 1];
      c[2 * x + 1] = p[3 * x + 2];
    }
  }
  // Y now receives the expansion of the rebuilt half-size luma; the fine detail returns when band
  // 0 is added below.
  if (!UpScaleByteImage2(luma.m_pData, image->m_pY, w1, h1, 1, false)) return false;
  if (image->m_nWidth != bands[0].m_nWidth || image->m_nHeight != bands[0].m_nHeight ||
      bands[0].m_nChannels != 1)
    return false;
  AddBackByteEdge(image->m_pY, bands[0].m_pData, image->m_pY, W, H, W, H, 1);
  return true;
}

// parallelLevel1 matters only on the colour path, and the unnamed last argument has no effect.
bool CYUV420USMFilter::PyramidSharpen(CYUV420Image* image, bool lumaOnly, bool parallelLevel1,
                                      bool) {
  return lumaOnly ? LumaPyramid(image) : ColourPyramid(image, parallelLevel1);
}

bool CYUV420USMFilterOpt::ProcessImage(CYUV420Image* image, int gain) {
  DumpY(image, "SharpenDump/InY.bmp");
  int kernel[kMaxFilterLen];
  int filterLen = 0;
  // Must precede both stages: the filter uses the kernel, and the pyramid scales its levels by the
  // gains stored here.
  SetupCall(gain, kernel, &filterLen);
  if (!SharpenImageFilterTest(image, filterLen, kernel)) return false;
  DumpY(image, "SharpenDump/OutY0.bmp");
  if (bPyramidSharpEnable == 1) {
    bool anySaturation = false;
    // A single nonzero entry, as in {0, 0, 5, 0, 0, 0, 0}, selects the colour path; otherwise the
    // UV plane is not touched.
    for (int s : nSaturationLevel) anySaturation = anySaturation || s != 0;
    if (!PyramidSharpen(image, !anySaturation, true, true)) return false;
  }
  DumpY(image, "SharpenDump/OutY.bmp");
  return true;
}

// The serial whole-image form: the blur image first, then every pixel.
bool CYUV420USMFilter::ProcessImage(CYUV420Image* image, int gain) {
  DumpY(image, "SharpenDump/InY.bmp");
  int kernel[kMaxFilterLen];
  int filterLen = 0;
  SetupCall(gain, kernel, &filterLen);
  const int W = image->m_nWidth, H = image->m_nHeight;
  if (W < 4 || H < 1) return false;
  // The filter length is odd, so R rows lie on each side of the centre: 5 taps give R = 2 and rows
  // i - 2 to i + 2.
  const int R = filterLen / 2;
  const bool curves = bSharpYCurveEnable == 1;
  CGrayImage blur;
  CBGRImage levels;
  if (!blur.Create(W, H) || (curves && !levels.Create(W, H))) return false;
  std::vector<unsigned short> ring;
  std::vector<unsigned char> slots;
  std::vector<short> detail;
  try {
    ring.resize((size_t)filterLen * W);
    // Five source rows with three bytes per pixel each, used only when the curves are on.
    slots.resize((size_t)15 * W);
    detail.resize(W);
  } catch (const std::bad_alloc&) {
    return false;
  }
  unsigned char* Y = image->m_pY;
  // Rows outside the frame repeat the nearest edge row. For i = 0 and R = 2 the rows read are 0,
  // 0, 0, 1, 2.
  auto row = [&](int i) { return Y + (size_t)Clamp(i, H) * W; };
  std::vector<unsigned short*> lines(filterLen);
  // The whole blur is finished before any pixel of Y changes. Joining this loop with the
  // correction loop would let later rows blur rows that were already sharpened.
  for (int i = 0; i < H; ++i) {
    for (int k = 0; k < filterLen; ++k) {
      // The buffer is not rotated: all lines are filtered again for each output row, so lines[k]
      // always stands for source row i - R + k.
      lines[k] = ring.data() + (size_t)k * W;
      HFilterLine(row(i - R + k), lines[k], W, kernel, R);
    }
    VFilterLine(lines.data(), blur.m_pData + (size_t)i * W, W, kernel, R);
    if (curves) {
      for (int k = 0; k < 5; ++k) HVFilterLine(row(i - 2 + k), slots.data() + 3 * k, W);
      VVFilterLine(slots.data(), levels.m_pData + (size_t)i * W * 3, W);
    }
  }
  if (bDebugDumpFile) {
    char name[] = "SharpenDump/Blur.bmp";
    blur.SaveBitmapFile(name);
    if (curves) {
      char v[] = "SharpenDump/V.bmp";
      levels.SaveBitmapFile(v, true);
    }
  }
  int pos[256], neg[256];
  GainTables(pos, neg, curves);
  // Without curves a single zeroed row serves all rows. GainTables has then stored the same gain
  // at every index.
  std::vector<unsigned char> flat(curves ? 0 : (size_t)3 * W, 0);
  for (int i = 0; i < H; ++i) {
    unsigned char* y = Y + (size_t)i * W;
    const unsigned char* b = blur.m_pData + (size_t)i * W;
    // The difference ranges from -255 to 255, hence the short. It is taken before CorrectRow
    // overwrites the same row of y.
    for (int x = 0; x < W; ++x) detail[x] = (short)(y[x] - b[x]);
    const unsigned char* tri = curves ? levels.m_pData + (size_t)i * W * 3 : flat.data();
    fuse::usm::CorrectRow(y, detail.data(), tri, y, W, m_nDetailP, m_nDetailN, pos, neg);
  }
  // This form always takes the colour path and builds level 1 serially. Y already holds the
  // corrected rows when this can return false.
  if (bPyramidSharpEnable == 1 && !PyramidSharpen(image, false, false, false)) return false;
  DumpY(image, "SharpenDump/OutY.bmp");
  return true;
}
