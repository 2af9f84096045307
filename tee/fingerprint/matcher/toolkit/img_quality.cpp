/*
 * Measures the quality of a fingerprint image and turns it into grades and scores.
 * img_pipeline_run brings the image to about 500 pixels per inch, segments it, analyses a 10 x 10
 * grid of overlapping blocks by their spectra and reduces the records to the features F0 to F24.
 * img_feature_score weighs those features against a model table, and img_quality_assess and
 * img_quality_attach map the scores to their outputs. The file also compares two images pixel by
 * pixel and sorts image dimensions into size classes.
 */
#include "tee/fingerprint/matcher/toolkit/img_quality.h"

#include <string.h>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/matcher/toolkit/img_blocks.h"
#include "tee/fingerprint/matcher/toolkit/img_pixels.h"

// Model of the liveness score (F0 to F24): low, high, mean and scale
// (16.16), linear and quadratic weight.
const img_score_entry_t img_model_table_a[25] = {
    {1, 100, 5013384u, 4305804u, -19172, -2480},  // F0: 76.4982, 65.7014
    {1, 38, 2355980u, 1121384u, -4970, 6667},  // F1: 35.9494, 17.1110
    {0, 100, 2653063u, 2508025u, 9693, 6636},  // F2: 40.4825, 38.2694
    {0, 2329, 18345117u, 31428685u, -7656, 4431},  // F3: 279.9243, 479.5637
    {0, 1221, 6780540u, 20006265u, 10511, 4238},  // F4: 103.4628, 305.2714
    {0, 735, 16559090u, 14754409u, -23124, 13172},  // F5: 252.6717, 225.1344
    {0, 503, 12335202u, 13834777u, -3898, -10624},  // F6: 188.2202, 211.1019
    {0, 395, 10415604u, 11632725u, 8188, 24393},  // F7: 158.9295, 177.5013
    {0, 100, 126057u, 1690287u, -8595, 3506},  // F8: 1.9235, 25.7917
    {0, 99, 320257u, 2853520u, 26048, 12645},  // F9: 4.8867, 43.5413
    {0, 100, 3380139u, 3414944u, -16333, -11189},  // F10: 51.5768, 52.1079
    {0, 99, 378135u, 2859502u, -9007, -13351},  // F11: 5.7699, 43.6325
    {0, 1015, 14472551u, 35703760u, -8761, 22354},  // F12: 220.8336, 544.7961
    {0, 1931, 68685600u, 46464187u, 5960, 19787},  // F13: 1048.0591, 708.9872
    {0, 59, 819398u, 2352905u, 3963, 23983},  // F14: 12.5030, 35.9025
    {0, 58, 615827u, 1791556u, -22023, 3352},  // F15: 9.3968, 27.3370
    {0, 1907, 23235517u, 71175134u, 16804, -11855},  // F16: 354.5459, 1086.0464
    {0, 1802, 17180015u, 56002310u, 718, -4113},  // F17: 262.1462, 854.5274
    {0, 127, 3608305u, 5630410u, -715, -15542},  // F18: 55.0584, 85.9132
    {0, 255, 13941088u, 9563781u, -842, -1611},  // F19: 212.7241, 145.9317
    {0, 64, 132189u, 1612084u, -32764, -3814},  // F20: 2.0170, 24.5984
    {0, 1024, 2199444u, 26391333u, 8171, 2369},  // F21: 33.5609, 402.6998
    {0, 64, 2868016u, 3042533u, 15556, 22902},  // F22: 43.7625, 46.4254
    {0, 1024, 45969825u, 53285929u, 9665, -2461},  // F23: 701.4439, 813.0788
    {0, 31, 1914387u, 1059016u, -519, 7291},  // F24: 29.2112, 16.1593
};

