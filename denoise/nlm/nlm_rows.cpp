// Row functions of the 16-bit 2-D denoise (window loading, weights, window
// average and output per pixel) and the 5x5 YUVH denoise of a level into a
// full-resolution 4:2:0 frame. Row functions take the 2R + 1 input rows of
// their window top-down: rows[0] is row y - R, rows[R] the row itself.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"

using nlm::Mirror;

using nlm::RuleA;
using nlm::RuleB;

// Loads window position (r, c) for column x: `channels` samples of the image
// rows, then three high-band samples when hrows is set.
template <int R, class Win>
static void LoadWindow(Win& win, short** rows, short** hrows, int channels, int x, int width) {
  for (int r = 0; r < 2 * R + 1; ++r)
    for (int c = 0; c < 2 * R + 1; ++c) {
      // Mirroring is done per column, so windows near either end of the row are filled from inside
      // it and the averaging needs no edge case.
      const int col = Mirror(x + c - R, width);
      const short* p = rows[r] + (size_t)col * channels;
      for (int s = 0; s < channels; ++s) win[r][c][s] = p[s];
      // The high bands follow the image samples in the same slot: 3..5 behind Y, U, V, or 1..3
      // behind Y alone.
      if (hrows != nullptr) {
        const short* h = hrows[r] + (size_t)col * 3;
        for (int s = 0; s < 3; ++s) win[r][c][channels + s] = h[s];
      }
    }
}

// The window of column x along a row: the full load at x = 0, afterwards
// every column moves one place left and the last takes pixel x + R (the
// same samples as a full load, since column c of x is column c + 1 of x - 1).
template <int R, class Win>
static void SlideWindow(Win& win, short** rows, short** hrows, int channels, int x, int width) {
  // Sliding needs the window of x - 1 still in place, so a row must be walked from x = 0 upwards,
  // one column at a time, with nothing else writing the window in between.
  if (x == 0) {
    LoadWindow<R>(win, rows, hrows, channels, 0, width);
    return;
  }
  constexpr int D = 2 * R + 1;
  const int col = Mirror(x + R, width);
  for (int r = 0; r < D; ++r) {
    // Source and destination overlap by all but one column, hence memmove. With R = 3, six of the
    // seven columns move and only the last is read from the rows.
    std::memmove(&win[r][0][0], &win[r][1][0], sizeof(win[r][0]) * (D - 1));
    const short* p = rows[r] + (size_t)col * channels;
    for (int s = 0; s < channels; ++s) win[r][D - 1][s] = p[s];
    if (hrows != nullptr) {
      const short* h = hrows[r] + (size_t)col * 3;
      for (int s = 0; s < 3; ++s) win[r][D - 1][channels + s] = h[s];
    }
  }
}

// Writes a denoised 16-bit row at the input's own size. Each pixel gets a full window load,
// weights from its 49 distances and its map byte, then the weighted average.
void CNLMDNSFilter7x7::WeightedAvgYUVLine(short** rows, unsigned short* dist, unsigned char* map,
                                          short* out, int channels, int width, int shift,
                                          int row) {
  int w[49], o[6];
  for (int x = 0; x < width; ++x) {
    LoadWindow<3>(nWinYUV7, rows, nullptr, channels, x, width);
    // The luma level is brought to 8 bits and clamped. With shift 1 a sample of 300 gives 150, 600
    // gives 255 and a negative one gives 0.
    const int luma = nlm::Clamp(nWinYUV7[3][3][0] >> shift, 0, 255);
    int dir, strength;
    // With radius gain on, the weights also depend on the pixel's place. The column is scaled by
    // shift here, while `row` is used as given, so the caller must pass it already scaled.
    if (bRadiusGainEnable == 1)
      Diff2Weight(dist + 49 * x, map + x, luma, dir, strength, w, x << shift, row);
    else
      Diff2Weight(dist + 49 * x, map + x, luma, dir, strength, w);
    WeightedAvgYUVHWindow(w, dir, strength, o, channels, shift);
    for (int s = 0; s < channels; ++s) out[(size_t)x * channels + s] = (short)o[s];
    // Direction sits above the low six bits and strength within them: direction 2 with strength 17
    // gives 145. The byte is replaced only after the weight call, which was handed the old one.
    map[x] = (unsigned char)(dir * 64 + strength);
  }
}

