// Level-0 denoise of a low band with its three high bands straight into the
// 8-bit frame: YUVH into a 4:2:0 frame, YH into a luma plane, 7x7 and 5x5.
// The bands are only read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "denoise/nlm/nlm_band_distances.h"
#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

using nlm::Mirror;

namespace {

bool GrayCovers(const CGrayImage* im, int width) {
  return im != nullptr && im->m_pData != nullptr && im->m_nWidth >= width && im->m_nHeight >= 1 &&
         im->m_nChannels == 1;
}

// Band sizes a level-0 pass can read: a low band of 1 or 3 channels
// (`yOnly`: 1), or a one-channel Y band with a two-channel UV band of its
// size; high bands of three channels and the same size; state and map
// images at least as wide.
bool BandsFit(CMultiChannelImage* low, CMultiChannelImage* uv, CMultiChannelImage* high,
              CGrayImage* state, CGrayImage* map, int R, bool yOnly) {
  if (low == nullptr || high == nullptr || low->m_pData == nullptr || high->m_pData == nullptr)
    return false;
  const int W = low->m_nWidth, H = low->m_nHeight, C = low->m_nChannels;
  if (uv != nullptr) {
    if (C != 1 || uv->m_pData == nullptr || uv->m_nChannels != 2 || uv->m_nWidth != W ||
        uv->m_nHeight != H)
      return false;
  } else if (C != 1 && (yOnly || C != 3)) {
    return false;
  }
  if (map != nullptr && !GrayCovers(map, W)) return false;
  return high->m_nChannels == 3 && high->m_nWidth == W && high->m_nHeight == H && W >= R + 1 &&
         H >= R + 2 && GrayCovers(state, W);
}

}  // namespace