// Model of the grade score (F0 to F24).
const img_score_entry_t img_model_table_b[25] = {
    {1, 100, 4536518u, 5266396u, -5063, 10968},  // F0: 69.2218, 80.3588
    {2, 38, 2429048u, 466943u, 9048, 4347},  // F1: 37.0643, 7.1250
    {0, 83, 2305035u, 2461563u, -1142, -8724},  // F2: 35.1720, 37.5605
    {1, 1325, 17289613u, 29941499u, -2864, 7057},  // F3: 263.8186, 456.8710
    {5, 510, 5655841u, 9028292u, 5385, -3500},  // F4: 86.3013, 137.7608
    {12, 567, 18268589u, 14380253u, -12770, -2032},  // F5: 278.7565, 219.4252
    {6, 494, 14015769u, 13313695u, 16333, 5427},  // F6: 213.8637, 203.1509
    {2, 419, 11556952u, 10225439u, 4218, 9595},  // F7: 176.3451, 156.0278
    {0, 94, 23137u, 719181u, 8233, 1398},  // F8: 0.3530, 10.9738
    {0, 70, 118575u, 1067613u, 32763, 8494},  // F9: 1.8093, 16.2905
    {2, 99, 3622264u, 3320058u, -2253, -8384},  // F10: 55.2714, 50.6601
    {0, 70, 183618u, 1131250u, 3690, -14216},  // F11: 2.8018, 17.2615
    {43, 878, 15497307u, 31697094u, -13984, -11478},  // F12: 236.4701, 483.6593
    {61, 1798, 74919937u, 35205868u, 25788, -5914},  // F13: 1143.1875, 537.1989
    {0, 51, 1058107u, 2702774u, -4620, -8820},  // F14: 16.1454, 41.2411
    {0, 59, 859330u, 2491362u, -1249, -4984},  // F15: 13.1123, 38.0152
    {41, 1672, 25530076u, 63281911u, 1576, -17052},  // F16: 389.5580, 965.6053
    {48, 1808, 20396031u, 56419206u, 9277, 4618},  // F17: 311.2187, 860.8888
    {0, 127, 3743444u, 4721959u, 8801, -1792},  // F18: 57.1204, 72.0514
    {12, 255, 14187052u, 5582139u, 5738, -958},  // F19: 216.4772, 85.1767
    {0, 60, 16467u, 481504u, -3692, -3331},  // F20: 0.2513, 7.3472
    {0, 960, 271202u, 7765571u, 698, 4085},  // F21: 4.1382, 118.4932
    {0, 64, 2520260u, 3790679u, -5913, 6108},  // F22: 38.4561, 57.8412
    {0, 1024, 40815180u, 62117639u, -1731, 6729},  // F23: 622.7902, 947.8400
    {0, 31, 1822274u, 1301685u, -3371, 1882},  // F24: 27.8057, 19.8621
};

