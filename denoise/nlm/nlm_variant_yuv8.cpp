// Serial 2-D denoise of packed 8-bit YUV and of a Y8 plane, 7x7 and 5x5: the
// 8-bit result, scaled back to the level's 16-bit domain, is added onto the
// residual images. Entries, ring workers, line and window routines.
#include <cstdint>
#include <cstdio>

#include "denoise/nlm/nlm_byte_ring.h"
#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"

using nlm::Mirror;

void CNLMDNSFilter7x7::ComputeDiffLine(unsigned char** rows, unsigned short* out, int n,
                                       int width) {
  // rows is the centre of seven row pointers, read from rows[-3] to rows[3]. A pair (dy, dx)
  // starts at 7 * (dy + 3) + dx + 3, so (-2, 1) is value 11 of a pixel's 49. A width below 4
  // leaves out unwritten.
  if (width < 4) return;
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx)
      DiffLine(rows[0], rows[dy], out + 7 * (dy + 3) + (dx + 3), dx, n, width, 49);
}

void CNLMDNSFilter7x7::ComputeDiffLine_5x5(unsigned char** rows, unsigned short* out, int n,
                                           int width) {
  // As above with 25 values per pixel: (dy, dx) = (-2, 1) starts at 3. Here rows[-2] to rows[2]
  // must exist.
  if (width < 3) return;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      DiffLine(rows[0], rows[dy], out + 5 * (dy + 2) + (dx + 2), dx, n, width, 25);
}

void CNLMDNSFilter7x7::RotateY4UVLine(unsigned char* src, unsigned char* dst, int count, int n,
                                      int step) {
  // step is the distance between output pixels and not their size; a line pitch turns the source
  // row into a column. With n = 3 and step = 100, source bytes 3 to 5 go to dst[100] to dst[102].
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < n; ++k) dst[k] = src[k];
    if (n > 0) src += n;
    dst += step;
  }
}

