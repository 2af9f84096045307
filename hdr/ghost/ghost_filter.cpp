/*
 * Holds the parts that the ghost detection drivers and the level loop lean on: closing a map
 * inside a zero border, writing debug images, fusing two maps by greater value, and setting up the
 * filter's parameters. Debug file names carry a tag, taken from the current thread when a pair
 * scope is active and from the filter's member otherwise, so pairs running in parallel do not mix
 * their names. The constructor zeroes the fields and then registers the parameters and gives them
 * their defaults.
 */
#include "hdr/ghost/ghost_filter.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "hdr/ghost/ghost_internal.h"
#include "hdr/ghost/ghost_kernels.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace fuse {
namespace ghost {

namespace {
// One pointer per thread; null means that no pair scope is open on it.
thread_local const char* tPairTag = nullptr;
std::atomic<bool> gRefuseThread{false};

// A format may use fewer numbers than are passed, since snprintf ignores surplus arguments.
void Path(char* out, size_t size, const char* format, const char* tag, int a, int b) {
  // Every name holds the tag first, then up to two numbers.
  std::snprintf(out, size, format, tag, a, b);
}
}  // namespace

// The thread's pointer leads into this object's own buffer, so the tag is good just while the
// object lives.
ScopedPairTag::ScopedPairTag(int pair) : saved_(tPairTag) {
  std::snprintf(tag_, sizeof tag_, "_Exp%d", pair);
  tPairTag = tag_;
}

// Restoring the saved pointer lets scopes nest, provided they end in reverse order on the thread
// that opened them.
ScopedPairTag::~ScopedPairTag() { tPairTag = saved_; }

// Closes gaps with n rounds of dilation followed by n of erosion. A round is a square and a
// diamond step, each reaching one pixel, so n rounds reach 2n and the map gets a border that wide
// on every side: with n = 16 a 60 x 40 map is worked on as 124 x 104. The map is written at the
// very end, so a failed allocation leaves it as it was. Less than one round does nothing and
// succeeds.
bool PaddedClose(CGhostProcessFilter* f, CGrayImage* map, int n) {
  if (n < 1) return true;
  const int w = map->m_nWidth, h = map->m_nHeight;
  CGrayImage p;
  if (!p.Create(w + 4 * n, h + 4 * n)) return false;
  const int pw = p.m_nWidth;
  std::memset(p.m_pData, 0, size_t(pw) * p.m_nHeight);
  for (int y = 0; y < h; ++y)
    std::memcpy(p.m_pData + size_t(y + 2 * n) * pw + 2 * n, map->m_pData + size_t(y) * w, w);
  // All dilations come before the first erosion. Alternating them would close only gaps that a
  // single round can bridge.
  for (int i = 0; i < n; ++i)
    if (f->m_MorphologyFilter.Max3x3_Square_opt(&p, &p)) f->m_MorphologyFilter.Max3x3_Diamond_opt(&p, &p);
  for (int i = 0; i < n; ++i)
    if (f->m_MorphologyFilter.Min3x3_Square_opt(&p, &p)) f->m_MorphologyFilter.Min3x3_Diamond_opt(&p, &p);
  for (int y = 0; y < h; ++y)
    std::memcpy(map->m_pData + size_t(y) * w, p.m_pData + size_t(y + 2 * n) * pw + 2 * n, w);
  return true;
}

void DumpGray(CGrayImage* image, const char* format, const char* tag, int a, int b) {
  char path[512];
  Path(path, sizeof path, format, tag, a, b);
  image->SaveBitmapFile(path);
}

void DumpColour(CBGRImage* image, const char* format, const char* tag, int a, int b) {
  char path[512];
  Path(path, sizeof path, format, tag, a, b);
  image->SaveBitmapFile(path, true);
}

// Shows magnitudes, so the sign is lost: -12 is drawn as 12 and -300 as 255. Edges with other than
// 1 or 3 channels are skipped.
void DumpEdge(CMultiChannelImage* edge, const char* format, const char* tag, int a, int b) {
  const int c = edge->m_nChannels;
  if ((c != 1 && c != 3) || Empty(*edge)) return;
  const size_t n = size_t(edge->m_nWidth) * edge->m_nHeight * c;
  auto magnitudes = [&](unsigned char* out) {
    for (size_t i = 0; i < n; ++i) {
      const int v = edge->m_pData[i] < 0 ? -edge->m_pData[i] : edge->m_pData[i];
      out[i] = (unsigned char)(v > 255 ? 255 : v);
    }
  };
  if (c == 3) {
    CBGRImage image;
    if (!image.Create(edge->m_nWidth, edge->m_nHeight)) return;
    magnitudes(image.m_pData);
    DumpColour(&image, format, tag, a, b);
  } else {
    CGrayImage image;
    if (!image.Create(edge->m_nWidth, edge->m_nHeight)) return;
    magnitudes(image.m_pData);
    DumpGray(&image, format, tag, a, b);
  }
}

// On failure the map is set to 0 x 0, so callers can tell by testing it for emptiness.
void ZeroMap(CGrayImage* map, int w, int h) {
  if (map->Create(w, h)) {
    std::memset(map->m_pData, 0, size_t(w) * h);
  } else {
    map->Create(0, 0);
  }
}

// The flag is global to the process and affects every filter, hence the atomic.
void RefusePyramidThread(bool refuse) { gRefuseThread = refuse; }
bool PyramidThreadRefused() { return gRefuseThread.load(); }

}  // namespace ghost
}  // namespace fuse

