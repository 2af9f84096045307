// Ghost embedding: the connected ghost regions of the start level each get
// the exposure that supplies them, written into the weights and carried to
// the neighbouring pyramid levels.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "hdr/fusion/hdr_flow.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

using Flow = CMultiExposureHDRProcessFlow;

template <class T>
bool HasPixels(const CImageDataArray<T>& a) {
  return a.m_pData != nullptr && a.m_nWidth > 0 && a.m_nHeight > 0 && a.m_nChannels > 0;
}

// dst = 2:1 reduction of src (an odd size padded first); false when an
// image cannot be had or the kernel fails.
bool ReduceByte(Flow* f, CImageDataArray<unsigned char>* src, CImageDataArray<unsigned char>* dst,
                bool dither, bool fast) {
  const int w = src->m_nWidth, h = src->m_nHeight, c = src->m_nChannels;
  const int ew = w + (w & 1), eh = h + (h & 1);
  CImageDataArray<unsigned char> padded;
  unsigned char* p = src->m_pData;
  if (ew != w || eh != h) {
    if (!padded.SetSize(ew, eh, c)) return false;
    f->FillByteImage(src->m_pData, padded.m_pData, w, h, ew, eh, c);
    p = padded.m_pData;
  }
  if (!dst->SetSize(ew / 2, eh / 2, c)) return false;
  if (f->bPyramidFilter) return f->DownScaleByteImage(p, dst->m_pData, ew, eh, c, dither);
  return fast ? f->DownScaleByteImage2_opt(p, dst->m_pData, ew, eh, c, dither)
              : f->DownScaleByteImage2(p, dst->m_pData, ew, eh, c, dither);
}

bool ReduceShort(Flow* f, CMultiChannelImage* src, CMultiChannelImage* dst) {
  const int w = src->m_nWidth, h = src->m_nHeight, c = src->m_nChannels;
  const int ew = w + (w & 1), eh = h + (h & 1);
  CMultiChannelImage padded;
  short* p = src->m_pData;
  if (ew != w || eh != h) {
    if (!padded.SetSize(ew, eh, c)) return false;
    f->FillShortImage(src->m_pData, padded.m_pData, w, h, ew, eh, c);
    p = padded.m_pData;
  }
  if (!dst->SetSize(ew / 2, eh / 2, c)) return false;
  dst->m_nMaxLevel = src->m_nMaxLevel;
  dst->m_nBlackLevel = src->m_nBlackLevel;
  const bool dither = f->bDownScaleOtherDither != 0;
  if (!f->bPyramidFilter && !dither) return f->DownScaleShortImage2_opt(p, dst->m_pData, ew, eh, c);
  return f->bPyramidFilter ? f->DownScaleShortImage(p, dst->m_pData, ew, eh, c, dither)
                           : f->DownScaleShortImage2(p, dst->m_pData, ew, eh, c, dither);
}

bool ExpandByte(Flow* f, CImageDataArray<unsigned char>* src, CImageDataArray<unsigned char>* dst) {
  const int w = src->m_nWidth, h = src->m_nHeight, c = src->m_nChannels;
  if (!dst->SetSize(2 * w, 2 * h, c)) return false;
  const bool dither = f->bUpScaleOtherDither != 0;
  return f->bPyramidFilter ? f->UpScaleByteImage(src->m_pData, dst->m_pData, w, h, c, dither)
                           : f->UpScaleByteImage2(src->m_pData, dst->m_pData, w, h, c, dither);
}

bool ExpandShort(Flow* f, CMultiChannelImage* src, CMultiChannelImage* dst) {
  const int w = src->m_nWidth, h = src->m_nHeight, c = src->m_nChannels;
  if (!dst->SetSize(2 * w, 2 * h, c)) return false;
  dst->m_nMaxLevel = src->m_nMaxLevel;
  dst->m_nBlackLevel = src->m_nBlackLevel;
  const bool dither = f->bUpScaleOtherDither != 0;
  if (!f->bPyramidFilter && !dither)
    return f->UpScaleShortImage2_opt(src->m_pData, dst->m_pData, w, h, 2 * w, 2 * h, c);
  return f->bPyramidFilter ? f->UpScaleShortImage(src->m_pData, dst->m_pData, w, h, c, dither)
                           : f->UpScaleShortImage2(src->m_pData, dst->m_pData, w, h, c, dither);
}