namespace {

// 2^shift as a 64-bit factor (the shift taken modulo 32, as everywhere in the
// kernels): scaled values are multiplied, so negative ones are served.
int64_t Scale(int shift) { return (int64_t)1 << (shift & 31); }

template <int R>
auto& YUVWindow(CNLMDNSFilter7x7& f) {
  // The choice has to be made at compile time: the two members are arrays of different sizes, and
  // auto& may deduce one type only.
  if constexpr (R == 3)
    return f.nWinYUV7;
  else
    return f.nWinYUV5;
}

template <int R>
auto& YWindow(CNLMDNSFilter7x7& f) {
  if constexpr (R == 3)
    return f.nWinY7;
  else
    return f.nWinY5;
}

// The YUV8 window of either size with the add-back shares aY, aUV already
// formed. The 7x7 window mixes the chroma weight with an arithmetic shift,
// the 5x5 one with a quotient toward zero.
template <int R>
void YUV8Window(CNLMDNSFilter7x7& f, const int* weights, int dir, int strength, int* result,
                int shift, int aY, int aUV) {
  // The shares count sixteenths of the unfiltered centre pixel: 0 gives the filtered mean, 16 the
  // pixel itself. Chroma results are differences from 128, so they can be negative; luma keeps its
  // level.
  constexpr int S = 2 * R + 1;
  auto& win = YUVWindow<R>(f);
  const int64_t sc = Scale(shift);
  const int Yc = win[R][R][0], Uc = win[R][R][1], Vc = win[R][R][2];
  // With both shares full no weight matters and the loop is skipped. At shift 4, Y 100 and U 120
  // give 1600 and -128.
  if (aY == 16 && aUV >= 16) {
    result[0] = (int)(Yc * sc);
    result[1] = (int)((Uc - 128) * sc);
    result[2] = (int)((Vc - 128) * sc);
    return;
  }
  int64_t sumT = 0, accY = 0, sumE = 0, accU = 0, accV = 0;
  for (int r = 0; r < S; ++r)
    for (int c = 0; c < S; ++c) {
      const int* P = win[r][c];
      const int w = weights[S * r + c];
      // aY of 16 leaves sumT at 0, which is why the luma mean below is formed only when aY
      // differs.
      if (aY != 16) {
        const int t =
            nlm::DirWeight(w, f.nDirCoef[nlm::LineClass(dir, r, c, R)], strength);
        accY += (int64_t)t * P[0];
        sumT += t;
      }
      // Chroma does not use the directional weight: it takes the plain weight w and moves it
      // toward the chroma similarity to the centre by nUVWCoef sixteenths.
      const int cw = nlm::ChromaSimilarity(P[1] - Uc, P[2] - Vc, f.nUVNoiseInv[0],
                                           f.nUVNoiseInv[1]);
      const int64_t mix = (int64_t)(cw - w) * f.nUVWCoef;
      // The two roundings differ for negative values: w = 10, cw = 3 and nUVWCoef = 8 give mix
      // -56, so the 7x7 weight is 10 - 4 = 6 and the 5x5 weight 10 - 3 = 7.
      const int64_t E = w + (R == 3 ? (mix >> 4) : mix / 16);
      sumE += E;
      accU += E * P[1];
      accV += E * P[2];
    }
  if (aY == 16) {
    result[0] = (int)(Yc * sc);
  } else {
    // Scaling before the division keeps the fraction: accY = 201 and sumT = 2 at shift 4 give
    // 1608, where scaling afterwards gives 1600. The blend then moves toward the centre: m = 1600,
    // a scaled centre of 1664 and aY = 4 give 1616.
    const int64_t m = nlm::Div0(accY * sc, sumT);
    result[0] = (int)(m + (Yc * sc - m) * aY / 16);
  }
  // 128 is taken off inside the sum, once per unit of weight, so the mean is already centred on
  // zero when it meets Uc - 128.
  const int64_t mU = nlm::Div0((accU - 128 * sumE) * sc, sumE);
  const int64_t mV = nlm::Div0((accV - 128 * sumE) * sc, sumE);
  result[1] = (int)(mU + ((Uc - 128) * sc - mU) * aUV / 16);
  result[2] = (int)(mV + ((Vc - 128) * sc - mV) * aUV / 16);
}

template <int R>
int Y8Window(CNLMDNSFilter7x7& f, const int* weights, int dir, int strength, int mapValue) {
  constexpr int S = 2 * R + 1;
  auto& win = YWindow<R>(f);
  const int a = nlm::LocalGainShare(f, nlm::MapShare(f, mapValue, f.nAddBackY, f.nGhostAddBackY));
  const int Yc = win[R][R];
  // A share of 16 or more means the centre byte unchanged, without running over the window.
  if (a > 15) return Yc;
  int64_t sumT = 0, accY = 0;
  for (int r = 0; r < S; ++r)
    for (int c = 0; c < S; ++c) {
      const int t = nlm::DirWeight(weights[S * r + c], f.nDirCoef[nlm::LineClass(dir, r, c, R)],
                                   strength);
      accY += (int64_t)t * win[r][c];
      sumT += t;
    }
  // Unlike the YUV form this stays on the byte scale, with the mean as a whole number; Y8Row
  // scales the result. With m = 100, a centre of 108 and a = 4 the result is 102.
  const int64_t m = nlm::Div0(accY, sumT);
  return nlm::Clamp(nlm::SatInt(m + a * (Yc - m) / 16), 0, 255);
}

// Weights of one pixel (map forms when hasMap), radial when enabled; the
// pixel's gain is left in nPixelGain.
template <int R>
void PixelWeights(CNLMDNSFilter7x7& f, unsigned short* dist, unsigned char* state, int luma,
                  bool hasMap, int mapValue, int col, int row, int& dir, int& strength, int* w) {
  // mapValue is passed on only when hasMap is set, and col and row only in the radial forms, so
  // callers may give any value otherwise. Overloads of one name are told apart by their argument
  // lists.
  const bool radial = f.bRadiusGainEnable == 1;
  if constexpr (R == 3) {
    if (hasMap) {
      if (radial)
        f.Diff2Weight(dist, state, luma, mapValue, dir, strength, w, col, row);
      else
        f.Diff2Weight(dist, state, luma, mapValue, dir, strength, w);
    } else if (radial) {
      f.Diff2Weight(dist, state, luma, dir, strength, w, col, row);
    } else {
      f.Diff2Weight(dist, state, luma, dir, strength, w);
    }
  } else {
    if (hasMap) {
      if (radial)
        f.Diff2Weight_5x5(dist, state, luma, mapValue, dir, strength, w, col, row);
      else
        f.Diff2Weight_5x5(dist, state, luma, mapValue, dir, strength, w);
    } else if (radial) {
      f.Diff2Weight_5x5(dist, state, luma, dir, strength, w, col, row);
    } else {
      f.Diff2Weight_5x5(dist, state, luma, dir, strength, w);
    }
  }
}

// One YUV8 row: mapRow null selects the forms without map; add(x, result)
// puts a pixel's three results onto the residuals.
template <int R, class Add>
void YUV8Row(CNLMDNSFilter7x7& f, unsigned char** slots, unsigned short* dist,
             unsigned char* stateRow, unsigned char* mapRow, int width, int shift, int y,
             Add add) {
  constexpr int S = 2 * R + 1, K = S * S;
  int w[K], res[3];
  // SlideRow has to bring the window to column x before it calls the lambda, which reads the
  // centre cell [R][R] as the current pixel.
  nlm::SlideRow<R>(slots, 3, width, &YUVWindow<R>(f)[0][0][0], 6, [&](int x) {
    int dir, strength;
    // Without a map 0 is passed and PixelWeights ignores it.
    const int b = mapRow != nullptr ? mapRow[x] : 0;
    // Luma needs no shift here, as the source is already 8-bit. x is scaled to match y, which the
    // worker has scaled.
    PixelWeights<R>(f, dist + (size_t)K * x, stateRow + x, YUVWindow<R>(f)[R][R][0],
                    mapRow != nullptr, b, (int)((int64_t)x << (shift & 31)), y, dir, strength, w);
    // The member routines form the add-back shares for the pixel and then call YUV8Window; they
    // run after PixelWeights has left the pixel's gain.
    if constexpr (R == 3) {
      if (mapRow != nullptr)
        f.WeightedAvgYUV8Window(w, dir, strength, res, b, 3, shift);
      else
        f.WeightedAvgYUV8Window(w, dir, strength, res, 3, shift);
    } else {
      if (mapRow != nullptr)
        f.WeightedAvgYUV8Window_5x5(w, dir, strength, res, b, 3, shift);
      else
        f.WeightedAvgYUV8Window_5x5(w, dir, strength, res, 3, shift);
    }
    add(x, res);
    // The old state byte has been handed to PixelWeights by now. dir 1 and strength 10 are stored
    // as 74; strength has to fit six bits.
    stateRow[x] = (unsigned char)((dir << 6) | strength);
  });
}

template <int R>
void Y8Row(CNLMDNSFilter7x7& f, unsigned char** slots, unsigned short* dist,
           unsigned char* stateRow, unsigned char* mapRow, short* yRow, int width, int shift,
           int y) {
  constexpr int S = 2 * R + 1, K = S * S;
  int w[K];
  const int64_t sc = Scale(shift);
  nlm::SlideRow<R>(slots, 1, width, &YWindow<R>(f)[0][0], 1, [&](int x) {
    int dir, strength;
    const int b = mapRow[x];
    PixelWeights<R>(f, dist + (size_t)K * x, stateRow + x, YWindow<R>(f)[R][R], true, b,
                    (int)((int64_t)x << (shift & 31)), y, dir, strength, w);
    const int v = R == 3 ? f.WeightedAvgY8Window(w, dir, strength, b)
                         : f.WeightedAvgY8Window_5x5(w, dir, strength, b);
    // The sum is formed in 64 bits and cut to short: a residual of 50 and a result of 100 at shift
    // 4 give 1650.
    yRow[x] = (short)(yRow[x] + v * sc);
    stateRow[x] = (unsigned char)((dir << 6) | strength);
  });
}

bool Residual(const CMultiChannelImage* im, int w, int h, int channels) {
  // Channels must match exactly, but the image may be larger than w by h, since ResidualRow steps
  // by the image's own width.
  return im != nullptr && im->m_pData != nullptr && im->m_nChannels == channels &&
         im->m_nWidth >= w && im->m_nHeight >= h;
}

short* ResidualRow(CMultiChannelImage* im, int y) {
  return im->m_pData + (size_t)y * im->m_nWidth * im->m_nChannels;
}

// What every YUV8 form needs: a packed image of at least R + 1 columns and
// 2R + 1 rows, a state (and map) image as wide, residuals covering it with
// one and two channels (uvRes set) or three.
bool YUV8Fits(CBGRImage* src, CGrayImage* state, CGrayImage* map, CMultiChannelImage* yRes,
              CMultiChannelImage* uvRes, int R) {
  if (src == nullptr || src->m_pData == nullptr || src->m_nChannels != 3) return false;
  const int W = src->m_nWidth, H = src->m_nHeight;
  // For R = 3 this asks for 4 columns and 7 rows, for R = 2 for 3 and 5. The lower bound on
  // columns is also what keeps ComputeDiffLine from returning without writing.
  if (W < R + 1 || H < 2 * R + 1 || !nlm::CoversWidth(state, W)) return false;
  if (uvRes != nullptr)
    return nlm::CoversWidth(map, W) && Residual(yRes, W, H, 1) && Residual(uvRes, W, H, 2);
  return Residual(yRes, W, H, 3);
}

bool Y8Fits(CGrayImage* src, CGrayImage* state, CGrayImage* map, CMultiChannelImage* yRes,
            int R) {
  if (src == nullptr || src->m_pData == nullptr || src->m_nChannels != 1) return false;
  const int W = src->m_nWidth, H = src->m_nHeight;
  return W >= R + 1 && H >= 2 * R + 1 && nlm::CoversWidth(state, W) &&
         nlm::CoversWidth(map, W) && Residual(yRes, W, H, 1);
}

// The ring over an image of n-byte pixels with the 8-bit difference lines of
// the window size; line(slots, dist, y) runs the row.
template <int R, class Line>
bool ByteWorker(CNLMDNSFilter7x7& f, unsigned char* image, int W, int H, int n, Line line) {
  // The lambda must get rows centred on the current line, because the difference routines index
  // them with negative numbers. n is the pixel size: 3 for packed YUV, 1 for Y8.
  return nlm::ByteRing(
      f, image, W, H, n, R, true,
      [&](unsigned char** rows, unsigned short* out) {
        if constexpr (R == 3)
          f.ComputeDiffLine(rows, out, n, W);
        else
          f.ComputeDiffLine_5x5(rows, out, n, W);
      },
      line);
}

template <int R>
bool YUV8Worker(CNLMDNSFilter7x7& f, CBGRImage* src, CGrayImage* state, CGrayImage* map,
                CMultiChannelImage* yRes, CMultiChannelImage* uvRes, int shift) {
  // Map and UV residual come together or not at all; comparing the two tests rejects one without
  // the other. The line choice below relies on it when it takes a row of map after testing uvRes
  // alone.
  if ((uvRes != nullptr) != (map != nullptr) || !YUV8Fits(src, state, map, yRes, uvRes, R))
    return false;
  const int W = src->m_nWidth;
  const int64_t sc = Scale(shift);
  // Results go to the residual images and not to src, so there is no input copy to make as in the
  // 16-bit forms that work in place.
  return ByteWorker<R>(f, src->m_pData, W, src->m_nHeight, 3,
                       [&](unsigned char** slots, unsigned short* dist, int y) {
    unsigned char* st = nlm::ClampedRow(state, y);
    short* yr = ResidualRow(yRes, y);
    // The line routines expect y scaled already and scale x themselves.
    const int row = (int)(y * sc);
    if (uvRes != nullptr) {
      short* uvr = ResidualRow(uvRes, y);
      if constexpr (R == 3)
        f.WeightedAvgYUV8Line(slots, dist, st, nlm::ClampedRow(map, y), yr, uvr, W, shift, row);
      else
        f.WeightedAvgYUV8Line_5x5(slots, dist, st, nlm::ClampedRow(map, y), yr, uvr, W, shift,
                                  row);
    } else if constexpr (R == 3) {
      f.WeightedAvgYUV8Line(slots, dist, st, yr, W, shift, row);
    } else {
      f.WeightedAvgYUV8Line_5x5(slots, dist, st, yr, W, shift, row);
    }
  });
}

template <int R>
bool Y8Worker(CNLMDNSFilter7x7& f, CGrayImage* src, CGrayImage* state, CGrayImage* map,
              CMultiChannelImage* yRes, int shift) {
  if (!Y8Fits(src, state, map, yRes, R)) return false;
  const int W = src->m_nWidth;
  const int64_t sc = Scale(shift);
  return ByteWorker<R>(f, src->m_pData, W, src->m_nHeight, 1,
                       [&](unsigned char** slots, unsigned short* dist, int y) {
    unsigned char* st = nlm::ClampedRow(state, y);
    unsigned char* mp = nlm::ClampedRow(map, y);
    if constexpr (R == 3)
      f.WeightedAvgY8Line(slots, dist, st, mp, ResidualRow(yRes, y), W, shift, (int)(y * sc));
    else
      f.WeightedAvgY8Line_5x5(slots, dist, st, mp, ResidualRow(yRes, y), W, shift,
                              (int)(y * sc));
  });
}

// A 16-bit noise level brought to the 8-bit scale, never below 1.
int ToByteNoise(int v, int shift) {
  // At shift 4 a level of 100 becomes 6, and one of 10 becomes 0 and is raised to 1.
  // SetYUV8Members divides by the result, so the floor is needed there.
  const int r = v >> (shift & 31);
  return r < 1 ? 1 : r;
}

}  // namespace

