// Spatial denoise of the Y, U, V levels of a fused frame (the simple-average
// road), the level-0 forms into the output frame, and the full-resolution
// luma pass.
#include <cstdio>

#include "denoise/multiframe/level_maps.h"
#include "denoise/multiframe/multiframe_filter.h"

using fuse_mf::Release;

namespace {

// Picks the low-band extraction for level L; a value other than 3 or 2 ends up at level 1. The
// result is false when the level image could not be sized.
bool CutLevel(CMultiFrameYUVDNSFilter* f, CMultiChannelImage* pyr, CMultiChannelImage* img,
              int L) {
  return L == 3   ? f->ExtractYUVHImage_Level3(pyr, img)
         : L == 2 ? f->ExtractYUVHImage_Level2(pyr, img)
                  : f->ExtractYUVHImage_Level1(pyr, img);
}

// Writes the level back and inverts the block image one level down.
void PutLevel(CMultiFrameYUVDNSFilter* f, CMultiChannelImage* pyr, CMultiChannelImage* img,
              int L) {
  // The write-back has to come first: the inverse step rebuilds the next finer low band from this
  // corner, so inverting earlier would carry the noisy values on. Level 1 stops after its
  // write-back, because the finest step writes to a separate destination image.
  if (L == 3) {
    f->ReplaceYUVHImage_Level3(pyr, img);
    f->IWTBlockImage_Level2(pyr);
  } else if (L == 2) {
    f->ReplaceYUVHImage_Level2(pyr, img);
    f->IWTBlockImage_Level1(pyr);
  } else {
    f->ReplaceYUVHImage_Level1(pyr, img);
  }
}

// The 8-bit YUV forms of the coarse levels (7x7 or 5x5).
bool Denoise8(CNLMDNSFilter7x7Opt& n, bool small, CBGRImage* packed, CMultiChannelImage* rest,
              CGrayImage* map, int minY, int maxY, int alpha, int* uv, int aY, int aUV,
              int shift) {
  return small ? n.DNSYUV8Image2D_5x5(packed, rest, map, minY, maxY, alpha, uv, aY, aUV, shift)
               : n.DNSYUV8Image2D(packed, rest, map, minY, maxY, alpha, uv, aY, aUV, shift);
}

// The Y4UV forms of level 0 (7x7 or 5x5) into the output frame.
bool DenoiseY4UV(CNLMDNSFilter7x7Opt& n, bool small, CY4UVImage* blocks, CGrayImage* map,
                 CYUV420Image* out, int minY, int maxY, int* uv, int alpha, int aY, int aUV) {
  return small ? n.DNSY4UVImage2D_5x5(blocks, map, out, minY, maxY, uv, alpha, aY, aUV)
               : n.DNSY4UVImage2D(blocks, map, out, minY, maxY, uv, alpha, aY, aUV);
}

// Cuts level L from the block image, prepares its direction map, denoises the copy and puts it
// back. Run the levels in the order 3, 2, 1: each finer one needs the map of level L + 1 and the
// corner that the coarser PutLevel has just inverted.
bool DenoiseYUVLevel(CMultiFrameYUVDNSFilter* f, CMultiChannelImage* pyr, int L) {
  CMultiChannelImage img;
  if (!CutLevel(f, pyr, &img, L)) return false;
  char prefix[64];
  std::snprintf(prefix, sizeof(prefix), "DNSDump/YUV2D_Level%d", L);
  const bool dump = f->bDumpDebugFile == 1;
  if (dump) fuse_mf::DumpYUVBands(&img, prefix, "In");
  std::printf("YUVLevel%d:", L);
  CGrayImage* map = &f->DirMap[L];
  // Level 3 is the coarsest, so its map starts from the image size alone; the finer levels derive
  // theirs from DirMap[L + 1].
  const bool mapped = L == 3 ? fuse_mf::StartDirMap(map, img.m_nWidth, img.m_nHeight)
                             : fuse_mf::CarryDirMap(f, &f->DirMap[L + 1], map);
  if (!mapped) return false;
  CNLMDNSFilter7x7Opt& n = f->NLMFilter;
  // The direction, alpha and luma add-back tables have one entry more than there are levels: entry
  // 0 belongs to the full-resolution luma pass, so level L reads entry L + 1. Noise levels and
  // chroma coefficients are indexed by L itself.
  n.nDirThreCoef = f->nDirThreCoef[L + 1];
  n.bDirStrengthDamping = L != 3;
  n.nUVWCoef = f->nUVWCoef[L];
  const int minY = f->nMinYNoiseLevel[L], maxY = f->nYUVNoiseLevel[L][0];
  int* uv = &f->nYUVNoiseLevel[L][1];
  const int alpha = f->nAlpha[L + 1], aY = f->nAddBackYLevelCoef[L + 1];
  // With a block image maximum of 511, level 3 reaches 511 << 3 = 4088, and a shift of L + 1 = 4
  // brings that to 255, the top of a byte.
  const int aUV = f->nAddBackUVLevelCoef[L], shift = L + 1;
  // Read as two bits: bit 1 selects the 8-bit road, bit 0 the 5x5 form. So 0 is 16-bit 7x7, 1 is
  // 16-bit 5x5, 2 is 8-bit 7x7 and 3 is 8-bit 5x5.
  const int form = f->bAftFusionFast2DEnable[L];
  bool ok;
  if ((form & 2) == 0) {
    ok = (form & 1) == 0
             ? n.DNSYUVImage2D(&img, map, minY, maxY, uv, alpha, aY, aUV, shift)
             : n.DNSYUVImage2D_5x5(&img, map, minY, maxY, alpha, uv, aY, aUV, shift);
  } else {
    // The 8-bit forms denoise the split bytes and add the result onto the
    // remainder left in img.
    CBGRImage packed;
    ok = f->YUV16ToYUV8Image(&img, &packed, shift) &&
         Denoise8(n, (form & 1) != 0, &packed, &img, map, minY, maxY, alpha, uv, aY, aUV, shift);
  }
  // Leaving here skips PutLevel, so the block image gets neither this level's result nor the
  // inverse step.
  if (!ok) return false;
  if (dump) fuse_mf::DumpYUVBands(&img, prefix, "Out");
  PutLevel(f, pyr, &img, L);
  return true;
}

}  // namespace

