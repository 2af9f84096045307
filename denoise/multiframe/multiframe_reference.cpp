// Intake of a burst's reference frames: each is aligned to the main frame
// (whole-pixel global offset, then a homography fitted to matched feature
// points when enough of them agree) and kept per frame, summed per group or
// added to the running sums; frames of other exposures are aligned in place
// onto the alignment base.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

#include "denoise/multiframe/level_maps.h"
#include "denoise/multiframe/multiframe_filter.h"
#include "imaging/math/matrix.h"

using fuse_mf::Release;

namespace {

// What one alignment works on: the two pyramids and their points.
struct AlignInput {
  CGrayImage* mainPyr;
  CGrayImage* refPyr;
  tagFeaturePoint* mainPoints;
  int mainNum;
  tagFeaturePoint* refPoints;  // null: no homography is tried
  int* refNum;
  int detectLevel;
  bool groupLines;  // prints the reference point and first pair counts
  int offsetFrame;  // >= 0: prints the global offset with this frame index
};

struct AlignResult {
  int offset[2] = {0, 0};
  bool homography = false;
  CMatrix H;
};

// The pair buffer of one attempt, sized for the smaller point set and
// given back however the attempt ends.
class PairBuffer {
 public:
  PairBuffer(tagFeaturePointMatchPair*& slot, int count) : slot_(slot) {
    delete[] slot_;
    slot_ = new (std::nothrow) tagFeaturePointMatchPair[count > 0 ? count : 1];
  }
  ~PairBuffer() {
    delete[] slot_;
    slot_ = nullptr;
  }
  tagFeaturePointMatchPair* get() const { return slot_; }

