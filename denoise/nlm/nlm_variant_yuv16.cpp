// 16-bit Y and YUV 2-D denoise in place, with and without the noise-
// coefficient map of the temporal fusion: entries, the nine-row worker and
// the map line routines.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

using nlm::Mirror;

namespace {

// Row y of a state or map image, the last row standing for rows beyond it.
unsigned char* ClampedRow(CGrayImage* im, int y) {
  return im->m_pData + (size_t)nlm::Clamp(y, 0, im->m_nHeight - 1) * im->m_nWidth;
}

// One row is enough because ClampedRow repeats the last one; the width has to reach the full line,
// since the line routines index these rows by x without clamping.
bool Covers(CGrayImage* im, int width) {
  return im != nullptr && im->m_pData != nullptr && im->m_nWidth >= width && im->m_nHeight >= 1;
}

}  // namespace

// Window positions of column x over the seven rows: channels samples each.
void CNLMDNSFilter7x7::LoadYUVWindow7(short** rows, int channels, int x, int width) {
  // Cell [3][3] is the centre pixel, x + 3 - 3 = x. Mirror is applied to the column only: the rows
  // handed in already stand for the mirrored lines above and below the image.
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 7; ++c) {
      const short* p = rows[r] + (size_t)Mirror(x + c - 3, width) * channels;
      for (int s = 0; s < channels; ++s) nWinYUV7[r][c][s] = p[s];
    }
}

// One pixel of the map forms: weights at the map byte, the map window, the
// new state byte.
void CNLMDNSFilter7x7::MapPixelYUV(unsigned short* dist, unsigned char* state, int mapValue,
                                   int* out, int channels, int x, int shift, int row) {
  // Diff2Weight fills the 49 weights and returns dir and strength, which the averaging then takes
  // together with those weights. The old state byte is handed in through the pointer, so it may be
  // overwritten only as the last step.
  int w[49], dir, strength;
  // Luma is brought to byte range whatever the bit depth: with shift 4 a sample of 1000 gives 62,
  // one of 5000 gives 312 and is held at 255, and a negative one becomes 0.
  const int luma = nlm::Clamp(nWinYUV7[3][3][0] >> shift, 0, 255);
  // Only the radial form takes coordinates. x is scaled by shift here, while row arrives already
  // scaled from YUV16Worker, so both are in the same unit.
  if (bRadiusGainEnable == 1)
    Diff2Weight(dist, state, luma, mapValue, dir, strength, w, x << shift, row);
  else
    Diff2Weight(dist, state, luma, mapValue, dir, strength, w);
  // dir goes above the low six bits of the new state byte: dir 2 and strength 5 are stored as 133.
  // A strength of 64 or more would run into the direction bits.
  WeightedAvgYUVHWindow(w, dir, strength, out, mapValue, channels, shift);
  *state = (unsigned char)(dir * 64 + strength);
}

void CNLMDNSFilter7x7::WeightedAvgYUVLine(short** rows, unsigned short* dist,
                                          unsigned char* stateRow, unsigned char* mapRow,
                                          short* out, int channels, int width, int shift,
                                          int y) {
  int o[6];
  for (int x = 0; x < width; ++x) {
    LoadYUVWindow7(rows, channels, x, width);
    MapPixelYUV(dist + 49 * (size_t)x, stateRow + x, mapRow[x], o, channels, x, shift, y);
    for (int s = 0; s < channels; ++s) out[(size_t)x * channels + s] = (short)o[s];
  }
}

void CNLMDNSFilter7x7::WeightedAvgYUVLine(short** rows, unsigned short* dist,
                                          unsigned char* stateRow, unsigned char* mapRow,
                                          short* outY, short* outUV, int width, int shift,
                                          int y) {
  int o[6];
  for (int x = 0; x < width; ++x) {
    LoadYUVWindow7(rows, 3, x, width);
    MapPixelYUV(dist + 49 * (size_t)x, stateRow + x, mapRow[x], o, 3, x, shift, y);
    outY[x] = (short)o[0];
    outUV[2 * x] = (short)o[1];
    outUV[2 * x + 1] = (short)o[2];
  }
}