namespace {

// The 32-byte analysis window: w[k] = (127 + 4228 k) >> 8, symmetric.
const uint8_t kWindowHalf[16] = {0,   17,  33,  50,  66,  83,  99,  116,
                                 132, 149, 165, 182, 198, 215, 231, 248};

// Size classes: pixel areas at 500 pixels per inch and their classes.
const uint32_t kSquareAreas[7] = {87320, 38809, 24838, 16397, 13055, 9702, 6209};
// Read with the same index as kSquareAreas; img_size_class depends on the two staying in step.
const uint8_t kSquareClasses[7] = {1, 2, 3, 4, 5, 6, 7};
// The zero entries pair with class 0 and take part in the nearest-area search, so a long image
// with an area of 5821 or less is nearer to 0 than to 11643 and gets class 0.
const uint32_t kLongAreas[7] = {87320, 0, 0, 15524, 11643, 0, 0};
const uint8_t kLongClasses[7] = {1, 0, 0, 8, 9, 0, 0};

// Public result codes of internal codes 0 to 32.
const uint8_t kErrorMap[33] = {0,  4,  7,  17, 3,  3,  13, 17, 17, 9,  17,
                               17, 5,  1,  2,  14, 8,  17, 17, 17, 17, 17,
                               17, 17, 17, 4,  4,  17, 17, 17, 17, 17, 17};

using BlockRecord = img_block_record_t;

// The run's work storage, allocated once per run.
struct Work {
  // The arrays from block to q are scratch that AnalyseBlock overwrites, so only records carries
  // results from one block to the next stage.
  int32_t* block;  // 32 x 32
  int32_t* re;     // 32 x 17
  int32_t* im;
  uint32_t* m;     // 32 x 20 spectrum map
  int32_t* q;      // 32 x 20 peak map
  BlockRecord* records;  // 100
};

// The second half mirrors the first: W(15) and W(16) are 248, while W(0) and W(31) are 0, so the
// outermost ring of the window adds nothing to the spectrum.
inline uint32_t W(uint32_t k) { return kWindowHalf[k < 16 ? k : 31 - k]; }

// The zero frequency sits at row 16, column 16. Rows and columns step through the vertical and
// horizontal frequencies, and Q uses the same layout.
inline uint32_t& M(const Work& w, int32_t y, int32_t x) { return w.m[y * 20 + x]; }
inline int32_t& Q(const Work& w, int32_t y, int32_t x) { return w.q[y * 20 + x]; }

// "std" of the features: the square root of a signed truncated quotient,
// taken as unsigned.
uint32_t Std(uint32_t numerator, int32_t divisor) {
  // Callers pass the sum of squares less the truncated mean times the sum. For 50 values of 0 and
  // 50 of 10 that is 5000 - 5 * 500 = 2500, and 2500 / 100 gives a result of 5.
  return img_isqrt(static_cast<uint32_t>(static_cast<int32_t>(numerator) / divisor));
}

// Analyses the 32 x 32 window that starts 12 pixels above and left of (r, c), which puts the 8 x 8
// grid cell at its centre. The record must arrive zeroed, because the peak counters are
// incremented and the early returns leave the remaining fields as they are.
void AnalyseBlock(const uint8_t* p, int32_t rows, int32_t cols, int32_t r, int32_t c,
                  const Work& w, BlockRecord* rec) {
  // 1. Window statistics.
  uint32_t n = 0, s = 0, q = 0;
  for (int32_t i = 0; i < 32; ++i) {
    int32_t y = r - 12 + i;
    if (y < 0 || y >= rows) continue;
    for (int32_t j = 0; j < 32; ++j) {
      int32_t x = c - 12 + j;
      if (x < 0 || x >= cols) continue;
      uint32_t v = p[y * cols + x];
      ++n;
      s += v;
      q += v * v;
    }
  }
  // On a small image a window can lie wholly outside the plane; its record stays zero and the
  // divisions below are avoided.
  if (n == 0) return;
  // The mean is carried with 4 fraction bits to limit rounding loss. With half the pixels at 100
  // and half at 120, s = 112640 and 16 * s / n = 1760; the difference 1638400 over 1024 is 1600,
  // and the shift gives a variance of 100.
  rec->variance = ((16 * q - s * (16 * s / n)) / n) >> 4;
  // A nearly flat block keeps its variance and nothing else, so the features count it as a block
  // without maxima.
  if (rec->variance <= 31) return;
  // 2. Mean-free, windowed block.
  int32_t mean = static_cast<int32_t>((s + n / 2) / n);
  // Pixels outside the image stay 0, which equals the mean after subtraction, so the border adds
  // no step of its own.
  memset(w.block, 0, 32 * 32 * sizeof(int32_t));
  for (int32_t i = 0; i < 32; ++i) {
    int32_t y = r - 12 + i;
    if (y < 0 || y >= rows) continue;
    for (int32_t j = 0; j < 32; ++j) {
      int32_t x = c - 12 + j;
      if (x < 0 || x >= cols) continue;
      w.block[i * 32 + j] =
          ((static_cast<int32_t>(p[y * cols + x]) - mean) * static_cast<int32_t>(W(i)) *
           static_cast<int32_t>(W(j))) / 16;
    }
  }
  // 3. Spectrum: only horizontal frequencies 0 to 8 are read below.
  img_fft32x32_columns(w.block, w.re, w.im, 9);
  // 4. Centred power map.
  memset(w.m, 0, 32 * 20 * sizeof(uint32_t));
  // The squares are summed in 64 bits, since they can pass 32 bits before the shift.
  auto power = [&](int32_t u, int32_t v) {
    int64_t a = w.re[u * 17 + v], b = w.im[u * 17 + v];
    return static_cast<uint32_t>(static_cast<uint64_t>(a * a + b * b) >> 10);
  };
  // Vertical frequency u goes to row 16 - u, and 31 - u, which stands for -(u + 1), goes to row 17
  // + u. Rows 8 to 25 thus run through the vertical frequencies without a gap, with horizontal
  // frequency v in column 16 - v.
  for (int32_t u = 0; u <= 8; ++u) {
    for (int32_t v = 0; v <= 8; ++v) {
      M(w, 16 - u, 16 - v) = power(u, v);
      M(w, 17 + u, 16 - v) = power(31 - u, v);
    }
    // The power spectrum of a real block is symmetric about its centre, so columns 17 and 18 are
    // copied from 15 and 14 with the rows reversed. The peak search needs them as right-hand
    // neighbours of column 16.
    M(w, 16 + u, 17) = M(w, 16 - u, 15);
    M(w, 15 - u, 17) = M(w, 17 + u, 15);
    M(w, 16 + u, 18) = M(w, 16 - u, 14);
    M(w, 15 - u, 18) = M(w, 17 + u, 14);
  }
  // 5. Energy.
  uint32_t e = 0;
  // This half plane takes one point of each mirrored pair and leaves out the zero frequency at
  // (16, 16): 17 * 8 + 8 = 144 of the 288 other points.
  for (int32_t y = 8; y <= 24; ++y)
    for (int32_t x = 8; x <= 15; ++x) e += M(w, y, x);
  for (int32_t y = 8; y <= 15; ++y) e += M(w, y, 16);
  rec->energy = e;
  // 6. Peak map.
  memset(w.q, 0, 32 * 20 * sizeof(int32_t));
  for (int32_t y = 10; y <= 22; ++y)
    for (int32_t x = 10; x <= 17; ++x) {
      // Points with no more than 1/128 of the energy keep a zero in the peak map and cannot become
      // peaks.
      if (M(w, y, x) <= (e >> 7)) continue;
      // The centre weight 16 equals the sum of the others, 4 * 2 + 8 * 1, so an even neighbourhood
      // gives 0 and only a point that stands out gives a positive value.
      uint32_t v = 16 * M(w, y, x) -
                   2 * (M(w, y - 1, x) + M(w, y + 1, x) + M(w, y, x - 1) + M(w, y, x + 1)) -
                   (M(w, y - 1, x - 1) + M(w, y - 1, x + 1) + M(w, y + 1, x - 1) +
                    M(w, y + 1, x + 1) + M(w, y - 2, x) + M(w, y + 2, x) + M(w, y, x - 2) +
                    M(w, y, x + 2));
      Q(w, y, x) = static_cast<int32_t>(v);
    }
  // 7. Peaks.
  int32_t qb = 0;
  for (int32_t y = 10; y <= 22; ++y) {
    for (int32_t x = 10; x <= 16; ++x) {
      // In the centre column only the rows above the zero frequency are searched, as those below
      // are mirror images and would count the same peak twice.
      if (x == 16 && y > 15) continue;
      int32_t qv = Q(w, y, x);
      if (qv <= 0) continue;
      bool peak = true;
      for (int32_t dy = -1; dy <= 1 && peak; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
          if ((dy || dx) && Q(w, y + dy, x + dx) > qv) peak = false;
      if (!peak) continue;
      ++rec->maxima;
      uint32_t sum = 0, left = 0, right = 0, up = 0, down = 0;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
          uint32_t v = M(w, y + dy, x + dx);
          sum += v;
          if (dx < 0) left += v;
          if (dx > 0) right += v;
          if (dy < 0) up += v;
          if (dy > 0) down += v;
        }
      // Differences of the side sums give the centre of gravity of the 3 x 3 patch around the
      // peak, which refines its position to a fraction of a frequency step.
      int32_t sx = static_cast<int32_t>(right - left), sy = static_cast<int32_t>(down - up);
      // Shifting the sum's top bit to bit 30 keeps the most precision in the 32-bit division
      // below. For sum = 1000 and sx = 250, k is 21, sxp is 524288000 and sp is 512000, so dxp is
      // 1024, a quarter of a step in units of 1/4096.
      int32_t k = 30 - static_cast<int32_t>(img_log2_floor(sum));
      int32_t sxp, syp;
      uint32_t sp;
      if (k >= 0) {
        sxp = static_cast<int32_t>(static_cast<int64_t>(sx) * (int64_t{1} << k));
        syp = static_cast<int32_t>(static_cast<int64_t>(sy) * (int64_t{1} << k));
        sp = k >= 12 ? sum << (k - 12) : sum >> (12 - k);
      } else {
        sxp = sx;
        syp = sy;
        sp = sum >> (12 - k);
      }
      // A zero sum cannot occur at a peak (its own power is positive); the
      // guard keeps a wrapped sum from dividing by zero.
      if (sp == 0) continue;
      int32_t dxp = sxp / static_cast<int32_t>(sp), dyp = syp / static_cast<int32_t>(sp);
      // Position relative to the zero frequency, with 12 fraction bits.
      int32_t fx = dxp + 4096 * (x - 16), fy = dyp + 4096 * (y - 16);
      int64_t r2 = static_cast<int64_t>(fx) * fx + static_cast<int64_t>(fy) * fy;
      // Peaks too close to the zero frequency are dropped. This also bounds the quotient below, so
      // the period fits its 16-bit field.
      if (r2 <= 47586034) continue;
      // Wave length in 1/256 pixel for the 32-pixel window: a peak 4 steps out has a root of 16384
      // and a period of 2048, which is 8 pixels. The accepted range is about 4.7 to 18 pixels.
      uint32_t period = 33554432u / img_isqrt(static_cast<uint32_t>(r2));
      if (period < 1208 || period > 4608) continue;
      ++rec->valid;
      uint32_t mv = M(w, y, x);
      // The strongest accepted peak describes the block, and on equal power the later one in scan
      // order wins.
      if (mv >= rec->best_power) {
        rec->prominence =
            static_cast<uint8_t>((static_cast<int64_t>(qv) - qb) * 255 / qv);
        rec->best_power = mv;
        rec->period = static_cast<uint16_t>(period);
        // Kept for the next stronger peak, whose prominence is its lead over this one. The first
        // accepted peak compares with 0 and gets 255; a later one with qv = 400 after qb = 300
        // gets 100 * 255 / 400 = 63.
        qb = qv;
        // The arguments are the sine and cosine of the doubled angle, so opposite frequencies give
        // the same byte and 256 steps span half a turn. A purely horizontal frequency gives 0, a
        // purely vertical one 128.
        rec->orientation = img_atan2_256(
            static_cast<int32_t>(2 * static_cast<int64_t>(fx) * fy),
            static_cast<int32_t>(static_cast<int64_t>(fx) * fx - static_cast<int64_t>(fy) * fy));
      }
      // The weights add up to 9 + 4 * 2 + 4 = 21, the divisor below, which makes wv a
      // centre-weighted mean of the patch.
      uint32_t wsum = 9 * mv +
                      2 * (M(w, y - 1, x) + M(w, y + 1, x) + M(w, y, x - 1) + M(w, y, x + 1)) +
                      (M(w, y - 1, x - 1) + M(w, y - 1, x + 1) + M(w, y + 1, x - 1) +
                       M(w, y + 1, x + 1));
      uint32_t wv = static_cast<uint32_t>(static_cast<int32_t>(wsum) / 21);
      if (180u * mv > 256u * wv) ++rec->sharp;
    }
  }
  rec->has_peak = rec->maxima > 0 ? 1 : 0;
}

}  // namespace