 private:
  tagFeaturePointMatchPair*& slot_;
};

// Global offset, then the homography when feature matching is on and the
// main frame has more points than the minimum; without an accepted
// homography the offset is refined (fast estimate only). False when a step
// fails; too few points, pairs or inliers is no failure.
bool Align(CMultiFrameYUVDNSFilter* f, const AlignInput& in, AlignResult& r) {
  const bool matching = f->bFeatureMatchEnable == 1 && f->nMinFeatureNum < in.mainNum;
  const bool fast = f->bFastAlignEnable != 0 && f->bFeatureMatchEnable != 0 &&
                    f->nMinFeatureNum < in.mainNum;
  const int below = std::max(f->nInitMatchLevel - 1, 0);
  const bool found =
      fast ? f->EstimateGlobalOffset_Fast(in.mainPyr, in.refPyr, f->nOffsetInitLevel, below,
                                          r.offset, f->nInitOffsetRange, f->nUpdateOffsetRange)
           : f->EstimateGlobalOffset(in.mainPyr, in.refPyr, f->nOffsetInitLevel, r.offset,
                                     f->nInitOffsetRange, f->nUpdateOffsetRange);
  if (!found) return false;
  if (in.offsetFrame >= 0)
    std::printf("xxttxxttRefFrame=%d GlobalOffset=[%d,%d]\n", in.offsetFrame, r.offset[0],
                r.offset[1]);

  if (matching && in.refPoints != nullptr) {
    int& refNum = *in.refNum;
    if (!f->FeatureDetector.PyramidDetectPoint(in.refPyr, in.detectLevel, in.refPoints, refNum,
                                               f->nMaxFeatureNum))
      return false;
    if (in.groupLines) std::printf("FeatureNum=%d\n", refNum);
    if (refNum > f->nMinFeatureNum) {
      PairBuffer pairs(f->pMatchPairs, std::min(refNum, in.mainNum));
      if (pairs.get() == nullptr) return false;
      const int lvl = std::min(std::max(f->nInitMatchLevel, 0), 7);
      float off[2] = {(float)r.offset[0], (float)r.offset[1]};
      int count = 0;
      f->InitMatch(&in.mainPyr[lvl], &in.refPyr[lvl], in.mainPoints, in.mainNum, in.refPoints,
                   refNum, pairs.get(), count, off, f->nInitSearchRange, 1 << lvl);
      if (in.groupLines) std::printf("\n\nInitMatchPair=%d\n\n ", count);
      if (count > f->nMinFeatureNum)
        f->RefineMatch(in.mainPyr, in.refPyr, lvl, pairs.get(), count, f->nRefineMatchThre);
      if (count > f->nMinFeatureNum) {
        r.H.SetSize(3, 3);
        float thresholds[2] = {f->nRANSACThre[0] * 0.1f, f->nRANSACThre[1] * 0.1f};
        const int inliers =
            f->RANSAC(pairs.get(), count, 0, 0, r.H, f->nRANSACMaxIt, thresholds, f->m_Random);
        r.homography = inliers > f->nMinFeatureNum;
      }
    }
  }
  if (!r.homography && fast &&
      !f->EstimateGlobalOffset_Update(in.mainPyr, in.refPyr, below, r.offset,
                                      f->nUpdateOffsetRange))
    return false;
  return true;
}

// The grid warp needs both sizes to be multiples of its step; any other
// frame (1080 rows, 3000 rows) takes the plain warp instead of failing.
bool GridFits(int w, int h) { return w % 16 == 0 && h % 16 == 0; }

// Warps a gray image in place through H (destination to source positions),
// through the grid when `grid`, else through the homography sub-filter.
bool WarpGray(CMultiFrameYUVDNSFilter* f, CGrayImage* img, CMatrix& H, bool grid) {
  grid = grid && GridFits(img->m_nWidth, img->m_nHeight);
  CGrayImage warped;
  if (!warped.Create(img->m_nWidth, img->m_nHeight)) return false;
  if (grid) {
    CImageDataArray<float> points;
    if (!f->HomographMapper.GetGridPoints(&points, img->m_nWidth, img->m_nHeight, H, 16))
      return false;
    if (!f->HomographMapper.FastHomographMapping(img, &points, &warped, 16)) return false;
  } else {
    f->HomographMapper.ProcessImage(img, &warped, H);
  }
  // The warped picture takes the slot's place (its old buffer goes back to
  // the pool) instead of being copied over it; a slot on a buffer of
  // someone else's keeps its buffer and gets a copy.
  if (img->m_bExternal) return img->Copy(&warped);
  *img = std::move(warped);
  return true;
}

bool WarpFrame(CMultiFrameYUVDNSFilter* f, CYUV420Image* frame, CMatrix& H, bool grid) {
  grid = grid && GridFits(frame->m_nWidth, frame->m_nHeight);
  CYUV420Image warped;
  if (!warped.Create(frame->m_nWidth, frame->m_nHeight)) return false;
  if (grid) {
    CImageDataArray<float> points;
    if (!f->HomographMapper.GetGridPoints(&points, frame->m_nWidth, frame->m_nHeight, H, 16))
      return false;
    if (!f->HomographMapper.FastHomographMapping(frame, &points, &warped, 16)) return false;
  } else {
    f->HomographMapper.ProcessImage(frame, &warped, H);
  }
  const bool ok = frame->Copy(&warped);
  Release(warped);
  return ok;
}

bool SameSize(const CYUV420Image* frame, const CGrayImage& main) {
  return frame != nullptr && frame->m_pBuffer != nullptr && main.m_pData != nullptr &&
         frame->m_nWidth == main.m_nWidth && frame->m_nHeight == main.m_nHeight;
}

// Level 0 of a reference pyramid from a gray source (null: the frame's Y),
// gamma-mapped when a table is in force, and the pyramid on it.
bool ReferencePyramid(CMultiFrameYUVDNSFilter* f, CYUV420Image* frame, CGrayImage* source) {
  CGrayImage* level0 = &f->RefPyramid[0];
  if (source == nullptr) {
    if (!frame->ExtractYImage(level0)) return false;
    if (f->bApplyGamma && !f->ApplyGammaImage(level0, level0)) return false;
  } else if (f->bApplyGamma) {
    if (!f->ApplyGammaImage(source, level0)) return false;
  } else {
    level0 = source;
  }
  return f->BuildPyramid(level0, f->RefPyramid, f->nOffsetInitLevel, false);
}

void DumpAligned(CMultiFrameYUVDNSFilter* f, CGrayImage* aligned, int n, bool points) {
  if (f->bDumpDebugFile != 1) return;
  char path[64];
  std::snprintf(path, sizeof(path), "DNSDump/Ref%02d_Align.bmp", n);
  aligned->SaveBitmapFile(path);
  if (points && f->bFeatureMatchEnable == 1 && f->pRefFeaturePoints != nullptr) {
    std::snprintf(path, sizeof(path), "DNSDump/Ref%02d_Feature.bmp", n);
    f->FeatureDetector.MarkFeaturePoint(path, &f->RefPyramid[0], f->pRefFeaturePoints,
                                        f->nRefFeatureNum, 4, 8);
  }
}

AlignInput MainAlignInput(CMultiFrameYUVDNSFilter* f, int detectLevel) {
  return {f->MainPyramid,   f->RefPyramid,        f->pFeaturePoints, f->nMainFeatureNum,
          f->pRefFeaturePoints, &f->nRefFeatureNum, detectLevel,      false,
          -1};
}

// A kept frame of the full road or of group 0: its Y (and pre-denoised Y)
// in slot n, aligned. `plainWarp` ignores bFastMappingEnable.
bool KeepAlignedFrame(CMultiFrameYUVDNSFilter* f, CYUV420Image* frame, bool plainWarp,
                      int offsetFrame) {
  const int n = f->nFrameNum;
  const bool pre = f->bPre2DEnable == 1;
  if (!frame->ExtractYImage(&f->AlignedYImage[n])) return false;
  if (pre) {
    if (!f->DNSYImage2D(frame, &f->PreDNSYImage[n])) return false;
    if (f->bDumpDebugFile == 1) {
      char path[64];
      std::snprintf(path, sizeof(path), "DNSDump/Ref%d_DNSY.bmp", n);
      f->PreDNSYImage[n].SaveBitmapFile(path);
    }
  }
  if (!ReferencePyramid(f, frame, pre ? &f->PreDNSYImage[n] : nullptr)) return false;
  Release(*frame);

  AlignInput in = MainAlignInput(f, f->nFeatureDetectLevel);
  in.offsetFrame = offsetFrame;
  AlignResult r;
  if (!Align(f, in, r)) return false;
  if (r.homography) {
    const bool grid = !plainWarp && f->bFastMappingEnable != 0;
    if (!WarpGray(f, &f->AlignedYImage[n], r.H, grid)) return false;
    if (pre && !WarpGray(f, &f->PreDNSYImage[n], r.H, grid)) return false;
  } else {
    if (!f->FastAlignYImage(&f->AlignedYImage[n], &f->AlignedYImage[n], r.offset)) return false;
    if (pre && !f->FastAlignYImage(&f->PreDNSYImage[n], &f->PreDNSYImage[n], r.offset))
      return false;
  }
  DumpAligned(f, &f->AlignedYImage[n], n, f->nRefFeatureNum > 0);
  return true;
}

}  // namespace