// The 7x7 (R = 3) and 5x5 (R = 2) rows with high bands: luma from Y >> 1,
// radial position 2x, the window over channels + 3 slots (YH: 4), then the
// 2x2 luma block and, with chroma, the U, V pair by rule A (5x5) or B (7x7).
// The 5x5 YH form takes the weight forms with a second, flat weight set.
// With a noise-coefficient row (`ghost`) the map weight and window forms run,
// chroma always takes rule A and the new direction byte goes to `map`;
// without it `map` is the direction state, only read.
template <int R>
static void HighBandRow(CNLMDNSFilter7x7& f, short** rows, short** hrows, unsigned short* dist,
                        unsigned char* map, const unsigned char* ghost, unsigned char** yrows,
                        unsigned char* chromaRow, int channels, int width, int row,
                        bool secondWeights) {
  constexpr int K = (2 * R + 1) * (2 * R + 1);
  int w[K], w2[K], o[6];
  // Slots in use per window position: 6 for Y, U, V with three bands, 4 for Y alone. `o` has room
  // for the larger case.
  const int C = channels + 3;
  const bool radial = f.bRadiusGainEnable == 1;
  for (int x = 0; x < width; ++x) {
    int dir, strength, luma;
    // Distances are pixel-major, K in a row for each pixel: with R = 2, column 10 starts at value
    // 250.
    unsigned short* d = dist + (size_t)K * x;
    if constexpr (R == 3) {
      SlideWindow<3>(f.nWinYUV7, rows, hrows, channels, x, width);
      luma = nlm::Clamp(f.nWinYUV7[3][3][0] >> 1, 0, 255);
      // The coefficient b of this pixel goes into both the weights and the window average, so the
      // two calls must be given the same one.
      if (ghost != nullptr) {
        const int b = ghost[x];
        if (radial)
          f.Diff2Weight(d, map + x, luma, b, dir, strength, w, 2 * x, row);
        else
          f.Diff2Weight(d, map + x, luma, b, dir, strength, w);
        f.WeightedAvgYUVHWindow(w, dir, strength, o, b, C, 1);
      } else {
        if (radial)
          f.Diff2Weight(d, map + x, luma, dir, strength, w, 2 * x, row);
        else
          f.Diff2Weight(d, map + x, luma, dir, strength, w);
        f.WeightedAvgYUVHWindow(w, dir, strength, o, C, 1);
      }
    } else {
      SlideWindow<2>(f.nWinYUV5, rows, hrows, channels, x, width);
      luma = nlm::Clamp(f.nWinYUV5[2][2][0] >> 1, 0, 255);
      if (ghost != nullptr) {
        const int b = ghost[x];
        if (radial)
          f.Diff2Weight_5x5(d, map + x, luma, b, dir, strength, w, 2 * x, row);
        else
          f.Diff2Weight_5x5(d, map + x, luma, b, dir, strength, w);
        f.WeightedAvgYUVHWindow_5x5(w, dir, strength, o, b, C, 1);
      } else if (secondWeights) {
        // Two weight sets come out of one call and both go to the average. w2 is filled on this
        // path only and must not be read on the others.
        if (radial)
          f.Diff2Weight_5x5(d, map + x, luma, dir, strength, w, w2, 2 * x, row);
        else
          f.Diff2Weight_5x5(d, map + x, luma, dir, strength, w, w2);
        f.WeightedAvgYUVHWindow_5x5(w, w2, dir, strength, o, C, 1);
      } else {
        if (radial)
          f.Diff2Weight_5x5(d, map + x, luma, dir, strength, w, 2 * x, row);
        else
          f.Diff2Weight_5x5(d, map + x, luma, dir, strength, w);
        f.WeightedAvgYUVHWindow_5x5(w, dir, strength, o, C, 1);
      }
    }
    // The channel test matters because with Y alone o[1] and o[2] hold high-band results, not
    // chroma.
    if (chromaRow != nullptr && channels > 1) {
      const bool ruleA = R == 2 || ghost != nullptr;
      // One U, V pair is stored per level pixel, interleaved, beside the 2x2 luma block of the
      // same pixel: column 10 fills chroma bytes 20 and 21.
      chromaRow[2 * x] = ruleA ? RuleA(o[1]) : RuleB(o[1]);
      chromaRow[2 * x + 1] = ruleA ? RuleA(o[2]) : RuleB(o[2]);
    }
    // pHighPrediction must already point at the predictions of this very row. The drivers set it
    // just before each row call, since the high-band samples averaged here are departures from
    // those predictions.
    nlm::WritePredictedBlock(yrows, x, o, channels, f.pHighPrediction, false, f.nBandShrink);
    // Without a coefficient row the new direction and strength are dropped once the pixel is
    // written, which leaves the state as it was for the next call.
    if (ghost != nullptr) map[x] = (unsigned char)(dir * 64 + strength);
  }
}