CGhostProcessFilter::CGhostProcessFilter()
    : m_szDumpTag{},
      bDumpDebug(0),
      nGhostPyramidStartLevel(0),
      nMinGhostLevel(0),
      nEdgeTh{},
      nDiffEThre{},
      nDiffEThre2{},
      nDiffBrThre{},
      nDiffBrThre2{},
      bDiffHVFilterEnable(0),
      bDiffFinalFilterEnable(0),
      bDiffSelect(0),
      nGhostThre{},
      bCheckThreEnable(0),
      nCheckThre{},
      nMaxCheckThreIt(0),
      nGhostDilationIt(0),
      bRefineGhostAtMinGhostLevel(0),
      bRefineGhostAtFullRes(0),
      nRefineMaxItMinGhost(0),
      nRefineMaxItFullRes(0),
      nGhostBinaryThresh(0),
      nRefineGhostEdgeTh(0),
      nRefineGhostBrTh(0),
      bCloseBfRefine(0),
      nGhostCloseIter(0),
      nGhostCloseIterAft(0),
      bSaturateNoGhostEnable(0),
      nGhostLimit{},
      nGrayCloseItAtGhostStartLevel(0),
      nGrayCloseItAtGhostOtherLevel(0),
      bErodeDiffEnable(0),
      bErodeSqaureEnable(0),
      bPyramidFilter(0),
      bUpScaleImageDither(0),
      bDownScaleImageDither(0),
      bUpScaleOtherDither(0) {
  // Called by qualified name, so this class's own versions run. InitParamList must come after the
  // zeroing above, which would otherwise wipe its defaults.
  CGhostProcessFilter::CreateFilter();
  CGhostProcessFilter::CreateFilterList();
  CGhostProcessFilter::InitParamList();
}

CGhostProcessFilter::~CGhostProcessFilter() = default;

void CGhostProcessFilter::CreateFilter() { SetFilterName("CGhostProcessFilter"); }

void CGhostProcessFilter::CreateFilterList() {}

