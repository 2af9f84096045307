// Spatial denoise of a frame's luma through the four-level wavelet pyramid
// (the pre-denoise of the frames before alignment), its per-level steps,
// and the half-noise split of a denoised picture.
#include <algorithm>
#include <cstdio>

#include "denoise/multiframe/level_maps.h"
#include "denoise/multiframe/multiframe_filter.h"
#include "imaging/memory/timer.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

using fuse_mf::Release;

namespace {

// The denoiser arguments of one luma level.
struct YLevelArgs {
  int dirThre, minY, maxY, alpha, addBackY, addBackH, shift;
};

// Per level and pre-denoise mode. The fast modes work on a half (mode 1)
// or quarter (mode 2) size picture, so each level there denoises at the
// strength of a coarser level of the full picture.
YLevelArgs YLevelValues(const CMultiFrameYUVDNSFilter& f, int L, int mode) {
  const int* D = f.nDirThreCoef;
  const int* A = f.nAlpha;
  const int* P = f.nPre2DAddBackYCoef;
  const int* M = f.nMinYNoiseLevel;
  auto N = [&f](int l) { return f.nYUVNoiseLevel[l][0]; };
  const int m = mode == 1 || mode == 2 ? mode : 0;
  switch (L) {
    case 3:
      if (m == 0) return {D[4], M[3], N(3), A[4], P[4], 0, 4};
      if (m == 1) return {D[4] / 2, M[3], N(3) / 2, A[4] / 2, P[4], 0, 4};
      return {D[4] / 4, M[3] / 2, N(3) / 4, A[4] / 4, P[4], 0, 4};
    case 2:
      if (m == 0) return {D[3], M[2], N(2), A[3], P[3], 0, 3};
      if (m == 1) return {D[4], M[3], N(3), A[4], P[4], 0, 3};
      return {D[4] / 2, M[3] / 2, N(3) / 2, A[4] / 2, P[4], 0, 3};
    case 1:
      if (m == 0) return {D[2], M[1], N(1), A[2], P[2], 0, 2};
      if (m == 1) return {D[3], M[2], N(2), A[3], P[3], 0, 2};
      return {D[4], M[2] / 2, N(2) / 2, A[3] / 2, P[3], 0, 3};
    default:
      if (m == 0) return {D[1], M[0], N(0), A[1], P[1], P[0], 0};
      if (m == 1) return {D[2], M[1], N(1), A[2], P[2], 8, 0};
      return {D[3], M[1], N(1) / 2, A[2] / 2, P[2], 8, 0};
  }
}

// One of the coarse luma levels (3, 2, 1) inside the block image.
bool DenoiseYLevel(CMultiFrameYUVDNSFilter* f, CMultiChannelImage* pyr, int L) {
  CMultiChannelImage img;
  const bool cut = L == 3   ? f->ExtractYUVHImage_Level3(pyr, &img)
                   : L == 2 ? f->ExtractYUVHImage_Level2(pyr, &img)
                            : f->ExtractYUVHImage_Level1(pyr, &img);
  if (!cut) return false;
  std::printf("YLevel%d:", L);
  CGrayImage* map = &f->DirMap[L];
  const bool mapped = L == 3 ? fuse_mf::StartDirMap(map, img.m_nWidth, img.m_nHeight)
                             : fuse_mf::CarryDirMap(f, &f->DirMap[L + 1], map);
  if (!mapped) return false;
  const YLevelArgs a = YLevelValues(*f, L, f->bFastPre2DEnable);
  f->NLMFilter.bDirStrengthDamping = L != 3;
  f->NLMFilter.nDirThreCoef = a.dirThre;
  if (!f->NLMFilter.DNSYImage2D(&img, map, a.minY, a.maxY, a.alpha, a.addBackY, a.shift))
    return false;
  if (L == 3) {
    f->ReplaceYUVHImage_Level3(pyr, &img);
    f->IWTBlockImage_Level2(pyr);
  } else if (L == 2) {
    f->ReplaceYUVHImage_Level2(pyr, &img);
    f->IWTBlockImage_Level1(pyr);
  } else {
    f->ReplaceYUVHImage_Level1(pyr, &img);
  }
  return true;
}

// Measures one step of the timed form; a step left by a failure pops its
// entry without printing.
class Step {
 public:
  explicit Step(bool on) : on_(on && Timer::m_bEnable) {
    if (on_) Timer::start();
  }
  ~Step() {
    if (on_ && !Timer::_time_stack.empty()) Timer::_time_stack.pop();
  }
  void Stop(const char* label) {
    if (on_) Timer::stop(label);
    on_ = false;
  }