bool CMultiFrameYUVDNSFilter::AddReferenceImage(CYUV420Image* frame) {
  if (nFrameNum < 1 || nFrameNum >= kMaxFrames || !SameSize(frame, MainPyramid[0])) return false;
  if (!KeepAlignedFrame(this, frame, false, -1)) return false;
  ++nFrameNum;
  return true;
}

bool CMultiFrameYUVDNSFilter::AddReferenceImage_Group(CYUV420Image* frame) {
  const int n = nFrameNum;
  if (n < 1 || n >= kMaxFrames || n >= nGroupSize * nGroupNum || nGroupSize < 2 ||
      nGroupDoneNum >= nGroupNum || !SameSize(frame, MainPyramid[0]))
    return false;

  if (nGroupDoneNum == 0) {
    if (!KeepAlignedFrame(this, frame, true, n)) return false;
    if (++nGroupFrameNum >= nGroupSize) {
      nGroupFrameNum = 0;
      nGroupDoneNum = 1;
      const int w = AlignedYImage[n].m_nWidth, h = AlignedYImage[n].m_nHeight;
      if (!SumImage.SetSize(w, h, 1)) return false;
    }
    nFrameNum = n + 1;
    return true;
  }

  // Later groups: plain luma, aligned and summed into the group's image.
  CGrayImage* y = &AlignedYImage[n];
  if (!frame->ExtractYImage(y)) return false;
  if (!ReferencePyramid(this, frame, y)) return false;
  Release(*frame);
  AlignInput in = MainAlignInput(this, nFeatureDetectLevel + (bPre2DEnable == 1 ? 1 : 0));
  in.groupLines = true;
  AlignResult r;
  if (!Align(this, in, r)) return false;
  if (r.homography) {
    if (!WarpGray(this, y, r.H, false)) return false;
  } else {
    float off[2] = {(float)r.offset[0], (float)r.offset[1]};
    if (!AlignYImage(y, y, off)) return false;
  }
  DumpAligned(this, y, n, true);
  if (nGroupFrameNum == 0 && SumImage.m_pData != nullptr)
    std::fill(SumImage.m_pData,
              SumImage.m_pData + (size_t)SumImage.m_nWidth * SumImage.m_nHeight *
                                     SumImage.m_nChannels,
              (short)0);
  if (!AddSumImage(y)) return false;
  Release(*y);
  if (++nGroupFrameNum >= nGroupSize) {
    if (!AvgSumImage(&GroupAvgImage[nGroupDoneNum - 1])) return false;
    if (bDumpDebugFile == 1) {
      char path[64];
      std::snprintf(path, sizeof(path), "DNSDump/Group%d_Align.bmp", nGroupDoneNum);
      GroupAvgImage[nGroupDoneNum - 1].SaveBitmapFile(path);
    }
    nGroupFrameNum = 0;
    ++nGroupDoneNum;
  }
  nFrameNum = n + 1;
  return true;
}