void CNLMDNSFilter7x7::WeightedAvgYUVHLine(short** rows, short** hrows, unsigned short* dist,
                                           unsigned char* map, unsigned char** yrows,
                                           unsigned char* chromaRow, int channels, int width,
                                           int row) {
  HighBandRow<3>(*this, rows, hrows, dist, map, nullptr, yrows, chromaRow, channels, width, row,
                 false);
}

// Y alone: the null chroma row and single channel switch the chroma step off and leave four slots
// per window position.
void CNLMDNSFilter7x7::WeightedAvgYHLine(short** rows, short** hrows, unsigned short* dist,
                                         unsigned char* map, unsigned char** yrows, int width,
                                         int row) {
  HighBandRow<3>(*this, rows, hrows, dist, map, nullptr, yrows, nullptr, 1, width, row, false);
}

void CNLMDNSFilter7x7::WeightedAvgYHLine_5x5(short** rows, short** hrows, unsigned short* dist,
                                             unsigned char* map, unsigned char** yrows, int width,
                                             int row) {
  HighBandRow<2>(*this, rows, hrows, dist, map, nullptr, yrows, nullptr, 1, width, row, true);
}

void CNLMDNSFilter7x7::WeightedAvgYUVHLine_5x5(short** rows, short** hrows, unsigned short* dist,
                                               unsigned char* map, unsigned char** yrows,
                                               unsigned char* chromaRow, int channels, int width,
                                               int row) {
  HighBandRow<2>(*this, rows, hrows, dist, map, nullptr, yrows, chromaRow, channels, width, row,
                 false);
}

// Mind the order of the two byte rows: stateRow is the one rewritten with new direction bytes,
// while mapRow supplies the noise coefficients and is only read.
void CNLMDNSFilter7x7::WeightedAvgYUVHLine(short** lowRows, short** highRows,
                                           unsigned short* dist, unsigned char* stateRow,
                                           unsigned char* mapRow, unsigned char** yRows,
                                           unsigned char* uvRow, int channels, int width, int y) {
  HighBandRow<3>(*this, lowRows, highRows, dist, stateRow, mapRow, yRows, uvRow, channels, width,
                 y, false);
}

// The 5x5 form of the same: stateRow is updated, mapRow only read.
void CNLMDNSFilter7x7::WeightedAvgYUVHLine_5x5(short** lowRows, short** highRows,
                                               unsigned short* dist, unsigned char* stateRow,
                                               unsigned char* mapRow, unsigned char** yRows,
                                               unsigned char* uvRow, int channels, int width,
                                               int y) {
  HighBandRow<2>(*this, lowRows, highRows, dist, stateRow, mapRow, yRows, uvRow, channels, width,
                 y, false);
}