// ---- windows ----

void CNLMDNSFilter7x7::WeightedAvgYUV8Window(int* weights, int dir, int strength, int* result,
                                             int mapValue, int, int shift) {
  // Luma and chroma both depend on the map byte, but the local gain acts on the luma share only.
  const int aY = nlm::LocalGainShare(*this, nlm::MapShare(*this, mapValue, nAddBackY, nGhostAddBackY));
  const int aUV = nlm::MapShare(*this, mapValue, nAddBackUV, nGhostAddBackUV);
  YUV8Window<3>(*this, weights, dir, strength, result, shift, aY, aUV);
}

void CNLMDNSFilter7x7::WeightedAvgYUV8Window(int* weights, int dir, int strength, int* result,
                                             int, int shift) {
  // Without a map the add-back members are used directly and the ghost add-backs play no part.
  YUV8Window<3>(*this, weights, dir, strength, result, shift, nlm::LocalGainShare(*this, nAddBackY),
                nAddBackUV);
}

void CNLMDNSFilter7x7::WeightedAvgYUV8Window_5x5(int* weights, int dir, int strength,
                                                 int* result, int mapValue, int, int shift) {
  const int aY = nlm::LocalGainShare(*this, nlm::MapShare(*this, mapValue, nAddBackY, nGhostAddBackY));
  const int aUV = nlm::MapShare(*this, mapValue, nAddBackUV, nGhostAddBackUV);
  YUV8Window<2>(*this, weights, dir, strength, result, shift, aY, aUV);
}

