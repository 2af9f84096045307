// Ghost detection drivers: halving, tone matching through masked cumulative
// histograms, colour and edge pyramids, the pair maps and their fusion.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "hdr/extensions/histogram_spec.h"
#include "hdr/ghost/ghost_filter.h"
#include "hdr/ghost/ghost_internal.h"
#include "imaging/memory/timer.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

using fuse::ghost::Empty;
using Colours = CBGRImage[CGhostProcessFilter::kPyramidSlots];
using Edges = CMultiChannelImage[CGhostProcessFilter::kPyramidSlots];

// dst = src reduced once (odd sizes padded first) by the kernel the options
// select.
template <class Image>
bool Halve(CGhostProcessFilter* f, Image* src, Image* dst, int channels) {
  // A 5 x 3 source is padded to 6 x 4 and gives a 3 x 2 result, so halving rounds up.
  // DetectGhostDown computes its half size the same way and relies on the two agreeing.
  if (Empty(*src)) return false;
  const int w = src->m_nWidth, h = src->m_nHeight;
  const int ew = w + w % 2, eh = h + h % 2;
  Image pad;
  // Points either at the source or into pad, which therefore has to live until the kernel has run.
  unsigned char* s = src->m_pData;
  if (ew != w || eh != h) {
    if (!pad.SetSize(ew, eh, channels)) return false;
    f->FillByteImage(src->m_pData, pad.m_pData, w, h, ew, eh, channels);
    s = pad.m_pData;
  }
  if (!dst->SetSize(ew / 2, eh / 2, channels)) return false;
  const bool dither = f->bDownScaleImageDither != 0;
  return f->bPyramidFilter ? f->DownScaleByteImage(s, dst->m_pData, ew, eh, channels, dither)
                           : f->DownScaleByteImage2_opt(s, dst->m_pData, ew, eh, channels, dither);
}

// Edge level L: colour level L less its expanded coarser level.
bool EdgeLevel(CGhostProcessFilter* f, CBGRImage* colour, CMultiChannelImage* edge, int L) {
  // Needs colour level L + 1 to be built already. As halving rounds up, the expanded image is
  // never smaller than level L: width 5 halves to 3 and expands to 6, and the subtraction is told
  // both sizes.
  CBGRImage& coarse = colour[L + 1];
  if (Empty(colour[L]) || Empty(coarse)) return false;
  const int ew = 2 * coarse.m_nWidth, eh = 2 * coarse.m_nHeight;
  CBGRImage expanded;
  if (!expanded.Create(ew, eh)) return false;
  const bool dither = f->bUpScaleImageDither != 0;
  if (f->bPyramidFilter) {
    f->UpScaleByteImage(coarse.m_pData, expanded.m_pData, coarse.m_nWidth, coarse.m_nHeight, 3, dither);
  } else {
    f->UpScaleByteImage2(coarse.m_pData, expanded.m_pData, coarse.m_nWidth, coarse.m_nHeight, 3, dither);
  }
  const int w = colour[L].m_nWidth, h = colour[L].m_nHeight;
  if (!edge[L].SetSize(w, h, 3)) return false;
  f->SubtractByteEdge(colour[L].m_pData, expanded.m_pData, edge[L].m_pData, w, h, ew, eh, 3);
  return true;
}

// Colour levels 1 .. S + 1 and edge levels 0 .. S from level 0.
bool BuildPyramids(CGhostProcessFilter* f, CBGRImage* colour, CMultiChannelImage* edge) {
  // Colour goes one level further than edge, because the edge of level S is taken against colour
  // level S + 1. Within a turn the halving must come first, as EdgeLevel reads its result.
  const int S = fuse::ghost::StartLevel(f);
  for (int L = 0; L <= S; ++L) {
    if (!Halve(f, &colour[L], &colour[L + 1], 3)) return false;
    if (!EdgeLevel(f, colour, edge, L)) return false;
  }
  return true;
}