int Luma(const unsigned char* p) { return (2 * p[0] + 9 * p[1] + 5 * p[2] + 8) >> 4; }

}  // namespace

namespace {

bool ReduceWeights(Flow* f, CImageDataArray<unsigned char>* src, CImageDataArray<unsigned char>* dst) {
  return ReduceByte(f, src, dst, f->bDownScaleOtherDither != 0, false);
}
bool ReduceWeights(Flow* f, CMultiChannelImage* src, CMultiChannelImage* dst) {
  return ReduceShort(f, src, dst);
}
bool ExpandWeights(Flow* f, CImageDataArray<unsigned char>* src, CImageDataArray<unsigned char>* dst) {
  return ExpandByte(f, src, dst);
}
bool ExpandWeights(Flow* f, CMultiChannelImage* src, CMultiChannelImage* dst) {
  return ExpandShort(f, src, dst);
}

// finer (the expansion of the level above) becomes, within own's size, own
// and finer blended by reach (0: own, 128: finer); beyond it, finer.
template <class W>
void FollowWhereMoved(const W* own, W* finer, const CImageDataArray<unsigned char>& reach) {
  if (!HasPixels(*own) || own->m_nChannels != finer->m_nChannels) return;
  const int c = own->m_nChannels;
  const int w = own->m_nWidth < finer->m_nWidth ? own->m_nWidth : finer->m_nWidth;
  const int h = own->m_nHeight < finer->m_nHeight ? own->m_nHeight : finer->m_nHeight;
  for (int y = 0; y < h; ++y) {
    const int ry = y < reach.m_nHeight ? y : reach.m_nHeight - 1;
    for (int x = 0; x < w; ++x) {
      const int rx = x < reach.m_nWidth ? x : reach.m_nWidth - 1;
      const int m = reach.m_pData[size_t(ry) * reach.m_nWidth + rx];
      const auto* o = own->m_pData + (size_t(y) * own->m_nWidth + x) * c;
      auto* r = finer->m_pData + (size_t(y) * finer->m_nWidth + x) * c;
      for (int e = 0; e < c; ++e)
        r[e] = static_cast<typename std::remove_reference<decltype(r[e])>::type>((o[e] * (128 - m) + r[e] * m + 64) >> 7);
    }
  }
}

// The changed weight maps of the 16-bit form, for debugging.
void DumpModified(Flow*, CImageDataArray<unsigned char>*, int) {}
void DumpModified(Flow* f, CMultiChannelImage* weights, int levels) {
  if (!f->bDebugDumpEnable || levels < 1) return;
  char path[256];
  for (int l = 0; l < levels; ++l)
    for (int e = 0; e < weights[l].m_nChannels; ++e) {
      std::snprintf(path, sizeof path, "WeightDump/Weight_%d_lvl%d_mod.bmp", e, l);
      weights[l].DumpSingleChannel(path, e, 128, 255, 0);
    }
}

// A label image as gray samples: each label negated and truncated to 8
// bits, so that label 1 shows white and the unlabelled rest black.
void DumpLabels(const CLabelImage32& labels, const char* name) {
  CGrayImage g;
  if (!g.Create(labels.m_nWidth, labels.m_nHeight)) return;
  for (size_t i = 0, m = size_t(labels.m_nWidth) * labels.m_nHeight; i < m; ++i)
    g.m_pData[i] = static_cast<unsigned char>(0u - labels.m_pData[i]);
  char path[256];
  std::snprintf(path, sizeof path, "%s", name);
  g.SaveBitmapFile(path);
}

// The embedding of both classes on their weight type.
template <class FlowT, class W>
bool Embed(FlowT* f, CGrayImage* ghost, W* weights, CMultiChannelImage* coef,
           CBGRImage* exposures, int levels, int ref) {
  using Sample = typename std::remove_pointer<decltype(weights->m_pData)>::type;
  constexpr int kMaxExposures = Flow::kMaxExposures, kMaxLevels = Flow::kMaxLevels;
  // No earlier render's regions, whatever way this call ends.
  f->m_GhostCover = CGrayImage();
  if (ghost == nullptr || weights == nullptr || coef == nullptr || exposures == nullptr) return false;
  if (levels < 1 || levels > kMaxLevels) return false;
  // 1. Level range, kept for later renders.
  if (f->nMinDeghostLevel >= levels) f->nMinDeghostLevel = levels - 1;
  if (f->nMaxDeghostLevel >= levels) f->nMaxDeghostLevel = levels - 1;
  if (f->nMinDeghostLevel > f->nMaxDeghostLevel) f->nMaxDeghostLevel = f->nMinDeghostLevel;
  if (f->nStartDeghostLevel < f->nMinDeghostLevel) f->nStartDeghostLevel = f->nMinDeghostLevel;
  if (f->nStartDeghostLevel > f->nMaxDeghostLevel) f->nStartDeghostLevel = f->nMaxDeghostLevel;
  const int s = f->nStartDeghostLevel;
  W* ws = &weights[s];
  const int n = ws->m_nChannels;
  if (!HasPixels(*ws) || n < 1 || n > kMaxExposures || ref < 0 || ref >= n) return false;
  if (!HasPixels(*ghost)) return false;
  for (int k = 0; k < n; ++k)
    if (!HasPixels(exposures[k]) || exposures[k].m_nChannels != 3) return false;

  // 2. Working images at the start level (level 0: copies of the inputs).
  // Above level 0 the first reduction reads the inputs themselves.
  CGrayImage wg;
  CBGRImage we[kMaxExposures];
  if (s == 0) {
    if (!wg.Copy(ghost)) return false;
    for (int k = 0; k < n; ++k)
      if (!we[k].Copy(&exposures[k])) return false;
  }
  for (int l = 0; l < s; ++l) {
    CGrayImage g;
    if (!ReduceByte(f, l == 0 ? ghost : &wg, &g, f->bDownScaleOtherDither != 0, true)) return false;
    wg = static_cast<CGrayImage&&>(g);
    for (int k = 0; k < n; ++k) {
      CBGRImage e;
      if (!ReduceByte(f, l == 0 ? &exposures[k] : &we[k], &e, f->bDownScaleImageDither != 0, true))
        return false;
      we[k] = static_cast<CBGRImage&&>(e);
    }
  }
  const int w = wg.m_nWidth, h = wg.m_nHeight;
  if (ws->m_nWidth != w || ws->m_nHeight != h) return false;
  for (int k = 0; k < n; ++k)
    if (we[k].m_nWidth < w || we[k].m_nHeight < h) return false;
  if (f->bDebugDumpEnable) {
    char path[256];
    for (int k = 0; k < n; ++k) {
      std::snprintf(path, sizeof path, "GhostDump/Im_%d.bmp", k);
      we[k].SaveBitmapFile(path, true);
    }
  }

  // 3. One coefficient image per weight level, at its size, all 128 (no
  // compensation) until the embedding writes a gain.
  for (int l = 0; l < levels; ++l) {
    const int lw = HasPixels(weights[l]) ? weights[l].m_nWidth : 0;
    const int lh = HasPixels(weights[l]) ? weights[l].m_nHeight : 0;
    if (!coef[l].SetSize(lw, lh, n)) return false;
    coef[l].m_nMaxLevel = 128;
    coef[l].m_nBlackLevel = 0;
    short* data = coef[l].m_pData;
    const size_t row = size_t(lw) * n;
    if (row > 0)
      fuse::ParallelBlocks(lh, fuse::ProcessorTeam(), [&](int begin, int end, int) {
          std::fill(data + row * size_t(begin), data + row * size_t(end), short(128));
      });
  }

  // 4. Brightness of exposure j over exposure i, in 1/16; products in 64
  // bits (six default ratios pass 32).
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (j <= i) {
        f->nRatioMatrix[i][j] = 16;
        continue;
      }
      unsigned long long v = 16;
      for (int m = i; m < j; ++m) v *= (unsigned long long)f->nRatio[m];
      v >>= 4 * (j - i);
      f->nRatioMatrix[i][j] = v > (unsigned long long)INT_MAX ? INT_MAX : int(v);
    }