// The ring worker of the 7x7 (R = 3) and 5x5 (R = 2) forms. Virtual row v
// (y - R - 1 .. y + R + 1 around output row y) lives in ring slot v mod
// 2R + 3 as a copy of input row Mirror(v); the rows beyond the bottom edge
// are copied from the ring, since their input rows have been denoised by
// then. Horizontal patch sums of row v sit in sums slot v mod 3.
//
// Each output row depends only on the input rows around it and its own
// state and map rows, so blocks of rows run on the team, reading a copy of
// the input (the image is rewritten in place), each with its own ring,
// sums and copy of the per-pixel scratch: the results are those of one pass
// from the top whatever the team. A state image shorter than the image, or
// no room for the copy, keeps the single pass.
bool CNLMDNSFilter7x7::YUV16Worker(CMultiChannelImage* image, CMultiChannelImage* uvImage,
                                   CGrayImage* state, CGrayImage* map, int shift, int R) {
  if (image == nullptr || image->m_pData == nullptr) return false;
  const int W = image->m_nWidth, H = image->m_nHeight;
  // C counts the samples per pixel in the ring, not in image: a Y image with a UV image makes 3.
  // Offsets into image use its own channel count.
  int C = image->m_nChannels;
  if (uvImage != nullptr) {
    // The UV image must match exactly, not just cover the Y image, because W serves as the line
    // pitch of both.
    if (C != 1 || uvImage->m_pData == nullptr || uvImage->m_nChannels != 2 ||
        uvImage->m_nWidth != W || uvImage->m_nHeight != H)
      return false;
    C = 3;
  } else if (C != 3 && (C != 1 || R != 3)) {
    // One channel is taken for the 7x7 window only; the 5x5 line routines load and write three
    // samples per pixel.
    return false;
  }
  // The window reaches R columns and the ring R + 1 rows past an edge, and the mirrored positions
  // have to exist: the 7x7 form needs 4 columns and 5 rows, the 5x5 form 3 and 4.
  if (W < R + 1 || H < R + 2 || !Covers(state, W)) return false;
  if (map != nullptr && !Covers(map, W)) return false;

  const int N = 2 * R + 3, K = (2 * R + 1) * (2 * R + 1);
  const size_t rowVals = (size_t)W * C, KW = (size_t)K * W;
  // The 7x7 map form of a Y and a UV image and the 7x7 plain form of Y
  // alone read their windows from padded planar copies of the ring rows (3
  // mirrored columns each side and 2 more).
  const bool planar = R == 3 && ((map != nullptr && uvImage != nullptr) ||
                                 (map == nullptr && uvImage == nullptr && C == 1));
  const int P = W + 8;
  const size_t padVals = planar ? (size_t)P * 3 * N : 0;
  const size_t inVals = (size_t)W * H * image->m_nChannels;
  const size_t uvVals = uvImage != nullptr ? (size_t)W * H * 2 : 0;
  // Rows past the end of a short state image share its last row, which each of them rewrites, so
  // their order matters and one thread has to run them. A short map does not force this.
  int team = state->m_nHeight >= H ? fuse::ProcessorTeam() : 1;
  // The input copy the blocks read (only with more than one thread).
  short* input = team > 1 ? new (std::nothrow) short[inVals + uvVals] : nullptr;
  // Failing to get the copy or the workers is not an error; the call falls back to one pass
  // straight from the image.
  if (input == nullptr) team = 1;
  CNLMDNSFilter7x7* workers = team > 1 ? new (std::nothrow) CNLMDNSFilter7x7[team] : nullptr;
  if (workers == nullptr) team = 1;
  short* ringBuf = new (std::nothrow) short[(rowVals * N + padVals) * team];
  unsigned int* sumBuf = new (std::nothrow) unsigned int[KW * 3 * team];
  // eight values of slack: the planar windows read a row of distances eight wide
  unsigned short* distBuf = new (std::nothrow) unsigned short[(KW * 2 + 8) * team];
  // This is the last point of failure, and the image has not been written yet, so false leaves it
  // untouched. delete[] accepts the null pointers among these.
  if (ringBuf == nullptr || sumBuf == nullptr || distBuf == nullptr) {
    delete[] input;
    delete[] workers;
    delete[] ringBuf;
    delete[] sumBuf;
    delete[] distBuf;
    return false;
  }
  // In the single pass the source is the image that is being rewritten. That holds because row y +
  // R + 1 is copied to the ring before row y is written, so no input row is read after its own
  // output.
  const short* srcY = image->m_pData;
  const short* srcUV = uvImage != nullptr ? uvImage->m_pData : nullptr;
  if (team > 1) {
    std::memcpy(input, image->m_pData, inVals * sizeof(short));
    if (uvImage != nullptr) std::memcpy(input + inVals, uvImage->m_pData, uvVals * sizeof(short));
    srcY = input;
    srcUV = uvImage != nullptr ? input + inVals : nullptr;
    // The window arrays and nPixelGain are scratch members rewritten while rows are run, so each
    // thread needs its own filter object; the copy also carries the noise and add-back settings.
    for (int t = 0; t < team; ++t) workers[t] = *this;
  }
  int lastWorker = 0;
  auto rowsOf = [&](int y0, int y1, int t) {
    CNLMDNSFilter7x7& f = workers != nullptr && team > 1 ? workers[t] : *this;
    if (y1 == H) lastWorker = t;
    // Ring, sums and distances are found through t, so two blocks running at the same time must
    // have different t.
    short* ring = ringBuf + (rowVals * N + padVals) * t;
    short* pads = ring + rowVals * N;
    unsigned int* sumRing = sumBuf + KW * 3 * t;
    unsigned short* dist = distBuf + (KW * 2 + 8) * t;
    unsigned short* diff = dist + KW;
    // The double modulo serves negative rows: for R = 3, row -4 gives -4 + 9 = 5. Row 5 takes the
    // same slot when y is 1, and by then row -4 is no longer needed.
    auto slot = [&](int v) { return ring + (size_t)((v % N + N) % N) * rowVals; };
    auto sums = [&](int v) { return sumRing + (size_t)((v % 3 + 3) % 3) * KW; };
    auto plane = [&](int v, int s) { return pads + ((size_t)((v % N + N) % N) * 3 + s) * P + 3; };
    auto load = [&](int v) {
      short* dst = slot(v);
      const int r = Mirror(v, H);
      // The ring holds 2R + 3 consecutive rows, enough to reach back from the lowest virtual row,
      // y + R + 1, to the row it mirrors, so slot(r) still has the untouched input.
      if (v >= H) {
        std::memcpy(dst, slot(r), rowVals * sizeof(short));
      } else if (srcUV == nullptr) {
        std::memcpy(dst, srcY + (size_t)r * rowVals, rowVals * sizeof(short));
      } else {
        const short* y = srcY + (size_t)r * W;
        const short* uv = srcUV + (size_t)r * W * 2;
        for (int x = 0; x < W; ++x) {
          dst[3 * x] = y[x];
          dst[3 * x + 1] = uv[2 * x];
          dst[3 * x + 2] = uv[2 * x + 1];
        }
      }
      if (planar)
        for (int s = 0; s < C; ++s) {
          short* p = plane(v, s);
          for (int x = 0; x < W; ++x) p[x] = dst[(size_t)C * x + s];
          for (int j = 1; j <= 3; ++j) {
            p[-j] = p[Mirror(-j, W)];
            p[W - 1 + j] = p[Mirror(W - 1 + j, W)];
          }
          // Eight samples read from x - 3 at the last column end at p[W + 3], one past the
          // mirrored ones; this gives that sample a fixed value.
          p[W + 3] = 0;
        }
    };
    // Row v needs ring rows v - R to v + R, so load(v + R) must have run. The differences of one
    // row are written to diff, which the next call reuses, and HSum3Line turns them into the sums
    // kept for v.
    auto patchSums = [&](int v) {
      short* rows[7];
      for (int i = 0; i < 2 * R + 1; ++i) rows[i] = slot(v - R + i);
      // The difference lines only read the filter: its own (derived) kernels.
      if (R == 3)
        ComputeDiffLine(rows + 3, diff, 1, C, W, shift);
      else
        ComputeDiffLine_5x5(rows + 2, diff, 1, C, W, shift);
      HSum3Line(diff, sums(v), K, W);
    };
    // A block fills its own ring first: for y0 = 0 and R = 3 these are rows -4 to 3, eight of nine
    // slots; the loop adds row 4. Blocks thus need nothing from their neighbours.
    for (int v = y0 - R - 1; v <= y0 + R; ++v) load(v);
    // The loop computes just the sums of y + 1, so those of the two rows before must exist at its
    // start.
    patchSums(y0 - 1);
    patchSums(y0);
    for (int y = y0; y < y1; ++y) {
      // The order is fixed: the new row replaces row y - R - 2, its arrival allows the sums of y +
      // 1, and then the three sum rows are combined into dist.
      load(y + R + 1);
      patchSums(y + 1);
      unsigned int* lines[3] = {sums(y - 1), sums(y), sums(y + 1)};
      VSum3Line(lines, dist, K, W);
      short* rows[7];
      for (int i = 0; i < 2 * R + 1; ++i) rows[i] = slot(y - R + i);
      const int row = (int)((int64_t)y << shift);
      unsigned char* st = ClampedRow(state, y);
      // The pitch uses the image's own channel count: with a UV image it is 1 while C is 3.
      short* out = image->m_pData + (size_t)y * W * image->m_nChannels;
      if (R == 2) {
        // A UV image comes with a map here: the entries that take one return false on a null map,
        // and ClampedRow reads map without testing it.
        if (uvImage != nullptr)
          f.WeightedAvgYUVLine_5x5(rows, dist, st, ClampedRow(map, y), out,
                                   uvImage->m_pData + (size_t)y * W * 2, W, shift, row);
        else
          f.WeightedAvgYUVLine_5x5(rows, dist, st, out, W, shift, row);
      } else if (planar) {
        const short* planes[3][7] = {};
        for (int i = 0; i < 7; ++i)
          for (int s = 0; s < C; ++s) planes[s][i] = plane(y - 3 + i, s);
        const short* const* rowsOf[6] = {planes[0], planes[1], planes[2],
                                         nullptr,   nullptr,   nullptr};
        // planar holds only with both map and uvImage or with neither, so map alone tells the two
        // forms apart.
        if (map != nullptr)
          f.PlanarLine(rowsOf, true, false, shift, dist, st, ClampedRow(map, y), true, nullptr,
                       nullptr, out, uvImage->m_pData + (size_t)y * W * 2, W, row);
        else
          f.PlanarLine(rowsOf, false, false, shift, dist, st, nullptr, true, nullptr, nullptr,
                       out, nullptr, W, row);
      } else if (uvImage != nullptr) {
        f.WeightedAvgYUVLine(rows, dist, st, ClampedRow(map, y), out,
                             uvImage->m_pData + (size_t)y * W * 2, W, shift, row);
      } else if (map != nullptr) {
        f.WeightedAvgYUVLine(rows, dist, st, ClampedRow(map, y), out, C, W, shift, row);
      } else {
        f.WeightedAvgYUVLine(rows, dist, st, out, C, W, shift, row);
      }
    }
  };
  if (team > 1) {
    fuse::ParallelBlocks(H, team, rowsOf, nlm::kBlockRows);
    // The per-pixel scratch ends as the single pass leaves it: from the last row.
    nPixelGain = workers[lastWorker].nPixelGain;
    std::memcpy(nWinYUV7, workers[lastWorker].nWinYUV7, sizeof(nWinYUV7));
    std::memcpy(nWinYUV5, workers[lastWorker].nWinYUV5, sizeof(nWinYUV5));
  } else {
    rowsOf(0, H, 0);
  }
  delete[] input;
  delete[] workers;
  delete[] ringBuf;
  delete[] sumBuf;
  delete[] distBuf;
  return true;
}

