// Luma denoise of an 8-bit frame in place (distances of the whole image
// first, then the weighted averages) and the whole-image average forms.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"

using nlm::Mirror;

namespace {

// Replaces each pixel by a weighted average over its 7x7 window, with weights drawn from 49 stored
// distances per pixel and a direction or state map. The DNSYImage2D forms set the noise
// parameters, compute the distances of the whole image and then run the luma pass; the other image
// forms take distances made beforehand. Passes that write into their own input read from a
// seven-row ring of copies, while the band passes read separate images and write an output of
// twice the size. The luma window and the prediction pointer are members, so one object can run
// only one pass at a time.
bool MapCovers(const CGrayImage* m, int w) {
  return m != nullptr && m->m_pData != nullptr && m->m_nWidth >= w && m->m_nHeight >= 1 &&
         m->m_nChannels == 1;
}

// The 49 channels are one distance for each position of the 7x7 window. The array may have fewer
// rows than the image, because ClampedRow repeats its last one, but it may not be narrower.
bool DistCovers(const CImageDataArray<unsigned short>* d, int w) {
  return d != nullptr && d->m_pData != nullptr && d->m_nWidth >= w && d->m_nHeight >= 1 &&
         d->m_nChannels == 49;
}

// Rows are stepped by the map's own width, not the image's, which is why a map wider than the
// image is accepted.
template <class Im>
auto ClampedRow(Im* im, int y) -> decltype(im->m_pData) {
  return im->m_pData + (size_t)std::min(y, im->m_nHeight - 1) * im->m_nWidth * im->m_nChannels;
}

}  // namespace

bool CNLMDNSFilter7x7::DNSYImage2D(CYUV420Image* image, CGrayImage* dirMap, int minYNoise,
                                   int maxYNoise, int alpha, int addBackYCoef) {
  // The parameters are stored before the arguments are checked, so they stay changed even when the
  // call returns false.
  nMaxLevel = 255;
  nMaxYNoise = maxYNoise;
  nAlpha = alpha;
  nAddBackY = addBackYCoef;
  printf("MinYNoise=%d MaxYNoise=%d Alpha=%d AddBackYCoef=%d\n", minYNoise, maxYNoise, alpha,
         addBackYCoef);
  // The ring reads three rows on each side.
  if (image == nullptr || image->m_pY == nullptr || image->m_nHeight < 4 || image->m_nWidth < 4 ||
      !MapCovers(dirMap, image->m_nWidth))
    return false;
  CImageDataArray<unsigned short> distances;
  // The distances must be complete before the averaging starts, since that overwrites the luma
  // plane they are computed from.
  if (!ComputeDiffImage(image, &distances)) return false;
  return WeightedAvgYImage(image, &distances, dirMap);
}

bool CNLMDNSFilter7x7::WeightedAvgYImage(CYUV420Image* image, CImageDataArray<unsigned short>* dist,
                                         CGrayImage* dirMap) {
  return LumaPass(image, dist, dirMap, nullptr);
}

bool CNLMDNSFilter7x7::WeightedAvgYImage(CYUV420Image* image, CImageDataArray<unsigned short>* dist,
                                         CGrayImage* state, CGrayImage* map) {
  // A null map has to be refused here: LumaPass would take it as the request for the line routine
  // without a map.
  if (!MapCovers(map, image->m_nWidth)) return false;
  return LumaPass(image, dist, state, map);
}