// Lets DetectGhostDown find failed builds afterwards, since its parallel blocks drop the result of
// BuildPyramids.
bool PyramidsReady(CGhostProcessFilter* f, CBGRImage* colour, CMultiChannelImage* edge) {
  const int S = fuse::ghost::StartLevel(f);
  for (int L = 0; L <= S + 1; ++L)
    if (Empty(colour[L])) return false;
  for (int L = 0; L <= S; ++L)
    if (Empty(edge[L]) || edge[L].m_nChannels != 3) return false;
  return true;
}

// Gives no result of its own; DetectGhostDown judges success by the size of out.
void ExpandMap(CGhostProcessFilter* f, CGrayImage* map, CGrayImage* out) {
  const int w = map->m_nWidth, h = map->m_nHeight;
  if (!out->Create(2 * w, 2 * h)) return;
  const bool dither = f->bUpScaleImageDither != 0;
  if (f->bPyramidFilter) {
    f->UpScaleByteImage(map->m_pData, out->m_pData, w, h, 1, dither);
  } else {
    f->UpScaleByteImage2(map->m_pData, out->m_pData, w, h, 1, dither);
  }
}

// Slots are numbered by exposure. By the time they are dumped, the reference's slot holds whatever
// was fused into it and the others hold their pair maps.
void DumpSlots(CGrayImage* slots, int n) {
  for (int i = 0; i < n; ++i) {
    char path[64];
    std::snprintf(path, sizeof path, "GhostDump/Ghost_%d.bmp", i);
    slots[i].SaveBitmapFile(path);
  }
}

// Same-sized, non-empty exposures, a usable count and reference.
bool Arguments(CBGRImage* exposures, CGrayImage* masks, int n, int r, CGrayImage* ghost) {
  // Just the reference's mask is examined, since the detection reads no other.
  if (exposures == nullptr || masks == nullptr || ghost == nullptr) return false;
  if (n < 1 || n > CGhostProcessFilter::kMaxExposures || r < 0 || r >= n) return false;
  for (int k = 0; k < n; ++k) {
    if (Empty(exposures[k]) || exposures[k].m_nChannels != 3 ||
        exposures[k].m_nWidth != exposures[0].m_nWidth ||
        exposures[k].m_nHeight != exposures[0].m_nHeight)
      return false;
  }
  return !Empty(masks[r]);
}

// Fills the curves that tone-match exposure k to exposure k + 1. If the histogram buffer cannot be
// allocated, identity curves are written instead, so detection goes on with unmatched exposures
// rather than failing.
void Curves(CGhostProcessFilter* f, CBGRImage* images, CGrayImage* mask, int n,
            int (*curves)[3][256]) {
  float (*h)[3][256] = new (std::nothrow) float[CGhostProcessFilter::kMaxExposures][3][256];
  Timer::start();
  if (h != nullptr) f->BuildMaskHist_Integral(images, h, n, mask);
  Timer::stop("==== ==== === BuildMaskHist_Integral Done");
  if (h != nullptr) {
    f->FindMappingCurve(h, curves, n);
  } else {
    for (int k = 0; k < CGhostProcessFilter::kMaxExposures; ++k)
      for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) curves[k][c][v] = v;
  }
  delete[] h;
}

}  // namespace

