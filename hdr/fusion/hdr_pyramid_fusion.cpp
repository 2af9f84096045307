// Pyramid fusion: the stacked exposures' Gaussian levels and bands, band
// shaping, per-level weighted averages and the collapse down to level 1;
// the finest band is handed on beside the expanded low-pass picture.
#include <omp.h>

#include <cstdio>
#include <cstring>

#include "hdr/fusion/fusion_kernels.h"
#include "hdr/fusion/hdr_flow.h"
#include "imaging/pyramid/byte_parallel.h"
#include "imaging/pyramid/pyramid_kernels.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

using Flow = CMultiExposureHDRProcessFlow;

// The sizes are tested as well as the pointer because the callers go on to use m_nWidth - 1 and
// m_nHeight - 1 as the last column and row and take the channel count as a divisor. An empty image
// would make those -1 or 0.
template <class T>
bool HasPixels(const CImageDataArray<T>& a) {
  return a.m_pData != nullptr && a.m_nWidth > 0 && a.m_nHeight > 0 && a.m_nChannels > 0;
}

// out = weighted average of the n exposures' channel groups of in; every
// sum in 32 bits (64 for safety on the serial path). Rows and columns of
// the weight map beyond its size repeat its last ones.
template <class In, class W>
bool Average(In* in, W* weights, CMultiChannelImage* out) {
  if (!HasPixels(*in) || !HasPixels(*weights)) return false;
  const int n = weights->m_nChannels;
  // The input holds n groups of c samples per pixel, so channel ch of exposure k sits at k * c +
  // ch. Nine channels with three weights give c = 3, and sample 7 is channel 1 of exposure 2. A
  // count that does not divide evenly has no such layout and is refused.
  if (in->m_nChannels % n != 0) return false;
  const int w = in->m_nWidth, h = in->m_nHeight, cin = in->m_nChannels, c = cin / n;
  if (!out->SetSize(w, h, c)) return false;
  const int ww = weights->m_nWidth, wh = weights->m_nHeight;
  // Three exposures of three channels with 8-bit weights (the fast form's
  // levels): sums of at most 765 x 32768 in 32 bits, the map read in place.
  const bool three = n == 3 && c == 3 && sizeof(weights->m_pData[0]) == 1 && ww >= w;
  auto rows = [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const auto* wr = weights->m_pData + size_t(y < wh ? y : wh - 1) * ww * n;
      const auto* ir = in->m_pData + size_t(y) * w * cin;
      short* orow = out->m_pData + size_t(y) * w * c;
      if (three) {
        for (int x = 0; x < w; ++x) {
          const auto* wp = wr + size_t(x) * 3;
          const auto* ip = ir + size_t(x) * 9;
          // Weights that sum to zero say nothing about the pixel, so it becomes 0 and the division
          // is skipped. Otherwise the quotient is truncated towards zero: weights 1, 1, 1 over 10,
          // 11, 11 give 32 / 3 = 10, and the negated band samples give -10, so positive and
          // negative detail are treated alike.
          const int w0 = wp[0], w1 = wp[1], w2 = wp[2], s = w0 + w1 + w2;
          short* o = orow + size_t(x) * 3;
          if (s == 0) {
            o[0] = o[1] = o[2] = 0;
            continue;
          }
          for (int ch = 0; ch < 3; ++ch)
            o[ch] = short(int(w0 * ip[ch] + w1 * ip[3 + ch] + w2 * ip[6 + ch]) / int(s));
        }
        continue;
      }
      for (int x = 0; x < w; ++x) {
        // This path clamps x to the weight map's last column, which the three-exposure path above
        // leaves out; that is why the latter asks for ww >= w.
        const auto* wp = wr + size_t(x < ww ? x : ww - 1) * n;
        const auto* ip = ir + size_t(x) * cin;
        long long s = 0;
        for (int k = 0; k < n; ++k) s += wp[k];
        for (int ch = 0; ch < c; ++ch) {
          long long acc = 0;
          for (int k = 0; k < n; ++k) acc += (long long)wp[k] * ip[k * c + ch];
          orow[size_t(x) * c + ch] = short(s != 0 ? acc / s : 0);
        }
      }
    }
  };
  // A row writes nothing but its own output row, so blocks of rows can run in any order. This test
  // does not look at the weight type: 16-bit weights for three exposures also run on the team,
  // through the general loop.
  if (n == 3 && c == 3)
    fuse::ParallelBlocks(h, fuse::ProcessorTeam(), [&](int b, int e, int) { rows(b, e); });
  else
    rows(0, h);
  return true;
}