// The seven-row pass of the whole-image luma forms; `map` selects the map
// line routine.
bool CNLMDNSFilter7x7::LumaPass(CYUV420Image* image, CImageDataArray<unsigned short>* dist,
                                CGrayImage* dirMap, CGrayImage* map) {
  const int w = image->m_nWidth, h = image->m_nHeight;
  // Every check and the allocation come before the first write, so a false return leaves the image
  // untouched. Four rows are the least for which row -3 has a mirror row of its own, row 3.
  if (image->m_pY == nullptr || w < 1 || h < 4 || !DistCovers(dist, w) || !MapCovers(dirMap, w))
    return false;
  unsigned char* buf = new (std::nothrow) unsigned char[(size_t)7 * w];
  if (buf == nullptr) return false;
  unsigned char* ring[7];
  for (int p = 0; p < 7; ++p) ring[p] = buf + (size_t)p * w;
  // Loads positions 0 to 5 for y = 0 with rows 3, 2, 1, 0, 1, 2; the loop adds position 6.
  // Position 3 is then the row being filtered.
  for (int p = 0; p < 6; ++p) std::memcpy(ring[p], image->m_pY + (size_t)Mirror(p - 3, h) * w, w);
  // With h = 10 and y = 9, row 12 mirrors to row 6, which already holds output in the image; its
  // input copy is at ring position 6 - (9 - 3) = 0.
  for (int y = 0; y < h; ++y) {
    // Rows below the bottom mirror rows that may already hold output: take
    // them from the ring's input copies (positions 0..5 hold rows y-3..y+2).
    if (y + 3 < h)
      std::memcpy(ring[6], image->m_pY + (size_t)(y + 3) * w, w);
    else
      std::memcpy(ring[6], ring[Mirror(y + 3, h) - (y - 3)], w);
    if (map != nullptr)
      WeightedAvgYLine(ring, ClampedRow(dist, y), ClampedRow(dirMap, y), ClampedRow(map, y),
                       image->m_pY + (size_t)y * w, w, y);
    else
      WeightedAvgYLine(ring, ClampedRow(dist, y), ClampedRow(dirMap, y),
                       image->m_pY + (size_t)y * w, w, y);
    // Only the pointers move up by one. The buffer of the oldest row goes to position 6, where the
    // next turn overwrites it.
    unsigned char* first = ring[0];
    for (int p = 0; p < 6; ++p) ring[p] = ring[p + 1];
    ring[6] = first;
  }
  delete[] buf;
  return true;
}

// Copies each pixel's window into the member nWinY7, with columns mirrored at the edges, because
// WeightedAvgYWindow is handed only the weights, direction and strength. The rows must be copies
// if out points into the image, or later pixels would average values already filtered.
void CNLMDNSFilter7x7::WeightedAvgYLine(unsigned char** rows, unsigned short* dist,
                                        unsigned char* map, unsigned char* out, int width,
                                        int row) {
  int w[49];
  for (int x = 0; x < width; ++x) {
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 7; ++c) nWinY7[r][c] = rows[r][Mirror(x + c - 3, width)];
    const int luma = nWinY7[3][3];
    int dir, strength;
    // The position goes along only when the radius gain is on; otherwise the row argument has no
    // effect on the result.
    if (bRadiusGainEnable == 1)
      Diff2Weight(dist + 49 * x, map + x, luma, dir, strength, w, x, row);
    else
      Diff2Weight(dist + 49 * x, map + x, luma, dir, strength, w);
    out[x] = (unsigned char)WeightedAvgYWindow(w, dir, strength);
  }
}

