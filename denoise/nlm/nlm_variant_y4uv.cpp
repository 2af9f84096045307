// Serial 2-D denoise of a Y4UV image (one 2x2 luma block, and its chroma
// pair with six channels, per pixel) straight into the 4:2:0 frame of twice
// its size, 7x7 and 5x5, with and without the noise-coefficient map. The
// weights come once per block from the four luma values together; the
// direction state is only read.
#include <cstdint>
#include <cstdio>

#include "denoise/nlm/nlm_byte_ring.h"
#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"

using nlm::Mirror;

// Denoises blocks of four luma values by comparing each block with its neighbours and averaging
// the similar ones. An entry method checks the images and stores the noise and add-back settings
// in the filter, then the worker drives a ring that alternates two steps per row: fill the
// distances, then turn them into weights and write the output. The sliding window and the settings
// live in the filter object, so settings must be in place before the rows run, and two runs cannot
// share one filter at the same time.
void CNLMDNSFilter7x7::DiffY4Line(unsigned char* centre, unsigned char* other,
                                  unsigned short* out, int dx, int channels, int width,
                                  int outStride) {
  for (int x = 0; x < width; ++x) {
    const unsigned char* c = centre + (size_t)x * channels;
    // Only columns are mirrored here; the caller must supply a usable row pointer for each dy,
    // including those beyond the top and bottom.
    const unsigned char* o = other + (size_t)Mirror(x + dx, width) * channels;
    unsigned s = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = (int)c[i] - o[i];
      s += (unsigned)(d * d);
    }
    // The mean of four squares always fits: the largest sum is 4 * 255 * 255 = 260100, and a
    // quarter of it is 65025.
    out[(size_t)x * outStride] = (unsigned short)(s >> 2);
  }
}

// Fills 49 interleaved distances per block, offset (dx, dy) landing in entry 7 * (dy + 3) + (dx +
// 3). For example dy = -1, dx = 2 goes to entry 19, and entry 24 is the block against itself,
// hence 0. The rows pointer must be valid from index -3 to 3.
void CNLMDNSFilter7x7::ComputeY4DiffLine(unsigned char** rows, unsigned short* out,
                                         int channels, int width) {
  if (width < 4) return;
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx)
      DiffY4Line(rows[0], rows[dy], out + 7 * (dy + 3) + (dx + 3), dx, channels, width, 49);
}

// Same layout with 25 entries per block: dy = 1, dx = -1 goes to entry 16 and the block itself to
// entry 12. The weighting step indexes the distances by these positions, so the order must stay in
// step with it.
void CNLMDNSFilter7x7::ComputeY4DiffLine_5x5(unsigned char** rows, unsigned short* out,
                                             int channels, int width) {
  if (width < 3) return;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      DiffY4Line(rows[0], rows[dy], out + 5 * (dy + 2) + (dx + 2), dx, channels, width, 25);
}