  // 5. Labelling.
  CLabelImage32 labels, edges;
  if (!f->m_ConnectionCheck.Labeling(&wg, &labels, &edges, f->nGhostBinaryThresh)) return false;
  if (f->bDebugDumpEnable) {
    DumpLabels(labels, "GhostDump/Segment_Init.bmp");
    DumpLabels(edges, "GhostDump/Edge_Init.bmp");
  }
  const long long p = (long long)w * h;
  const long long areaTh = ((long long)f->nMinConnectAreaPer * p) >> 14;
  const long long th = ((long long)f->nGhostLimitPerTh * p) >> 14;
  const int ghostPixels = f->m_ConnectionCheck.nForegroundNum;
  std::printf("GhostArea=%d pixels, Th=%d\n", ghostPixels, int(th));
  if (f->m_ConnectionCheck.nTotalRegionNum == 0) return true;
  const int regions = f->m_ConnectionCheck.nTotalRegionNum - 1;
  int large = 0;
  for (int r = 0; r < regions; ++r)
    if (f->m_ConnectionCheck.pRegionSize[r] > areaTh) ++large;
  if (large > f->nMaxGhostRegionNum) {
    std::printf("Too many ghost regions\n");
    return true;
  }

  // 7. Region layers with soft borders.
  CMultiChannelImage layers;
  if (f->bUseDilatedGhost) {
    if (!f->m_ConnectionCheck.Label2Layer(&labels, &layers, 128)) return false;
    CMultiChannelImage copy;
    if (!copy.Copy(&layers)) return false;
    for (int it = 0; it < f->nGhostSmoothIter; ++it) {
      if (!f->SmoothMultiChannelImage(&layers, &layers, true)) return false;
      if (layers.m_nWidth > copy.m_nWidth || layers.m_nHeight > copy.m_nHeight ||
          layers.m_nChannels > copy.m_nChannels) {
        std::printf("Image Size Error\n");
        return false;
      }
      for (size_t i = 0, m = size_t(layers.m_nWidth) * layers.m_nHeight * layers.m_nChannels; i < m; ++i)
        if (copy.m_pData[i] > layers.m_pData[i]) layers.m_pData[i] = copy.m_pData[i];
    }
    if (f->bDebugDumpEnable) {
      char path[256];
      for (int r = 0; r < regions; ++r) {
        std::snprintf(path, sizeof path, "ClusterDump/Cluster_%d_bf.bmp", r);
        copy.DumpSingleChannel(path, r, 1, 1, 0);
        std::snprintf(path, sizeof path, "ClusterDump/Cluster_%d_aft.bmp", r);
        layers.DumpSingleChannel(path, r, 1, 1, 0);
      }
    }
  }