// Gain of the table form: the table covers lumas 0..511, the curve is
// flat beyond its last point, so a luma outside is held to the table.
int Gain(const int* table, int luma, int strength) {
  // A table value of 16 is neutral, and strength sets how much of the distance from 16 is applied,
  // in sixteenths. A value of 24 at strength 8 gives ((8 * 8) >> 4) + 16 = 20, a factor of 1.25;
  // strength 16 returns the table value itself. The shift rounds a negative product down, so 15 at
  // strength 8 gives 15.
  const int t = table[luma < 0 ? 0 : (luma > 511 ? 511 : luma)];
  return (((t - 16) * strength) >> 4) + 16;
}

// band[3k + c] = band[3k + c] x gain(luma of the expanded exposure k) / 16.
template <class E, class G>
void Sharpen(CMultiChannelImage* band, E* e, int strength, G gain, bool parallel = true) {
  // At strength 0 both gain forms used here come to exactly 16, which leaves each sample as it is,
  // so returning early changes nothing but the time taken.
  if (strength == 0 || !HasPixels(*band) || !HasPixels(*e)) return;
  const int w = band->m_nWidth, h = band->m_nHeight, c = band->m_nChannels;
  // The expansion is read with the band's channel count and without a column clamp, so it must
  // match in channels and be at least as wide. It may have fewer rows, since its last row is then
  // repeated.
  if (e->m_nChannels != c || e->m_nWidth < w) return;
  const int groups = c / 3;
  // An 8-bit expansion gives lumas 0 .. 255 only: their gains once, as a
  // table.
  constexpr bool kBytes = sizeof(e->m_pData[0]) == 1;
  // Filled for 8-bit expansions alone. With 16-bit ones it stays unset, and the row loop calls
  // gain for each pixel instead.
  int byteGain[256];
  if (kBytes)
    for (int l = 0; l < 256; ++l) byteGain[l] = gain(l);
  const int eh = e->m_nHeight, ew = e->m_nWidth;
  auto rows = [&, w, c, groups, eh, ew](int b, int end) {
    for (int y = b; y < end; ++y) {
      const auto* er = e->m_pData + size_t(y < eh ? y : eh - 1) * ew * c;
      short* d = band->m_pData + size_t(y) * w * c;
      const size_t n = size_t(w) * groups;
      // Group i of the row (pixel i / groups) is samples 3i .. 3i + 2 of
      // both rows.
      for (size_t i = 0; i < n; ++i) {
        const auto* p = er + 3 * i;
        // The factors 2, 9 and 5 add up to 16 and the 8 rounds to the nearest, so three samples of
        // 255 give (4080 + 8) >> 4 = 255. Bytes therefore cannot index past the end of byteGain.
        const int luma = (2 * p[0] + 9 * p[1] + 5 * p[2] + 8) >> 4;
        const int g = kBytes ? byteGain[luma] : gain(luma);
        short* q = d + 3 * i;
        const int q0 = q[0] * g, q1 = q[1] * g, q2 = q[2] * g;
        // Division, not a shift, keeps the gain symmetric about zero: at gain 20, samples 5 and -5
        // become 6 and -6, where a shift by 4 would turn the latter into -7.
        q[0] = short(q0 / 16), q[1] = short(q1 / 16), q[2] = short(q2 / 16);
      }
    }
  };
  if (parallel)
    fuse::ParallelBlocks(h, fuse::ProcessorTeam(), [&](int b, int end, int) { rows(b, end); });
  else
    rows(0, h);
}