// Builds one cumulative histogram per exposure and channel over the pixels where the mask is
// non-zero. If the mask or an image is unusable, or no pixel is selected, the histograms come out
// all zero, which FindMappingCurve takes as a sign to keep the identity.
void CGhostProcessFilter::BuildMaskHist_Integral(CBGRImage* images, float (*hist)[3][256], int n,
                                                 CGrayImage* mask) {
  const int count = n < kMaxExposures ? n : kMaxExposures;
  if (count < 1) return;
  int bins[kMaxExposures][3][256];
  std::memset(bins, 0, sizeof bins);
  long long pixels = 0;
  bool usable = !Empty(*mask);
  // Columns are limited to the narrowest of the mask and the images. Rows follow image 0 instead,
  // and a shorter mask or image repeats its last row.
  int w = mask->m_nWidth;
  for (int k = 0; k < count; ++k) {
    if (Empty(images[k]) || images[k].m_nChannels != 3) usable = false;
    if (images[k].m_nWidth < w) w = images[k].m_nWidth;
  }
  if (usable) {
    const int h = images[0].m_nHeight;
    // Rows on the team, each thread counting into bins of its own; the
    // counts are summed after, as the serial pass would have made them.
    struct Part {
      int bins[kMaxExposures][3][256];
      long long pixels;
    };
    const int team = fuse::ProcessorTeam();
    // When the per-thread bins cannot be allocated, the same row routine runs once over the whole
    // height on this thread, with the same counts as result.
    std::unique_ptr<Part[]> parts(new (std::nothrow) Part[size_t(team)]);
    auto rows = [&](int begin, int end, Part& part) {
      for (int y = begin; y < end; ++y) {
        const unsigned char* mr = mask->m_pData + size_t(y < mask->m_nHeight ? y : mask->m_nHeight - 1) * mask->m_nWidth;
        const unsigned char* rowsOf[kMaxExposures];
        for (int k = 0; k < count; ++k) {
          const int yy = y < images[k].m_nHeight ? y : images[k].m_nHeight - 1;
          rowsOf[k] = images[k].m_pData + size_t(yy) * images[k].m_nWidth * 3;
        }
        for (int x = 0; x < w; ++x) {
          if (mr[x] == 0) continue;
          ++part.pixels;
          for (int k = 0; k < count; ++k) {
            const unsigned char* p = rowsOf[k] + size_t(x) * 3;
            ++part.bins[k][0][p[0]];
            ++part.bins[k][1][p[1]];
            ++part.bins[k][2][p[2]];
          }
        }
      }
    };
    if (parts) {
      // Plain new leaves the counters uninitialised, and a thread that gets no rows must still add
      // zero to the sums.
      std::memset(parts.get(), 0, sizeof(Part) * size_t(team));
      fuse::ParallelBlocks(h, team, [&](int begin, int end, int t) { rows(begin, end, parts[t]); });
      for (int t = 0; t < team; ++t) {
        pixels += parts[t].pixels;
        for (int k = 0; k < count; ++k)
          for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v) bins[k][c][v] += parts[t].bins[k][c][v];
      }
    } else {
      Part whole;
      std::memset(&whole, 0, sizeof whole);
      rows(0, h, whole);
      pixels = whole.pixels;
      std::memcpy(bins, whole.bins, sizeof bins);
    }
  }
  // Every image counts the same pixels: the divisor is their sum.
  const float total = float(pixels * count);
  for (int k = 0; k < count; ++k)
    for (int c = 0; c < 3; ++c) {
      // Running sums turn the counts into cumulative ones. With 2 images and 100 selected pixels
      // the divisor is 200, so each curve ends at 0.5 and not at 1. The end is the same for all
      // images, which keeps their curves comparable.
      long long run = 0;
      for (int v = 0; v < 256; ++v) {
        run += bins[k][c][v];
        hist[k][c][v] = total > 0 ? float(run) / total : 0.0f;
      }
    }
}

// Curve k is applied to exposure k before it is compared with exposure k + 1, so n exposures fill
// n - 1 curves and the last one is not written. Each starts as the identity, which stands when a
// histogram is empty.
void CGhostProcessFilter::FindMappingCurve(float (*hist)[3][256], int (*curves)[3][256], int n) {
  const int count = n < kMaxExposures ? n : kMaxExposures;
  for (int k = 0; k + 1 < count; ++k)
    for (int c = 0; c < 3; ++c) {
      int* curve = curves[k][c];
      for (int v = 0; v < 256; ++v) curve[v] = v;
      // No selected pixel: the exposures stay as they are.
      if (hist[k][c][255] <= 0.0f || hist[k + 1][c][255] <= 0.0f) continue;
      FindHistSpecification(hist[k][c], hist[k + 1][c], curve);
    }
}

// Builds the unmatched pyramids. Exposure k writes to colour[k] and edge[k] alone, so the blocks
// need no lock. Failures are not reported, and the caller has to check the levels before reading
// them.
void up_subFucBright(CGhostProcessFilter* filter, CBGRImage* images, CBGRImage (*colour)[16],
                     CMultiChannelImage (*edge)[16], int n) {
  if (n < 1) return;
  fuse::ParallelBlocks(n, fuse::BoundedTeam(n), [&](int begin, int end, int) {
    for (int k = begin; k < end; ++k)
      if (colour[k][0].Copy(&images[k])) BuildPyramids(filter, colour[k], edge[k]);
  });
}