  // 8. Region analysis: statistics, the exposure of each region, targets.
  std::vector<long long> wsum(size_t(n) * regions, 0), esum(size_t(n) * regions, 0),
      ysum(size_t(n) * regions, 0);
  std::vector<int> sat(size_t(n) * regions, 0), satEdge(size_t(n) * regions, 0);
  auto idx = [&](int e, int r) { return size_t(e) * regions + r; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      const unsigned int lab = labels.m_pData[i];
      if (lab == 0 || int(lab) > regions) continue;
      const int r = int(lab) - 1;
      const bool edge = edges.m_pData[i] != 0;
      for (int e = 0; e < n; ++e) {
        const unsigned char* px = we[e].m_pData + (size_t(y) * we[e].m_nWidth + x) * 3;
        const int wt = ws->m_pData[i * n + e];
        wsum[idx(e, r)] += wt;
        ysum[idx(e, r)] += Luma(px);
        if (edge) esum[idx(e, r)] += wt;
        const int hi = px[0] > px[1] ? (px[0] > px[2] ? px[0] : px[2]) : (px[1] > px[2] ? px[1] : px[2]);
        const int lo = px[0] < px[1] ? (px[0] < px[2] ? px[0] : px[2]) : (px[1] < px[2] ? px[1] : px[2]);
        if ((f->bSaturationMethod == 1 ? hi : lo) > f->nSatuValueTh) {
          ++sat[idx(e, r)];
          if (edge) ++satEdge[idx(e, r)];
        }
      }
    }
  for (int r = 0; r < regions; ++r) {
    const long long area = f->m_ConnectionCheck.pRegionSize[r];
    const long long edgeCount = f->m_ConnectionCheck.pRegionEdgeSize[r];
    for (int e = 0; e < n; ++e) {
      wsum[idx(e, r)] = area ? wsum[idx(e, r)] / area : 0;
      ysum[idx(e, r)] = area ? ysum[idx(e, r)] / area : 0;
      esum[idx(e, r)] = edgeCount ? esum[idx(e, r)] / edgeCount : 0;
    }
  }
  auto table = [&](const char* head, const char* cell, const std::vector<long long>& v) {
    for (int e = 0; e < n; ++e) {
      std::printf(head, e);
      for (int r = 0; r < regions; ++r) std::printf(cell, int(v[idx(e, r)]));
      std::printf("\n");
    }
  };
  table("Cluster WeightMean %d: ", "%3d  ", wsum);
  table("Cluster EdgeWeightMean %d: ", "%3d  ", esum);
  std::vector<long long>& target = wsum;  // means become targets of large regions
  for (int r = 0; r < regions; ++r) {
    const int ww = f->nRegionEdgeWeightW;
    int kw = 0, ky = 0;
    long long bestM = LLONG_MIN, bestD = LLONG_MAX;
    for (int e = 0; e < n; ++e) {
      const long long m = ((16 - ww) * esum[idx(e, r)] + ww * wsum[idx(e, r)] + 8) >> 4;
      if (m > bestM) {
        bestM = m;
        kw = e;
      }
      const long long yd = ysum[idx(e, r)] <= 128 ? 128 - ysum[idx(e, r)] : ysum[idx(e, r)] - 128;
      if (yd < bestD) {
        bestD = yd;
        ky = e;
      }
    }
    const int k0 = f->bMaxMeanWeightFill ? kw : ky;
    const long long area = f->m_ConnectionCheck.pRegionSize[r];
    const long long edgeCount = f->m_ConnectionCheck.pRegionEdgeSize[r];
    const long long regTh = (area * f->nGhostRegionSaturatePerTh) >> 14;
    const long long edgeTh = (edgeCount * f->nGhostEdgeSaturatePerTh) >> 14;
    // A ghost region is the union of the places the moving content takes in
    // any exposure, and the fused frame is drawn in the reference's geometry:
    // any other exposure would show the subject where that exposure had it
    // and the background where the reference has it. The region therefore
    // takes the reference, whatever its weights (k0) and saturation say.
    const int k = ref;
    if (area >= areaTh)
      for (int e = 0; e < n; ++e) target[idx(e, r)] = e == k ? 128 : 0;
    std::printf("Cluster %d, Area=%d, AreaTh=%d, Edge=%d, Th=[%d,%d]\n", r, int(area), int(areaTh),
                int(edgeCount), int(regTh), int(edgeTh));
    std::printf("Cluster: %d: %d -> %d , Region=[%d->%d], Edge=[%d->%d]\n", r, k0, k, sat[idx(k0, r)],
                sat[idx(k, r)], satEdge[idx(k0, r)], satEdge[idx(k, r)]);
  }
  table("Cluster WeightMean Mod%d: ", "%3d ", target);