// The format must take exactly one int, the level number. Nothing is formatted or written unless
// the debug flag is set, so callers can call this unconditionally.
void DumpA(Flow* f, CMultiChannelImage* img, const char* format, int l) {
  if (!f->bDebugDumpEnable) return;
  char path[256];
  std::snprintf(path, sizeof path, format, l);
  img->DumpBGRHImage(path, 0, 1, 2, -1);
}

// Level kernels of the two stack types. NextLevel makes G(l+1) from Gl (an
// odd size padded first) and its expansion E; false when an image cannot be
// had, a kernel fails or E does not cover Gl.
void StackLevels(CImageDataArray<unsigned char>*) {}
// The stack is filled from 8-bit exposures, hence the range 0 to 255 even though the samples are
// 16 bits wide. The byte overload is empty so that Pyramid can make the same call for either stack
// type.
void StackLevels(CMultiChannelImage* g) {
  g->m_nMaxLevel = 255;
  g->m_nBlackLevel = 0;
}

// Halves the byte level and expands the result again, so that the caller can subtract E from Gl.
// The same bPyramidFilter setting picks both kernels, which keeps the reduction and the expansion
// in one filter family.
bool NextLevel(Flow* f, CImageDataArray<unsigned char>* g, CImageDataArray<unsigned char>* next,
               CImageDataArray<unsigned char>* e) {
  const int w = g->m_nWidth, h = g->m_nHeight, cs = g->m_nChannels;
  // Rounding up to even makes the halves exact and lets E cover Gl: a width of 25 is padded to 26,
  // the next level is 13 wide and E is 26 wide. The extra column of E has no counterpart in Gl.
  const int ew = w + (w & 1), eh = h + (h & 1);
  CImageDataArray<unsigned char> padded;
  unsigned char* src = g->m_pData;
  if (ew != w || eh != h) {
    if (!padded.SetSize(ew, eh, cs)) return false;
    f->FillByteImage(g->m_pData, padded.m_pData, w, h, ew, eh, cs);
    src = padded.m_pData;
  }
  if (!next->SetSize(ew / 2, eh / 2, cs)) return false;
  const bool down = f->bDownScaleImageDither != 0, up = f->bUpScaleImageDither != 0;
  if (!(f->bPyramidFilter ? f->DownScaleByteImage(src, next->m_pData, ew, eh, cs, down)
                          : f->DownScaleByteImage2(src, next->m_pData, ew, eh, cs, down)))
    return false;
  const int nw = next->m_nWidth, nh = next->m_nHeight;
  if (!e->SetSize(2 * nw, 2 * nh, cs)) return false;
  return f->bPyramidFilter ? f->UpScaleByteImage(next->m_pData, e->m_pData, nw, nh, cs, up)
                           : f->UpScaleByteImage2(next->m_pData, e->m_pData, nw, nh, cs, up);
}

// The 8-bit band rows on the default team (the object's own kernel, which
// runs on the calling thread here, gives the same samples).
void SubtractEdge(Flow*, unsigned char* g, unsigned char* e, short* d, int w, int h, int ew,
                  int, int c) {
  fuse::pyramid::SubtractByteParallel(g, e, d, w, h, ew, c);
}
// Overload resolution on the sample type picks the kernel. The byte form above takes no expansion
// height, so it relies on E having at least h rows, which NextLevel's sizes provide.
void SubtractEdge(Flow* f, short* g, short* e, short* d, int w, int h, int ew, int eh, int c) {
  f->SubtractShortEdge(g, e, d, w, h, ew, eh, c);
}