// Reduces 100 block records, stored row by row as a 10 x 10 grid, to the features F3 to F24. F0 to
// F2 are not touched here; img_pipeline_run sets them from the segmentation.
void img_block_features(const img_block_record_t* rec, img_features_t* f) {
  uint32_t se = 0, se2 = 0, sm = 0, sv = 0, ss = 0, f8 = 0, f9 = 0, f10 = 0, f11 = 0;
  uint32_t sh = 0, sh2 = 0, sp = 0, sp2 = 0;
  uint32_t hist[32] = {};
  for (int b = 0; b < 100; ++b) {
    const BlockRecord& r = rec[b];
    uint32_t e = r.energy >> 12;
    se += e;
    se2 += e * e;
    sm += r.maxima;
    sv += r.valid;
    ss += r.sharp;
    if (r.maxima == 0) ++f8;
    if (r.maxima > 0 && r.valid == 0) ++f9;
    // Counts blocks where at least three quarters of the maxima are valid, such as 3 of 4. Blocks
    // without maxima satisfy it too, as 0 <= 0.
    if (3 * r.maxima <= 4 * r.valid) ++f10;
    if (r.maxima > 2 * r.valid) ++f11;
    // Halving keeps the sum of squares well below 2^31, where the signed cast in Std would turn
    // negative: the largest accepted period, 4608, gives 2304 * 2304 * 100 = 530841600.
    uint32_t h = r.period >> 1;
    sh += h;
    sh2 += h * h;
    sp += r.prominence;
    sp2 += static_cast<uint32_t>(r.prominence) * r.prominence;
    // Bins are 32 wide, and bin 31 also takes everything from 1024 up. Bin 0 holds exactly the
    // blocks that AnalyseBlock left early as too flat.
    ++hist[r.variance <= 1023 ? r.variance / 32 : 31];
  }
  uint32_t f3 = se / 100, f13 = sh / 100, f19 = sp / 100;
  f->f[3] = static_cast<uint16_t>(f3);
  f->f[4] = static_cast<uint16_t>(Std(se2 - f3 * se, 100));
  f->f[5] = static_cast<uint16_t>(sm);
  f->f[6] = static_cast<uint16_t>(sv);
  f->f[7] = static_cast<uint16_t>(ss);
  f->f[8] = static_cast<uint16_t>(f8);
  f->f[9] = static_cast<uint16_t>(f9);
  f->f[10] = static_cast<uint16_t>(f10);
  f->f[11] = static_cast<uint16_t>(f11);
  f->f[13] = static_cast<uint16_t>(f13);
  f->f[12] = static_cast<uint16_t>(Std(sh2 - f13 * sh, 100));
  f->f[19] = static_cast<uint16_t>(f19);
  f->f[18] = static_cast<uint16_t>(Std(sp2 - f19 * sp, 100));
  // Neighbourhoods of the 64 interior blocks: orientation and period.
  uint32_t to = 0, to2 = 0, tp = 0, tp2 = 0, o_zero = 0, o_close = 0, p_zero = 0, p_close = 0;
  const int32_t ny[4] = {0, 0, -1, 1}, nx[4] = {-1, 1, 0, 0};
  // The outer ring of the grid is skipped as a centre, so the four neighbours of each block exist.
  for (int32_t bi = 1; bi <= 8; ++bi)
    for (int32_t bj = 1; bj <= 8; ++bj) {
      const BlockRecord& r = rec[10 * bi + bj];
      uint32_t so = 0, spd = 0;
      for (int k = 0; k < 4; ++k) {
        const BlockRecord& o = rec[10 * (bi + ny[k]) + bj + nx[k]];
        // The signed byte takes the shorter way round the circle: 250 against 4 gives 246, read as
        // -10, so the distance is 10.
        int32_t d = static_cast<int8_t>(static_cast<uint8_t>(r.orientation - o.orientation));
        uint32_t od = static_cast<uint32_t>(d < 0 ? -d : d);
        int32_t pd = static_cast<int32_t>(r.period) - o.period;
        uint32_t pdd = static_cast<uint32_t>(pd < 0 ? -pd : pd);
        so += od;
        spd += pdd;
        to += od;
        to2 += od * od;
        tp += pdd;
        tp2 += pdd * pdd;
      }
      // Four neighbours with the same orientation count here, and so does a group of blocks that
      // have no peak at all, because their orientations are all 0.
      if (so == 0) ++o_zero;
      if (so <= 29) ++o_close;
      if (spd == 0) ++p_zero;
      if (spd <= 699) ++p_close;
    }
  // The 64 interior blocks with four neighbours each give 256 differences, so the shift by 8 is
  // the mean.
  uint32_t f15 = to >> 8, f17 = tp >> 8;
  f->f[15] = static_cast<uint16_t>(f15);
  f->f[14] = static_cast<uint16_t>(Std(to2 - f15 * to, 256));
  // The factor 16 stretches the count from 0..64 to 0..1024, the range the model tables allow for
  // F21 and F23. F20 and F22 stay unscaled, with a limit of 64.
  f->f[21] = static_cast<uint16_t>(16 * o_zero);
  f->f[23] = static_cast<uint16_t>(16 * o_close);
  f->f[17] = static_cast<uint16_t>(f17);
  f->f[16] = static_cast<uint16_t>(Std(tp2 - f17 * tp, 256));
  f->f[20] = static_cast<uint16_t>(p_zero);
  f->f[22] = static_cast<uint16_t>(p_close);
  // Finds the first bin at which at least 75 of the 100 blocks are covered, since 4 * 75 = 300 is
  // the first multiple above 299. The bins sum to 100, so the loop ends by its break with k at
  // most 31.
  uint32_t acc = 0, k = 0;
  for (k = 0; k < 32; ++k) {
    acc += hist[k];
    if (4 * acc > 299) break;
  }
  f->f[24] = static_cast<uint16_t>(k);
}