void CNLMDNSFilter7x7::WeightedAvgYUV8Window_5x5(int* weights, int dir, int strength,
                                                 int* result, int, int shift) {
  YUV8Window<2>(*this, weights, dir, strength, result, shift, nlm::LocalGainShare(*this, nAddBackY),
                nAddBackUV);
}

int CNLMDNSFilter7x7::WeightedAvgY8Window(int* weights, int dir, int strength, int mapValue) {
  // The result is a byte level from 0 to 255, not yet scaled to the residual.
  return Y8Window<3>(*this, weights, dir, strength, mapValue);
}

int CNLMDNSFilter7x7::WeightedAvgY8Window_5x5(int* weights, int dir, int strength,
                                              int mapValue) {
  return Y8Window<2>(*this, weights, dir, strength, mapValue);
}

// ---- line routines ----

void CNLMDNSFilter7x7::WeightedAvgYUV8Line(unsigned char** slots, unsigned short* dist,
                                           unsigned char* stateRow, unsigned char* mapRow,
                                           short* yRow, short* uvRow, int width, int shift,
                                           int y) {
  // The results are added to what the residual holds, so running a row twice counts it twice. Sums
  // outside the short range are cut to 16 bits by the cast.
  YUV8Row<3>(*this, slots, dist, stateRow, mapRow, width, shift, y, [&](int x, const int* r) {
    yRow[x] = (short)(yRow[x] + r[0]);
    uvRow[2 * x] = (short)(uvRow[2 * x] + r[1]);
    uvRow[2 * x + 1] = (short)(uvRow[2 * x + 1] + r[2]);
  });
}