namespace {

// Picks the window member by radius at compile time, returning a reference so that the sliding
// step and the averaging work on the same storage.
template <int R>
auto& Y4UVWindow(CNLMDNSFilter7x7& f) {
  if constexpr (R == 3)
    return f.nWinY4UV7;
  else
    return f.nWinY4UV5;
}

// Luma factor of the 5x5 window: 32 on the direction's line, 32 - 3s/4 next
// to it, 32 - s elsewhere (sixteenths of the 7x7 window come from nDirCoef).
int Factor5(int cls, int s) { return cls == 0 ? 32 : (cls == 1 ? 32 - ((3 * s) >> 2) : 32 - s); }

// The window of either size with the add-back shares aY, aUV already formed:
// result[0..3] the four luma values, result[4..5] U and V (channels 6).
template <int R>
void Y4UVWindow(CNLMDNSFilter7x7& f, const int* weights, int dir, int s, int* result,
                int channels, int aY, int aUV) {
  constexpr int S = 2 * R + 1;
  auto& win = Y4UVWindow<R>(f);
  const int* centre = win[R][R];
  const int C = channels < 6 ? channels : 6;
  // The centre is copied first, so a return before the averaging, or a skipped luma part, leaves
  // the source values as the result.
  for (int k = 0; k < C; ++k) result[k] = centre[k];
  // A share of 16 sixteenths gives back the centre exactly, so the luma average need not be
  // formed.
  const bool luma = aY != 16;
  // Chroma is also averaged when only luma needs it; with aUV = 16 the blend below then returns
  // the centre pair unchanged.
  const bool chroma = C > 4 && (luma || aUV <= 15);
  if (!luma && !chroma) return;
  int64_t accY[4] = {0, 0, 0, 0}, sumW = 0, accU = 0, accV = 0, sumV = 0;
  // Read for four-channel images too, because window records are always six wide; the values are
  // used only under the chroma flag.
  const int Uc = centre[4], Vc = centre[5];
  for (int r = 0; r < S; ++r)
    for (int c = 0; c < S; ++c) {
      const int* P = win[r][c];
      const int u = weights[S * r + c];
      if (luma) {
        int w = u;
        if (s != 0) {
          const int cls = nlm::LineClass(dir, r, c, R);
          // The 7x7 form ignores a negative strength and takes its factor from the table. The 5x5
          // form computes one in 32nds: u = 100 with s = 8 becomes 100 on the line, 81 next to it
          // and 75 elsewhere.
          if constexpr (R == 3)
            w = s > 0 ? nlm::DirWeight(u, f.nDirCoef[cls], s) : u;
          else
            w = nlm::SatInt(((int64_t)u * Factor5(cls, s)) >> 5);
        }
        for (int i = 0; i < 4; ++i) accY[i] += (int64_t)w * P[i];
        sumW += w;
      }
      if (chroma) {
        const int sim = nlm::ChromaSimilarity(P[4] - Uc, P[5] - Vc, f.nUVNoiseInv[0],
                                              f.nUVNoiseInv[1]);
        // Blends the patch weight with the colour similarity in sixteenths: nUVWCoef = 0 keeps u,
        // 16 takes sim alone, and 4 with sim = 200, u = 100 gives 125. It uses u from before the
        // direction factor, so direction shapes luma only.
        const int64_t v = ((int64_t)f.nUVWCoef * (sim - u) + 16 * (int64_t)u) >> 4;
        accU += v * P[4];
        accV += v * P[5];
        sumV += v;
      }
    }
  if (luma) {
    // One reciprocal scaled by 2^22 serves all four luma values in place of four divisions. With
    // sumW = 4096 it is 1024, and a sum of 409600 comes back as 100.
    const int64_t inv = nlm::Div0((int64_t)0x400000, sumW);
    for (int i = 0; i < 4; ++i) {
      const int64_t mean = (accY[i] * inv) >> 22;
      // Moves the mean back towards the source by aY sixteenths: mean 100, centre 120 and aY = 4
      // give 105. The clamp keeps the later cast to a byte from wrapping.
      result[i] = nlm::Clamp(nlm::SatInt(mean + aY * (centre[i] - mean) / 16), 0, 255);
    }
  }
  if (chroma) {
    const int64_t acc[2] = {accU, accV};
    for (int i = 0; i < 2; ++i) {
      // Dividing the offset from 128 makes truncation symmetric about neutral grey: with sumV = 4,
      // offsets of +6 and -6 give 129 and 127. A zero weight sum yields neutral 128 instead of
      // dividing by zero.
      const int64_t mean = sumV == 0 ? 128 : 128 + (acc[i] - 128 * sumV) / sumV;
      result[4 + i] =
          nlm::Clamp(nlm::SatInt(mean + aUV * (centre[4 + i] - mean) / 16), 0, 255);
    }
  }
}

// Derives both add-back shares from the block's map value, using the plain and ghost settings.
// Only the luma share then also passes through LocalGainShare.
template <int R>
void MapWindow(CNLMDNSFilter7x7& f, int* weights, int dir, int s, int* result, int g,
               int channels) {
  const int aY = nlm::LocalGainShare(f, nlm::MapShare(f, g, f.nAddBackY, f.nGhostAddBackY));
  const int aUV = nlm::MapShare(f, g, f.nAddBackUV, f.nGhostAddBackUV);
  Y4UVWindow<R>(f, weights, dir, s, result, channels, aY, aUV);
}

// Without a map the ghost shares play no part: luma starts from nAddBackY and chroma uses
// nAddBackUV as it is.
template <int R>
void PlainWindow(CNLMDNSFilter7x7& f, int* weights, int dir, int s, int* result, int channels) {
  Y4UVWindow<R>(f, weights, dir, s, result, channels, nlm::LocalGainShare(f, f.nAddBackY),
                f.nAddBackUV);
}

// One row of blocks: mapRow null selects the forms without map. The block's
// results go to luma rows 2y and 2y + 1 and, with chroma, to UV row y.
template <int R>
void Y4UVRow(CNLMDNSFilter7x7& f, unsigned char** slots, unsigned short* dist,
             unsigned char* stateRow, unsigned char* mapRow, unsigned char* y0,
             unsigned char* y1, unsigned char* uvRow, int channels, int width, int row) {
  constexpr int S = 2 * R + 1, K = S * S;
  int w[K], res[6];
  auto& win = Y4UVWindow<R>(f);
  nlm::SlideRow<R>(slots, channels, width, &win[0][0][0], 6, [&](int x) {
    const int* c = win[R][R];
    // One brightness stands for the whole block, the truncated mean of its four luma values, so
    // all four share a single set of weights.
    const int Z = (c[0] + c[1] + c[2] + c[3]) >> 2;
    unsigned short* d = dist + (size_t)K * x;
    const bool radial = f.bRadiusGainEnable == 1;
    // Both are left unset here because the Diff2Weight call fills them; it must therefore come
    // before the window average that reads them.
    int dir, s;
    unsigned char* state = stateRow + x;  // read by the weights, never written
    if (mapRow != nullptr) {
      const int g = mapRow[x];
      if constexpr (R == 3) {
        // The radial form gets the position in output luma pixels: x is doubled here, while row
        // arrives already doubled from the worker.
        if (radial)
          f.Diff2Weight(d, state, Z, g, dir, s, w, 2 * x, row);
        else
          f.Diff2Weight(d, state, Z, g, dir, s, w);
      } else {
        if (radial)
          f.Diff2Weight_5x5(d, state, Z, g, dir, s, w, 2 * x, row);
        else
          f.Diff2Weight_5x5(d, state, Z, g, dir, s, w);
      }
      MapWindow<R>(f, w, dir, s, res, g, channels);
    } else {
      if constexpr (R == 3) {
        if (radial)
          f.Diff2Weight(d, state, Z, dir, s, w, 2 * x, row);
        else
          f.Diff2Weight(d, state, Z, dir, s, w);
      } else {
        if (radial)
          f.Diff2Weight_5x5(d, state, Z, dir, s, w, 2 * x, row);
        else
          f.Diff2Weight_5x5(d, state, Z, dir, s, w);
      }
      PlainWindow<R>(f, w, dir, s, res, channels);
    }
    // Values 0 and 1 are the top pair of the block and 2 and 3 the bottom pair. All are within
    // 0..255 by now, either clamped or copied from source bytes.
    y0[2 * x] = (unsigned char)res[0];
    y0[2 * x + 1] = (unsigned char)res[1];
    y1[2 * x] = (unsigned char)res[2];
    y1[2 * x + 1] = (unsigned char)res[3];
    // With four channels res[4] and res[5] are never set, so the chroma row must stay untouched.
    if (channels > 4) {
      uvRow[2 * x] = (unsigned char)res[4];
      uvRow[2 * x + 1] = (unsigned char)res[5];
    }
  });
}

// Checks, sizing of the output and the ring; R = 3 uses the separate sum
// lines, R = 2 the interleaved ones.
template <int R>
bool Y4UVWorker(CNLMDNSFilter7x7& f, CY4UVImage* src, CGrayImage* state, CGrayImage* map,
                CYUV420Image* dst) {
  // The checks are repeated here because the methods ending in _L can be called directly, without
  // passing through an entry that has already tested the images.
  if (src == nullptr || src->m_pData == nullptr || dst == nullptr) return false;
  const int W = src->m_nWidth, H = src->m_nHeight, C = src->m_nChannels;
  if ((C != 4 && C != 6) || W < R + 1 || H < 2 * R + 1 || !nlm::CoversWidth(state, W)) return false;
  if (map != nullptr && !nlm::CoversWidth(map, W)) return false;
  // A frame that already has the right size keeps its buffer; only a mismatch leads to Create.
  if ((dst->m_nWidth != 2 * W || dst->m_nHeight != 2 * H) && !dst->Create(2 * W, 2 * H))
    return false;
  // Also the byte length of a chroma row, since W interleaved U, V pairs take 2 * W bytes.
  const size_t outW = (size_t)2 * W;
  return nlm::ByteRing(
      f, src->m_pData, W, H, C, R, R == 2,
      [&](unsigned char** rows, unsigned short* out) {
        if constexpr (R == 3)
          f.ComputeY4DiffLine(rows, out, C, W);
        else
          f.ComputeY4DiffLine_5x5(rows, out, C, W);
      },
      [&](unsigned char** slots, unsigned short* dist, int y) {
        unsigned char* y0 = dst->m_pY + (size_t)(2 * y) * outW;
        unsigned char* uv = dst->m_pUV + (size_t)y * outW;
        // Only the widths of the state and map were checked, so their rows are fetched through
        // ClampedRow rather than by direct indexing with y.
        unsigned char* st = nlm::ClampedRow(state, y);
        unsigned char* mp = map != nullptr ? nlm::ClampedRow(map, y) : nullptr;
        if constexpr (R == 3) {
          if (mp != nullptr)
            f.WeightedAvgY4UVLine(slots, dist, st, mp, y0, y0 + outW, uv, C, W, 2 * y);
          else
            f.WeightedAvgY4UVLine(slots, dist, st, y0, y0 + outW, uv, C, W, 2 * y);
        } else if (mp != nullptr) {
          f.WeightedAvgY4UVLine_5x5(slots, dist, st, mp, y0, y0 + outW, uv, C, W, 2 * y);
        } else {
          f.WeightedAvgY4UVLine_5x5(slots, dist, st, y0, y0 + outW, uv, C, W, 2 * y);
        }
      });
}

}  // namespace