namespace {

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

// Codes beyond the table share 17, the value the table itself uses for many internal codes.
uint32_t img_map_error(uint32_t code) { return code <= 32 ? kErrorMap[code] : 17; }

// Fills F0 to F24 and returns 0. Otherwise it returns 2 for a null argument, 1 for a zero
// resolution or one that differs between the axes, 9 when storage or pixels are lacking, or the
// mapped segmentation code. After a failure the features may be partly filled.
uint32_t img_pipeline_run(img_t* image, img_features_t* features) {
  if (image == nullptr || features == nullptr) return 2;
  img_pixels(image);
  uint32_t d = image->res_y;
  if (d == 0 || d != image->res_x) return 1;
  img_t* working = image;
  img_t* rescaled = nullptr;
  uint32_t dw = d;
  // Resolutions from 492 to 508 are used as they are. Near double or half of 500 the target keeps
  // the factor at two, so 1008 becomes 504 and 248 becomes 496; others go to 500.
  if (Abs(static_cast<int32_t>(d) - 500) > 8) {
    uint32_t t;
    if (Abs(static_cast<int32_t>(d >> 1) - 500) <= 8)
      t = d >> 1;
    else if (Abs(static_cast<int32_t>(2 * d) - 500) <= 8)
      t = 2 * d;
    else
      t = 500;
    rescaled = img_rescale_to_resolution(image, static_cast<uint16_t>(t), static_cast<uint16_t>(t));
    if (rescaled == nullptr) return 9;
    // working only borrows one of the two images. Every exit from here on passes rescaled to
    // img_release, also when it is null because no rescaling was needed.
    working = rescaled;
    dw = t;
  }
  const uint8_t* p = img_pixels(working);
  uint32_t rows = working->rows, cols = working->cols;
  if (p == nullptr) {
    img_release(rescaled);
    return 9;
  }
  // Stage 1: segmentation.
  uint8_t grade = 0, white = 0;
  uint32_t area_px = 0;
  uint32_t r = img_segment_quality(p, rows, cols, &grade, &area_px, &white, 1);
  if (r != 0) {
    img_release(rescaled);
    return img_map_error(r);
  }
  features->f[0] = grade;
  features->f[2] = white;
  // The area is capped at the pixel count of the plane before it is converted.
  uint32_t a = area_px < rows * cols ? area_px : rows * cols;
  uint32_t per = static_cast<uint32_t>(250000 / static_cast<int32_t>(dw));
  // Converts pixels to square millimetres; at 500 per inch one takes about 388 pixels. For 38800
  // pixels, per is 500 and 19400000 / 388 / 500 gives 100.
  features->f[1] = static_cast<uint16_t>(((a * per) / 388) / dw);
  // Work storage, once per run.
  Work w;
  w.block = static_cast<int32_t*>(fp_img_malloc(32 * 32 * 4));
  w.re = static_cast<int32_t*>(fp_img_malloc(32 * 17 * 4));
  w.im = static_cast<int32_t*>(fp_img_malloc(32 * 17 * 4));
  w.m = static_cast<uint32_t*>(fp_img_malloc(32 * 20 * 4));
  w.q = static_cast<int32_t*>(fp_img_malloc(32 * 20 * 4));
  w.records = static_cast<BlockRecord*>(fp_img_malloc(100 * sizeof(BlockRecord)));
  if (img_alloc_check(w.block, w.re, w.im, w.m, w.q, w.records, nullptr, 6) != 0) {
    img_release(rescaled);
    return 9;
  }
  // AnalyseBlock counts up from these zeros and returns early for flat or outside blocks, so the
  // records must be cleared first.
  memset(w.records, 0, 100 * sizeof(BlockRecord));
  // Centres the 80 x 80 grid of 8-pixel cells. With 160 rows r0 is 40 and the first window covers
  // rows 28 to 59. Below 80 pixels the start is negative, which AnalyseBlock handles by skipping
  // outside pixels.
  int32_t r0 = (static_cast<int32_t>(rows) - 80) / 2, c0 = (static_cast<int32_t>(cols) - 80) / 2;
  for (int32_t bi = 0; bi < 10; ++bi)
    for (int32_t bj = 0; bj < 10; ++bj)
      AnalyseBlock(p, static_cast<int32_t>(rows), static_cast<int32_t>(cols), r0 + 8 * bi,
                   c0 + 8 * bj, w, &w.records[10 * bi + bj]);
  img_block_features(w.records, features);
  fp_img_free(w.block);
  fp_img_free(w.re);
  fp_img_free(w.im);
  fp_img_free(w.m);
  fp_img_free(w.q);
  fp_img_free(w.records);
  // p points into the working image, so the rescaled copy is released only after the last block
  // has been read.
  img_release(rescaled);
  return 0;
}

// Scores the features against exactly one table; none, both or a count of 0 gives 0. Each feature
// is clamped to its entry's range and measured as a distance from the mean in units of the scale.
// That distance times w_lin is added up, and with table_quad also its square times w_quad. The
// total is divided by the sum of the weights, with 4096 standing for 1.
uint16_t img_feature_score(const img_features_t* features, const img_score_entry_t* table_lin,
                           const img_score_entry_t* table_quad, uint32_t count, uint32_t mode,
                           int32_t bias) {
  if (features == nullptr || count == 0 || (table_lin != nullptr && table_quad != nullptr) ||
      (table_lin == nullptr && table_quad == nullptr))
    return 0;
  if (count > 25) count = 25;
  const img_score_entry_t* table = table_quad != nullptr ? table_quad : table_lin;
  int64_t acc = 0, n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const img_score_entry_t& e = table[i];
    uint32_t x = features->f[i];
    if (x < e.low) x = e.low;
    if (x > e.high) x = e.high;
    // Brings the feature to the 16.16 format of the mean and scale; a 16-bit value shifted this
    // way still fits 32 bits.
    uint32_t big_x = x * 65536u;
    uint32_t dist = big_x >= e.mean ? big_x - e.mean : e.mean - big_x;
    if (e.scale != 0) {
      // The distance is unsigned, so its sign is put back in the next step. A feature exactly one
      // scale above the mean adds w_lin, one scale below subtracts it.
      int64_t lin = static_cast<int64_t>(e.w_lin) * dist / static_cast<int64_t>(e.scale);
      acc += big_x < e.mean ? -lin : lin;
    }
    n += mode != 0 ? Abs(e.w_lin) : e.w_lin;
    if (table_quad != nullptr) {
      if (e.scale != 0) {
        // Dividing by the scale once before and once after the weight keeps the intermediate value
        // small. A distance of twice the scale adds 4 * w_quad.
        uint64_t sq = static_cast<uint64_t>(dist) * dist / e.scale;
        acc += static_cast<int64_t>(sq) * e.w_quad / static_cast<int64_t>(e.scale);
      }
      n += mode != 0 ? Abs(e.w_quad) : e.w_quad;
    }
  }
  // Modes other than 0 and 2 raise the weighted part about eightfold. With acc = 50 and n = 100, n
  // becomes 12 and the score before the bias is 17066 instead of 2048.
  if (mode != 0 && mode != 2) n /= 8;
  // A weight sum of 0 leaves only the bias.
  int64_t score = (n != 0 ? acc * 4096 / n : 0) + bias;
  // Values outside the 16-bit range are clamped, so an extreme score cannot wrap round to an
  // ordinary one.
  return static_cast<uint16_t>(score < 0 ? 0 : score > 65535 ? 65535 : score);
}

