// Ghost map of one exposure pair, coarse to fine over the pyramid levels.
#include <cstring>

#include "hdr/ghost/ghost_filter.h"
#include "hdr/ghost/ghost_internal.h"

namespace {

using fuse::ghost::Empty;

// Expands map (w x h) into up (2w x 2h), then makes target the top-left
// tw x th window of it (target may be map). False when an image cannot be
// had or the window does not fit.
bool UpScaleCrop(CGhostProcessFilter* f, CGrayImage* map, CGrayImage* up, CGrayImage* target,
                 int tw, int th) {
  // The size is read before anything is created, because target may be map itself. Its pixels must
  // already be expanded into up before target is resized, so up has to be a separate image.
  const int w = map->m_nWidth, h = map->m_nHeight;
  // Only the width has to fit. A window taller than 2h is accepted, and its extra rows repeat the
  // last row of up.
  if (Empty(*map) || tw < 1 || th < 1 || tw > 2 * w) return false;
  if (!up->Create(2 * w, 2 * h)) return false;
  const bool dither = f->bUpScaleOtherDither != 0;
  if (f->bPyramidFilter) {
    f->UpScaleByteImage(map->m_pData, up->m_pData, w, h, 1, dither);
  } else {
    f->UpScaleByteImage2(map->m_pData, up->m_pData, w, h, 1, dither);
  }
  if ((target->m_nWidth != tw || target->m_nHeight != th) && !target->Create(tw, th)) return false;
  for (int y = 0; y < th; ++y) {
    const int sy = y < 2 * h ? y : 2 * h - 1;
    std::memcpy(target->m_pData + size_t(y) * tw, up->m_pData + size_t(sy) * 2 * w, tw);
  }
  return true;
}

}  // namespace