void CNLMDNSFilter7x7::LoadYUVWindow5(short** rows, int x, int width) {
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) {
      const short* p = rows[r] + (size_t)Mirror(x + c - 2, width) * 3;
      for (int s = 0; s < 3; ++s) nWinYUV5[r][c][s] = p[s];
    }
}

void CNLMDNSFilter7x7::WeightedAvgYUVLine_5x5(short** rows, unsigned short* dist,
                                              unsigned char* stateRow, unsigned char* mapRow,
                                              short* outY, short* outUV, int width, int shift,
                                              int y) {
  // The 5x5 counterpart of MapPixelYUV and its line in one loop; the state byte is passed to
  // Diff2Weight_5x5 first and replaced at the end of each pixel.
  int w[25], o[6], dir, strength;
  for (int x = 0; x < width; ++x) {
    LoadYUVWindow5(rows, x, width);
    const int luma = nlm::Clamp(nWinYUV5[2][2][0] >> shift, 0, 255);
    unsigned short* d = dist + 25 * (size_t)x;
    const int b = mapRow[x];
    if (bRadiusGainEnable == 1)
      Diff2Weight_5x5(d, stateRow + x, luma, b, dir, strength, w, x << shift, y);
    else
      Diff2Weight_5x5(d, stateRow + x, luma, b, dir, strength, w);
    WeightedAvgYUVHWindow_5x5(w, dir, strength, o, b, 3, shift);
    outY[x] = (short)o[0];
    outUV[2 * x] = (short)o[1];
    outUV[2 * x + 1] = (short)o[2];
    stateRow[x] = (unsigned char)(dir * 64 + strength);
  }
}