// Two rings side by side (low band, high bands), each of 2R + 3 slots
// indexed by virtual row v mod 2R + 3; the bands are never written, so the
// rows beyond the edges are copied straight from their mirrored input rows.
// Low-band distances compare Y only (shift 1); with hFactor > 0 the
// high-band distances (all three bands) are merged in by the scaled maximum.
// The work buffers are taken before the output is sized, so a refusal
// leaves every image as it was.
//
// Every output row depends only on the read-only bands and its own state
// and map rows, so blocks of rows run on the team, each with its own rings
// primed from the rows above it and its own copy of the per-pixel scratch
// (windows, pixel gain): the results are those of one pass from the top
// whatever the team. A state image shorter than the band (rows shared by
// several band rows) keeps the single pass.
bool CNLMDNSFilter7x7::BandWorker(CMultiChannelImage* low, CMultiChannelImage* uv,
                                  CMultiChannelImage* high, CGrayImage* state, CGrayImage* map,
                                  CYUV420Image* frame, CGrayImage* plane, int hFactor, int R) {
  if ((frame == nullptr) == (plane == nullptr)) return false;
  if (!BandsFit(low, uv, high, state, map, R, plane != nullptr)) return false;
  const int W = low->m_nWidth, H = low->m_nHeight, C = uv != nullptr ? 3 : low->m_nChannels;
  const int N = 2 * R + 3, K = (2 * R + 1) * (2 * R + 1);
  const size_t lowVals = (size_t)W * C, highVals = (size_t)W * 3, KW = (size_t)K * W;
  // The squared differences of every offset are kept for three centre rows
  // (offset-major, K planes of W per row); a row's distances are their
  // vertical sums taken across three columns, pixel-major for the line
  // routine.
  // Padded planar rows: R mirrored columns each side and two more, so a
  // window row of eight columns can be read at every pixel.
  const int P = W + 2 * R + 2;
  const int bands = hFactor > 0 ? 2 : 1;
  // The 7x7 map form of Y, U, V into a frame and the 7x7 form of Y alone
  // into a plane read their windows straight from planar rows (the chroma
  // planes padded as well when there are any).
  const bool planar = R == 3 && ((map != nullptr && frame != nullptr && C == 3) ||
                                 (map == nullptr && plane != nullptr && C == 1));
  const int team = state->m_nHeight >= H ? fuse::ProcessorTeam() : 1;
  struct Scratch {
    short *lowRing, *highRing, *predRing, *yPad, *hPad, *cPad;
    unsigned short *sq, *means, *dist;
    unsigned int* vsum;
  };
  const size_t shortsEach =
      lowVals * N + 2 * highVals * N + (size_t)P * N + (size_t)P * 3 * N + (size_t)P * 2 * N;
  // the distances have eight values of slack: a window row is read eight wide
  const size_t ushortsEach = KW * 3 * bands + (size_t)W * 16 + KW + 8;
  short* shorts = new (std::nothrow) short[shortsEach * team];
  unsigned short* ushorts = new (std::nothrow) unsigned short[ushortsEach * team];
  unsigned int* uints = new (std::nothrow) unsigned int[(size_t)W * team];
  // Per-thread copies of the filter for the per-pixel scratch; a team of
  // one works on the filter itself.
  CNLMDNSFilter7x7* workers = team > 1 ? new (std::nothrow) CNLMDNSFilter7x7[team] : nullptr;
  bool ok = shorts && ushorts && uints && (team == 1 || workers != nullptr);
  const int outW = 2 * W, outH = 2 * H;
  if (ok) {
    if (frame != nullptr)
      ok = (frame->m_nWidth == outW && frame->m_nHeight == outH && frame->m_pY != nullptr) ||
           frame->Create(outW, outH);
    else
      ok = (plane->m_nWidth == outW && plane->m_nHeight == outH && plane->m_pData != nullptr) ||
           plane->Create(outW, outH);
  }
  if (ok) {
    for (int t = 0; workers != nullptr && t < team; ++t) workers[t] = *this;
    unsigned char* outY = frame != nullptr ? frame->m_pY : plane->m_pData;
    unsigned char* outUV = frame != nullptr ? frame->m_pUV : nullptr;
    int lastWorker = 0;
    auto rows = [&](int y0, int y1, int t) {
      CNLMDNSFilter7x7& f = workers != nullptr ? workers[t] : *this;
      if (y1 == H) lastWorker = t;
      Scratch s;
      s.lowRing = shorts + shortsEach * t;
      s.highRing = s.lowRing + lowVals * N;
      s.predRing = s.highRing + highVals * N;
      s.yPad = s.predRing + highVals * N;
      s.hPad = s.yPad + (size_t)P * N;
      s.cPad = s.hPad + (size_t)P * 3 * N;
      s.sq = ushorts + ushortsEach * t;
      s.means = s.sq + KW * 3 * bands;
      s.dist = s.means + (size_t)W * 16;
      s.vsum = uints + (size_t)W * t;
      auto idx = [&](int v) { return (size_t)((v % N + N) % N); };
      auto lowSlot = [&](int v) { return s.lowRing + idx(v) * lowVals; };
      auto highSlot = [&](int v) { return s.highRing + idx(v) * highVals; };
      auto predSlot = [&](int v) { return s.predRing + idx(v) * highVals; };
      auto lumaPad = [&](int v) { return s.yPad + idx(v) * P + R; };
      auto bandPad = [&](int v, int b) { return s.hPad + (idx(v) * 3 + b) * P + R; };
      auto chromaPad = [&](int v, int b) { return s.cPad + (idx(v) * 2 + b) * P + R; };
      auto pad = [&](short* p) {
        for (int j = 1; j <= R; ++j) {
          p[-j] = p[j];
          p[W - 1 + j] = p[W - 1 - j];
        }
        p[W + R] = 0;
      };
      auto load = [&](int v) {
        const int r = Mirror(v, H);
        short* dst = lowSlot(v);
        if (uv == nullptr) {
          std::memcpy(dst, low->m_pData + (size_t)r * lowVals, lowVals * sizeof(short));
        } else {
          const short* ys = low->m_pData + (size_t)r * W;
          const short* cs = uv->m_pData + (size_t)r * W * 2;
          for (int x = 0; x < W; ++x) {
            dst[3 * x] = ys[x];
            dst[3 * x + 1] = cs[2 * x];
            dst[3 * x + 2] = cs[2 * x + 1];
          }
        }
        // the high bands as their departures from what the low band predicts
        short* hs = highSlot(v);
        nlm::HighResidualRow(low->m_pData, low->m_nChannels, (size_t)W * low->m_nChannels, W, H, r,
                             high->m_pData + (size_t)r * highVals, hs, predSlot(v));
        short* yp = lumaPad(v);
        for (int x = 0; x < W; ++x) yp[x] = dst[(size_t)x * C];
        pad(yp);
        if (planar && C == 3)
          for (int b = 0; b < 2; ++b) {
            short* cp = chromaPad(v, b);
            for (int x = 0; x < W; ++x) cp[x] = dst[3 * x + 1 + b];
            pad(cp);
          }
        if (bands == 2 || planar)
          for (int b = 0; b < 3; ++b) {
            short* bp = bandPad(v, b);
            for (int x = 0; x < W; ++x) bp[x] = hs[3 * x + b];
            pad(bp);
          }
      };
      // Squared differences of centre row v, every offset.
      auto squares = [&](int band, int v) -> unsigned short* {
        return s.sq + ((size_t)band * 3 + (size_t)((v % 3 + 3) % 3)) * KW;
      };
      auto computeSquares = [&](int band, int v) {
        unsigned short* out = squares(band, v);
        for (int dy = -R; dy <= R; ++dy)
          for (int dx = -R; dx <= R; ++dx) {
            unsigned short* D = out + (size_t)((dy + R) * (2 * R + 1) + dx + R) * W;
            if (band == 0)
              nlm::SqDiffRow1Lanes(lumaPad(v), lumaPad(v + dy) + dx, D, W);
            else
              nlm::SqDiffRow3Lanes(bandPad(v, 0), bandPad(v, 1), bandPad(v, 2),
                                   bandPad(v + dy, 0) + dx, bandPad(v + dy, 1) + dx,
                                   bandPad(v + dy, 2) + dx, D, W);
          }
      };
      // Patch distances of row y for offset k into means row i of the band
      // (eight rows a band).
      auto meansRow = [&](int band, int i) { return s.means + (size_t)(8 * band + i) * W; };
      auto offsetMeans = [&](int band, int y, int k, int i) {
        const size_t at = (size_t)k * W;
        nlm::PatchMeansLanes(squares(band, y - 1) + at, squares(band, y) + at,
                             squares(band, y + 1) + at, s.vsum, meansRow(band, i), W);
      };
      for (int v = y0 - R - 1; v <= y0 + R; ++v) load(v);
      for (int b = 0; b < bands; ++b) {
        computeSquares(b, y0 - 1);
        computeSquares(b, y0);
      }
      for (int y = y0; y < y1; ++y) {
        load(y + R + 1);
        for (int b = 0; b < bands; ++b) computeSquares(b, y + 1);
        // the high-band distance merged by the scaled maximum, eight offsets
        // at a time and the rest one by one
        int k = 0;
        for (; k + 8 <= K; k += 8) {
          const unsigned short* lm[8];
          const unsigned short* bm[8];
          for (int i = 0; i < 8; ++i) {
            offsetMeans(0, y, k + i, i);
            lm[i] = meansRow(0, i);
            if (bands == 2) offsetMeans(1, y, k + i, i);
            bm[i] = meansRow(1, i);
          }
          nlm::MergeDistances8Lanes(lm, bands == 2 ? bm : nullptr, hFactor, s.dist + k, K, W);
        }
        for (; k < K; ++k) {
          offsetMeans(0, y, k, 0);
          if (bands == 2) offsetMeans(1, y, k, 0);
          nlm::MergeDistancesLanes(meansRow(0, 0), bands == 2 ? meansRow(1, 0) : nullptr,
                                   hFactor, s.dist + k, K, W);
        }
        short* lr[7];
        short* hr[7];
        for (int i = 0; i < 2 * R + 1; ++i) {
          lr[i] = lowSlot(y - R + i);
          hr[i] = highSlot(y - R + i);
        }
        unsigned char* yRows[2] = {outY + (size_t)nlm::Clamp(2 * y, 0, outH - 1) * outW,
                                   outY + (size_t)nlm::Clamp(2 * y + 1, 0, outH - 1) * outW};
        unsigned char* st =
            state->m_pData + (size_t)nlm::Clamp(y, 0, state->m_nHeight - 1) * state->m_nWidth;
        unsigned char* uvRow = outUV != nullptr ? outUV + (size_t)y * outW : nullptr;
        unsigned short* dist = s.dist;
        f.pHighPrediction = predSlot(y);
        if (map != nullptr) {
          unsigned char* mp =
              map->m_pData + (size_t)nlm::Clamp(y, 0, map->m_nHeight - 1) * map->m_nWidth;
          if (planar) {
            const short* planes[6][7] = {};
            for (int i = 0; i < 7; ++i) {
              const int v = y - 3 + i;
              planes[0][i] = lumaPad(v);
              planes[1][i] = chromaPad(v, 0);
              planes[2][i] = chromaPad(v, 1);
              for (int b = 0; b < 3; ++b) planes[3 + b][i] = bandPad(v, b);
            }
            const short* const* rowsOf[6] = {planes[0], planes[1], planes[2],
                                             planes[3], planes[4], planes[5]};
            f.PlanarLine(rowsOf, true, true, 1, dist, st, mp, true, yRows, uvRow, nullptr,
                         nullptr, W, 2 * y);
          } else if (R == 3) {
            f.WeightedAvgYUVHLine(lr, hr, dist, st, mp, yRows, uvRow, C, W, 2 * y);
          } else {
            f.WeightedAvgYUVHLine_5x5(lr, hr, dist, st, mp, yRows, uvRow, C, W, 2 * y);
          }
        } else if (uvRow == nullptr) {
          if (planar) {
            const short* planes[6][7] = {};
            for (int i = 0; i < 7; ++i) {
              const int v = y - 3 + i;
              planes[0][i] = lumaPad(v);
              for (int b = 0; b < 3; ++b) planes[3 + b][i] = bandPad(v, b);
            }
            const short* const* rowsOf[6] = {planes[0], nullptr,   nullptr,
                                             planes[3], planes[4], planes[5]};
            f.PlanarLine(rowsOf, false, true, 1, dist, st, nullptr, false, yRows, nullptr,
                         nullptr, nullptr, W, 2 * y);
          } else if (R == 3) {
            f.WeightedAvgYHLine(lr, hr, dist, st, yRows, W, 2 * y);
          } else {
            f.WeightedAvgYHLine_5x5(lr, hr, dist, st, yRows, W, 2 * y);
          }
        } else if (R == 3) {
          f.WeightedAvgYUVHLine(lr, hr, dist, st, yRows, uvRow, C, W, 2 * y);
        } else {
          f.WeightedAvgYUVHLine_5x5(lr, hr, dist, st, yRows, uvRow, C, W, 2 * y);
        }
      }
    };
    fuse::ParallelBlocks(H, team, rows, nlm::kBlockRows);
    pHighPrediction = nullptr;
    // The per-pixel scratch ends as the single pass leaves it: from the last row.
    if (workers != nullptr) {
      nPixelGain = workers[lastWorker].nPixelGain;
      std::memcpy(nWinYUV7, workers[lastWorker].nWinYUV7, sizeof(nWinYUV7));
      std::memcpy(nWinYUV5, workers[lastWorker].nWinYUV5, sizeof(nWinYUV5));
    }
  }
  delete[] shorts;
  delete[] ushorts;
  delete[] uints;
  delete[] workers;
  return ok;
}