uint16_t img_feature_score_default(const img_features_t* features,
                                   const img_score_entry_t* table_lin,
                                   const img_score_entry_t* table_quad, uint32_t count,
                                   uint32_t mode) {
  if (table_lin == nullptr && table_quad == nullptr) return 0;
  // The bias of 4096 equals 1 in the score's fixed-point format.
  return img_feature_score(features, table_lin, table_quad, count, mode, 4096);
}

uint16_t img_feature_score_quadratic(const img_features_t* features,
                                     const img_score_entry_t* table, uint32_t count,
                                     int32_t bias) {
  if (count == 0) return 0;
  // Fixes mode 1, so absolute weights and the division by 8 apply, and leaves the bias to the
  // caller.
  return img_feature_score(features, nullptr, table, count, 1, bias);
}

// The area output is one byte: areas above 255 square millimetres report 255.
uint32_t img_quality_assess(void* context, img_t* image, uint8_t* grade, uint8_t* area,
                            uint8_t* white, uint16_t* score_b, uint16_t* score_a) {
  if (context == nullptr || image == nullptr || grade == nullptr || area == nullptr ||
      white == nullptr || score_b == nullptr || score_a == nullptr)
    return 2;
  img_features_t f;
  memset(&f, 0, sizeof(f));
  uint32_t r = img_pipeline_run(image, &f);
  // A failed run returns before any output has been written.
  if (r != 0) return r;
  int32_t sa = img_feature_score_default(&f, nullptr, img_model_table_a, 25, 1);
  int32_t sb = img_feature_score_default(&f, nullptr, img_model_table_b, 25, 1);
  // Both scales fall as the score rises. sa = 15000 gives 1 and sa = 0 gives 10000, so a needs no
  // upper limit. sb = 8000 gives 1 and sb = 1500 gives 10000; lower values of sb overshoot and are
  // capped.
  int32_t a = 1 - (sa - 15000) * 9999 / 15000;
  int32_t b = 1 - (sb - 8000) * 9999 / 6500;
  if (a < 1) a = 1;
  if (b < 1) b = 1;
  if (b > 10000) b = 10000;
  *grade = static_cast<uint8_t>(f.f[0]);
  *area = static_cast<uint8_t>(f.f[1] > 255 ? 255 : f.f[1]);
  *white = static_cast<uint8_t>(f.f[2]);
  *score_b = static_cast<uint16_t>(b);
  *score_a = static_cast<uint16_t>(a);
  // Withdraws the grade and both scores when the segmentation grade is 0, when at least 75 blocks
  // have a variance below 128, or when the periods hardly vary and the orientations do not vary at
  // all. Area and white keep their measured values.
  if (f.f[0] == 0 || f.f[24] <= 3 || (f.f[12] <= 30 && f.f[14] == 0)) {
    *grade = 0;
    *score_b = 0;
    *score_a = 0;
  }
  return 0;
}

