// 5x5 denoise of a Y4UV image (one 2x2 luma block and its chroma pair per
// pixel) into a 4:2:0 frame: the pixel stage with direction tables or
// factors computed on the fly, and the parallel row-block drivers.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"
#include "denoise/nlm/nlm_slide_window.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

// Luma factor of offset (dx, dy) for direction t and strength k: 32 on the
// direction's line, 32 - 3k/4 on the two lines next to it, 32 - k elsewhere.
int DirFactor(int t, int dx, int dy, int k) {
  int l;
  // Only the low two bits of the direction count, so any int selects one of the four lines.
  switch (t & 3) {
    case 0: l = dx - dy; break;
    case 1: l = dx; break;
    case 2: l = dx + dy; break;
    default: l = dy; break;
  }
  l = l < 0 ? -l : l;
  // With k = 16 the factors are 32, 20 and 16; with k = 32 they are 32, 8 and 0, so neighbours two
  // or more steps off the line drop out of the luma average.
  return l == 0 ? 32 : (l == 1 ? 32 - ((3 * k) >> 2) : 32 - k);
}

}  // namespace

// Shared body of both windows; F(c, r) gives the luma factor of column c, row r.
template <class Factor>
static void Y4UVWindowCore(const CNLMDNSFilter7x7Opt& f, const int* weights, int* out,
                           int channels, unsigned char (*win)[5][6], int aY, int aUV,
                           Factor factor) {
  // Entry q is 256 >> q for q up to 8; the last entry is 0 and takes every larger penalty.
  static const int kHalving[10] = {256, 128, 64, 32, 16, 8, 4, 2, 1, 0};
  const unsigned char* centre = win[2][2];
  for (int i = 0; i < channels && i < 6; ++i) out[i] = centre[i];
  const int Uc = centre[4], Vc = centre[5];
  const int inv0 = f.nUVNoiseInv[0], inv1 = f.nUVNoiseInv[1], uvw = f.nUVWCoef;
  int64_t accY[4] = {0, 0, 0, 0}, sumY = 0, accU = 0, accV = 0, sumC = 0;
  for (int c = 0; c < 5; ++c)
    for (int r = 0; r < 5; ++r) {
      const unsigned char* P = win[c][r];
      // Weights are column-major like win, so 5 * c + r and win[c][r] name the same neighbour.
      const int w = weights[5 * c + r];
      const int wy = (w * factor(c, r)) >> 5;
      for (int i = 0; i < 4; ++i) accY[i] += wy * P[i];
      sumY += wy;
      const int du = (int)P[4] - Uc, dv = (int)P[5] - Vc;
      // Each squared chroma difference is scaled in 15-bit fixed point. With a reciprocal of 2048,
      // a difference of 8 gives 64 * 2048 >> 15 = 4, and alone that selects a chroma weight of 16.
      // The product is formed as int before the cast; reciprocals up to 32768 keep it below 2^31
      // even for a difference of 255.
      const unsigned q = ((unsigned)(du * du * inv0) >> 15) + ((unsigned)(dv * dv * inv1) >> 15);
      const int cw = kHalving[q < 9 ? q : 9];
      // Blends the distance weight with the chroma weight in sixteenths: uvw = 0 keeps w and 16
      // takes cw. For w = 100, cw = 256 and uvw = 8 the result is 178.
      const int wc = ((cw - w) * uvw + 16 * w) >> 4;
      accU += wc * P[4];
      accV += wc * P[5];
      sumC += wc;
    }
  // one reciprocal for the four luma averages
  const int64_t inv = sumY == 0 ? 0 : ((int64_t)1 << 22) / sumY;
  // The reciprocal is truncated, so averages round down: a flat 200 with sumY = 6400 has inv = 655
  // and averages to 199. A zero sumY makes the average 0 and leaves only the centre's share.
  for (int i = 0; i < 4; ++i) {
    const int64_t avg = (accY[i] * inv) >> 22;
    // aY is the centre's share in sixteenths, and 16 returns the centre itself. An average of 100
    // with a centre of 132 and aY = 4 gives 108.
    out[i] = nlm::Clamp((int)(avg + ((centre[i] - avg) * aY) / 16), 0, 255);
  }
  const int64_t acc[2] = {accU, accV};
  const int cc[2] = {Uc, Vc};
  for (int i = 0; i < 2; ++i) {
    // Dividing the offset from 128 truncates towards neutral from both sides, so 127.5 and 128.5
    // both become 128. A zero weight sum also yields neutral chroma.
    const int64_t avg = sumC == 0 ? 128 : (acc[i] - 128 * sumC) / sumC + 128;
    out[4 + i] = nlm::Clamp((int)(avg + ((cc[i] - avg) * aUV) / 16), 0, 255);
  }
}