 private:
  bool on_;
};

// The denoiser's radius centre and knots are halved (and quartered) for the
// pyramid of the fast modes and put back on every exit.
class RadiusScope {
 public:
  explicit RadiusScope(CMultiFrameYUVDNSFilter* f) : f_(f), on_(f->bRadiusGainEnable == 1) {
    if (!on_) return;
    CNLMDNSFilter7x7& n = f->NLMFilter;
    cx_ = n.nCenterX;
    cy_ = n.nCenterY;
    n.nCenterX >>= 1;
    n.nCenterY >>= 1;
    n.nRadiusT[0] = f->nRadiusT[0] >> 2;
    n.nRadiusT[1] = f->nRadiusT[1] >> 2;
  }
  ~RadiusScope() {
    if (!on_) return;
    CNLMDNSFilter7x7& n = f_->NLMFilter;
    n.nCenterX = cx_;
    n.nCenterY = cy_;
    n.nRadiusT[0] = f_->nRadiusT[0];
    n.nRadiusT[1] = f_->nRadiusT[1];
  }
  RadiusScope(const RadiusScope&) = delete;
  RadiusScope& operator=(const RadiusScope&) = delete;

 private:
  CMultiFrameYUVDNSFilter* f_;
  bool on_;
  int cx_ = 0, cy_ = 0;
};

// The three coarse levels and the inversion to the level-0 low band, the
// pyramid built from `low` (released on the way).
template <class F>
bool PyramidToLevel0(F* f, CMultiChannelImage* low, CMultiChannelImage* high, bool timed) {
  CMultiChannelImage pyr;
  {
    Step s(timed);
    if (!f->FWTYUVHImage(low, &pyr, 1)) return false;
    s.Stop("==== ==== ==== FWTYUVHImage");
  }
  Release(*low);
  static const char* const kLabels[4] = {nullptr, "==== ==== ==== DNSY_Level1",
                                         "==== ==== ==== DNSY_Level2",
                                         "==== ==== ==== DNSY_Level3"};
  for (int L = 3; L >= 1; --L) {
    Step s(timed);
    if (!DenoiseYLevel(f, &pyr, L)) return false;
    s.Stop(kLabels[L]);
  }
  if (!low->SetSize(high->m_nWidth, high->m_nHeight, 1)) return false;
  low->m_nMaxLevel = 511;
  low->m_nBlackLevel = 0;
  // Timed by the inversion itself.
  f->IWTBlockImage_Level0(&pyr, low);
  return true;
}

// Both forms of the frame's pre-denoise; F picks the conversions (the base
// class's or the optimised class's), `timed` the step timer.
template <class F>
bool PreDenoiseY(F* f, CYUV420Image* frame, CGrayImage* out, bool timed) {
  const int mode = f->bFastPre2DEnable;
  CMultiChannelImage low, high;
  if (mode != 1 && mode != 2) {
    if (!f->YUV420ToYHImage(frame, &low, &high)) return false;
    if (!PyramidToLevel0(f, &low, &high, false)) return false;
    return f->DNSY_Level0(&low, &high, out);
  }
  timed = timed && mode == 1;
  CGrayImage small, diff8;
  CMultiChannelImage diff;
  {
    Step whole(timed);
    CGrayImage full, up;
    if (!frame->ExtractYImage(&full)) return false;
    {
      Step s(timed);
      const bool down = mode == 1 ? f->DownScaleImage(&full, &small)
                                  : f->DownScaleImage_4x(&full, &small);
      if (!down) return false;
      s.Stop("==== ==== ==== ==== DownScaleImage");
    }
    {
      Step s(timed);
      if (mode == 1) {
        if (!UpScaleImage2x(&small, &up)) return false;
      } else {
        if (!up.Create(4 * small.m_nWidth, 4 * small.m_nHeight)) return false;
        if (!f->UpScaleByteImage_4x(small.m_pData, up.m_pData, 1, small.m_nWidth,
                                    small.m_nHeight))
          return false;
      }
      s.Stop("==== ==== ==== ==== UpScaleImage");
    }
    {
      Step s(timed);
      if (!f->SubtractYImage(&full, &up, &diff)) return false;
      s.Stop("==== ==== ==== ==== SubtractYImage");
    }
    whole.Stop("==== ==== ==== Get HImage");
  }
  {
    Step s(timed);
    if (!f->YToYHImage(&small, &low, &high)) return false;
    s.Stop("==== ==== ==== YToYHImage");
  }
  RadiusScope radius(f);
  if (!PyramidToLevel0(f, &low, &high, timed)) return false;
  {
    Step s(timed);
    if (!f->DNSY_Level0(&low, &high, &small)) return false;
    s.Stop("==== ==== ==== DNSY_Level0");
  }
  Release(low);
  Release(high);
  {
    Step s(timed);
    if (mode == 2) {
      CGrayImage half;
      if (!UpScaleImage2x(&small, &half) || !UpScaleImage2x(&half, out)) return false;
    } else if (!UpScaleImage2x(&small, out)) {
      return false;
    }
    s.Stop("==== ==== ==== UpScaleImage");
  }
  Step s(timed);
  f->AddBackYImage(out, &diff);
  s.Stop("==== ==== ==== AddBackYImage");
  return true;
}

}  // namespace