// Runs the pipeline, derives a grade from the first model and attaches a new quality record to the
// image. *record_out receives that same record, and stays null when the run or the creation fails.
uint32_t img_quality_attach(void*, img_t* image, img_quality_t** record_out) {
  if (image == nullptr || record_out == nullptr) return 2;
  *record_out = nullptr;
  img_features_t f;
  memset(&f, 0, sizeof(f));
  uint32_t r = img_pipeline_run(image, &f);
  if (r != 0) return r;
  int32_t s = img_feature_score_default(&f, nullptr, img_model_table_a, 25, 1);
  // The conditions match those in img_quality_assess, but here they force a score that maps to
  // grade 1, the lowest above 0.
  if (f.f[24] <= 3 || (f.f[12] <= 30 && f.f[14] == 0)) s = 30000;
  if (f.f[0] != 0) {
    // The usable range is narrow: s = 25000 gives 1, 24900 gives 40, and 24752 or less gives 100.
    // A segmentation grade of 0 skips this step and stays 0.
    int32_t g = 1 - (s - 25000) * 9999 / 25000;
    f.f[0] = static_cast<uint16_t>(g > 100 ? 100 : g < 1 ? 1 : g);
  }
  img_quality_t* q = img_quality_create(static_cast<uint8_t>(f.f[0]), f.f[1],
                                        static_cast<uint8_t>(f.f[2]));
  if (q == nullptr) return 9;
  img_attach_quality(image, q);
  *record_out = q;
  return 0;
}