// Each parameter is handed to the list by address with its name and its lowest and highest value,
// and the member then gets its default. A new parameter needs both steps, and the default should
// lie within the range.
void CGhostProcessFilter::InitParamList() {
  CFilterParameterList& list = m_ParamList;
  auto fill = [](int* v, int n, int value) {
    for (int i = 0; i < n; ++i) v[i] = value;
  };
  list.Add("bDumpDebug", &bDumpDebug, 0, 1);
  bDumpDebug = 0;
  // If StartLevel yields this default of 4, then with the least level of 2 below BuildGhost
  // computes maps at levels 4, 3 and 2 and merely enlarges the result from there to level 0.
  list.Add("nGhostPyramidStartLevel", &nGhostPyramidStartLevel, 0, 8);
  nGhostPyramidStartLevel = 4;
  list.Add("nMinGhostLevel", &nMinGhostLevel, 0, 8);
  nMinGhostLevel = 2;
  list.AddVector("nEdgeTh", nEdgeTh, 8, 0, 255);
  fill(nEdgeTh, 8, 4);
  // The lowest value of 1 keeps the edge normaliser of DiffEdgeBrImage above zero even where an
  // edge vanishes.
  list.AddVector("nDiffEThre", nDiffEThre, 8, 1, 256);
  fill(nDiffEThre, 8, 8);
  list.AddVector("nDiffEThre2", nDiffEThre2, 8, 0, 256);
  fill(nDiffEThre2, 8, 0);
  list.AddVector("nDiffBrThre", nDiffBrThre, 8, 1, 256);
  fill(nDiffBrThre, 8, 8);
  list.AddVector("nDiffBrThre2", nDiffBrThre2, 8, 0, 256);
  fill(nDiffBrThre2, 8, 0);
  list.Add("bDiffHVFilterEnable", &bDiffHVFilterEnable, 0, 1);
  bDiffHVFilterEnable = 1;
  list.Add("bDiffFinalFilterEnable", &bDiffFinalFilterEnable, 0, 1);
  bDiffFinalFilterEnable = 1;
  // Another value does not outlast a detection, as both drivers and DiffEdgeBrImage put 2 back.
  list.Add("bDiffSelect", &bDiffSelect, 0, 2);
  bDiffSelect = 2;
  // One row per level, to be kept in ascending order because updateDv builds its ramp from the
  // distances between them.
  for (int r = 0; r < 8; ++r) {
    list.AddMatrixRow("nGhostThre", nGhostThre[r], r, 3, 0, 255);
    nGhostThre[r][0] = 32;
    nGhostThre[r][1] = 64;
    nGhostThre[r][2] = 96;
  }
  list.Add("bCheckThreEnable", &bCheckThreEnable, 0, 1);
  bCheckThreEnable = 1;
  list.AddVector("nCheckThre", nCheckThre, 2, 0, 255);
  nCheckThre[0] = 32;
  nCheckThre[1] = 120;
  list.Add("nMaxCheckThreIt", &nMaxCheckThreIt, 1, 16);
  nMaxCheckThreIt = 4;
  list.Add("nGhostDilationIt", &nGhostDilationIt, 0, 8);
  nGhostDilationIt = 0;
  list.Add("bRefineGhostAtMinGhostLevel", &bRefineGhostAtMinGhostLevel, 0, 1);
  bRefineGhostAtMinGhostLevel = 1;
  list.Add("bRefineGhostAtFullRes", &bRefineGhostAtFullRes, 0, 1);
  bRefineGhostAtFullRes = 1;
  list.Add("nRefineMaxItMinGhost", &nRefineMaxItMinGhost, 0, 16);
  nRefineMaxItMinGhost = 4;
  list.Add("nRefineMaxItFullRes", &nRefineMaxItFullRes, 0, 16);
  nRefineMaxItFullRes = 4;
  // The range ends at 128, the top of the ramp that Diff2GhostImage applies; 64 is the ramp's
  // value at the middle threshold.
  list.Add("nGhostBinaryThresh", &nGhostBinaryThresh, 0, 128);
  nGhostBinaryThresh = 64;
  list.Add("nRefineGhostEdgeTh", &nRefineGhostEdgeTh, 1, 255);
  nRefineGhostEdgeTh = 8;
  list.Add("nRefineGhostBrTh", &nRefineGhostBrTh, 0, 255);
  nRefineGhostBrTh = 220;
  list.Add("bCloseBfRefine", &bCloseBfRefine, 0, 1);
  bCloseBfRefine = 1;
  list.Add("nGhostCloseIter", &nGhostCloseIter, 0, 128);
  nGhostCloseIter = 16;
  list.Add("nGhostCloseIterAft", &nGhostCloseIterAft, 0, 128);
  nGhostCloseIterAft = 4;
  list.Add("bSaturateNoGhostEnable", &bSaturateNoGhostEnable, 0, 1);
  bSaturateNoGhostEnable = 0;
  list.AddVector("nGhostLimit", nGhostLimit, 2, 0, 255);
  nGhostLimit[0] = 220;
  nGhostLimit[1] = 220;
  // At level 4 the default 16 rounds reach 32 pixels, or about 512 at level 0, so the cost and the
  // effect grow quickly with this number.
  list.Add("nGrayCloseItAtGhostStartLevel", &nGrayCloseItAtGhostStartLevel, 0, 32);
  nGrayCloseItAtGhostStartLevel = 16;
  list.Add("nGrayCloseItAtGhostOtherLevel", &nGrayCloseItAtGhostOtherLevel, 0, 8);
  nGrayCloseItAtGhostOtherLevel = 2;
  list.Add("bErodeDiffEnable", &bErodeDiffEnable, 0, 1);
  bErodeDiffEnable = 1;
  list.Add("bErodeSqaureEnable", &bErodeSqaureEnable, 0, 1);
  bErodeSqaureEnable = 1;
}