// The whole-image 16-bit pass over a seven-row ring of input copies; with
// `map` the one-output map line routine runs.
static bool YUVImagePass(CNLMDNSFilter7x7& f, CMultiChannelImage* image,
                         CImageDataArray<unsigned short>* dist, CGrayImage* dirMap,
                         CGrayImage* map, int shift) {
  const int w = image->m_nWidth, h = image->m_nHeight, c = image->m_nChannels;
  if (c < 1 || c > 3 || image->m_pData == nullptr || w < 1 || h < 4) return false;
  if (!DistCovers(dist, w) || !MapCovers(dirMap, w)) return false;
  if (map != nullptr && !MapCovers(map, w)) return false;
  // Channels are interleaved, so a row holds w * c samples; the copies below take twice that in
  // bytes because the samples are 16-bit.
  const size_t rowVals = (size_t)w * c;
  short* buf = new (std::nothrow) short[rowVals * 7];
  if (buf == nullptr) return false;
  short* ring[7];
  for (int p = 0; p < 7; ++p) ring[p] = buf + rowVals * p;
  for (int p = 0; p < 6; ++p)
    std::memcpy(ring[p], image->m_pData + (size_t)Mirror(p - 3, h) * rowVals, rowVals * 2);
  for (int y = 0; y < h; ++y) {
    // mirrored bottom rows come from the ring's input copies, as above
    if (y + 3 < h)
      std::memcpy(ring[6], image->m_pData + (size_t)(y + 3) * rowVals, rowVals * 2);
    else
      std::memcpy(ring[6], ring[Mirror(y + 3, h) - (y - 3)], rowVals * 2);
    short* out = image->m_pData + (size_t)y * rowVals;
    // The row number is handed on scaled by the shift: with shift 1, row 5 goes in as 10, matching
    // the 2 * y of the band passes.
    if (map != nullptr)
      f.WeightedAvgYUVLine(ring, ClampedRow(dist, y), ClampedRow(dirMap, y), ClampedRow(map, y),
                           out, c, w, shift, y << shift);
    else
      f.WeightedAvgYUVLine(ring, ClampedRow(dist, y), ClampedRow(dirMap, y), out, c, w, shift,
                           y << shift);
    short* first = ring[0];
    for (int p = 0; p < 6; ++p) ring[p] = ring[p + 1];
    ring[6] = first;
  }
  delete[] buf;
  return true;
}

bool CNLMDNSFilter7x7::WeightedAvgYUVImage(CMultiChannelImage* image,
                                           CImageDataArray<unsigned short>* dist,
                                           CGrayImage* dirMap, int shift) {
  return YUVImagePass(*this, image, dist, dirMap, nullptr, shift);
}

bool CNLMDNSFilter7x7::WeightedAvgYUVImage(CMultiChannelImage* image,
                                           CImageDataArray<unsigned short>* dist,
                                           CGrayImage* state, CGrayImage* map, int shift) {
  // Without this test a null map would quietly select the line routine that uses no map.
  return map != nullptr && YUVImagePass(*this, image, dist, state, map, shift);
}

namespace {

// Mirrored row pointers y - 3 .. y + 3 of an image that is only read.
template <class T>
void WindowRows(T* data, int y, int h, size_t rowVals, T** rows) {
  // Pointers into the image are enough here, with no ring of copies, because the output goes
  // elsewhere. Mirror also clamps, so images of fewer than four rows work and simply repeat rows.
  for (int r = 0; r < 7; ++r) rows[r] = data + (size_t)Mirror(y + r - 3, h) * rowVals;
}

}  // namespace