void CNLMDNSFilter7x7::WeightedAvgYUV8Line(unsigned char** slots, unsigned short* dist,
                                           unsigned char* stateRow, short* yuvRow, int width,
                                           int shift, int y) {
  // A null map row selects the plain routines; the three results then go to one interleaved row.
  YUV8Row<3>(*this, slots, dist, stateRow, nullptr, width, shift, y, [&](int x, const int* r) {
    for (int i = 0; i < 3; ++i) yuvRow[3 * x + i] = (short)(yuvRow[3 * x + i] + r[i]);
  });
}

void CNLMDNSFilter7x7::WeightedAvgYUV8Line_5x5(unsigned char** slots, unsigned short* dist,
                                               unsigned char* stateRow, unsigned char* mapRow,
                                               short* yRow, short* uvRow, int width, int shift,
                                               int y) {
  // U and V alternate in uvRow, so pixel 5 uses values 10 and 11.
  YUV8Row<2>(*this, slots, dist, stateRow, mapRow, width, shift, y, [&](int x, const int* r) {
    yRow[x] = (short)(yRow[x] + r[0]);
    uvRow[2 * x] = (short)(uvRow[2 * x] + r[1]);
    uvRow[2 * x + 1] = (short)(uvRow[2 * x + 1] + r[2]);
  });
}