// The curves come as a flat run of 256-entry rows, three to an exposure, so exposure 2 uses rows
// 6, 7 and 8. Level 0 is the mapped image, and the pyramid is built just when that is not empty.
void up_subFucDark(CGhostProcessFilter* filter, CBGRImage* images, int (*curves)[256],
                   CBGRImage (*colour)[16], CMultiChannelImage (*edge)[16], int n) {
  if (n < 1) return;
  fuse::ParallelBlocks(n, fuse::BoundedTeam(n), [&](int begin, int end, int) {
    for (int k = begin; k < end; ++k) {
      // Three curves of its own per exposure.
      HistMapping(&images[k], curves + 3 * k, &colour[k][0]);
      if (!Empty(colour[k][0])) BuildPyramids(filter, colour[k], edge[k]);
    }
  });
}

// Runs the detection at half size with all pairs in parallel, which means holding the pyramids of
// every exposure at once. The order is halving, curves, pyramids, pair maps, fusion into the
// reference's slot and expansion. The map is twice the rounded-up half size, so exposures 101 wide
// give a map 102 wide. A single exposure has no pairs and yields an expanded zero map.
void CGhostProcessFilter::DetectGhostDown(CBGRImage* exposures, CGrayImage* masks, int n,
                                          int reference, CGrayImage* ghost) {
  using namespace fuse::ghost;
  std::printf("Ghost Detection Start\n!!!");
  if (!Arguments(exposures, masks, n, reference, ghost)) {
    if (ghost != nullptr) ghost->Create(0, 0);
    std::printf("Ghost Detection Done\n!!!");
    return;
  }
  // What every pair's difference step would store, set once before the
  // pairs run in parallel.
  bDiffSelect = 2;
  const int r = reference;
  // Rounded up like Halve, so that the size also holds for odd exposures and for the zero map
  // written on failure.
  const int hw = (exposures[0].m_nWidth + 1) / 2, hh = (exposures[0].m_nHeight + 1) / 2;
  const int pairs = n - 1;
  std::unique_ptr<CBGRImage[]> half(new (std::nothrow) CBGRImage[n]);
  std::unique_ptr<Colours[]> colour(new (std::nothrow) Colours[n]);
  std::unique_ptr<Edges[]> edge(new (std::nothrow) Edges[n]);
  std::unique_ptr<Colours[]> matched(new (std::nothrow) Colours[pairs > 0 ? pairs : 1]);
  std::unique_ptr<Edges[]> matchedEdge(new (std::nothrow) Edges[pairs > 0 ? pairs : 1]);
  std::unique_ptr<int[][3][256]> curves(new (std::nothrow) int[kMaxExposures][3][256]);
  CGrayImage halfMask;
  CGrayImage slots[kMaxExposures];
  bool ok = half && colour && edge && matched && matchedEdge && curves;

  if (ok) {
    std::atomic<bool> halved{true};
    // The exposures take items 0 to n - 1, and item n is the reference's mask. The flag is atomic
    // because several blocks may clear it.
    fuse::ParallelBlocks(n + 1, fuse::BoundedTeam(n + 1), [&](int begin, int end, int) {
      for (int k = begin; k < end; ++k) {
        const bool done = k < n ? Halve(this, &exposures[k], &half[k], 3)
                                : Halve(this, &masks[r], &halfMask, 1);
        if (!done) halved = false;
      }
    });
    ok = halved;
  }
  if (ok) {
    Curves(this, half.get(), &halfMask, n, curves.get());
    // The reference has no pair map of its own. Its slot starts at zero so that the fusion by
    // greater value below can gather the others in it.
    ZeroMap(&slots[r], half[0].m_nWidth, half[0].m_nHeight);
    ok = !Empty(slots[r]);
  }
  if (ok) {
    // The unmatched pyramids on their own thread while this one builds the
    // tone-matched ones; without a thread they follow on this one.
    auto unmatched = [&] { up_subFucBright(this, half.get(), colour.get(), edge.get(), n); };
    std::thread worker;
    bool threaded = false;
    // The flag forces the path without a worker, which also serves when std::thread throws because
    // no thread can be started.
    if (!PyramidThreadRefused()) {
      try {
        worker = std::thread(unmatched);
        threaded = true;
      } catch (...) {
        threaded = false;
      }
    }
    // Runs beside the worker without locks: both read half, but this side writes to matched and
    // matchedEdge and the worker to colour and edge.
    if (pairs > 0) {
      fuse::ParallelBlocks(pairs, fuse::BoundedTeam(pairs), [&](int begin, int end, int) {
        for (int k = begin; k < end; ++k) {
          HistMapping(&half[k], curves[k], &matched[k][0]);
          if (!Empty(matched[k][0])) BuildPyramids(this, matched[k], matchedEdge[k]);
        }
      });
    }
    // Nothing may read colour or edge before this point, and the worker uses locals of this
    // function by reference, so it must have ended before they go.
    if (threaded) {
      worker.join();
    } else {
      unmatched();
    }
    // This is where a failed copy, mapping or pyramid build on either side is noticed.
    for (int k = 0; k < n && ok; ++k) ok = PyramidsReady(this, colour[k], edge[k]);
    for (int k = 0; k < pairs && ok; ++k) ok = PyramidsReady(this, matched[k], matchedEdge[k]);
  }
  if (ok && pairs > 0) {
    std::atomic<bool> built{true};
    fuse::ParallelBlocks(pairs, fuse::BoundedTeam(pairs), [&](int begin, int end, int) {
      for (int k = begin; k < end; ++k) {
        // The member tag is shared by all pairs, so each pair names its dumps through a tag local
        // to its thread.
        ScopedPairTag tag(k);
        // Skips the reference's slot: with n = 4 and r = 1, pairs 0, 1 and 2 write slots 0, 2 and
        // 3. No two pairs share a slot. They do share inputs, as exposure k + 1 is the bright
        // member of pair k and the dark one of pair k + 1, so BuildGhost must not change its
        // inputs.
        CGrayImage* slot = &slots[k < r ? k : k + 1];
        if (!BuildGhost(matchedEdge[k], edge[k + 1], matched[k], colour[k + 1], slot, colour[k],
                        colour[k + 1], edge[k], edge[k + 1]))
          built = false;
      }
    });
    // Leaves the tag of the last pair behind, as the pair loop of DetectGhost does.
    std::snprintf(m_szDumpTag, sizeof m_szDumpTag, "_Exp%d", pairs - 1);
    ok = built;
  }
  if (ok) {
    for (int j = 0; j < n && ok; ++j)
      if (j != r) ok = FusionDiffImage(&slots[r], &slots[j], &slots[r]);
  }
  if (ok) {
    ExpandMap(this, &slots[r], ghost);
    ok = ghost->m_nWidth == 2 * hw && ghost->m_nHeight == 2 * hh;
  }
  // A failure after the argument check still delivers a map of the expected size with nothing
  // marked, whereas refused arguments give an empty one.
  if (!ok) ZeroMap(ghost, 2 * hw, 2 * hh);
  if (bDumpDebug) DumpSlots(slots, n);
  std::printf("Ghost Detection Done\n!!!");
}