bool CNLMDNSFilter7x7::DNSYUVHImage2D_L(CMultiChannelImage* low, CMultiChannelImage* high,
                                        CGrayImage* state, CYUV420Image* out, int hFactor) {
  return out != nullptr &&
         BandWorker(low, nullptr, high, state, nullptr, out, nullptr, hFactor, 3);
}

bool CNLMDNSFilter7x7::DNSYUVHImage2D_L(CMultiChannelImage* low, CMultiChannelImage* high,
                                        CGrayImage* state, CGrayImage* map, CYUV420Image* out,
                                        int hFactor) {
  return map != nullptr && out != nullptr &&
         BandWorker(low, nullptr, high, state, map, out, nullptr, hFactor, 3);
}

bool CNLMDNSFilter7x7::DNSYUVHImage2D_L(CMultiChannelImage* y, CMultiChannelImage* uv,
                                        CMultiChannelImage* high, CGrayImage* state,
                                        CGrayImage* map, CYUV420Image* out, int hFactor) {
  return uv != nullptr && map != nullptr && out != nullptr &&
         BandWorker(y, uv, high, state, map, out, nullptr, hFactor, 3);
}

bool CNLMDNSFilter7x7::DNSYUVHImage2D_L_5x5(CMultiChannelImage* y, CMultiChannelImage* uv,
                                            CMultiChannelImage* high, CGrayImage* state,
                                            CGrayImage* map, CYUV420Image* out, int hFactor) {
  return uv != nullptr && map != nullptr && out != nullptr &&
         BandWorker(y, uv, high, state, map, out, nullptr, hFactor, 2);
}