// Works on the block currently held in nWinY4UV7, so that window must be filled first. It takes 49
// weights, and result needs room for as many values as there are channels, up to six.
void CNLMDNSFilter7x7::WeightedAvgY4UVWindow(int* weights, int dir, int strength, int* result,
                                             int mapValue, int channels) {
  MapWindow<3>(*this, weights, dir, strength, result, mapValue, channels);
}

void CNLMDNSFilter7x7::WeightedAvgY4UVWindow(int* weights, int dir, int strength, int* result,
                                             int channels) {
  PlainWindow<3>(*this, weights, dir, strength, result, channels);
}

// The 5x5 counterpart reads nWinY4UV5 and 25 weights, and applies the direction factors computed
// in 32nds.
void CNLMDNSFilter7x7::WeightedAvgY4UVWindow_5x5(int* weights, int dir, int strength,
                                                 int* result, int mapValue, int channels) {
  MapWindow<2>(*this, weights, dir, strength, result, mapValue, channels);
}

void CNLMDNSFilter7x7::WeightedAvgY4UVWindow_5x5(int* weights, int dir, int strength,
                                                 int* result, int channels) {
  PlainWindow<2>(*this, weights, dir, strength, result, channels);
}

// Expects 49 distances per block and writes 2 * width bytes to each luma row. The argument row is
// the output luma row, twice the block row, and matters only for the radial gain.
void CNLMDNSFilter7x7::WeightedAvgY4UVLine(unsigned char** slots, unsigned short* dist,
                                           unsigned char* stateRow, unsigned char* mapRow,
                                           unsigned char* y0, unsigned char* y1,
                                           unsigned char* uvRow, int channels, int width,
                                           int row) {
  Y4UVRow<3>(*this, slots, dist, stateRow, mapRow, y0, y1, uvRow, channels, width, row);
}