// The unnamed bool has no effect at levels 3, 2 and 1; only the level-0 form with an output frame
// reads its flag.
bool CMultiFrameYUVDNSFilter::DNSYUV2D_Level3(CMultiChannelImage* pyr, bool) {
  return DenoiseYUVLevel(this, pyr, 3);
}

bool CMultiFrameYUVDNSFilter::DNSYUV2D_Level2(CMultiChannelImage* pyr, bool) {
  return DenoiseYUVLevel(this, pyr, 2);
}

bool CMultiFrameYUVDNSFilter::DNSYUV2D_Level1(CMultiChannelImage* pyr, bool) {
  return DenoiseYUVLevel(this, pyr, 1);
}

// Last step when the result goes straight into the output frame: low and high bands are denoised
// together and written to out. It needs the map left in DirMap[1] by level 1.
bool CMultiFrameYUVDNSFilter::DNSYUV2D_Level0(CMultiChannelImage* lowbands,
                                              CMultiChannelImage* high, CYUV420Image* out,
                                              bool levelAddBack) {
  if (!fuse_mf::CarryDirMap(this, &DirMap[1], &DirMap[0])) return false;
  const bool dump = bDumpDebugFile == 1;
  if (dump) {
    fuse_mf::DumpYUVBands(lowbands, "DNSDump/YUV2D_Level0", "In");
    static const char* const kHigh[3] = {"DNSDump/YUV2D_Level0_H0_In.bmp",
                                         "DNSDump/YUV2D_Level0_H1_In.bmp",
                                         "DNSDump/YUV2D_Level0_H2_In.bmp"};
    for (int c = 0; c < 3 && c < high->m_nChannels; ++c)
      fuse_mf::DumpBand(high, kHigh[c], c, lowbands->m_nMaxLevel + 1, 128, 128);
  }
  std::printf("YUVLevel0_Fast:");
  NLMFilter.nDirThreCoef = nDirThreCoef[1];
  NLMFilter.bDirStrengthDamping = true;
  NLMFilter.nUVWCoef = nUVWCoef[0];
  const int minY = nMinYNoiseLevel[0], maxY = nYUVNoiseLevel[0][0];
  int* uv = &nYUVNoiseLevel[0][1];
  const int alpha = nAlpha[1], aUV = nAddBackUVLevelCoef[0];
  // Compared as a whole value here, not bit by bit: 0 and 1 work on the separate bands, anything
  // else on Y4UV blocks, where 3 means 5x5 and the rest 7x7. levelAddBack matters for form 1
  // alone.
  const int form = bAftFusionFast2DEnable[0];
  bool ok;
  if (form == 0) {
    ok = NLMFilter.DNSYUVHImage2D(lowbands, high, &DirMap[0], out, minY, maxY, uv, alpha,
                                  nAddBackYLevelCoef[1], aUV, nAddBackYLevelCoef[0], nNoiseHCoef);
  } else if (form == 1) {
    // Without the level add-back the pre-denoise coefficients apply and the
    // high bands stay out of the weights.
    ok = levelAddBack
             ? NLMFilter.DNSYUVHImage2D_5x5(lowbands, high, &DirMap[0], out, minY, maxY, uv,
                                            alpha, nAddBackYLevelCoef[1], aUV,
                                            nAddBackYLevelCoef[0], nNoiseHCoef)
             : NLMFilter.DNSYUVHImage2D_5x5(lowbands, high, &DirMap[0], out, minY, maxY, uv,
                                            alpha, nPre2DAddBackYCoef[1], aUV,
                                            nPre2DAddBackYCoef[0], 0);
  } else {
    // The blocks already merge low and high bands, so this road takes a single luma add-back and
    // no nNoiseHCoef.
    CY4UVImage blocks;
    ok = YUVH2Y4UVImage(lowbands, high, &blocks) &&
         DenoiseY4UV(NLMFilter, form == 3, &blocks, &DirMap[0], out, minY, maxY, uv, alpha,
                     nAddBackYLevelCoef[1], aUV);
  }
  if (!ok) return false;
  // No later pass needs the map once the frame is written.
  Release(DirMap[0]);
  if (dump) {
    // Debug output only: a plane that cannot be extracted or written is
    // skipped, the frame stands.
    char names[3][40] = {"DNSDump/YUV2D_Level0_Y_Out.bmp", "DNSDump/YUV2D_Level0_U_Out.bmp",
                         "DNSDump/YUV2D_Level0_V_Out.bmp"};
    CGrayImage plane;
    if (out->ExtractYImage(&plane)) plane.SaveBitmapFile(names[0]);
    if (out->ExtractUImage(&plane)) plane.SaveBitmapFile(names[1]);
    if (out->ExtractVImage(&plane)) plane.SaveBitmapFile(names[2]);
  }
  return true;
}