namespace {

// The simple roads: the whole frame aligned, then added to the sums.
bool SimpleReference(CMultiFrameYUVDNSFilter* f, CYUV420Image* frame, bool weighted,
                     int weight) {
  if (f->nFrameNum < 1 || f->nFrameNum > 255 || !SameSize(frame, f->MainPyramid[0]))
    return false;
  if (!ReferencePyramid(f, frame, nullptr)) return false;
  AlignResult r;
  if (!Align(f, MainAlignInput(f, f->nFeatureDetectLevel), r)) return false;
  if (r.homography) {
    if (!WarpFrame(f, frame, r.H, f->bFastMappingEnable != 0)) return false;
  } else {
    float off[2] = {(float)r.offset[0], (float)r.offset[1]};
    if (!f->AlignYUVImage(frame, frame, off)) return false;
  }
  const int n = f->nFrameNum;
  if (f->bDumpDebugFile == 1) {
    char path[64];
    std::snprintf(path, sizeof(path), "DNSDump/Ref%02d_Align.bmp", n);
    CBGRImage packed;
    if (frame->YUV420ToYUV444(&packed, false)) packed.SaveBitmapFile(path, false);
    if (f->bFeatureMatchEnable == 1 && f->pRefFeaturePoints != nullptr) {
      std::snprintf(path, sizeof(path), "DNSDump/Ref%02d_Feature.bmp", n);
      f->FeatureDetector.MarkFeaturePoint(path, &f->RefPyramid[0], f->pRefFeaturePoints,
                                          f->nRefFeatureNum, 4, 8);
    }
  }
  f->nFrameNum = n + 1;
  if (!(weighted ? f->AddYUVImage(frame, weight) : f->AddYUVImage(frame))) return false;
  Release(*frame);
  return true;
}

}  // namespace

bool CMultiFrameYUVDNSFilter::AddReferenceImage_Simple(CYUV420Image* frame) {
  return SimpleReference(this, frame, false, 0);
}

bool CMultiFrameYUVDNSFilter::AddReferenceImage_SimpleW(CYUV420Image* frame, int weight) {
  return SimpleReference(this, frame, true, weight);
}