void CNLMDNSFilter7x7::WeightedAvgYUV8Line_5x5(unsigned char** slots, unsigned short* dist,
                                               unsigned char* stateRow, short* yuvRow,
                                               int width, int shift, int y) {
  YUV8Row<2>(*this, slots, dist, stateRow, nullptr, width, shift, y, [&](int x, const int* r) {
    for (int i = 0; i < 3; ++i) yuvRow[3 * x + i] = (short)(yuvRow[3 * x + i] + r[i]);
  });
}

void CNLMDNSFilter7x7::WeightedAvgY8Line(unsigned char** slots, unsigned short* dist,
                                         unsigned char* stateRow, unsigned char* mapRow,
                                         short* yRow, int width, int shift, int y) {
  Y8Row<3>(*this, slots, dist, stateRow, mapRow, yRow, width, shift, y);
}

void CNLMDNSFilter7x7::WeightedAvgY8Line_5x5(unsigned char** slots, unsigned short* dist,
                                             unsigned char* stateRow, unsigned char* mapRow,
                                             short* yRow, int width, int shift, int y) {
  Y8Row<2>(*this, slots, dist, stateRow, mapRow, yRow, width, shift, y);
}

// ---- workers (the two 7x7 YUV8 forms are the base bodies of their slots) ----

bool CNLMDNSFilter7x7::DNSYUV8Image2D_L(CBGRImage* src, CGrayImage* state, CGrayImage* map,
                                        CMultiChannelImage* yRes, CMultiChannelImage* uvRes,
                                        int shift) {
  // YUV8Worker would read two nulls as a request for the plain form and then ask yRes for three
  // channels, so both pointers are tested first.
  if (map == nullptr || uvRes == nullptr) return false;
  return YUV8Worker<3>(*this, src, state, map, yRes, uvRes, shift);
}

bool CNLMDNSFilter7x7::DNSYUV8Image2D_L(CBGRImage* src, CGrayImage* state,
                                        CMultiChannelImage* yuvRes, int shift) {
  // The two nulls select the plain form: no map, and one residual image with three channels.
  return YUV8Worker<3>(*this, src, state, nullptr, yuvRes, nullptr, shift);
}

bool CNLMDNSFilter7x7::DNSYUV8Image2D_L_5x5(CBGRImage* src, CGrayImage* state, CGrayImage* map,
                                            CMultiChannelImage* yRes,
                                            CMultiChannelImage* uvRes, int shift) {
  if (map == nullptr || uvRes == nullptr) return false;
  return YUV8Worker<2>(*this, src, state, map, yRes, uvRes, shift);
}

bool CNLMDNSFilter7x7::DNSYUV8Image2D_L_5x5(CBGRImage* src, CGrayImage* state,
                                            CMultiChannelImage* yuvRes, int shift) {
  return YUV8Worker<2>(*this, src, state, nullptr, yuvRes, nullptr, shift);
}

bool CNLMDNSFilter7x7::DNSY8Image2D_L(CGrayImage* src, CGrayImage* state, CGrayImage* map,
                                      CMultiChannelImage* yRes, int shift) {
  return Y8Worker<3>(*this, src, state, map, yRes, shift);
}