bool CMultiFrameYUVDNSFilter::DNSYImage2D(CYUV420Image* frame, CGrayImage* out) {
  return PreDenoiseY(this, frame, out, false);
}

bool CMultiFrameYUVDNSFilterOpt::DNSYImage2D(CYUV420Image* frame, CGrayImage* out) {
  return PreDenoiseY(this, frame, out, true);
}

bool CMultiFrameYUVDNSFilter::DNSY_Level3(CMultiChannelImage* pyr) {
  return DenoiseYLevel(this, pyr, 3);
}

bool CMultiFrameYUVDNSFilter::DNSY_Level2(CMultiChannelImage* pyr) {
  return DenoiseYLevel(this, pyr, 2);
}

bool CMultiFrameYUVDNSFilter::DNSY_Level1(CMultiChannelImage* pyr) {
  return DenoiseYLevel(this, pyr, 1);
}

bool CMultiFrameYUVDNSFilter::DNSY_Level0(CMultiChannelImage* low, CMultiChannelImage* high,
                                          CGrayImage* out) {
  if (!fuse_mf::CarryDirMap(this, &DirMap[1], &DirMap[0])) return false;
  std::printf("YLevel0:");
  const YLevelArgs a = YLevelValues(*this, 0, bFastPre2DEnable);
  NLMFilter.bDirStrengthDamping = true;
  NLMFilter.nDirThreCoef = a.dirThre;
  if (!NLMFilter.DNSYHImage2D(low, high, &DirMap[0], out, a.minY, a.maxY, a.alpha, a.addBackY,
                              a.addBackH, 0))
    return false;
  Release(DirMap[0]);
  return true;
}

namespace {

// y = clamp(dn + (y - dn) / 2, 0, 255), dn = (y - dn) / 2 + 128 over w x h;
// rows of dn past its height repeat its last row. The rows with a dn row of
// their own are independent and run in blocks over the default team; the
// rows that reuse (and rewrite) dn's last row follow in order on the caller.
bool HalfNoise(unsigned char* y, int yStride, int w, int h, CGrayImage* dn) {
  if (dn->m_pData == nullptr || dn->m_nWidth < w || dn->m_nHeight < 1) return false;
  auto row = [&](int i) {
    unsigned char* r = y + (size_t)i * yStride;
    const int di = i < dn->m_nHeight ? i : dn->m_nHeight - 1;
    unsigned char* d = dn->m_pData + (size_t)di * dn->m_nWidth;
    for (int x = 0; x < w; ++x) {
      const int g = ((int)r[x] - (int)d[x]) / 2;
      const int v = d[x] + g;
      r[x] = (unsigned char)(v < 0 ? 0 : (v > 255 ? 255 : v));
      d[x] = (unsigned char)(g + 128);
    }
  };
  const int own = std::min(h, dn->m_nHeight);
  fuse::ParallelBlocks(
      own, fuse::DefaultTeam(),
      [&](int begin, int end, int) {
        for (int i = begin; i < end; ++i) row(i);
      },
      64);
  for (int i = std::max(own, 0); i < h; ++i) row(i);
  return true;
}

}  // namespace

bool CMultiFrameYUVDNSFilter::AddBackHalfYNoiseImage(CYUV420Image* frame, CGrayImage* dn) {
  return HalfNoise(frame->m_pY, frame->m_nWidth, frame->m_nWidth, frame->m_nHeight, dn);
}

bool CMultiFrameYUVDNSFilter::AddBackHalfYNoiseImage(CGrayImage* y, CGrayImage* dn) {
  return HalfNoise(y->m_pData, y->m_nWidth, y->m_nWidth, y->m_nHeight, dn);
}