// 9 when the difference count cannot get its buffers (same stays 0).
uint32_t img_compare(void*, img_t* a, img_t* b, uint32_t* same) {
  if (same == nullptr) return 2;
  *same = 0;
  if (a == nullptr || b == nullptr || a->rows != b->rows || a->cols != b->cols) return 2;
  const uint8_t* pa = img_pixels(a);
  const uint8_t* pb = img_pixels(b);
  if (pa == nullptr || pb == nullptr) return 2;
  // Up to a tenth of the pixels may differ and the images still count as the same, so 1000
  // differences pass for 100 x 100 pixels and 1001 do not.
  uint32_t n = img_count_differences(pa, pb, a->rows, a->cols, 1);
  if (n == 0xFFFFFFFFu) return 9;
  *same = n <= static_cast<uint32_t>(a->rows) * a->cols / 10 ? 1 : 0;
  return 0;
}

const img_quality_entry_points_t img_quality_entry_points = {img_quality_attach, img_compare};

// A resolution of 0 gives class 0.
uint32_t img_size_class(uint16_t rows, uint16_t cols, uint16_t res_y, uint16_t res_x) {
  if (res_y == 0 || res_x == 0) return 0;
  // Scales both sides to 500 pixels per inch so that the area tables apply: 192 rows at 250 per
  // inch become 384.
  uint16_t a = static_cast<uint16_t>(500 * static_cast<int32_t>(rows) / res_y);
  uint16_t b = static_cast<uint16_t>(500 * static_cast<int32_t>(cols) / res_x);
  uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
  // Short side as a percentage of the long one; a zero long side gives 0 rather than a division by
  // zero. A ratio of exactly 60 still counts as long.
  uint32_t ratio = hi != 0 ? 100 * lo / hi : 0;
  uint32_t area = lo * hi;
  const uint32_t* areas = ratio > 60 ? kSquareAreas : kLongAreas;
  const uint8_t* classes = ratio > 60 ? kSquareClasses : kLongClasses;
  uint32_t best = 0, best_d = 0xFFFFFFFFu;
  for (uint32_t k = 0; k < 7; ++k) {
    uint32_t d = area > areas[k] ? area - areas[k] : areas[k] - area;
    // The nearest area wins, and the earlier entry on a tie. A 208 x 208 image at 500 per inch has
    // area 43264, closest to 38809, so its class is 2; 60 x 200 has ratio 30 and area 12000,
    // closest to 11643, so its class is 9.
    if (d < best_d) {
      best_d = d;
      best = k;
    }
  }
  return classes[best];
}

uint32_t img_size_class_of(const img_t* image) {
  if (image == nullptr) return 0;
  return img_size_class(image->rows, image->cols, image->res_y, image->res_x);
}