// Used both to make E while the 16-bit stack is built and to expand the running picture in the
// collapse. A change of kernel here therefore affects both what is subtracted and what is added
// back, and the two have to stay matched. The level range is copied by hand because the kernels
// receive bare sample pointers.
bool ExpandShortLevel(Flow* f, CMultiChannelImage* a, CMultiChannelImage* x) {
  const int aw = a->m_nWidth, ah = a->m_nHeight, c = a->m_nChannels;
  if (!x->SetSize(2 * aw, 2 * ah, c)) return false;
  x->m_nMaxLevel = a->m_nMaxLevel;
  x->m_nBlackLevel = a->m_nBlackLevel;
  if (!f->bPyramidFilter && !f->bUpScaleImageDither)
    return f->UpScaleShortImage2_opt(a->m_pData, x->m_pData, aw, ah, 2 * aw, 2 * ah, c);
  if (f->bPyramidFilter)
    return f->UpScaleShortImage(a->m_pData, x->m_pData, aw, ah, c, f->bUpScaleImageDither != 0);
  // Reached with the pyramid filter off and dithering on, the two earlier tests having taken the
  // other cases, hence the literal true.
  return f->UpScaleShortImage2(a->m_pData, x->m_pData, aw, ah, c, true);
}

// The 16-bit counterpart of the byte form, with the same padding to even sizes. It also carries
// the level range down to the next level, from which ExpandShortLevel passes it on to E.
bool NextLevel(Flow* f, CMultiChannelImage* g, CMultiChannelImage* next, CMultiChannelImage* e) {
  const int w = g->m_nWidth, h = g->m_nHeight, cs = g->m_nChannels;
  const int ew = w + (w & 1), eh = h + (h & 1);
  CMultiChannelImage padded;
  short* src = g->m_pData;
  if (ew != w || eh != h) {
    if (!padded.SetSize(ew, eh, cs)) return false;
    f->FillShortImage(g->m_pData, padded.m_pData, w, h, ew, eh, cs);
    src = padded.m_pData;
  }
  if (!next->SetSize(ew / 2, eh / 2, cs)) return false;
  next->m_nMaxLevel = g->m_nMaxLevel;
  next->m_nBlackLevel = g->m_nBlackLevel;
  const bool down = f->bDownScaleImageDither != 0;
  bool ok;
  if (!f->bPyramidFilter && !down)
    ok = f->DownScaleShortImage2_opt(src, next->m_pData, ew, eh, cs);
  else if (f->bPyramidFilter)
    ok = f->DownScaleShortImage(src, next->m_pData, ew, eh, cs, down);
  else
    ok = f->DownScaleShortImage2(src, next->m_pData, ew, eh, cs, true);
  // The expansion reads the level just made, so it must not run after a failed reduction; the
  // short-circuit sees to that.
  if (!ok || !ExpandShortLevel(f, next, e)) return false;
  return e->m_nWidth >= w && e->m_nHeight >= h && e->m_nChannels == cs;
}

}  // namespace

// Scales the band in place, with one coefficient channel for each exposure's three samples: nine
// band channels need three coefficient channels. A mismatch is not reported, the band simply stays
// unscaled. The last argument of the row kernel is thus the number of gains, w * cc, not the
// number of samples.
void CMultiExposureHDRProcessFlow::EdgeEnhance(CMultiChannelImage* band,
                                               CMultiChannelImage* coef) {
  if (!HasPixels(*band) || coef == nullptr || !HasPixels(*coef)) return;
  const int w = band->m_nWidth, h = band->m_nHeight, bc = band->m_nChannels;
  const int cc = coef->m_nChannels;
  // Without coefficients for the whole band (no embedding ran) the band
  // stays as it is.
  if (bc != 3 * cc || coef->m_nWidth < w || coef->m_nHeight < 1) return;
  // Each band row is scaled by its own coefficient row alone.
  fuse::ParallelBlocks(h, fuse::ProcessorTeam(), [&](int begin, int end, int) {
    for (int y = begin; y < end; ++y) {
      const int cy = y < coef->m_nHeight ? y : coef->m_nHeight - 1;
      const short* cr = coef->m_pData + size_t(cy) * coef->m_nWidth * cc;
      // Sample 3k + c of pixel x takes gain k of the pixel: gain j / 3 for
      // sample j of the row.
      fuse::fusion::ScaleByCoefRow(band->m_pData + size_t(y) * w * bc, cr, w * cc);
    }
  });
}