// The whole-image YUVH pass; with `map` the map line routine runs and the
// state image is rewritten.
static bool BandImagePass(CNLMDNSFilter7x7& f, CMultiChannelImage* yuv, CMultiChannelImage* high,
                          CImageDataArray<unsigned short>* dist, CGrayImage* dirMap,
                          CGrayImage* map, CYUV420Image* out) {
  const int w = yuv->m_nWidth, h = yuv->m_nHeight, c = yuv->m_nChannels;
  // The bands must match the low image in size exactly, as they are indexed by the same x and y;
  // the distances and maps only have to be wide enough.
  if (c < 1 || c > 3 || yuv->m_pData == nullptr || high->m_nWidth != w || high->m_nHeight != h ||
      high->m_nChannels != 3 || !DistCovers(dist, w) || !MapCovers(dirMap, w))
    return false;
  if (map != nullptr && !MapCovers(map, w)) return false;
  // An output that already has the right size keeps its buffers; any other is created anew at
  // twice the width and height.
  if ((out->m_nWidth != 2 * w || out->m_nHeight != 2 * h) && !out->Create(2 * w, 2 * h))
    return false;
  // the high bands as their departures from what the low band predicts
  std::vector<short> residual((size_t)w * h * 3), pred((size_t)w * h * 3);
  // All departures are made before the first average, since a window reaches three rows further
  // down. For flat rows of 100 above and 68 below, the first prediction is (400 - 272) / 2 = 64
  // sixteenths, or 4 steps, so a band value of 6 leaves a departure of 2.
  for (int y = 0; y < h; ++y)
    nlm::HighResidualRow(yuv->m_pData, c, (size_t)w * c, w, h, y, high->m_pData + (size_t)y * w * 3,
                         residual.data() + (size_t)y * w * 3, pred.data() + (size_t)y * w * 3);
  short* rows[7];
  short* hrows[7];
  for (int y = 0; y < h; ++y) {
    WindowRows(yuv->m_pData, y, h, (size_t)w * c, rows);
    WindowRows(residual.data(), y, h, (size_t)w * 3, hrows);
    // Must follow y, as the averaged departures of a row mean nothing without the prediction of
    // that same row.
    f.pHighPrediction = pred.data() + (size_t)y * w * 3;
    // Each low row yields two luma rows of 2 * w samples, 2 * y and 2 * y + 1, and one chroma row
    // of 2 * w bytes.
    unsigned char* yrows[2] = {out->m_pY + (size_t)(2 * y) * 2 * w,
                               out->m_pY + (size_t)(2 * y + 1) * 2 * w};
    unsigned char* uv = out->m_pUV + (size_t)y * 2 * w;
    if (map != nullptr)
      f.WeightedAvgYUVHLine(rows, hrows, ClampedRow(dist, y), ClampedRow(dirMap, y),
                            ClampedRow(map, y), yrows, uv, c, w, 2 * y);
    else
      f.WeightedAvgYUVHLine(rows, hrows, ClampedRow(dist, y), ClampedRow(dirMap, y), yrows, uv, c,
                            w, 2 * y);
  }
  // The prediction lives in a local vector, so the member pointer would dangle after the return.
  f.pHighPrediction = nullptr;
  return true;
}

bool CNLMDNSFilter7x7::WeightedAvgYUVHImage(CMultiChannelImage* yuv, CMultiChannelImage* high,
                                            CImageDataArray<unsigned short>* dist,
                                            CGrayImage* dirMap, CYUV420Image* out) {
  return BandImagePass(*this, yuv, high, dist, dirMap, nullptr, out);
}

bool CNLMDNSFilter7x7::WeightedAvgYUVHImage(CMultiChannelImage* low, CMultiChannelImage* high,
                                            CImageDataArray<unsigned short>* dist,
                                            CGrayImage* state, CGrayImage* map,
                                            CYUV420Image* out) {
  return map != nullptr && BandImagePass(*this, low, high, dist, state, map, out);
}