void CNLMDNSFilter7x7::WeightedAvgYUVLine_5x5(short** rows, unsigned short* dist,
                                              unsigned char* stateRow, short* out, int width,
                                              int shift, int y) {
  int w[25], o[6], dir, strength;
  for (int x = 0; x < width; ++x) {
    LoadYUVWindow5(rows, x, width);
    const int luma = nlm::Clamp(nWinYUV5[2][2][0] >> shift, 0, 255);
    unsigned short* d = dist + 25 * (size_t)x;
    if (bRadiusGainEnable == 1)
      Diff2Weight_5x5(d, stateRow + x, luma, dir, strength, w, x << shift, y);
    else
      Diff2Weight_5x5(d, stateRow + x, luma, dir, strength, w);
    WeightedAvgYUVHWindow_5x5(w, dir, strength, o, 3, shift);
    for (int s = 0; s < 3; ++s) out[3 * (size_t)x + s] = (short)o[s];
    stateRow[x] = (unsigned char)(dir * 64 + strength);
  }
}

bool CNLMDNSFilter7x7::DNSYUVImage2D_L_5x5(CMultiChannelImage* yImage,
                                           CMultiChannelImage* uvImage, CGrayImage* state,
                                           CGrayImage* map, int shift) {
  // The worker takes null pointers as a choice of form, so a missing image must be stopped here or
  // another form would run.
  if (uvImage == nullptr || map == nullptr) return false;
  return YUV16Worker(yImage, uvImage, state, map, shift, 2);
}