// Puts the low-pass picture in channels 0 to 2 and the detail in 3 to 5, unsummed. The output
// takes the size of the detail, and a smaller low-pass picture repeats its last row and column.
// Since nothing is returned, failure shows as an output with zero channels, which Pyramid tests
// for.
void CMultiExposureHDRProcessFlow::Merge6Channel(CMultiChannelImage* low, CMultiChannelImage* detail,
                                                 CMultiChannelImage* out) {
  const int w = detail->m_nWidth, h = detail->m_nHeight;
  if (!HasPixels(*low) || !HasPixels(*detail) || low->m_nChannels < 3 || detail->m_nChannels < 3 ||
      !out->SetSize(w, h, 6)) {
    out->m_nWidth = out->m_nHeight = out->m_nChannels = 0;
    return;
  }
  const int lw = low->m_nWidth, lh = low->m_nHeight, lc = low->m_nChannels;
  const int dc = detail->m_nChannels;
  fuse::ParallelBlocks(h, fuse::ProcessorTeam(), [&](int b, int e, int) {
    for (int y = b; y < e; ++y) {
      const short* lr = low->m_pData + size_t(y < lh ? y : lh - 1) * lw * lc;
      const short* dr = detail->m_pData + size_t(y) * w * dc;
      short* o = out->m_pData + size_t(y) * w * 6;
      for (int x = 0; x < w; ++x, o += 6) {
        const short* lp = lr + size_t(x < lw ? x : lw - 1) * lc;
        for (int c = 0; c < 3; ++c) {
          o[c] = lp[c];
          o[c + 3] = dr[size_t(x) * dc + c];
        }
      }
    }
  });
}

// The byte stack carries no level range of its own, so the average is given 0 to 255 here. Later
// expansions copy that range from image to image up the collapse.
bool CMultiExposureHDRProcessFlowOpt::FusionImage(CImageDataArray<unsigned char>* level,
                                                  CImageDataArray<unsigned char>* weights,
                                                  CMultiChannelImage* out) {
  if (!Average(level, weights, out)) return false;
  out->m_nMaxLevel = 255;
  out->m_nBlackLevel = 0;
  return true;
}

// Bands are signed 16-bit samples even in the byte form, so they need this overload beside the one
// for levels. It keeps the range that Pyramid set on the band.
bool CMultiExposureHDRProcessFlowOpt::FusionImage(CMultiChannelImage* band,
                                                  CImageDataArray<unsigned char>* weights,
                                                  CMultiChannelImage* out) {
  if (!Average(band, weights, out)) return false;
  out->m_nMaxLevel = band->m_nMaxLevel;
  out->m_nBlackLevel = band->m_nBlackLevel;
  return true;
}

void CMultiExposureHDRProcessFlowOpt::ShadowSharpen_opt(CMultiChannelImage* band,
                                                        CImageDataArray<unsigned char>* e,
                                                        int strength, int* table) {
  Sharpen(band, e, strength, [&](int luma) { return Gain(table, luma, strength); });
}

void CMultiExposureHDRProcessFlow::ShadowSharpen_opt(CMultiChannelImage* band,
                                                     CMultiChannelImage* e, int strength,
                                                     int* table) {
  Sharpen(band, e, strength, [&](int luma) { return Gain(table, luma, strength); });
}

// Looks the curve up for every pixel instead of through a table, on the calling thread. Its
// division truncates towards zero where Gain's shift rounds down, so a curve value of 15 at
// strength 8 gives 16 here and 15 there.
void CMultiExposureHDRProcessFlow::ShadowSharpen(CMultiChannelImage* band, CMultiChannelImage* e,
                                                 int strength) {
  Sharpen(band, e, strength, [&](int luma) {
    return (QuickFind(nSharpenYThList, nSharpenYWList, 8, luma) - 16) * strength / 16 + 16;
  }, false);
}