// Starts with a closed map at level S, then at each finer level down to m merges the enlarged
// coarser map with that level's own map. The result is thresholded, grown and refined at level m,
// enlarged to level 0 and refined again there. The matched images drive the level maps, while the
// unmatched "Orig" ones serve the two refinements. A false return can leave map half built.
bool CGhostProcessFilter::BuildGhost(CMultiChannelImage* darkEdge, CMultiChannelImage* brightEdge,
                                     CBGRImage* darkColour, CBGRImage* brightColour,
                                     CGrayImage* map, CBGRImage* darkOrig, CBGRImage* brightOrig,
                                     CMultiChannelImage* darkOrigEdge,
                                     CMultiChannelImage* brightOrigEdge) {
  using namespace fuse::ghost;
  const int m = nMinGhostLevel < 0 ? 0 : (nMinGhostLevel > 8 ? 8 : nMinGhostLevel);
  const int S = StartLevel(this);
  const bool dump = bDumpDebug != 0;
  const char* tag = DumpTag();

  // Every level the routine reads must be there.
  for (int L = 0; L <= S; ++L) {
    // Below level m the computation needs darkEdge for its size alone, as the target of the last
    // enlargements, so the matched images are demanded from m upwards.
    if (Empty(darkEdge[L])) return false;
    if (L >= m && (Empty(brightEdge[L]) || Empty(darkColour[L]) || Empty(brightColour[L])))
      return false;
  }
  const bool refineM = bRefineGhostAtMinGhostLevel != 0, refine0 = bRefineGhostAtFullRes != 0;
  auto unmatchedThere = [&](int L) {
    return !Empty(darkOrig[L]) && !Empty(brightOrig[L]) && !Empty(darkOrigEdge[L]) &&
           !Empty(brightOrigEdge[L]);
  };
  // Checked before any work, and just for the refinements that are switched on.
  if ((refineM && !unmatchedThere(m)) || (refine0 && !unmatchedThere(0))) return false;

  if (dump) {
    DumpColour(&darkColour[0], "GhostDump/TestMatPyr_%s_dark.bmp", tag);
    DumpColour(&brightColour[0], "GhostDump/TestMatPyr_%s_Bright.bmp", tag);
    DumpColour(&darkOrig[0], "GhostDump/TestOriPyr_%s_dark.bmp", tag);
    DumpColour(&brightOrig[0], "GhostDump/TestOriPyr_%s_Bright.bmp", tag);
  }

  CGrayImage diff, up, previous;
  auto levelMap = [&](int L) {
    // The threshold tables have eight rows, so level 8 shares row 7.
    const int r = L < 7 ? L : 7;
    if (!DiffEdgeBrImage(&darkEdge[L], &brightEdge[L], &darkColour[L], &brightColour[L], &diff,
                         nEdgeTh[r], nDiffEThre[r], nDiffEThre2[r], nDiffBrThre[r],
                         nDiffBrThre2[r]))
      return false;
    if (dump) {
      DumpGray(&diff, "GhostDump/Diff_%s_Lvl_%d.bmp", tag, L);
      DumpColour(&darkColour[L], "GhostDump/ImDark_%s_Lvl_%d.bmp", tag, L);
      DumpColour(&brightColour[L], "GhostDump/ImBright_%s_Lvl_%d.bmp", tag, L);
      DumpEdge(&darkEdge[L], "GhostDump/EdgeDark_%s_Lvl_%d.bmp", tag, L);
      DumpEdge(&brightEdge[L], "GhostDump/EdgeBright_%s_Lvl_%d.bmp", tag, L);
    }
    if (!Diff2GhostImage(&diff, map, nGhostThre[r])) return false;
    if (dump) DumpGray(map, "GhostDump/GhostImage_%s_Lvl_%d.bmp", tag, L);
    return true;
  };

  if (!levelMap(S)) return false;
  if (!PaddedClose(this, map, nGrayCloseItAtGhostStartLevel)) return false;
  if (dump) DumpGray(map, "GhostDump/GhostImage_%s_Lvl_%d_C_%d.bmp", tag, S, nGrayCloseItAtGhostStartLevel);

  for (int L = S - 1; L >= m; --L) {
    // The coarser map must be saved in previous first, since levelMap overwrites map with this
    // level's result.
    if (!UpScaleCrop(this, map, &up, &previous, darkEdge[L].m_nWidth, darkEdge[L].m_nHeight))
      return false;
    if (!levelMap(L)) return false;
    if (previous.m_nWidth != map->m_nWidth || previous.m_nHeight != map->m_nHeight) return false;
    // Merged in place by taking the greater value, so a ghost found at a coarser level survives
    // even if this level sees nothing.
    if (!FusionDiffImage(map, &previous, map)) return false;
    if (!PaddedClose(this, map, nGrayCloseItAtGhostOtherLevel)) return false;
    if (dump) DumpGray(map, "GhostDump/GhostImage_%s_Lvl_%d_merge.bmp", tag, L);
  }

  if (bCheckThreEnable) {
    if (!CheckThreImage(map, nCheckThre[0], nCheckThre[1])) return false;
    if (dump) DumpGray(map, "GhostDump/GhostImage_%s_checkThre.bmp", tag);
  }
  // Runs at level m, so growth here is multiplied by the later enlargements: one pixel at level 2
  // covers about four at level 0.
  for (int i = 0; i < nGhostDilationIt; ++i) {
    if (!m_MorphologyFilter.Max3x3_Square_opt(map, map)) return false;
    if (!m_MorphologyFilter.Max3x3_Diamond_opt(map, map)) return false;
    SmoothYImage(map, map, true);
  }
  if (dump) DumpGray(map, "GhostDump/GhostImage_%s_Mofo.bmp", tag);

  if (refineM) {
    if (!RefineGhost(map, &darkOrigEdge[m], &brightOrigEdge[m], &darkOrig[m], &brightOrig[m],
                     nRefineMaxItMinGhost))
      return false;
    if (dump) {
      DumpGray(map, "GhostDump/GhostImage_%s_refine_Pre.bmp", tag);
      DumpEdge(&darkOrigEdge[m], "GhostDump/Refine_Edge_dark_%s.bmp", tag);
      DumpEdge(&brightOrigEdge[m], "GhostDump/Refine_Edge_bright_%s.bmp", tag);
      DumpColour(&darkOrig[m], "GhostDump/Refine_Brightness_dark_%s.bmp", tag);
      DumpColour(&brightOrig[m], "GhostDump/Refine_Brightness_bright_%s.bmp", tag);
    }
  }
  // Here target is map itself. With m = 2 the loop makes the level 1 size and then the level 0
  // size; with m = 0 it does not run.
  for (int k = m; k >= 1; --k) {
    if (!UpScaleCrop(this, map, &up, map, darkEdge[k - 1].m_nWidth, darkEdge[k - 1].m_nHeight))
      return false;
  }
  // Must follow the enlargements, because the images it compares against are those of level 0.
  if (refine0) {
    if (!RefineGhost(map, &darkOrigEdge[0], &brightOrigEdge[0], &darkOrig[0], &brightOrig[0],
                     nRefineMaxItFullRes))
      return false;
    if (dump) DumpGray(map, "GhostDump/GhostImage_%s_refine_Aft.bmp", tag);
  }
  return true;
}