// The add-back fades linearly as the ghost value rises from nMinNoiseCoef (full share) to 128
// (none). With a minimum of 64, a ghost value of 96 and nAddBackY = 8 the luma share is 4; a gain
// of 256 then halves it to 2. The gain never raises the share, because it is clamped to at least
// 128, and it does not touch chroma.
static void TwoMapShares(const CNLMDNSFilter7x7Opt& f, int ghost, int gain, int* aY, int* aUV) {
  const int d = 128 - f.nMinNoiseCoef;
  *aY = nlm::Div0((128 - ghost) * f.nAddBackY, d);
  *aUV = nlm::Div0((128 - ghost) * f.nAddBackUV, d);
  *aY = *aY * 128 / nlm::Clamp(gain, 128, 256);
}

static void OneMapShares(const CNLMDNSFilter7x7Opt& f, int gain, int* aY, int* aUV) {
  *aY = f.nAddBackY;
  *aUV = f.nAddBackUV;
  // Here the gain reduces the luma share only when the flag is set, whereas TwoMapShares applies
  // it unconditionally.
  if (f.bAddBackLocalGainEnable) *aY = *aY * 128 / nlm::Clamp(gain, 128, 256);
}

// Reads nDirWeight, so the table must be filled before the call; Y4UVDriver does that whenever it
// has a ghost map.
void CNLMDNSFilter7x7Opt::WeightedAvgY4UVWindow_5x5(int* weights, int direction, int strength,
                                                    int* out, int ghost, int channels,
                                                    unsigned char (*win)[5][6], int gain) {
  int aY, aUV;
  TwoMapShares(*this, ghost, gain, &aY, &aUV);
  // The table has entries for strengths 0 to 32 only, so the clamp keeps the index inside it.
  const int t = direction & 3, k = nlm::Clamp(strength, 0, 32);
  Y4UVWindowCore(*this, weights, out, channels, win, aY, aUV,
                 [&](int c, int r) { return nDirWeight[t][c][r][k]; });
}

// Needs no table. For strengths 0 to 32 DirFactor gives the values the driver stores in
// nDirWeight, so the two overloads then differ only in their add-back shares.
void CNLMDNSFilter7x7Opt::WeightedAvgY4UVWindow_5x5(int* weights, int direction, int strength,
                                                    int* out, int channels,
                                                    unsigned char (*win)[5][6], int gain) {
  int aY, aUV;
  OneMapShares(*this, gain, &aY, &aUV);
  Y4UVWindowCore(*this, weights, out, channels, win, aY, aUV,
                 [&](int c, int r) { return DirFactor(direction, c - 2, r - 2, strength); });
}

// Pixel gain of a Y4UV pixel: the curve at the block's mean luma times the
// radial gain at the block's full-resolution position (always applied here).
static int Y4UVGain(const CNLMDNSFilter7x7Opt& f, const unsigned char* px, int x, int row) {
  // The mean luma is split into a 32-wide curve segment and a position within it. S = 600 is a
  // mean of 150, hence n = 4 and fr = 22, blending entries 4 and 5. S reaches 1020, so n + 1 can
  // be 8 and the list needs nine entries.
  const int S = px[0] + px[1] + px[2] + px[3];
  const int n = S >> 7, fr = (S >> 2) & 31;
  const int gc = (fr * f.nCurveGainList[n + 1] + (32 - fr) * f.nCurveGainList[n]) >> 5;
  return nlm::GainProduct(gc, f.RadialGain(2 * x, row), 7);
}