  // 9. Too much ghost area: the reference exposure everywhere.
  if (ghostPixels > th) {
    // The saturation limit is off for the rest of this render only; the
    // next render starts from the loaded value again.
    if (f->m_nLoadedCheckSatuEnable < 0) f->m_nLoadedCheckSatuEnable = f->bCheckSatuEnable;
    f->bCheckSatuEnable = 0;
    for (size_t i = 0, m = size_t(w) * h; i < m; ++i)
      for (int e = 0; e < n; ++e) ws->m_pData[i * n + e] = Sample(e == ref ? 128 : 0);
    for (int l = s + 1; l < levels; ++l) {
      W next;
      if (ReduceWeights(f, &weights[l - 1], &next)) weights[l] = static_cast<W&&>(next);
    }
    for (int l = s - 1; l >= 0; --l) {
      W finer;
      if (ExpandWeights(f, &weights[l + 1], &finer)) weights[l] = static_cast<W&&>(finer);
    }
    DumpModified(f, weights, levels);
    return true;
  }

  // 10. Embedding at the start level. moved: how far each pixel's weights
  // moved (the sum over the exposures of |after - before|, 16 times that,
  // all of it from 8 up), for the finer levels below.
  const int d = f->DeGhostStrength;
  const int nl = layers.m_nChannels;
  CImageDataArray<unsigned char> moved;
  if (!moved.SetSize(w, h, 1)) return false;
  std::memset(moved.m_pData, 0, size_t(w) * h);
  // cover: how far the pixel is in a region, at the strength it is taken.
  CGrayImage cover;
  if (!cover.Create(w, h)) return false;
  std::memset(cover.m_pData, 0, size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      Sample* wp = ws->m_pData + i * n;
      short old[kMaxExposures];
      for (int e = 0; e < n; ++e) old[e] = wp[e];
      bool changed = false;
      if (!f->bUseDilatedGhost) {
        const unsigned int lab = labels.m_pData[i];
        if (lab != 0 && int(lab) <= regions && f->m_ConnectionCheck.pRegionSize[lab - 1] >= areaTh) {
          for (int e = 0; e < n; ++e)
            wp[e] = Sample((d * target[idx(e, lab - 1)] + old[e] * (256 - d)) / 256);
          changed = true;
          cover.m_pData[i] = (unsigned char)((128 * d) / 256);
        }
      } else {
        const short* c = layers.m_pData + i * nl;
        long long sumC = 0;
        for (int r = 0; r < nl && r < regions; ++r) sumC += c[r];
        if (sumC >= 1) {
          for (int e = 0; e < n; ++e) {
            long long acc = 0;
            for (int r = 0; r < nl && r < regions; ++r) acc += (long long)c[r] * target[idx(e, r)];
            const long long mixed = sumC <= 128 ? (acc + old[e] * (128 - sumC)) / 128 : acc / sumC;
            wp[e] = Sample((mixed * d + old[e] * (256 - d)) / 256);
          }
          changed = true;
          cover.m_pData[i] = (unsigned char)(((sumC < 128 ? sumC : 128) * d) / 256);
        }
      }
      if (changed) {
        int dw = 0;
        for (int e = 0; e < n; ++e) dw += wp[e] > old[e] ? wp[e] - old[e] : old[e] - wp[e];
        moved.m_pData[i] = (unsigned char)(dw >= 8 ? 128 : 16 * dw);
      }
      if (changed && f->bEdgeCompensateEnable) {
        unsigned char* px[kMaxExposures];
        for (int e = 0; e < n; ++e) px[e] = we[e].m_pData + (size_t(y) * we[e].m_nWidth + x) * 3;
        f->ComputeEdgeCoef(coef[s].m_pData + i * n, old, wp, px, n);
      }
    }
  f->m_GhostCover = static_cast<CGrayImage&&>(cover);
  auto dumpCoef = [&](int l) {
    if (!f->bDebugDumpEnable) return;
    char path[256];
    for (int e = 0; e < n; ++e) {
      std::snprintf(path, sizeof path, "GhostDump/EdgeCoef_%d_Lvl%d.bmp", e, l);
      coef[l].DumpSingleChannel(path, e, 1, 1, 0);
    }
  };
  if (f->bEdgeCompensateEnable) dumpCoef(s);