bool CNLMDNSFilter7x7::DNSYUVHImage2D_L_5x5(CMultiChannelImage* yuv, CMultiChannelImage* high,
                                            CGrayImage* state, CGrayImage* map,
                                            CYUV420Image* out, int hFactor) {
  return map != nullptr && out != nullptr &&
         BandWorker(yuv, nullptr, high, state, map, out, nullptr, hFactor, 2);
}

bool CNLMDNSFilter7x7::YHWorker(CMultiChannelImage* y, CMultiChannelImage* high,
                                CGrayImage* state, CGrayImage* out, int hFactor, int R) {
  return out != nullptr && BandWorker(y, nullptr, high, state, nullptr, nullptr, out, hFactor, R);
}

bool CNLMDNSFilter7x7::DNSYHImage2D_L(CMultiChannelImage* y, CMultiChannelImage* high,
                                      CGrayImage* state, CGrayImage* out, int hFactor) {
  return YHWorker(y, high, state, out, hFactor, 3);
}

bool CNLMDNSFilter7x7::DNSYHImage2D_L_5x5(CMultiChannelImage* y, CMultiChannelImage* high,
                                          CGrayImage* state, CGrayImage* out, int hFactor) {
  return YHWorker(y, high, state, out, hFactor, 2);
}

bool CNLMDNSFilter7x7::DNSYUVHImage2D(CMultiChannelImage* low, CMultiChannelImage* high,
                                      CGrayImage* state, CYUV420Image* out, int minYNoise,
                                      int maxYNoise, int* uvNoise, int alpha, int addBackY,
                                      int addBackUV, int addBackH, int hFactor) {
  if (low == nullptr || uvNoise == nullptr) return false;
  nMaxLevel = low->m_nMaxLevel;
  nMaxYNoise = maxYNoise;
  nAlpha = alpha;
  SetUVNoise(uvNoise);
  nAddBackY = addBackY;
  nAddBackUV = addBackUV;
  nAddBackH = addBackH;
  printf("MinYNoise=%d MaxYNoise=%d UVNoise=[%d,%d] Alpha=%d AddBackY=%d AddBackUV=%d AddBackH=%d\n",
         minYNoise, maxYNoise, uvNoise[0], uvNoise[1], alpha, addBackY, addBackUV, addBackH);
  return DNSYUVHImage2D_L(low, high, state, out, hFactor);
}