// One row of the 5x5 stage; ghostMap null selects the one-map form.
static void Y4UVRow(CNLMDNSFilter7x7Opt& f, unsigned char** win, unsigned short* dist,
                    unsigned char* dirMap, unsigned char* ghostMap, unsigned char* yRow0,
                    unsigned char* yRow1, unsigned char* uvRow, int channels, int width,
                    int row) {
  int w[25], out[6];
  for (int x = 0; x < width; ++x) {
    // The window stores whole columns of five 6-byte pixels, 30 bytes each, so a 5x5 neighbourhood
    // is one contiguous record. It starts two columns left of x; at x = 0 that is 60 bytes before
    // *win, which the buffer must provide as margin.
    auto rec = reinterpret_cast<unsigned char(*)[5][6]>(*win + (ptrdiff_t)(x - 2) * 30);
    const int G = Y4UVGain(f, rec[2][2], x, row);
    int t, k;
    if (ghostMap != nullptr) {
      // This call produces t, k and the weights that the window average consumes, so it has to
      // come first. Each pixel owns 24 distances, one per neighbour without the centre.
      f.Diff2Weight_5x5Opt(dist + 24 * x, dirMap + x, 0, ghostMap[x], t, k, w, 2 * x, row, G);
      f.WeightedAvgY4UVWindow_5x5(w, t, k, out, ghostMap[x], channels, rec, G);
    } else {
      f.Diff2Weight_5x5Opt(dist + 24 * x, dirMap + x, 0, t, k, w, G);
      f.WeightedAvgY4UVWindow_5x5(w, t, k, out, channels, rec, G);
    }
    // The four luma results form the 2x2 block: the first two go to the upper row, the other two
    // to the lower.
    yRow0[2 * x] = (unsigned char)out[0];
    yRow0[2 * x + 1] = (unsigned char)out[1];
    yRow1[2 * x] = (unsigned char)out[2];
    yRow1[2 * x + 1] = (unsigned char)out[3];
    if (channels > 4) {
      uvRow[2 * x] = (unsigned char)out[4];
      uvRow[2 * x + 1] = (unsigned char)out[5];
    }
  }
}

void CNLMDNSFilter7x7Opt::WeightedAvgY4UVLine_5x5(unsigned char** win, unsigned short* dist,
                                                  unsigned char* dirMap, unsigned char* ghostMap,
                                                  unsigned char* yRow0, unsigned char* yRow1,
                                                  unsigned char* uvRow, int channels, int width,
                                                  int row) {
  Y4UVRow(*this, win, dist, dirMap, ghostMap, yRow0, yRow1, uvRow, channels, width, row);
}

void CNLMDNSFilter7x7Opt::WeightedAvgY4UVLine_5x5(unsigned char** win, unsigned short* dist,
                                                  unsigned char* dirMap, unsigned char* yRow0,
                                                  unsigned char* yRow1, unsigned char* uvRow,
                                                  int channels, int width, int row) {
  Y4UVRow(*this, win, dist, dirMap, nullptr, yRow0, yRow1, uvRow, channels, width, row);
}

namespace {

// Height is checked only for at least one row, because MapRow repeats the last row of a shorter
// map.
bool CoversMap(const CGrayImage* im, int w) {
  return im != nullptr && im->m_pData != nullptr && im->m_nWidth >= w && im->m_nHeight >= 1 &&
         im->m_nChannels == 1;
}

unsigned char* MapRow(CGrayImage* im, int d) {
  return im->m_pData + (size_t)std::min(d, im->m_nHeight - 1) * im->m_nWidth;
}

}  // namespace