// Stores the strengths in the filter, where they stay after the call, and then runs the level.
bool CNLMDNSFilter7x7::DNSYUVHImage2D_5x5(CMultiChannelImage* yuv, CMultiChannelImage* high,
                                          CGrayImage* dirMap, CYUV420Image* out, int minYNoise,
                                          int maxYNoise, int* chromaNoise, int alpha,
                                          int addBackY, int addBackUV, int addBackH, int hCoef) {
  nMaxLevel = yuv->m_nMaxLevel;
  nMaxYNoise = maxYNoise;
  for (int i = 0; i < 2; ++i) {
    nUVNoise[i] = chromaNoise[i];
    // The reciprocal has 15 fraction bits: a noise of 100 gives 32768 / 100 = 327. Zero noise gets
    // 0 so that nothing is divided by zero.
    nUVNoiseInv[i] = chromaNoise[i] == 0 ? 0 : 0x8000 / chromaNoise[i];
  }
  nAlpha = alpha;
  nAddBackY = addBackY;
  nAddBackUV = addBackUV;
  nAddBackH = addBackH;
  printf("MinYNoise=%d MaxYNoise=%d UVNoise=[%d,%d] Alpha=%d AddBackY=%d AddBackUV=%d AddBackH=%d\n",
         minYNoise, maxYNoise, chromaNoise[0], chromaNoise[1], alpha, addBackY, addBackUV,
         addBackH);
  return DNSYUVHImage2D_L_5x5(yuv, high, dirMap, out, hCoef);
}