bool CNLMDNSFilter7x7::DNSYUVImage2D_L_5x5(CMultiChannelImage* image, CGrayImage* state,
                                           int shift) {
  if (image == nullptr || image->m_nChannels != 3) return false;
  return YUV16Worker(image, nullptr, state, nullptr, shift, 2);
}

bool CNLMDNSFilter7x7::DNSYUVImage2D_L(CMultiChannelImage* image, CGrayImage* state, int shift) {
  return YUV16Worker(image, nullptr, state, nullptr, shift, 3);
}

bool CNLMDNSFilter7x7::DNSYUVImage2D_L(CMultiChannelImage* image, CGrayImage* state,
                                       CGrayImage* map, int shift) {
  // Without this test a null map would run the plain form.
  if (map == nullptr) return false;
  return YUV16Worker(image, nullptr, state, map, shift, 3);
}

bool CNLMDNSFilter7x7::DNSYUVImage2D_L(CMultiChannelImage* yImage, CMultiChannelImage* uvImage,
                                       CGrayImage* state, CGrayImage* map, int shift) {
  if (uvImage == nullptr || map == nullptr) return false;
  return YUV16Worker(yImage, uvImage, state, map, shift, 3);
}

void CNLMDNSFilter7x7::SetUVNoise(const int* uvNoise) {
  for (int i = 0; i < 2; ++i) {
    nUVNoise[i] = uvNoise[i];
    // The reciprocal in units of 1/0x8000: a noise of 64 gives 512. Div0 is used because nothing
    // here keeps the noise from being zero.
    nUVNoiseInv[i] = nlm::Div0(0x8000, uvNoise[i]);
  }
}

