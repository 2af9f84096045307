// Serial grouped fusion: the fused main image of a level with the averaged
// images of the other groups, in place, through a ring of nine smoothed
// difference rows; the luma form of levels 1 to 3 and the level-0 form that
// carries the three high bands with the same weights.
#include <cstdint>
#include <new>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_fusion_internal.h"
#include "denoise/nlm/nlm_internal.h"

namespace {

bool MapFits(const CGrayImage* m, int w) {
  return m != nullptr && m->m_pData != nullptr && m->m_nWidth >= w && m->m_nHeight >= 1 &&
         m->m_nChannels == 1;
}

}  // namespace

// Ring positions 0..8 hold the smoothed differences of rows y - 4 .. y + 4
// of output row y, as slot indices into one buffer of nine interleaved
// records per pixel (slot s of pixel x at x * 9m + s * m). The top starts
// mirrored (slots 4, 3, 2, 1, 0, 1, 2, 3, 4); below the bottom, position 8
// takes the slots of positions 6, 4, 2, 0 in turn, the rows that mirror
// rows H .. H + 3. Row y + 4 is compared before row y is overwritten, so all
// differences come from the input main band.
bool CNLMDNSFilter7x7::GroupDriver(CMultiChannelImage* mainY, CMultiChannelImage* mainH,
                                   CMultiChannelImage* groupY, CMultiChannelImage* groupH,
                                   CImageDataArray<unsigned char>* weights, CGrayImage* noiseMap,
                                   int threshold, int blend, int n, int shift) {
  if (mainY == nullptr) return false;
  nMaxLevel = mainY->m_nMaxLevel;
  const int W = mainY->m_nWidth, H = mainY->m_nHeight;
  const bool bands = mainH != nullptr;
  if (mainY->m_nChannels != 1 || mainY->m_pData == nullptr || weights == nullptr) return false;
  if (n < 2 || n > (bands ? 4 : 16) || W < 5 || H < 8) return false;
  if (!nlm::SameKind(groupY, n - 1, W, 1) || !MapFits(noiseMap, W)) return false;
  if (bands && (!nlm::SameKind(mainH, 1, W, 3) || mainH->m_nHeight < H ||
                !nlm::SameKind(groupH, n - 1, W, 3)))
    return false;

  const int m = n - 1;
  const size_t recVals = (size_t)W * m;
  unsigned short* line = new (std::nothrow) unsigned short[recVals];
  unsigned int* ring = new (std::nothrow) unsigned int[recVals * 9];
  if (line == nullptr || ring == nullptr || !nlm::PrepareWeights(weights, W, H, n, &blend)) {
    delete[] line;
    delete[] ring;
    return false;
  }
  short* rows[16];
  short* brows[4];
  auto image = [&](int k) { return k == 0 ? mainY : &groupY[k - 1]; };
  auto compare = [&](int y, int slot) {
    for (int k = 0; k < n; ++k) rows[k] = nlm::RowAt(image(k), y);
    CompareYLines(rows, line, 1, W, n, shift);
    HFilterDiffLine1(line, ring + (size_t)slot * m, m, W);
  };
  for (int r = 0; r < 4; ++r) compare(r, r);
  int pos[9] = {4, 3, 2, 1, 0, 1, 2, 3, 4};
  int fresh = 5;
  for (int y = 0; y < H; ++y) {
    if (y + 4 < H)
      compare(y + 4, pos[8]);
    else
      pos[8] = pos[2 * (H - 1 - y)];
    unsigned int* rp[9];
    for (int p = 0; p < 9; ++p) rp[p] = ring + (size_t)pos[p] * m;
    VFilterDiffLine1(rp, line, m, W);
    for (int k = 0; k < n; ++k) rows[k] = nlm::RowAt(image(k), y);
    unsigned char* wrow = nlm::WeightRow(weights, y, n);
    unsigned char* mrow =
        noiseMap->m_pData + (size_t)nlm::Clamp(y, 0, noiseMap->m_nHeight - 1) * noiseMap->m_nWidth;
    short* out = mainY->m_pData + (size_t)y * W;
    if (bands) {
      for (int k = 0; k < n; ++k) brows[k] = nlm::RowAt(k == 0 ? mainH : &groupH[k - 1], y);
      GroupFusionYH3Line(rows, brows, line, wrow, mrow, out, nlm::RowAt(mainH, y), W, n,
                         threshold, blend, y << 1);
    } else {
      GroupFusionYLine(rows, line, wrow, mrow, out, W, n, threshold, blend, shift,
                       (int)((int64_t)y << shift));
    }
    const int dropped = pos[0];
    for (int p = 0; p < 8; ++p) pos[p] = pos[p + 1];
    pos[8] = fresh <= 8 ? fresh++ : dropped;
  }
  delete[] line;
  delete[] ring;
  return true;
}

bool CNLMDNSFilter7x7::GroupFusionYImage(CMultiChannelImage* mainY, CMultiChannelImage* groupY,
                                         CImageDataArray<unsigned char>* weights,
                                         CGrayImage* noiseMap, int threshold, int blend, int n,
                                         int shift) {
  return GroupDriver(mainY, nullptr, groupY, nullptr, weights, noiseMap, threshold, blend, n,
                     shift);
}

bool CNLMDNSFilter7x7::GroupFusionYH3Image(CMultiChannelImage* refY, CMultiChannelImage* refBands,
                                           CMultiChannelImage* otherY,
                                           CMultiChannelImage* otherBands,
                                           CImageDataArray<unsigned char>* weights,
                                           CGrayImage* noiseCoef, int noiseLevel, int blend,
                                           int n) {
  if (refBands == nullptr) return false;
  return GroupDriver(refY, refBands, otherY, otherBands, weights, noiseCoef, noiseLevel, blend, n,
                     1);
}