// In the 16-bit form levels and bands have the same type, so this one overload serves both of
// Pyramid's calls.
bool CMultiExposureHDRProcessFlow::FusionImage(CMultiChannelImage* in, CMultiChannelImage* weights,
                                               CMultiChannelImage* out) {
  if (!Average(in, weights, out)) return false;
  out->m_nMaxLevel = in->m_nMaxLevel;
  out->m_nBlackLevel = in->m_nBlackLevel;
  return true;
}

namespace {

// a = x + fb over fb's size, x read with its own row length: the rows of
// the object's AddBackShortEdge (which runs on the calling thread) on the
// default team, with the same samples.
void AddBackRows(const CMultiChannelImage& x, const CMultiChannelImage& fb, CMultiChannelImage* a) {
  // The two row lengths differ when the expansion is wider than the band, as with 26 against 25
  // columns; stepping x by its own length drops the surplus column. The caller must already have
  // given a the size of fb.
  const long n = long(fb.m_nWidth) * fb.m_nChannels, xn = long(x.m_nWidth) * x.m_nChannels;
  fuse::ParallelBlocks(
      fb.m_nHeight, omp_get_max_threads(),
      [&](int begin, int end, int) {
        for (long y = begin; y < end; ++y)
          fuse::pyramid::AddBackShortRowNeon(x.m_pData + y * xn, fb.m_pData + y * n,
                                             a->m_pData + y * n, n);
      },
      64);
}

// The fusion of both classes: 8-bit stack levels and weights (Opt) or
// 16-bit ones (base); the kernels follow the level type.
template <class G, class FlowT, class W>
bool Pyramid(FlowT* f, CBGRImage* exposures, W* weights, CMultiChannelImage* coef,
             CMultiChannelImage* output, int n) {
  constexpr int kMaxExposures = Flow::kMaxExposures, kMaxLevels = Flow::kMaxLevels;
  // weights must hold one map for each level that gets built, and coef, where given, one image for
  // each level in the deghost range. Neither length can be checked here. A null coef just skips
  // the edge compensation.
  if (exposures == nullptr || weights == nullptr || output == nullptr || n < 1 || n > kMaxExposures)
    return false;
  const int w0 = exposures[0].m_nWidth, h0 = exposures[0].m_nHeight;
  if (w0 < 1 || h0 < 1) return false;
  // The first exposure sets the picture size. Others may be wider, their extra columns being
  // ignored, but not narrower, because columns are not clamped. A shorter one repeats its last
  // row.
  for (int k = 0; k < n; ++k)
    if (!HasPixels(exposures[k]) || exposures[k].m_nWidth < w0 || exposures[k].m_nChannels != 3)
      return false;
  const int cs = 3 * n;
  G g[kMaxLevels];
  CMultiChannelImage d[kMaxLevels];
  if (!g[0].SetSize(w0, h0, cs)) return false;
  auto stack = [&](int b, int e) {
    for (int y = b; y < e; ++y) {
      auto* o = g[0].m_pData + size_t(y) * w0 * cs;
      for (int k = 0; k < n; ++k) {
        const CBGRImage& ex = exposures[k];
        const unsigned char* src = ex.m_pData + size_t(y < ex.m_nHeight ? y : ex.m_nHeight - 1) * ex.m_nWidth * 3;
        for (int x = 0; x < w0; ++x)
          for (int c = 0; c < 3; ++c) o[size_t(x) * cs + 3 * k + c] = src[size_t(x) * 3 + c];
      }
    }
  };
  StackLevels(&g[0]);
  if (n == 3 && sizeof(g[0].m_pData[0]) == 1)
    fuse::ParallelBlocks(h0, fuse::ProcessorTeam(), [&](int b, int e, int) { stack(b, e); });
  else
    stack(0, h0);
  int table[512];
  for (int i = 0; i < 512; ++i) table[i] = Flow::QuickFind(f->nSharpenYThList, f->nSharpenYWList, 8, i);

  const int top = 1 << f->nTopLevel;
  int levels = 0;
  for (int l = 0; l < kMaxLevels; ++l) {
    const int w = g[l].m_nWidth, h = g[l].m_nHeight;
    std::printf("Build Pyramid: Level%d size=[%dx%d]\n", l, w, h);
    // The level that meets this test is the coarsest and gets no band. With nTopLevel = 3, top is
    // 8 and a side of 100 goes 50, 25, 13, 7, so building stops at level 4 with levels = 5, if
    // kMaxLevels allows. The last condition must come before g[l + 1] is touched, as it keeps that
    // index inside the array.
    if (w <= top || h <= top || l + 1 == kMaxLevels) {
      levels = l + 1;
      std::printf("\n");
      break;
    }
    G e;
    if (!NextLevel(f, &g[l], &g[l + 1], &e)) return false;
    if (!d[l].SetSize(w, h, cs)) return false;
    d[l].m_nMaxLevel = 255;
    d[l].m_nBlackLevel = 0;
    SubtractEdge(f, g[l].m_pData, e.m_pData, d[l].m_pData, w, h, e.m_nWidth, e.m_nHeight, cs);
    // The gain is taken from the luma of E, which lives for this pass of the loop alone, so the
    // shaping has to happen here and not in the collapse. The bound on l keeps the nLevelSharpen
    // index within 0 to 7.
    if (l <= 7 && f->bShadowDetailEnhanceEnable) f->ShadowSharpen_opt(&d[l], &e, f->nLevelSharpen[l], table);
    // Three channels in the stack mean a single exposure, so this highlight shaping is not applied
    // when several are fused. Levels past 7 share the settings of level 7.
    if (f->bExtendHL && cs == 3) {
      const int t = f->nExtendHLSatuThre[l < 7 ? l : 7], s = f->nExtendHLSlope[l < 7 ? l : 7];
      if (t <= 255) {
        long long hl[256] = {};
        hl[t] = 65536;
        // The factor is the curve's output over its input, in 1/65536. With t = 200 and s = 28, x
        // = 228 maps to 200 + 28 * 28 / 56 = 214, so the factor is 61511, about 0.94, and a band
        // sample of 100 becomes 93. A slope of 256 - t gives 65536 throughout, which changes
        // nothing.
        for (int x = t + 1; x <= 255; ++x)
          hl[x] = ((t + (long long)(x - t) * s / (256 - t)) * 65536) / x;
        for (int y = 0; y < h; ++y) {
          const auto* er = e.m_pData + size_t(y) * e.m_nWidth * 3;
          short* dr = d[l].m_pData + size_t(y) * w * 3;
          for (int x = 0; x < w; ++x) {
            const auto* p = er + size_t(x) * 3;
            // The smallest channel decides, so a pixel is reshaped when its three channels all
            // reach t. A saturated colour such as 255, 255, 10 keeps its detail for any t above
            // 10.
            int m = p[0] < p[1] ? p[0] : p[1];
            m = m < p[2] ? m : p[2];
            if (m < t) continue;
            for (int c = 0; c < 3; ++c) dr[x * 3 + c] = short((dr[x * 3 + c] * hl[m]) >> 16);
          }
        }
      }
    }
    // Runs last on the band, after the sharpening and highlight factors, so the coefficients scale
    // samples that are already shaped and truncated.
    if (f->bEdgeCompensateEnable && f->nMinDeghostLevel <= l && l <= f->nMaxDeghostLevel && coef != nullptr)
      f->EdgeEnhance(&d[l], &coef[l]);
    std::printf("\n");
  }
  std::printf("PyramidLevel=%d\n", levels);

  CMultiChannelImage a;
  // The collapse starts from the averaged coarsest Gaussian level, the one level that has no band;
  // every finer level adds detail to it.
  if (!f->FusionImage(&g[levels - 1], &weights[levels - 1], &a)) return false;
  std::printf(" FusionPyramid: Level%d size=[%dX%d]\n ", levels - 1, a.m_nWidth, a.m_nHeight);
  DumpA(f, &a, "FusionDump/Fusion_%d.bmp", levels - 1);
  // Happens when the exposures are already no larger than top on one side. The output still has
  // six channels, so its reader needs no special case, and the zeroed detail adds nothing to the
  // average.
  if (levels == 1) {
    // A single level: its average with no detail.
    CMultiChannelImage zero;
    if (!zero.SetSize(w0, h0, 3)) return false;
    std::memset(zero.m_pData, 0, size_t(w0) * h0 * 3 * sizeof(short));
    f->Merge6Channel(&a, &zero, output);
    return output->m_nChannels == 6;
  }
  for (int l = levels - 2; l >= 0; --l) {
    CMultiChannelImage fb;
    if (!f->FusionImage(&d[l], &weights[l], &fb)) return false;
    CMultiChannelImage x;
    if (!ExpandShortLevel(f, &a, &x)) return false;
    // Both adding back and the debug sum read x over the full size of the band, so a smaller
    // expansion or another channel count has to stop the collapse here.
    if (x.m_nWidth < fb.m_nWidth || x.m_nHeight < fb.m_nHeight || x.m_nChannels != fb.m_nChannels)
      return false;
    if (l == 0) {
      // This sum exists for the debug picture alone. The output below keeps x and fb apart, and
      // adding its channels c and c + 3 would give the same full picture.
      if (f->bDebugDumpEnable) {
        CMultiChannelImage sum;
        if (sum.SetSize(fb.m_nWidth, fb.m_nHeight, fb.m_nChannels)) {
          f->AddBackShortEdge(x.m_pData, fb.m_pData, sum.m_pData, x.m_nWidth, x.m_nHeight,
                           fb.m_nWidth, fb.m_nHeight, fb.m_nChannels);
          DumpA(f, &sum, "FusionDump/Fusion_%d.bmp", 0);
        }
        DumpA(f, &x, "FusionDump/Fusion_US_%d.bmp", 0);
      }
      f->Merge6Channel(&x, &fb, output);
      if (output->m_nChannels != 6) return false;
      std::printf("FusionPyramid: Level%d size=[%dX%d]\n ", 0, output->m_nWidth, output->m_nHeight);
      return true;
    }
    // Resizing a comes after x has been expanded from it, because a still held the coarser picture
    // until then. From here on it holds level l, ready for the next finer pass.
    if (!a.SetSize(fb.m_nWidth, fb.m_nHeight, fb.m_nChannels)) return false;
    a.m_nMaxLevel = x.m_nMaxLevel;
    a.m_nBlackLevel = x.m_nBlackLevel;
    AddBackRows(x, fb, &a);
    std::printf("FusionPyramid: Level%d size=[%dX%d]\n ", l, a.m_nWidth, a.m_nHeight);
    DumpA(f, &a, "FusionDump/Fusion_%d.bmp", l);
    DumpA(f, &x, "FusionDump/Fusion_US_%d.bmp", l);
  }
  return true;
}

}  // namespace

bool CMultiExposureHDRProcessFlowOpt::PyramidFusion(CBGRImage* exposures,
                                                    CImageDataArray<unsigned char>* weights,
                                                    CMultiChannelImage* coef,
                                                    CMultiChannelImage* output, int n) {
  // Passing this with its derived type lets the template find the byte overloads of FusionImage
  // and ShadowSharpen_opt declared for this class.
  return Pyramid<CImageDataArray<unsigned char>>(this, exposures, weights, coef, output, n);
}

bool CMultiExposureHDRProcessFlow::PyramidFusion(CBGRImage* exposures, CMultiChannelImage* weights,
                                                 CMultiChannelImage* coef,
                                                 CMultiChannelImage* output, int n) {
  return Pyramid<CMultiChannelImage>(this, exposures, weights, coef, output, n);
}