  // 11. The neighbouring levels follow the start level.
  for (int l = s + 1; l <= f->nMaxDeghostLevel; ++l) {
    W next;
    if (ReduceWeights(f, &weights[l - 1], &next)) weights[l] = static_cast<W&&>(next);
    if (f->bEdgeCompensateEnable) {
      CMultiChannelImage c;
      if (ReduceShort(f, &coef[l - 1], &c)) coef[l] = static_cast<CMultiChannelImage&&>(c);
    }
    dumpCoef(l);
  }
  // The finer levels take the expansion of the level above only as far as
  // the start level moved (that change expanded with them), and keep their
  // own sharper weights elsewhere: a region somewhere must not blur the
  // weights of the whole picture.
  for (int l = s - 1; l >= f->nMinDeghostLevel; --l) {
    W finer;
    CImageDataArray<unsigned char> reach;
    if (ExpandWeights(f, &weights[l + 1], &finer) && ExpandByte(f, &moved, &reach)) {
      FollowWhereMoved(&weights[l], &finer, reach);
      weights[l] = static_cast<W&&>(finer);
      moved = static_cast<CImageDataArray<unsigned char>&&>(reach);
    }
    if (f->bEdgeCompensateEnable) {
      CMultiChannelImage c;
      if (ExpandShort(f, &coef[l + 1], &c)) coef[l] = static_cast<CMultiChannelImage&&>(c);
      dumpCoef(l);
    }
  }
  DumpModified(f, weights, levels);
  return true;
}

}  // namespace

bool CMultiExposureHDRProcessFlowOpt::GhostEmbeddingIntoWeight(
    CGrayImage* ghost, CImageDataArray<unsigned char>* weights, CMultiChannelImage* coef,
    CBGRImage* exposures, int levels, int ref) {
  return Embed(this, ghost, weights, coef, exposures, levels, ref);
}

bool CMultiExposureHDRProcessFlow::GhostEmbeddingIntoWeight(CGrayImage* ghost,
                                                            CMultiChannelImage* weights,
                                                            CMultiChannelImage* coef,
                                                            CBGRImage* exposures, int levels,
                                                            int ref) {
  return Embed(this, ghost, weights, coef, exposures, levels, ref);
}