// Walks the level top to bottom with seven-row rings, so the inputs are never written. At row y,
// slot p of each ring holds row y - 3 + p. Patch sums are kept for centre rows y - 1, y and y + 1,
// so each step computes only the newest. Returns false on input that doesn't fit or when memory
// runs out.
bool CNLMDNSFilter7x7::DNSYUVHImage2D_L_5x5(CMultiChannelImage* yuv, CMultiChannelImage* high,
                                            CGrayImage* dirMap, CYUV420Image* out, int hCoef) {
  if (yuv == nullptr || high == nullptr || dirMap == nullptr || out == nullptr) return false;
  const int w = yuv->m_nWidth, h = yuv->m_nHeight;
  // The ring priming reads three rows and two columns on each side.
  if (yuv->m_nChannels != 3 || w < 3 || h < 4 || yuv->m_pData == nullptr) return false;
  if (high->m_nWidth != w || high->m_nHeight != h || high->m_nChannels != 3 ||
      high->m_pData == nullptr)
    return false;
  // The direction map may have fewer rows than the level, because its row index is clamped below,
  // but it must be at least as wide.
  if (dirMap->m_pData == nullptr || dirMap->m_nWidth < w || dirMap->m_nHeight < 1 ||
      dirMap->m_nChannels != 1)
    return false;
  if ((out->m_nWidth != 2 * w || out->m_nHeight != 2 * h) && !out->Create(2 * w, 2 * h))
    return false;

  const size_t rowVals = (size_t)3 * w, K = 25, lineVals = K * w;
  // Three rings of seven rows each: low band, high-band residuals and high-band predictions.
  short* rings = new (std::nothrow) short[rowVals * 21];
  unsigned int* sums = new (std::nothrow) unsigned int[lineVals * 6];
  unsigned short* lines = new (std::nothrow) unsigned short[lineVals * 3];
  if (rings == nullptr || sums == nullptr || lines == nullptr) {
    // Deleting a null pointer does nothing, so this covers whichever of the three allocations
    // failed.
    delete[] rings;
    delete[] sums;
    delete[] lines;
    return false;
  }
  short* ring[7];
  short* hring[7];
  short* pring[7];  // the predictions of the high-band rows
  for (int p = 0; p < 7; ++p) {
    ring[p] = rings + rowVals * p;
    hring[p] = rings + rowVals * (7 + p);
    pring[p] = rings + rowVals * (14 + p);
  }
  unsigned int* ys[3] = {sums, sums + lineVals, sums + 2 * lineVals};
  unsigned int* hs[3] = {sums + 3 * lineVals, sums + 4 * lineVals, sums + 5 * lineVals};
  unsigned short* diff = lines;
  unsigned short* dist = lines + lineVals;
  unsigned short* hdist = lines + 2 * lineVals;
  // Fills slot p of the three rings together, so a low row, its residuals and its predictions
  // always share an index. Rows outside the level come from their mirrored row.
  auto load = [&](int p, int r) {
    r = Mirror(r, h);
    std::memcpy(ring[p], yuv->m_pData + (size_t)r * rowVals, rowVals * sizeof(short));
    nlm::HighResidualRow(yuv->m_pData, 3, rowVals, w, h, r, high->m_pData + (size_t)r * rowVals, hring[p],
                         pring[p]);
  };
  // luma against luma only (one channel of three); high bands all three
  auto sumLine = [&](short** centre, unsigned int* into, bool bands) {
    // `diff` is scratch shared by every call; only the sums written to `into` outlast it. The
    // centre pointer needs two ring rows on either side of it.
    ComputeDiffLine_5x5(centre, diff, bands ? 3 : 1, 3, w, 1);
    HSum3Line(diff, into, 25, w);
  };
  // Slots 0..5 take rows -3..2, which is enough for the sums of centre rows -1 and 0. The loop
  // adds row 3 before it needs the sums of row 1.
  for (int p = 0; p < 6; ++p) load(p, p - 3);
  sumLine(ring + 2, ys[0], false);
  sumLine(ring + 3, ys[1], false);
  if (hCoef > 0) {
    sumLine(hring + 2, hs[0], true);
    sumLine(hring + 3, hs[1], true);
  }
  const int oh = 2 * h, ow = 2 * w;
  for (int y = 0; y < h; ++y) {
    // Centre row y + 1 reaches two rows further down, so row y + 3 must be loaded before its sums
    // are taken.
    load(6, y + 3);
    sumLine(ring + 4, ys[2], false);
    VSum3Line(ys, dist, 25, w);
    if (hCoef > 0) {
      sumLine(hring + 4, hs[2], true);
      VSum3Line(hs, hdist, 25, w);
      // The high-band distances have to be merged into `dist` before the row function turns it
      // into weights. With hCoef at 0 or below the luma distances stand alone.
      CNLMDNSFilter7x7::Max2DiffLine(dist, hdist, 25, w, hCoef);
    }
    // Level row y fills two luma rows and one chroma row: y = 5 writes luma rows 10 and 11 and
    // chroma row 5.
    unsigned char* yrows[2] = {out->m_pY + (size_t)std::min(2 * y, oh - 1) * ow,
                               out->m_pY + (size_t)std::min(2 * y + 1, oh - 1) * ow};
    unsigned char* uv = out->m_pUV + (size_t)(std::min(2 * y, oh - 1) / 2) * ow;
    unsigned char* map = dirMap->m_pData + (size_t)std::min(y, dirMap->m_nHeight - 1) * dirMap->m_nWidth;
    // Slot 3 is row y itself, matching the centre of the window rows passed below.
    pHighPrediction = pring[3];
    // ring + 1 starts at row y - 2, the top of the 5x5 window. The row position is given as 2 * y
    // to match the doubled columns of the radius gain.
    WeightedAvgYUVHLine_5x5(ring + 1, hring + 1, dist, map, yrows, uv, 3, w, 2 * y);
    // The pointer leads into this call's own buffer, so it must not outlive it.
    pHighPrediction = nullptr;
    short* r0 = ring[0];
    short* h0 = hring[0];
    short* p0 = pring[0];
    // Only pointers rotate. The oldest row's slot moves to the end, where the next load overwrites
    // it, and the three rings turn together to stay aligned.
    for (int p = 0; p < 6; ++p) {
      ring[p] = ring[p + 1];
      hring[p] = hring[p + 1];
      pring[p] = pring[p + 1];
    }
    ring[6] = r0;
    hring[6] = h0;
    pring[6] = p0;
    // The sums of y and y + 1 become those of y - 1 and y for the next row, and the freed line
    // takes the new ones.
    unsigned int* t = ys[0];
    ys[0] = ys[1];
    ys[1] = ys[2];
    ys[2] = t;
    t = hs[0];
    hs[0] = hs[1];
    hs[1] = hs[2];
    hs[2] = t;
  }
  delete[] rings;
  delete[] sums;
  delete[] lines;
  return true;
}