bool CNLMDNSFilter7x7::DNSY8Image2D_L_5x5(CGrayImage* src, CGrayImage* state, CGrayImage* map,
                                          CMultiChannelImage* yRes, int shift) {
  return Y8Worker<2>(*this, src, state, map, yRes, shift);
}

// ---- entries ----

namespace {

// Members every YUV8 entry sets: noise levels on the 8-bit scale (at least
// 1), add-backs, and the ghost add-backs lowered to them.
void SetYUV8Members(CNLMDNSFilter7x7& f, int maxLevel, int maxYNoise, const int* uvNoise,
                    int alpha, int addBackY, int addBackUV, int shift) {
  f.nMaxLevel = maxLevel;
  f.nMaxYNoise = ToByteNoise(maxYNoise, shift);
  for (int i = 0; i < 2; ++i) {
    f.nUVNoise[i] = ToByteNoise(uvNoise[i], shift);
    // Plain division works because ToByteNoise returns at least 1: a level of 100 at shift 4 is 6,
    // and its reciprocal 5461.
    f.nUVNoiseInv[i] = 0x8000 / f.nUVNoise[i];
  }
  f.nAlpha = alpha;
  f.nAddBackY = addBackY;
  f.nAddBackUV = addBackUV;
  // Lowered values stay in the filter, so a later call with a larger add-back does not bring the
  // old ghost value back.
  if (f.nGhostAddBackY > addBackY) f.nGhostAddBackY = addBackY;
  if (f.nGhostAddBackUV > addBackUV) f.nGhostAddBackUV = addBackUV;
}

void PrintYUV8(const CNLMDNSFilter7x7& f, int minYNoise, int maxYNoise, const int* uvNoise,
               int alpha, int addBackY, int addBackUV, int shift, bool ghost) {
  // The noise levels printed are those passed in, before shifting, whereas the ghost add-backs are
  // the lowered members; the print therefore follows SetYUV8Members.
  if (ghost)
    printf(
        "MinYNoise=%d MaxYNoise=%d UVNoise=[%d,%d] Alpha=%d AddBackYUV=[%d,%d] Shift=%d "
        "GhostAddBack=[%d,%d]\n",
        minYNoise, maxYNoise, uvNoise[0], uvNoise[1], alpha, addBackY, addBackUV, shift,
        f.nGhostAddBackY, f.nGhostAddBackUV);
  else
    printf("MinYNoise=%d MaxYNoise=%d UVNoise=[%d,%d] Alpha=%d AddBackYUV=[%d,%d] Shift=%d\n",
           minYNoise, maxYNoise, uvNoise[0], uvNoise[1], alpha, addBackY, addBackUV, shift);
}

// The map entries' part before the worker; false (nothing set or printed)
// when the worker could not serve the images.
bool MapEntryYUV8(CNLMDNSFilter7x7& f, CBGRImage* src, CMultiChannelImage* yRes,
                  CMultiChannelImage* uvRes, CGrayImage* state, CGrayImage* map, int minYNoise,
                  int maxYNoise, int coef, int alpha, int* uvNoise, int addBackY, int addBackUV,
                  int shift, int R) {
  // uvRes is tested here because YUV8Fits takes a null one as the three-channel form.
  if (uvNoise == nullptr || uvRes == nullptr || !YUV8Fits(src, state, map, yRes, uvRes, R))
    return false;
  SetYUV8Members(f, yRes->m_nMaxLevel, maxYNoise, uvNoise, alpha, addBackY, addBackUV, shift);
  // Derived from the member and not the argument, so the ghost level is on the byte scale too;
  // SetYUV8Members has to come first.
  f.nGhostMaxYNoise = nlm::GainProduct(f.nMaxYNoise, coef, 4, 8);
  PrintYUV8(f, minYNoise, maxYNoise, uvNoise, alpha, addBackY, addBackUV, shift, true);
  return true;
}

bool PlainEntryYUV8(CNLMDNSFilter7x7& f, CBGRImage* src, CMultiChannelImage* yuvRes,
                    CGrayImage* state, int minYNoise, int maxYNoise, int alpha, int* uvNoise,
                    int addBackY, int addBackUV, int shift, int R) {
  if (uvNoise == nullptr || !YUV8Fits(src, state, nullptr, yuvRes, nullptr, R)) return false;
  // nGhostMaxYNoise is not touched here and keeps the value it had before the call.
  SetYUV8Members(f, yuvRes->m_nMaxLevel, maxYNoise, uvNoise, alpha, addBackY, addBackUV, shift);
  // the 5x5 line shows the ghost add-backs, the 7x7 line does not
  PrintYUV8(f, minYNoise, maxYNoise, uvNoise, alpha, addBackY, addBackUV, shift, R == 2);
  return true;
}

}  // namespace