bool CNLMDNSFilter7x7::YHEntry(CMultiChannelImage* y, int minYNoise, int maxYNoise, int alpha,
                               int addBackY, int addBackH) {
  if (y == nullptr) return false;
  nMaxLevel = y->m_nMaxLevel;
  nMaxYNoise = maxYNoise;
  nAlpha = alpha;
  nAddBackY = addBackY;
  nAddBackH = addBackH;
  printf("MinYNoise=%d MaxYNoise=%d Alpha=%d AddBackY=%d AddBackH=%d\n", minYNoise, maxYNoise,
         alpha, addBackY, addBackH);
  return true;
}

bool CNLMDNSFilter7x7::DNSYHImage2D(CMultiChannelImage* y, CMultiChannelImage* high,
                                    CGrayImage* state, CGrayImage* out, int minYNoise,
                                    int maxYNoise, int alpha, int addBackY, int addBackH,
                                    int hFactor) {
  return YHEntry(y, minYNoise, maxYNoise, alpha, addBackY, addBackH) &&
         DNSYHImage2D_L(y, high, state, out, hFactor);
}

bool CNLMDNSFilter7x7::DNSYHImage2D_5x5(CMultiChannelImage* y, CMultiChannelImage* high,
                                        CGrayImage* state, CGrayImage* out, int minYNoise,
                                        int maxYNoise, int alpha, int addBackY, int addBackH,
                                        int hFactor) {
  return YHEntry(y, minYNoise, maxYNoise, alpha, addBackY, addBackH) &&
         DNSYHImage2D_L_5x5(y, high, state, out, hFactor);
}