// The pointer is borrowed, either from the open pair scope or from this filter, and must not be
// kept beyond them.
const char* CGhostProcessFilter::DumpTag() const {
  return fuse::ghost::tPairTag != nullptr ? fuse::ghost::tPairTag : m_szDumpTag;
}

// Writes the greater of a and b per pixel, at the size of a; out may be a itself. Where b is
// narrower, the remaining columns keep a's values, where it is shorter its last row is repeated,
// and an empty b leaves a plain copy of a.
bool CGhostProcessFilter::FusionDiffImage(CGrayImage* a, CGrayImage* b, CGrayImage* out) {
  const int w = a->m_nWidth, h = a->m_nHeight;
  if (out->m_nWidth != w || out->m_nHeight != h) {
    // Sized aside, so that a failure leaves out as it was.
    CGrayImage sized;
    if (!sized.Create(w, h)) return false;
    *out = static_cast<CGrayImage&&>(sized);
  }
  if (w < 1 || h < 1) return true;
  const bool bEmpty = fuse::ghost::Empty(*b);
  const int bw = bEmpty ? 0 : b->m_nWidth;
  const int bh = b->m_nHeight;
  const int common = bw < w ? bw : w;
  const unsigned char* pa = a->m_pData;
  const unsigned char* pb = b->m_pData;
  unsigned char* po = out->m_pData;
  // A memory-bound pass: one thread per 256 K pixels at most, so that a
  // small map does not wait for a whole team to gather.
  const int team = fuse::BoundedTeam(1 + int((long long)w * h / (256 * 1024)));
  fuse::ParallelBlocks(h, team, [&](int begin, int end, int) {
    for (int y = begin; y < end; ++y) {
      const unsigned char* ra = pa + size_t(y) * w;
      unsigned char* ro = po + size_t(y) * w;
      if (common > 0) {
        const unsigned char* rb = pb + size_t(y < bh ? y : bh - 1) * bw;
        fuse::ghost::MaxRow(ra, rb, ro, common);
      }
      // In place the remaining columns already hold a's values, and memcpy must not be given
      // overlapping ranges.
      if (ro != ra && common < w) std::memcpy(ro + common, ra + common, size_t(w - common));
    }
  });
  return true;
}

void DetectGhostFuc(CGhostProcessFilter*) {}