// Follows the same steps as BandImagePass for a single low channel: departures first, then a row
// at a time with its prediction, but into a gray image and without chroma.
bool CNLMDNSFilter7x7::WeightedAvgYHImage(CMultiChannelImage* y, CMultiChannelImage* high,
                                          CImageDataArray<unsigned short>* dist,
                                          CGrayImage* dirMap, CGrayImage* out) {
  const int w = y->m_nWidth, h = y->m_nHeight;
  if (y->m_nChannels != 1 || y->m_pData == nullptr || high->m_nWidth != w ||
      high->m_nHeight != h || high->m_nChannels != 3 || !DistCovers(dist, w) ||
      !MapCovers(dirMap, w))
    return false;
  // The channel count is tested too, since an output of the right size with several channels would
  // not match the row offsets used below.
  if ((out->m_nWidth != 2 * w || out->m_nHeight != 2 * h || out->m_nChannels != 1) &&
      !out->Create(2 * w, 2 * h))
    return false;
  std::vector<short> residual((size_t)w * h * 3), pred((size_t)w * h * 3);
  for (int r = 0; r < h; ++r)
    nlm::HighResidualRow(y->m_pData, 1, (size_t)w, w, h, r, high->m_pData + (size_t)r * w * 3,
                         residual.data() + (size_t)r * w * 3, pred.data() + (size_t)r * w * 3);
  short* rows[7];
  short* hrows[7];
  for (int r = 0; r < h; ++r) {
    WindowRows(y->m_pData, r, h, (size_t)w, rows);
    WindowRows(residual.data(), r, h, (size_t)w * 3, hrows);
    unsigned char* yrows[2] = {out->m_pData + (size_t)(2 * r) * 2 * w,
                               out->m_pData + (size_t)(2 * r + 1) * 2 * w};
    // Set anew for every row and cleared after the loop, for the same reasons as in BandImagePass.
    pHighPrediction = pred.data() + (size_t)r * w * 3;
    WeightedAvgYHLine(rows, hrows, ClampedRow(dist, r), ClampedRow(dirMap, r), yrows, w, 2 * r);
  }
  pHighPrediction = nullptr;
  return true;
}

// Works like the form without a map, through the same member window, but gives Diff2Weight the map
// value of the pixel as well. The state is passed by address and the map by value, so the map row
// is only read here.
void CNLMDNSFilter7x7::WeightedAvgYLine(unsigned char** rows, unsigned short* dist,
                                        unsigned char* stateRow, unsigned char* mapRow,
                                        unsigned char* out, int width, int y) {
  int w[49];
  for (int x = 0; x < width; ++x) {
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 7; ++c) nWinY7[r][c] = rows[r][Mirror(x + c - 3, width)];
    const int luma = nWinY7[3][3];
    int dir, strength;
    if (bRadiusGainEnable == 1)
      Diff2Weight(dist + 49 * x, stateRow + x, luma, mapRow[x], dir, strength, w, x, y);
    else
      Diff2Weight(dist + 49 * x, stateRow + x, luma, mapRow[x], dir, strength, w);
    out[x] = (unsigned char)WeightedAvgYWindow(w, dir, strength);
  }
}

bool CNLMDNSFilter7x7::DNSYImage2D(CYUV420Image* image, CGrayImage* state, CGrayImage* map,
                                   int minYNoise, int maxYNoise, int coef, int alpha,
                                   int addBackYCoef) {
  nMaxLevel = 255;
  nMaxYNoise = maxYNoise;
  // coef counts in sixteenths, and the 8 rounds to the nearest: a noise of 100 with coef 20 gives
  // (2000 + 8) >> 4 = 125, while coef 16 leaves the noise as it is.
  nGhostMaxYNoise = nlm::GainProduct(maxYNoise, coef, 4, 8);
  nAlpha = alpha;
  nAddBackY = addBackYCoef;
  // Caps the ghost add-back at the ordinary one. The value is only ever lowered here, so a later
  // call with a larger coefficient does not bring the earlier one back.
  if (nGhostAddBackY > addBackYCoef) nGhostAddBackY = addBackYCoef;
  printf("MinYNoise=%d MaxYNoise=%d Alpha=%d AddBackYCoef=%d GhostAddBack=%d\n", minYNoise,
         maxYNoise, alpha, addBackYCoef, nGhostAddBackY);
  if (image == nullptr || image->m_pY == nullptr || image->m_nHeight < 4 || image->m_nWidth < 4 ||
      !MapCovers(state, image->m_nWidth) || !MapCovers(map, image->m_nWidth))
    return false;
  CImageDataArray<unsigned short> distances;
  // Both maps have been checked by now, so the costly distances are not computed for a call that
  // would be refused afterwards for its maps.
  if (!ComputeDiffImage(image, &distances)) return false;
  return WeightedAvgYImage(image, &distances, state, map);
}