void CNLMDNSFilter7x7::SetMapNoise(int minYNoise, int maxYNoise, int coef) {
  (void)minYNoise;  // printed only
  nMaxYNoise = maxYNoise;
  nGhostMaxYNoise = nlm::GainProduct(maxYNoise, coef, 4, 8);
}

bool CNLMDNSFilter7x7::DNSYImage2D(CMultiChannelImage* image, CGrayImage* state, int minYNoise,
                                   int maxYNoise, int alpha, int addBackY, int shift) {
  // The members are set before the worker checks sizes and the state image, so after a false
  // result from there the new settings remain.
  if (image == nullptr || image->m_nChannels != 1) return false;
  nMaxLevel = image->m_nMaxLevel;
  nMaxYNoise = maxYNoise;
  nAlpha = alpha;
  nAddBackY = addBackY;
  printf("MinYNoise=%d MaxYNoise=%d Alpha=%d AddBackY=%d Shift=%d\n", minYNoise, maxYNoise, alpha,
         addBackY, shift);
  return DNSYUVImage2D_L(image, state, shift);
}

bool CNLMDNSFilter7x7::DNSYUVImage2D(CMultiChannelImage* image, CGrayImage* state,
                                     int minYNoise, int maxYNoise, int* uvNoise, int alpha,
                                     int addBackY, int addBackUV, int shift) {
  if (image == nullptr || image->m_nChannels != 3 || uvNoise == nullptr) return false;
  nMaxLevel = image->m_nMaxLevel;
  nMaxYNoise = maxYNoise;
  nAlpha = alpha;
  SetUVNoise(uvNoise);
  nAddBackY = addBackY;
  nAddBackUV = addBackUV;
  printf("MinYNoise=%d MaxYNoise=%d UVNoise=[%d,%d] Alpha=%d AddBackY=%d AddBackUV=%d Shift=%d\n",
         minYNoise, maxYNoise, uvNoise[0], uvNoise[1], alpha, addBackY, addBackUV, shift);
  return DNSYUVImage2D_L(image, state, shift);
}

bool CNLMDNSFilter7x7::MapEntryYUV(CMultiChannelImage* image, int minYNoise, int maxYNoise,
                                   int coef, int alpha, int* uvNoise, int addBackY,
                                   int addBackUV, int shift) {
  if (image == nullptr || uvNoise == nullptr) return false;
  nMaxLevel = image->m_nMaxLevel;
  SetMapNoise(minYNoise, maxYNoise, coef);
  nAlpha = alpha;
  SetUVNoise(uvNoise);
  nAddBackY = addBackY;
  nAddBackUV = addBackUV;
  // The ghost add-backs are only ever lowered here: with addBackY 4 a value of 10 becomes 4, and a
  // later call with 12 leaves it at 4.
  if (nGhostAddBackY > addBackY) nGhostAddBackY = addBackY;
  if (nGhostAddBackUV > addBackUV) nGhostAddBackUV = addBackUV;
  printf(
      "MinYNoise=%d MaxYNoise=%d UVNoise=[%d,%d] Alpha=%d AddBackYUV=[%d,%d] Shift=%d "
      "GhostAddBack=[%d,%d]\n",
      minYNoise, maxYNoise, uvNoise[0], uvNoise[1], alpha, addBackY, addBackUV, shift,
      nGhostAddBackY, nGhostAddBackUV);
  return true;
}