// Both drivers: the two-map form (ghostMap set) uses the direction tables and
// 16-bit horizontal means, the one-map form 32-bit horizontal sums. Images of
// four channels (luma only) enter the six-byte pixel window with a neutral
// chroma pair, and the frame's UV plane is left as it is.
bool CNLMDNSFilter7x7Opt::Y4UVDriver(CY4UVImage* src, CGrayImage* dirMap, CGrayImage* ghostMap,
                                     CYUV420Image* dst) {
  if (src == nullptr || src->m_pData == nullptr || dst == nullptr) return false;
  const int SC = src->m_nChannels;
  if (SC != 4 && SC != 6) return false;
  const int w = src->m_nWidth, h = src->m_nHeight;
  if (w < 3 || h < 1) return false;
  if (!CoversMap(dirMap, w) || (ghostMap != nullptr && !CoversMap(ghostMap, w))) return false;
  // A frame that already has the right size is reused, which is what preserves its UV plane for
  // luma-only input.
  if ((dst->m_nWidth != 2 * w || dst->m_nHeight != 2 * h) && !dst->Create(2 * w, 2 * h))
    return false;
  // Filled before the parallel blocks start, so the threads only read this shared member.
  if (ghostMap != nullptr) {
    for (int t = 0; t < 4; ++t)
      for (int c = 0; c < 5; ++c)
        for (int r = 0; r < 5; ++r)
          for (int k = 0; k <= 32; ++k) nDirWeight[t][c][r][k] = DirFactor(t, c - 2, r - 2, k);
  }
  const bool tables = ghostMap != nullptr;
  const int C = 6;
  const int P = fuse::ProcessorTeam();
  // A block pushes at most h + 6 rows into this window: six to prime it and one per output row.
  const size_t qBytes = nlm::SlideWindow::Bytes(5, 4, w, h + 8);
  const size_t pBytes = nlm::SlideWindow::Bytes(5, C, w, h + 8);
  const size_t stageBytes = SC == 6 ? 0 : (size_t)w * C;  // a luma row widened to C bytes
  const size_t perBytes = qBytes + pBytes + stageBytes;
  const size_t distVals = (size_t)24 * w;
  // horizontal rows: u16 means (tables) or u32 sums, three of each
  const size_t hsBytes = distVals * (tables ? 2 : 4);
  // distVals * 4 bytes hold two 16-bit arrays, the raw differences and the final distances. At w =
  // 1000 that is 96000 bytes, plus 144000 for three rows of means or 288000 for three rows of
  // sums.
  const size_t perWords = distVals * 4 + 3 * hsBytes;  // bytes: diff line, distances, rows
  unsigned char* bytes = new (std::nothrow) unsigned char[perBytes * P];
  unsigned char* work = new (std::nothrow) unsigned char[(perWords + 16) * P];
  if (bytes == nullptr || work == nullptr) {
    // Either pointer may be null here; delete[] ignores null, so whichever allocation succeeded is
    // released.
    delete[] bytes;
    delete[] work;
    return false;
  }
  const size_t srcRow = (size_t)w * SC;
  const int dw = 2 * w;

  // Blocks of rows go in order to whichever thread is free; each block
  // primes its own windows from the rows above it, so every row is
  // computed as in one pass from the top.
  fuse::ParallelBlocks(
      h, P,
      [&](int d0, int end, int t) {
        const int n = end - d0;
        nlm::SlideWindow qw, pw;
        qw.Init(bytes + perBytes * t, 5, 4, 2);
        pw.Init(bytes + perBytes * t + qBytes, 5, C, 2);
        unsigned char* stage = bytes + perBytes * t + qBytes + pBytes;
        unsigned char* base = work + (perWords + 16) * t;
        // Rounds up to a 16-byte boundary: an address ending in 5 moves by 11, an aligned one by
        // 0. The 16 spare bytes per thread cover the shift.
        base += (16 - ((uintptr_t)base & 15)) & 15;
        unsigned short* diff = reinterpret_cast<unsigned short*>(base);
        unsigned short* dist = diff + distVals;
        unsigned char* rows = base + distVals * 4;
        void* hs[3] = {rows, rows + hsBytes, rows + 2 * hsBytes};
        // Priming asks for rows above the first and below the last, so every row index goes
        // through Mirror.
        auto rowAt = [&](int r) { return src->m_pData + (size_t)nlm::Mirror(r, h) * srcRow; };
        auto pushPixels = [&](int r) {
          if (SC == C) {
            pw.Push(rowAt(r), w, C);
            return;
          }
          const unsigned char* row = rowAt(r);
          for (int x = 0; x < w; ++x) {
            for (int i = 0; i < 4; ++i) stage[(size_t)x * C + i] = row[(size_t)x * SC + i];
            stage[(size_t)x * C + 4] = stage[(size_t)x * C + 5] = 128;
          }
          pw.Push(stage, w, C);
        };
        auto distanceStep = [&](void* into) {
          // Two rows of 4 bytes into the column is the middle of the five rows, so each step
          // measures the row two above the newest one pushed.
          unsigned char* centre = qw.top + 8;
          ComputeY4DiffLine_5x5Opt(&centre, diff, w);
          if (tables)
            HSum3LineOpt(diff, static_cast<unsigned short*>(into), 24, w);
          else
            HSum3LineOpt2(diff, static_cast<unsigned int*>(into), 24, w);
        };
        // The vertical sum needs distance rows d - 1, d and d + 1. For d0 = 16, rows 13 to 17 give
        // the distances of row 15, and adding row 18 gives those of row 16.
        for (int r = d0 - 3; r <= d0 + 1; ++r) qw.Push(rowAt(r), w, SC);
        distanceStep(hs[0]);
        qw.Push(rowAt(d0 + 2), w, SC);
        distanceStep(hs[1]);
        // One row short of a full window; the loop pushes d + 2 before filtering row d. This
        // window therefore trails the luma one, which is already centred on d + 1.
        for (int r = d0 - 2; r <= d0 + 1; ++r) pushPixels(r);
        for (int d = d0; d < d0 + n; ++d) {
          qw.Push(rowAt(d + 3), w, SC);
          distanceStep(hs[2]);
          if (tables) {
            unsigned short* l[3] = {static_cast<unsigned short*>(hs[0]),
                                    static_cast<unsigned short*>(hs[1]),
                                    static_cast<unsigned short*>(hs[2])};
            VSum3LineOpt(l, dist, 24, w);
          } else {
            unsigned int* l[3] = {static_cast<unsigned int*>(hs[0]), static_cast<unsigned int*>(hs[1]),
                                  static_cast<unsigned int*>(hs[2])};
            VSum3LineOpt2(l, dist, 24, w);
          }
          pushPixels(d + 2);
          // Source row d becomes luma rows 2d and 2d + 1 and chroma row d, so blocks write
          // disjoint parts of the frame.
          unsigned char* y0 = dst->m_pY + (size_t)(2 * d) * dw;
          unsigned char* y1 = y0 + dw;
          unsigned char* uv = dst->m_pUV + (size_t)d * dw;
          if (tables)
            WeightedAvgY4UVLine_5x5(&pw.top, dist, MapRow(dirMap, d), MapRow(ghostMap, d), y0, y1,
                                    uv, SC, w, 2 * d);
          else
            WeightedAvgY4UVLine_5x5(&pw.top, dist, MapRow(dirMap, d), y0, y1, uv, SC, w, 2 * d);
          // Rotating the pointers keeps the two newer distance rows and hands the oldest buffer to
          // the next step for overwriting.
          void* first = hs[0];
          hs[0] = hs[1];
          hs[1] = hs[2];
          hs[2] = first;
        }
      },
      nlm::kBlockRows);
  delete[] bytes;
  delete[] work;
  return true;
}

bool CNLMDNSFilter7x7Opt::DNSY4UVImage2D_L_5x5(CY4UVImage* src, CGrayImage* dirMap,
                                               CGrayImage* ghostMap, CYUV420Image* dst) {
  return DNSY4UVImage2D_L_5x5Opt(src, dirMap, ghostMap, dst);
}

bool CNLMDNSFilter7x7Opt::DNSY4UVImage2D_L_5x5Opt(CY4UVImage* src, CGrayImage* dirMap,
                                                  CGrayImage* ghostMap, CYUV420Image* dst) {
  // Without this check a null ghost map would silently select the one-map form in Y4UVDriver.
  if (ghostMap == nullptr) return false;
  return Y4UVDriver(src, dirMap, ghostMap, dst);
}

bool CNLMDNSFilter7x7Opt::DNSY4UVImage2D_L_5x5(CY4UVImage* src, CGrayImage* dirMap,
                                               CYUV420Image* dst) {
  return Y4UVDriver(src, dirMap, nullptr, dst);
}