// A null map row is what selects the plain weights and add-back shares inside the shared row
// routine.
void CNLMDNSFilter7x7::WeightedAvgY4UVLine(unsigned char** slots, unsigned short* dist,
                                           unsigned char* stateRow, unsigned char* y0,
                                           unsigned char* y1, unsigned char* uvRow,
                                           int channels, int width, int row) {
  Y4UVRow<3>(*this, slots, dist, stateRow, nullptr, y0, y1, uvRow, channels, width, row);
}

// Here dist holds 25 entries per block; passing distances laid out for the 7x7 window would mix up
// neighbouring blocks.
void CNLMDNSFilter7x7::WeightedAvgY4UVLine_5x5(unsigned char** slots, unsigned short* dist,
                                               unsigned char* stateRow, unsigned char* mapRow,
                                               unsigned char* y0, unsigned char* y1,
                                               unsigned char* uvRow, int channels, int width,
                                               int row) {
  Y4UVRow<2>(*this, slots, dist, stateRow, mapRow, y0, y1, uvRow, channels, width, row);
}

void CNLMDNSFilter7x7::WeightedAvgY4UVLine_5x5(unsigned char** slots, unsigned short* dist,
                                               unsigned char* stateRow, unsigned char* y0,
                                               unsigned char* y1, unsigned char* uvRow,
                                               int channels, int width, int row) {
  Y4UVRow<2>(*this, slots, dist, stateRow, nullptr, y0, y1, uvRow, channels, width, row);
}

