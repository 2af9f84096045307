// CHomographMappingFilterOpt: the parallel bilinear warp and the overloads
// that use it (whole YUV frames always, gray and colour planes when the
// bicubic key is off).
#include "imaging/registration/homograph_mapping.h"
#include "imaging/registration/homograph_mapping_internal.h"

void CHomographMappingFilterOpt::BilinearMappingImage_opt(unsigned char* src, int srcWidth,
                                                          int srcHeight, unsigned char* dst,
                                                          int dstWidth, int dstHeight,
                                                          int channels, CMatrix& H) {
  fuse::reg::BilinearWarpParallel(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, channels, H);
}

namespace {

// The bicubic kernel (rows in parallel) when the key asks for it, otherwise
// the parallel bilinear warp.
template <typename Image>
void WarpPlaneOpt(CHomographMappingFilterOpt* f, Image* src, Image* dst, int channels, CMatrix& H) {
  if (f->bBicubicEnable)
    fuse::reg::BicubicWarpParallel(src->m_pData, src->m_nWidth, src->m_nHeight, dst->m_pData,
                                   dst->m_nWidth, dst->m_nHeight, channels, H,
                                   f->nBoundaryOption);
  else
    f->BilinearMappingImage_opt(src->m_pData, src->m_nWidth, src->m_nHeight, dst->m_pData,
                                dst->m_nWidth, dst->m_nHeight, channels, H);
}

}  // namespace

void CHomographMappingFilterOpt::ProcessImage(CBGRImage* src, CBGRImage* dst, CMatrix& H) {
  WarpPlaneOpt(this, src, dst, 3, H);
}

void CHomographMappingFilterOpt::ProcessImage(CGrayImage* src, CGrayImage* dst, CMatrix& H) {
  WarpPlaneOpt(this, src, dst, 1, H);
}

void CHomographMappingFilterOpt::ProcessImage(CYUV420Image* src, CYUV420Image* dst, CMatrix& H) {
  CMatrix C = fuse::reg::ChromaHomography(H);
  const int sw = src->m_nWidth, sh = src->m_nHeight, dw = dst->m_nWidth, dh = dst->m_nHeight;
  BilinearMappingImage_opt(src->m_pY, sw, sh, dst->m_pY, dw, dh, 1, H);
  BilinearMappingImage_opt(src->m_pUV, sw / 2, sh / 2, dst->m_pUV, dw / 2, dh / 2, 2, C);
}