void CMultiFrameYUVDNSFilter::BuildExposureTable(int ratio, unsigned char* table) {
  const float b = (float)ratio * 0.0625f;
  for (int i = 0; i < 256; ++i) {
    const float c = (float)i * (1.0f / 255.0f);
    const float e = c * c * b;
    if (!bApplyGamma) {
      table[i] = (unsigned char)(int)(255.0f * std::sqrt(std::min(e, 1.0f)));
      continue;
    }
    const unsigned char* G = MainGammaTable;
    if (e > 1.0f) {
      table[i] = G[255];
      continue;
    }
    const float x = 255.0f * std::sqrt(e);
    const int k = (int)x;
    if (k > 254) {
      table[i] = G[std::min(k, 255)];
      continue;
    }
    const float t = x - (float)k;
    table[i] = (unsigned char)(int)((1.0f - t) * G[k] + t * G[k + 1] + 0.5f);
  }
}

bool CMultiFrameYUVDNSFilter::BuildReferenceFeature(CYUV420Image* other, int ratio) {
  CGrayImage& base = ExpMainPyramid[0];
  if (!SameSize(other, base)) return false;
  unsigned char T[256];
  BuildExposureTable(ratio, T);
  CGrayImage* level0 = &ExpRefPyramid[0];
  if (bPre2DEnable == 1) {
    CGrayImage denoised;
    if (!DNSYImage2D(other, &denoised)) return false;
    if (bDumpDebugFile == 1) {
      char path[64];
      std::snprintf(path, sizeof(path), "DNSDump/Ref%d_DNSY.bmp", nExpRefIndex);
      denoised.SaveBitmapFile(path);
    }
    if (!level0->Create(denoised.m_nWidth, denoised.m_nHeight)) return false;
    const size_t count = (size_t)denoised.m_nWidth * denoised.m_nHeight;
    for (size_t i = 0; i < count; ++i) level0->m_pData[i] = T[denoised.m_pData[i]];
  } else {
    if (!other->ExtractYImage(level0)) return false;
    char before[] = "Dump/Ref_Bf_Gamma.bmp", after[] = "Dump/Ref_histMapped.bmp";
    if (bDumpDebugFile == 1) level0->SaveBitmapFile(before);
    const size_t count = (size_t)level0->m_nWidth * level0->m_nHeight;
    for (size_t i = 0; i < count; ++i) level0->m_pData[i] = T[level0->m_pData[i]];
    if (bDumpDebugFile == 1) level0->SaveBitmapFile(after);
  }
  if (!BuildPyramid(level0, ExpRefPyramid, nOffsetInitLevel, false)) return false;

  AlignInput in = {ExpMainPyramid,       ExpRefPyramid,      pExpFeaturePoints,
                   nExpMainFeatureNum,   pExpRefFeaturePoints, &nExpRefFeatureNum,
                   nFeatureDetectLevel,  false,              -1};
  AlignResult r;
  if (!Align(this, in, r)) return false;
  if (r.homography) {
    if (!WarpFrame(this, other, r.H, false)) return false;
  } else if (!FastAlignYUVImage(other, other, r.offset)) {
    return false;
  }
  if (bDumpDebugFile == 1) {
    char path[64];
    std::snprintf(path, sizeof(path), "Dump/HDRRef%02d_Align.bmp", nExpRefIndex);
    CBGRImage packed;
    if (other->YUV420ToYUV444(&packed, false)) packed.YUV2BGR()->SaveBitmapFile(path, false);
    if (bFeatureMatchEnable == 1 && nExpRefFeatureNum > 0 && pExpRefFeaturePoints != nullptr) {
      std::snprintf(path, sizeof(path), "Dump/HDRRef%02d_Feature.bmp", nExpRefIndex);
      FeatureDetector.MarkFeaturePoint(path, level0, pExpRefFeaturePoints, nExpRefFeatureNum, 4,
                                       8);
    }
  }
  ++nExpRefIndex;
  return true;
}