bool CNLMDNSFilter7x7::DNSY4UVImage2D_L(CY4UVImage* src, CGrayImage* state, CGrayImage* map,
                                        CYUV420Image* dst) {
  // The worker reads a null map as a request for the plain form, so a missing map is refused here
  // instead of silently changing the filter.
  if (map == nullptr) return false;
  return Y4UVWorker<3>(*this, src, state, map, dst);
}

bool CNLMDNSFilter7x7::DNSY4UVImage2D_L(CY4UVImage* src, CGrayImage* state, CYUV420Image* dst) {
  return Y4UVWorker<3>(*this, src, state, nullptr, dst);
}

// The base bodies of the two 5x5 slots.
bool CNLMDNSFilter7x7::DNSY4UVImage2D_L_5x5(CY4UVImage* src, CGrayImage* state,
                                            CGrayImage* map, CYUV420Image* dst) {
  if (map == nullptr) return false;
  return Y4UVWorker<2>(*this, src, state, map, dst);
}

bool CNLMDNSFilter7x7::DNSY4UVImage2D_L_5x5(CY4UVImage* src, CGrayImage* state,
                                            CYUV420Image* dst) {
  return Y4UVWorker<2>(*this, src, state, nullptr, dst);
}

namespace {

// Whether a worker of window radius R can serve the images (the entries
// check before they set or print anything).
bool Y4UVFits(CY4UVImage* src, CGrayImage* state, CGrayImage* map, CYUV420Image* dst, int R) {
  if (src == nullptr || src->m_pData == nullptr || dst == nullptr) return false;
  const int W = src->m_nWidth, H = src->m_nHeight, C = src->m_nChannels;
  // The smallest accepted image is 4 by 7 blocks for R = 3 and 3 by 5 for R = 2. These limits
  // mirror those in the worker and must change together with them.
  return (C == 4 || C == 6) && W >= R + 1 && H >= 2 * R + 1 && nlm::CoversWidth(state, W) &&
         (map == nullptr || nlm::CoversWidth(map, W));
}

void SetY4UVMembers(CNLMDNSFilter7x7& f, int maxYNoise, const int* uvNoise, int alpha,
                    int addBackY, int addBackUV) {
  f.nMaxLevel = 255;
  f.nMaxYNoise = maxYNoise;
  for (int i = 0; i < 2; ++i) {
    f.nUVNoise[i] = uvNoise[i];
    // Reciprocals in units of 2^-15, for example a noise of 64 becomes 512, computed once here and
    // then used by the chroma similarity of every neighbour.
    f.nUVNoiseInv[i] = nlm::Div0(0x8000, uvNoise[i]);
  }
  f.nAddBackY = addBackY;
  f.nAddBackUV = addBackUV;
  f.nAlpha = alpha;
}

bool MapEntryY4UV(CNLMDNSFilter7x7& f, CY4UVImage* src, CGrayImage* state, CGrayImage* map,
                  CYUV420Image* dst, int minYNoise, int maxYNoise, int coef, int* uvNoise,
                  int alpha, int addBackY, int addBackUV, int R) {
  if (uvNoise == nullptr || map == nullptr || !Y4UVFits(src, state, map, dst, R)) return false;
  SetY4UVMembers(f, maxYNoise, uvNoise, alpha, addBackY, addBackUV);
  f.nGhostMaxYNoise = nlm::GainProduct(maxYNoise, coef, 4, 8);
  // Keeps the ghost share from exceeding the plain one: a stored 10 with addBackY = 6 becomes 6.
  // The capped value is written back to the filter, and the line printed below shows it.
  if (f.nGhostAddBackY > addBackY) f.nGhostAddBackY = addBackY;
  if (f.nGhostAddBackUV > addBackUV) f.nGhostAddBackUV = addBackUV;
  printf(
      "MinYNoise=%d MaxYNoise=%d UVNoise=[%d,%d] Alpha=%d AddBackYUV=[%d,%d] "
      "GhostAddBack=[%d,%d]\n",
      minYNoise, maxYNoise, uvNoise[0], uvNoise[1], alpha, addBackY, addBackUV, f.nGhostAddBackY,
      f.nGhostAddBackUV);
  return true;
}

// Stores the common settings only; the ghost noise and ghost shares keep their values, as the
// plain path does not read the shares.
bool PlainEntryY4UV(CNLMDNSFilter7x7& f, CY4UVImage* src, CGrayImage* state, CYUV420Image* dst,
                    int minYNoise, int maxYNoise, int* uvNoise, int alpha, int addBackY,
                    int addBackUV, int R) {
  if (uvNoise == nullptr || !Y4UVFits(src, state, nullptr, dst, R)) return false;
  SetY4UVMembers(f, maxYNoise, uvNoise, alpha, addBackY, addBackUV);
  printf("MinYNoise=%d MaxYNoise=%d UVNoise=[%d,%d] Alpha=%d AddBackYUV=[%d,%d]\n", minYNoise,
         maxYNoise, uvNoise[0], uvNoise[1], alpha, addBackY, addBackUV);
  return true;
}

}  // namespace