// Denoises the low bands in place and leaves the high bands and the frame to the caller. The final
// argument 1 is the L + 1 shift of the coarser levels for L = 0.
bool CMultiFrameYUVDNSFilter::DNSYUV2D_Level0(CMultiChannelImage* lowbands) {
  if (!fuse_mf::CarryDirMap(this, &DirMap[1], &DirMap[0])) return false;
  std::printf("YUVLevel0_Slow:");
  NLMFilter.nDirThreCoef = nDirThreCoef[1];
  NLMFilter.bDirStrengthDamping = true;
  NLMFilter.nUVWCoef = nUVWCoef[0];
  // The map stays for the full-resolution pass.
  return NLMFilter.DNSYUVImage2D(lowbands, &DirMap[0], nMinYNoiseLevel[0], nYUVNoiseLevel[0][0],
                                 &nYUVNoiseLevel[0][1], nAlpha[1], nAddBackYLevelCoef[1],
                                 nAddBackUVLevelCoef[0], 1);
}

// Runs on the finished frame's luma and derives its map from DirMap[0], so it has to follow the
// in-place level-0 form; the form that writes the frame releases that map.
bool CMultiFrameYUVDNSFilter::DNSYLevel2D(CYUV420Image* frame) {
  if (!fuse_mf::CarryDirMap(this, &DirMap[0], &DirMapFull)) return false;
  std::printf("YLevel:");
  // Entry 0 of the shared tables is the full-resolution one, paired with noise levels of its own.
  NLMFilter.nDirThreCoef = nDirThreCoef[0];
  NLMFilter.bDirStrengthDamping = true;
  if (!NLMFilter.DNSYImage2D(frame, &DirMapFull, nMinYNoiseLevel2D, nYNoiseLevel2D, nAlpha[0],
                             nAddBackYLevelCoef[0]))
    return false;
  Release(DirMapFull);
  return true;
}