// Runs at full size and takes the pairs one after another, so three sets of pyramids are enough
// however many exposures there are. Each pair map is fused into the reference's slot at once, and
// the bright member's pyramids are then carried over as the next pair's unmatched dark ones. The
// result has the exposures' exact size.
void CGhostProcessFilter::DetectGhost(CBGRImage* exposures, CGrayImage* masks, int n,
                                      int reference, CGrayImage* ghost) {
  using namespace fuse::ghost;
  std::printf("Ghost Detection Start\n!!!");
  if (!Arguments(exposures, masks, n, reference, ghost)) {
    if (ghost != nullptr) ghost->Create(0, 0);
    std::printf("Ghost Detection Done\n!!!");
    return;
  }
  // What every pair's difference step would store, set once before the
  // pairs run in parallel.
  bDiffSelect = 2;
  const int r = reference;
  const int w = exposures[0].m_nWidth, h = exposures[0].m_nHeight;
  const int S = StartLevel(this);
  std::unique_ptr<int[][3][256]> curves(new (std::nothrow) int[kMaxExposures][3][256]);
  // The carried pyramids (the dark member's unmatched ones), the matched dark
  // member's and the bright member's.
  std::unique_ptr<Colours[]> colour(new (std::nothrow) Colours[3]);
  std::unique_ptr<Edges[]> edge(new (std::nothrow) Edges[3]);
  CGrayImage slots[kMaxExposures];
  bool ok = curves && colour && edge;
  if (ok) {
    Curves(this, exposures, &masks[r], n, curves.get());
    ZeroMap(&slots[r], w, h);
    ok = !Empty(slots[r]);
  }
  if (ok && n > 1) {
    CBGRImage* carried = colour[0];
    CMultiChannelImage* carriedEdge = edge[0];
    ok = carried[0].Copy(&exposures[0]);
    Timer::start();
    // Serial, since each level is made from the one before it.
    for (int L = 0; L <= S && ok; ++L) ok = Halve(this, &carried[L], &carried[L + 1], 3);
    Timer::stop("==== ==== === TempImPyramid DownScaleImage Done");
    Timer::start();
    if (ok) {
      std::atomic<bool> edges{true};
      // With all colour levels present, each edge level reads two of them and writes just its own,
      // so the levels can run in any order.
      fuse::ParallelBlocks(S + 1, fuse::ProcessorTeam(), [&](int begin, int end, int) {
        for (int L = begin; L < end; ++L)
          if (!EdgeLevel(this, carried, carriedEdge, L)) edges = false;
      });
      ok = edges;
    }
    Timer::stop("==== ==== === up  SubtractEdge Done");
    Timer::start();
    for (int k = 0; k + 1 < n && ok; ++k) {
      Timer::start();
      CBGRImage* dark = colour[1];
      CMultiChannelImage* darkEdge = edge[1];
      CBGRImage* bright = colour[2];
      CMultiChannelImage* brightEdge = edge[2];
      HistMapping(&exposures[k], curves[k], &dark[0]);
      const bool copied = bright[0].Copy(&exposures[k + 1]);
      bool builtDark = false, builtBright = false;
      // The two tasks write to separate pyramids and separate flags, and the flags are read after
      // both have ended.
      fuse::ParallelTasks(2, 2, [&](int task) {
        if (task == 0)
          builtDark = !Empty(dark[0]) && BuildPyramids(this, dark, darkEdge);
        else
          builtBright = copied && BuildPyramids(this, bright, brightEdge);
      });
      ok = builtDark && builtBright;
      if (ok) {
        // The shared member is enough here because one pair runs at a time.
        std::snprintf(m_szDumpTag, sizeof m_szDumpTag, "_Exp%d", k);
        CGrayImage* slot = &slots[k < r ? k : k + 1];
        // The first four images are the matched pair and the last four the unmatched one. The
        // bright member is never mapped, so its pyramids serve in both.
        ok = BuildGhost(darkEdge, brightEdge, dark, bright, slot, carried, bright, carriedEdge,
                        brightEdge) &&
             FusionDiffImage(&slots[r], slot, &slots[r]);
      }
      // Exposure k + 1 is the dark member of the next pair, so copying its pyramids saves building
      // them again. This must wait until BuildGhost has finished with the carried ones.
      for (int L = 0; L <= S + 1 && ok; ++L) ok = carried[L].Copy(&bright[L]);
      for (int L = 0; L <= S && ok; ++L) ok = carriedEdge[L].Copy(&brightEdge[L]);
      Timer::stop("==== ==== ==== BuildGhost Done");
    }
    Timer::stop("==== ==== === two BuildGhost Done");
  }
  if (ok) ok = ghost->Copy(&slots[r]);
  if (!ok) ZeroMap(ghost, w, h);
  if (bDumpDebug) DumpSlots(slots, n);
  std::printf("Ghost Detection Done\n!!!");
}