// The entry must stand on the left: it stores the settings the denoise reads, and when it refuses
// the images the denoise is skipped. The radius 3 must match the worker called on the right.
bool CNLMDNSFilter7x7::DNSY4UVImage2D(CY4UVImage* src, CGrayImage* state, CGrayImage* map,
                                      CYUV420Image* dst, int minYNoise, int maxYNoise, int coef,
                                      int* uvNoise, int alpha, int addBackY, int addBackUV) {
  return MapEntryY4UV(*this, src, state, map, dst, minYNoise, maxYNoise, coef, uvNoise, alpha,
                      addBackY, addBackUV, 3) &&
         DNSY4UVImage2D_L(src, state, map, dst);
}

bool CNLMDNSFilter7x7::DNSY4UVImage2D(CY4UVImage* src, CGrayImage* state, CYUV420Image* dst,
                                      int minYNoise, int maxYNoise, int* uvNoise, int alpha,
                                      int addBackY, int addBackUV) {
  return PlainEntryY4UV(*this, src, state, dst, minYNoise, maxYNoise, uvNoise, alpha, addBackY,
                        addBackUV, 3) &&
         DNSY4UVImage2D_L(src, state, dst);
}

bool CNLMDNSFilter7x7::DNSY4UVImage2D_5x5(CY4UVImage* src, CGrayImage* state, CGrayImage* map,
                                          CYUV420Image* dst, int minYNoise, int maxYNoise,
                                          int coef, int* uvNoise, int alpha, int addBackY,
                                          int addBackUV) {
  // Radius 2 lets through images too small for the 7x7 form, so it has to be paired with the 5x5
  // worker.
  return MapEntryY4UV(*this, src, state, map, dst, minYNoise, maxYNoise, coef, uvNoise, alpha,
                      addBackY, addBackUV, 2) &&
         DNSY4UVImage2D_L_5x5(src, state, map, dst);
}

bool CNLMDNSFilter7x7::DNSY4UVImage2D_5x5(CY4UVImage* src, CGrayImage* state, CYUV420Image* dst,
                                          int minYNoise, int maxYNoise, int* uvNoise, int alpha,
                                          int addBackY, int addBackUV) {
  return PlainEntryY4UV(*this, src, state, dst, minYNoise, maxYNoise, uvNoise, alpha, addBackY,
                        addBackUV, 2) &&
         DNSY4UVImage2D_L_5x5(src, state, dst);
}