bool CNLMDNSFilter7x7::DNSYUVImage2D(CMultiChannelImage* image, CGrayImage* state,
                                     CGrayImage* map, int minYNoise, int maxYNoise, int coef,
                                     int alpha, int* uvNoise, int addBackY, int addBackUV,
                                     int shift) {
  return MapEntryYUV(image, minYNoise, maxYNoise, coef, alpha, uvNoise, addBackY, addBackUV,
                     shift) &&
         DNSYUVImage2D_L(image, state, map, shift);
}

bool CNLMDNSFilter7x7::DNSYUVImage2D(CMultiChannelImage* yImage, CMultiChannelImage* uvImage,
                                     CGrayImage* state, CGrayImage* map, int minYNoise,
                                     int maxYNoise, int coef, int alpha, int* uvNoise,
                                     int addBackY, int addBackUV, int shift) {
  return MapEntryYUV(yImage, minYNoise, maxYNoise, coef, alpha, uvNoise, addBackY, addBackUV,
                     shift) &&
         DNSYUVImage2D_L(yImage, uvImage, state, map, shift);
}

bool CNLMDNSFilter7x7::DNSYUVImage2D_5x5(CMultiChannelImage* yImage, CMultiChannelImage* uvImage,
                                         CGrayImage* state, CGrayImage* map, int minYNoise,
                                         int maxYNoise, int coef, int alpha, int* uvNoise,
                                         int addBackY, int addBackUV, int shift) {
  return MapEntryYUV(yImage, minYNoise, maxYNoise, coef, alpha, uvNoise, addBackY, addBackUV,
                     shift) &&
         DNSYUVImage2D_L_5x5(yImage, uvImage, state, map, shift);
}

bool CNLMDNSFilter7x7::DNSYUVImage2D_5x5(CMultiChannelImage* image, CGrayImage* state,
                                         int minYNoise, int maxYNoise, int alpha, int* uvNoise,
                                         int addBackY, int addBackUV, int shift) {
  // Like the map entry but without the scaled noise: the same minimum of the
  // ghost add-backs and the same printed line.
  const int scaled = nGhostMaxYNoise;
  // The 16 has no lasting effect: the level formed from it is replaced by the saved one below,
  // which must happen before the worker runs.
  if (!MapEntryYUV(image, minYNoise, maxYNoise, 16, alpha, uvNoise, addBackY, addBackUV, shift))
    return false;
  nGhostMaxYNoise = scaled;
  return DNSYUVImage2D_L_5x5(image, state, shift);
}

bool CNLMDNSFilter7x7::DNSY16Image2D(CMultiChannelImage* image, CGrayImage* state,
                                     CGrayImage* map, int minYNoise, int maxYNoise, int coef,
                                     int alpha, int addBackY, int shift) {
  // Only luma settings change; the UV noise and chroma add-backs keep what an earlier call gave
  // them.
  if (image == nullptr) return false;
  nMaxLevel = image->m_nMaxLevel;
  SetMapNoise(minYNoise, maxYNoise, coef);
  nAddBackY = addBackY;
  nAlpha = alpha;
  if (nGhostAddBackY > addBackY) nGhostAddBackY = addBackY;
  printf("MinYNoise=%d MaxYNoise=%d Alpha=%d AddBackY=%d Shift=%d GhostAddBack=%d\n", minYNoise,
         maxYNoise, alpha, addBackY, shift, nGhostAddBackY);
  return DNSYUVImage2D_L(image, state, map, shift);
}