bool CNLMDNSFilter7x7::MapEntryYUVH(CMultiChannelImage* low, int minYNoise, int maxYNoise,
                                    int coef, int* uvNoise, int alpha, int addBackY,
                                    int addBackUV, int addBackH) {
  if (low == nullptr || uvNoise == nullptr) return false;
  nMaxLevel = low->m_nMaxLevel;
  SetMapNoise(minYNoise, maxYNoise, coef);
  nAlpha = alpha;
  SetUVNoise(uvNoise);
  nAddBackY = addBackY;
  nAddBackUV = addBackUV;
  nAddBackH = addBackH;
  if (nGhostAddBackY > addBackY) nGhostAddBackY = addBackY;
  if (nGhostAddBackUV > addBackUV) nGhostAddBackUV = addBackUV;
  if (nGhostAddBackH > addBackH) nGhostAddBackH = addBackH;
  printf(
      "MinYNoise=%d MaxYNoise=%d UVNoise=[%d,%d] Alpha=%d AddBackYUVH=[%d,%d,%d] "
      "GhostAddBack=[%d,%d,%d]\n",
      minYNoise, maxYNoise, uvNoise[0], uvNoise[1], alpha, addBackY, addBackUV, addBackH,
      nGhostAddBackY, nGhostAddBackUV, nGhostAddBackH);
  return true;
}

bool CNLMDNSFilter7x7::DNSYUVHImage2D(CMultiChannelImage* low, CMultiChannelImage* high,
                                      CGrayImage* state, CGrayImage* map, CYUV420Image* out,
                                      int minYNoise, int maxYNoise, int coef, int* uvNoise,
                                      int alpha, int addBackY, int addBackUV, int addBackH,
                                      int hFactor) {
  return MapEntryYUVH(low, minYNoise, maxYNoise, coef, uvNoise, alpha, addBackY, addBackUV,
                      addBackH) &&
         DNSYUVHImage2D_L(low, high, state, map, out, hFactor);
}

bool CNLMDNSFilter7x7::DNSYUVHImage2D(CMultiChannelImage* y, CMultiChannelImage* uv,
                                      CMultiChannelImage* high, CGrayImage* state,
                                      CGrayImage* map, CYUV420Image* out, int minYNoise,
                                      int maxYNoise, int coef, int* uvNoise, int alpha,
                                      int addBackY, int addBackUV, int addBackH, int hFactor) {
  return MapEntryYUVH(y, minYNoise, maxYNoise, coef, uvNoise, alpha, addBackY, addBackUV,
                      addBackH) &&
         DNSYUVHImage2D_L(y, uv, high, state, map, out, hFactor);
}

bool CNLMDNSFilter7x7::DNSYUVHImage2D_5x5(CMultiChannelImage* y, CMultiChannelImage* uv,
                                          CMultiChannelImage* high, CGrayImage* state,
                                          CGrayImage* map, CYUV420Image* out, int minYNoise,
                                          int maxYNoise, int coef, int* uvNoise, int alpha,
                                          int addBackY, int addBackUV, int addBackH,
                                          int hFactor) {
  return MapEntryYUVH(y, minYNoise, maxYNoise, coef, uvNoise, alpha, addBackY, addBackUV,
                      addBackH) &&
         DNSYUVHImage2D_L_5x5(y, uv, high, state, map, out, hFactor);
}

bool CNLMDNSFilter7x7::DNSYUVHImage2D_5x5(CMultiChannelImage* yuv, CMultiChannelImage* high,
                                          CGrayImage* state, CGrayImage* map, CYUV420Image* out,
                                          int minYNoise, int maxYNoise, int coef, int* uvNoise,
                                          int alpha, int addBackY, int addBackUV, int addBackH,
                                          int hFactor) {
  return MapEntryYUVH(yuv, minYNoise, maxYNoise, coef, uvNoise, alpha, addBackY, addBackUV,
                      addBackH) &&
         DNSYUVHImage2D_L_5x5(yuv, high, state, map, out, hFactor);
}