bool CNLMDNSFilter7x7::DNSYUV8Image2D(CBGRImage* src, CMultiChannelImage* yRes,
                                      CMultiChannelImage* uvRes, CGrayImage* state,
                                      CGrayImage* map, int minYNoise, int maxYNoise, int coef,
                                      int alpha, int* uvNoise, int addBackY, int addBackUV,
                                      int shift) {
  // The window radius passed for the check must be that of the worker called after it: 3 here, 2
  // in the 5x5 entries. A false result from the check skips the worker.
  return MapEntryYUV8(*this, src, yRes, uvRes, state, map, minYNoise, maxYNoise, coef, alpha,
                      uvNoise, addBackY, addBackUV, shift, 3) &&
         DNSYUV8Image2D_L(src, state, map, yRes, uvRes, shift);
}

bool CNLMDNSFilter7x7::DNSYUV8Image2D(CBGRImage* src, CMultiChannelImage* yuvRes,
                                      CGrayImage* state, int minYNoise, int maxYNoise,
                                      int alpha, int* uvNoise, int addBackY, int addBackUV,
                                      int shift) {
  return PlainEntryYUV8(*this, src, yuvRes, state, minYNoise, maxYNoise, alpha, uvNoise,
                        addBackY, addBackUV, shift, 3) &&
         DNSYUV8Image2D_L(src, state, yuvRes, shift);
}

bool CNLMDNSFilter7x7::DNSYUV8Image2D_5x5(CBGRImage* src, CMultiChannelImage* yRes,
                                          CMultiChannelImage* uvRes, CGrayImage* state,
                                          CGrayImage* map, int minYNoise, int maxYNoise,
                                          int coef, int alpha, int* uvNoise, int addBackY,
                                          int addBackUV, int shift) {
  return MapEntryYUV8(*this, src, yRes, uvRes, state, map, minYNoise, maxYNoise, coef, alpha,
                      uvNoise, addBackY, addBackUV, shift, 2) &&
         DNSYUV8Image2D_L_5x5(src, state, map, yRes, uvRes, shift);
}

bool CNLMDNSFilter7x7::DNSYUV8Image2D_5x5(CBGRImage* src, CMultiChannelImage* yuvRes,
                                          CGrayImage* state, int minYNoise, int maxYNoise,
                                          int alpha, int* uvNoise, int addBackY, int addBackUV,
                                          int shift) {
  // Radius 2 lowers the smallest image to 3 by 5 and also selects the printed line with the ghost
  // add-backs.
  return PlainEntryYUV8(*this, src, yuvRes, state, minYNoise, maxYNoise, alpha, uvNoise,
                        addBackY, addBackUV, shift, 2) &&
         DNSYUV8Image2D_L_5x5(src, state, yuvRes, shift);
}

bool CNLMDNSFilter7x7::DNSY8Image2D(CGrayImage* src, CMultiChannelImage* yRes, CGrayImage* state,
                                    CGrayImage* map, int minYNoise, int maxYNoise, int coef,
                                    int alpha, int addBackY, int shift) {
  // The images are checked before members change, so a call rejected here leaves the filter as it
  // was.
  if (!Y8Fits(src, state, map, yRes, 3)) return false;
  nMaxLevel = yRes->m_nMaxLevel;
  nMaxYNoise = ToByteNoise(maxYNoise, shift);
  nAddBackY = addBackY;
  nAlpha = alpha;
  nGhostMaxYNoise = nlm::GainProduct(nMaxYNoise, coef, 4, 8);
  if (nGhostAddBackY > addBackY) nGhostAddBackY = addBackY;
  printf("MinYNoise=%d MaxYNoise=%d Alpha=%d AddBackY=%d Shift=%d GhostAddBack=%d\n", minYNoise,
         maxYNoise, alpha, addBackY, shift, nGhostAddBackY);
  // The UV noise and chroma add-backs are left as they are.
  return DNSY8Image2D_L(src, state, map, yRes, shift);
}
