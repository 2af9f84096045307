/*
 * Keeps a raw mosaic frame and converts it to and from colour pictures. SetupPattern turns a small
 * layout code into the colour-index table and the two colour matrices; SimulateFromColorBMPImage
 * and Preview read that table, while the colour branch of GetBMPFromCFAData looks only at the
 * code's two low bits. Both routes from a colour image share SizeMosaicOf, which sets depth,
 * levels and size, and WideningTo, which maps colour bytes to samples. The flips and
 * GetCFADataFromImage may change the code without touching the tables, so SetupPattern has to run
 * again before the tables match it.
 */
#include "imaging/images/cfa_image.h"

#include <cstring>
#include <new>

#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"

namespace {

// Letters and matrices of the four 2x2 colour sets (codes 0..3, 4..7, 8..11,
// 12..15): letters of indices 0..2, BGR-to-sensor rows 0..2, sensor-to-BGR
// rows B, G, R.
struct ColourSet {
  char letters[3];
  int bgr2sensor[3][3];
  // The fourth column belongs to a fourth sensor colour, which these sets lack, so it is zero in
  // each row.
  int sensor2bgr[3][4];
};

// Each row of both matrices adds up to 1024, the unit of the scale, so a gray input keeps its
// level. For C, M, Y the first sensor row is half B plus half G; going back, C + M - Y leaves B
// alone, which is the row 1024, 1024, -1024.
const ColourSet kColourSets[4] = {
    {{'B', 'G', 'R'},
     {{1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}},
     {{1024, 0, 0, 0}, {0, 1024, 0, 0}, {0, 0, 1024, 0}}},
    {{'C', 'M', 'Y'},
     {{512, 512, 0}, {512, 0, 512}, {0, 512, 512}},
     {{1024, 1024, -1024, 0}, {1024, -1024, 1024, 0}, {-1024, 1024, 1024, 0}}},
    {{'B', 'W', 'R'},
     {{1024, 0, 0}, {341, 342, 341}, {0, 0, 1024}},
     {{1024, 0, 0, 0}, {-1021, 3066, -1021, 0}, {0, 0, 1024, 0}}},
    {{'B', 'Y', 'R'},
     {{1024, 0, 0}, {0, 512, 512}, {0, 0, 1024}},
     {{1024, 0, 0, 0}, {0, 2048, -1024, 0}, {0, 0, 1024, 0}}},
};

inline unsigned char Limit255(unsigned v) { return (unsigned char)(v > 255 ? 255 : v); }

// Right shift of a 16-bit sample by any non-negative count.
inline unsigned ShiftDown(unsigned v, int shift) { return shift >= 16 ? 0u : v >> shift; }

// A mosaic made from a colour image: depth `bits` with its white and black
// levels, and the size of the image cut down to whole 4x4 blocks.
bool SizeMosaicOf(CCFAImage* mosaic, const CBGRImage* image, int bits, int* width, int* height) {
  // Depth and levels are written before the allocation, so they change even when SetSize fails. At
  // 10 bits white is 1023 and black is 1024 >> 6 = 16; below 6 bits the black level comes out as
  // 0.
  mosaic->m_nBitDepth = bits;
  mosaic->m_nWhiteLevel = (1 << bits) - 1;
  mosaic->m_nBlackLevel = (1 << bits) >> 6;
  *width = image->m_nWidth & ~3;
  *height = image->m_nHeight & ~3;
  return mosaic->SetSize(*width < 0 ? 0 : *width, *height < 0 ? 0 : *height, 1);
}

// Colour bytes widened to `bits`: shifted up by bits - 8 with the freed low
// bits set; at 8 bits and below they are taken as they are.
struct Widening {
  int shift;
  unsigned fill;
};
// At 10 bits the shift is 2 and the fill is 3, so byte 255 becomes 1020 | 3 = 1023, exactly the
// white level, and byte 0 becomes 3.
inline Widening WideningTo(int bits) {
  if (bits <= 8) return {0, 0u};
  return {bits - 8, (1u << (bits - 8)) - 1u};
}

}  // namespace

CCFAImage::CCFAImage() {
  // Every metadata field starts at zero (the base clears the buffer fields).
  m_nBitDepth = m_nWhiteLevel = m_nBlackLevel = m_nCameraGain = 0;
  std::memset(m_nWBGain, 0, sizeof(m_nWBGain));
  std::memset(m_nCamMatrix, 0, sizeof(m_nCamMatrix));
  m_nReserved = m_nFlip = 0;
  m_fISO = m_fShutter = m_fAperture = m_fFocalLength = 0.0f;
  std::memset(m_szMake, 0, sizeof(m_szMake));
  std::memset(m_szModel, 0, sizeof(m_szModel));
  m_nLeftMargin = m_nTopMargin = m_nVisibleWidth = m_nVisibleHeight = 0;
  m_nColors = 0;
  m_nPattern = 0;
  // Code 0 is a valid layout, so the period and not the code tells whether the tables were set up;
  // SimulateFromColorBMPImage refuses a period of 0.
  m_nPatternPeriod = 0;
  std::memset(m_nColorIndex, 0, sizeof(m_nColorIndex));
  std::memset(m_cColorLetters, 0, sizeof(m_cColorLetters));
  std::memset(m_nBGR2Sensor, 0, sizeof(m_nBGR2Sensor));
  std::memset(m_nSensor2BGR, 0, sizeof(m_nSensor2BGR));
}

void CCFAImage::SetupPattern(int code) {
  if (code < 0 || code >= 48) return;
  if (code < 16) {
    const ColourSet& set = kColourSets[code >> 2];
    const int b0 = code & 1, b1 = (code >> 1) & 1;
    m_nColors = 3;
    m_nPatternPeriod = 2;
    // The phases add up to the colour index: 0 where row and column both match the phase bits, 2
    // where neither does, 1 in between. Code 1 gives the rows 1 0 1 0 and 2 1 2 1, that is G B and
    // R G. The 2x2 tile is repeated over the 4x4 table because Preview reads the full table
    // whatever the period.
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k)
        m_nColorIndex[r][k] = ((r & 1) ? 1 - b1 : b1) + ((k & 1) ? 1 - b0 : b0);
    // Index 3 does not occur in these layouts, so the fourth letter and the fourth sensor row keep
    // what they held.
    for (int c = 0; c < 3; ++c) {
      m_cColorLetters[c] = set.letters[c];
      for (int j = 0; j < 3; ++j) m_nBGR2Sensor[c][j] = set.bgr2sensor[c][j];
      for (int j = 0; j < 4; ++j) m_nSensor2BGR[c][j] = set.sensor2bgr[c][j];
    }
    return;
  }
  static const int kBGR2Sensor[4][3] = {{1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}, {341, 342, 341}};
  static const int kSensor2BGR[3][4] = {{1024, 0, 0, 0}, {0, 1024, 0, 0}, {0, 0, 1024, 0}};
  m_nColors = 4;
  m_nPatternPeriod = 4;
  m_cColorLetters[0] = 'B';
  m_cColorLetters[1] = 'G';
  m_cColorLetters[2] = 'R';
  m_cColorLetters[3] = 'W';
  std::memcpy(m_nBGR2Sensor, kBGR2Sensor, sizeof(kBGR2Sensor));
  std::memcpy(m_nSensor2BGR, kSensor2BGR, sizeof(kSensor2BGR));
  const int p = code & 3, q = (code >> 2) & 3;
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 4; ++k) {
      // W takes the cells where the two phases have an odd sum, half of the table, and G the even
      // cells off the diagonal. Code 16 gives the rows B W G W, W B W G, G W R W and W G W R; code
      // 32 runs B, R, B, R down the same diagonal instead of B, B, R, R.
      const int a = (q + r) & 3, c = (p + k) & 3;
      int index;
      if ((a + c) & 1)
        index = 3;
      else if (a != c)
        index = 1;
      else if (code < 32)
        index = c & 2;
      else
        index = (c & 1) * 2;
      m_nColorIndex[r][k] = index;
    }
  }
}

bool CCFAImage::Copy(CCFAImage* src) {
  // Copying onto itself only rebuilds the tables from the current code. It must not go on, because
  // the memset of the text fields below would wipe their own source.
  if (src == this) {
    SetupPattern(m_nPattern);
    return true;
  }
  m_nBitDepth = src->m_nBitDepth;
  if (!SetSize(src->m_nWidth, src->m_nHeight, 1)) return false;
  m_nWhiteLevel = src->m_nWhiteLevel;
  m_nBlackLevel = src->m_nBlackLevel;
  m_nPattern = src->m_nPattern;
  SetupPattern(m_nPattern);
  // Set after SetupPattern so that the source's count wins; for codes of 48 and more SetupPattern
  // leaves the count alone.
  m_nColors = src->m_nColors;
  m_nReserved = src->m_nReserved;
  std::memcpy(m_nCamMatrix, src->m_nCamMatrix, sizeof(m_nCamMatrix));
  std::memcpy(m_nWBGain, src->m_nWBGain, sizeof(m_nWBGain));
  m_nCameraGain = src->m_nCameraGain;
  m_nLeftMargin = src->m_nLeftMargin;
  m_nTopMargin = src->m_nTopMargin;
  m_nVisibleWidth = src->m_nVisibleWidth;
  m_nVisibleHeight = src->m_nVisibleHeight;
  m_fISO = src->m_fISO;
  m_fShutter = src->m_fShutter;
  m_fAperture = src->m_fAperture;
  m_fFocalLength = src->m_fFocalLength;
  m_nFlip = src->m_nFlip;
  // Zero-terminated text, kept inside the 64-byte fields.
  std::memset(m_szMake, 0, sizeof(m_szMake));
  std::memset(m_szModel, 0, sizeof(m_szModel));
  // Capping the length at 63 leaves the last byte at zero even when the source text has no
  // terminator.
  std::memcpy(m_szMake, src->m_szMake, strnlen(src->m_szMake, sizeof(m_szMake) - 1));
  std::memcpy(m_szModel, src->m_szModel, strnlen(src->m_szModel, sizeof(m_szModel) - 1));
  size_t n = (size_t)m_nWidth * (size_t)m_nHeight;
  if (n > 0) std::memcpy(m_pData, src->m_pData, n * sizeof(unsigned short));
  return true;
}

void CCFAImage::HFlip() {
  for (int y = 0; y < m_nHeight; ++y) {
    unsigned short* row = m_pData + (size_t)y * m_nWidth;
    for (int j = 0; j < m_nWidth / 2; ++j) {
      unsigned short t = row[j];
      row[j] = row[m_nWidth - 1 - j];
      row[m_nWidth - 1 - j] = t;
    }
  }
  // With an even width the first column now has the opposite phase, which is bit 0 of a 2x2 code.
  // A mirrored 4x4 layout has its B and R diagonal running the other way, which no phase shift can
  // express, so the code stays and m_nFlip records the mirror; a second flip cancels it.
  if (m_nPattern < 16)
    m_nPattern ^= 1;
  else
    m_nFlip ^= 1;
}

void CCFAImage::VFlip() {
  for (int i = 0; i < m_nHeight / 2; ++i) {
    unsigned short* a = m_pData + (size_t)i * m_nWidth;
    unsigned short* b = m_pData + (size_t)(m_nHeight - 1 - i) * m_nWidth;
    for (int x = 0; x < m_nWidth; ++x) {
      unsigned short t = a[x];
      a[x] = b[x];
      b[x] = t;
    }
  }
  // The same rule for rows: bit 1 is the row phase of a 2x2 code, and bit 1 of m_nFlip stands for
  // the mirrored larger layouts.
  if (m_nPattern < 16)
    m_nPattern ^= 2;
  else
    m_nFlip ^= 2;
}

void CCFAImage::Normalize(int bits) {
  const int old = m_nBitDepth;
  // Samples hold at most 16 bits; other depths would need shifts that do not
  // exist, so they change nothing.
  if (bits < 1 || bits > 16 || old < 1 || old > 16 || bits == old) return;
  const size_t n = (size_t)m_nWidth * (size_t)m_nHeight;
  const unsigned white = (1u << bits) - 1u;
  if (bits < old) {
    const int d = old - bits;
    // Half a step is added so that the shift rounds to nearest. From 10 to 8 bits, 513 becomes 515
    // >> 2 = 128, but 1023 becomes 1025 >> 2 = 256, which is why the result is capped at the new
    // white.
    const int half = 1 << (d - 1);
    m_nBlackLevel = (m_nBlackLevel + half) >> d;
    for (size_t i = 0; i < n; ++i) {
      unsigned v = ((unsigned)m_pData[i] + half) >> d;
      m_pData[i] = (unsigned short)(v < white ? v : white);
    }
  } else {
    const int d = bits - old;
    const int fill = (1 << d) - 1;
    // The black level gets the same shift and fill as the samples so that it keeps its place among
    // them: from 8 to 10 bits, 16 becomes 67 and a sample of 255 becomes 1023.
    m_nBlackLevel = (int)(((unsigned)m_nBlackLevel << d) | (unsigned)fill);
    for (size_t i = 0; i < n; ++i) {
      unsigned v = ((unsigned)m_pData[i] << d) | (unsigned)fill;
      m_pData[i] = (unsigned short)(v < white ? v : white);
    }
  }
  // White returns to full scale for the new depth, even if it had been lowered before.
  m_nWhiteLevel = (int)white;
  m_nBitDepth = bits;
}

bool CCFAImage::GetCFADataFromImage(CBGRImage* image, int bits) {
  // The colour bytes are widened by bits - 8; narrower depths have no such
  // shift and deeper ones do not fit the samples.
  if (bits < 8 || bits > 16) return false;
  int width, height;
  if (!SizeMosaicOf(this, image, bits, &width, &height)) return false;
  m_nColors = 3;
  m_nPattern = 0;
  // An image under 4 pixels in either direction leaves an empty mosaic and still counts as
  // success.
  if (image->m_nHeight < 4 || width <= 0) return true;
  const Widening wide = WideningTo(bits);
  const int s = wide.shift;
  const unsigned fill = wide.fill;
  // Source rows are stepped by the uncut width and mosaic rows by the cut one: a 10-pixel row
  // takes 30 bytes but yields 8 samples.
  const int srcWidth = image->m_nWidth;
  for (int y = 0; y < height; ++y) {
    const unsigned char* src = image->m_pData + (size_t)y * srcWidth * 3;
    unsigned short* dst = m_pData + (size_t)y * width;
    for (int x = 0; x < width; ++x) {
      // Even rows B, G; odd rows G, R.
      int channel = (y & 1) ? ((x & 1) ? 2 : 1) : ((x & 1) ? 1 : 0);
      dst[x] = (unsigned short)(((unsigned)src[x * 3 + channel] << s) | fill);
    }
  }
  return true;
}

bool CCFAImage::LoadFromBMPFile(char* path, int bits) {
  CBGRImage bmp;
  if (!bmp.LoadBitmapFile(path)) return false;
  return GetCFADataFromImage(&bmp, bits);
}

CBGRImage* CCFAImage::GetBMPFromCFAData(bool gray) {
  // Depths of 8 bits and below are shown unshifted, so a 4-bit frame reaches at most 15 when its
  // samples stay within its depth.
  const int shift = m_nBitDepth > 8 ? m_nBitDepth - 8 : 0;
  CBGRImage* out = new (std::nothrow) CBGRImage();
  if (out == nullptr) return nullptr;
  if (!out->Create(m_nWidth, m_nHeight)) {
    delete out;
    return nullptr;
  }
  const int w = m_nWidth, h = m_nHeight;
  if (gray) {
    const size_t n = (size_t)w * (size_t)h;
    for (size_t i = 0; i < n; ++i) {
      unsigned char v = Limit255(ShiftDown(m_pData[i], shift));
      out->m_pData[i * 3 + 0] = v;
      out->m_pData[i * 3 + 1] = v;
      out->m_pData[i * 3 + 2] = v;
    }
    return out;
  }
  // Tile positions are numbered 0, 1 for the upper row and 2, 3 for the lower. Blue sits at the
  // phase position and red diagonally opposite; code 1 gives blue 1, red 2 and greens 0 and 3.
  const int b0 = m_nPattern & 1, b1 = (m_nPattern >> 1) & 1;
  const int blue = b0 + 2 * b1, red = 3 - blue;
  const int green0 = b0 ^ 1 ^ b1, green1 = 2 + (b0 ^ b1);
  // 2x2 tiles; at an odd right or bottom edge the last column or row stands
  // in for its missing partner, so the tile never reaches past the image.
  for (int y = 0; y < h; y += 2) {
    const int y1 = y + 1 < h ? y + 1 : y;
    for (int x = 0; x < w; x += 2) {
      const int x1 = x + 1 < w ? x + 1 : x;
      unsigned t[4] = {m_pData[(size_t)y * w + x], m_pData[(size_t)y * w + x1],
                       m_pData[(size_t)y1 * w + x], m_pData[(size_t)y1 * w + x1]};
      for (int i = 0; i < 4; ++i) t[i] = Limit255(ShiftDown(t[i], shift));
      const int rows[2] = {y, y1};
      // Blue and red are shared by the tile, while each row keeps its own green sample.
      const unsigned greens[2] = {t[green0], t[green1]};
      for (int r = 0; r < 2; ++r) {
        if (r == 1 && y1 == y) break;
        unsigned char* d = out->m_pData + ((size_t)rows[r] * w + x) * 3;
        for (int px = 0; px < (x1 == x ? 1 : 2); ++px) {
          d[px * 3 + 0] = (unsigned char)t[blue];
          d[px * 3 + 1] = (unsigned char)greens[r];
          d[px * 3 + 2] = (unsigned char)t[red];
        }
      }
    }
  }
  return out;
}

bool CCFAImage::SaveToBMPFile(char* path, bool gray) {
  CBGRImage* bmp = GetBMPFromCFAData(gray);
  if (bmp == nullptr) return false;
  bool ok = bmp->SaveBitmapFile(path, true);
  delete bmp;  // hands its buffer back to the pool
  return ok;
}

bool CCFAImage::SimulateFromColorBMPImage(CBGRImage* image, int bits) {
  // The pattern steps through the colour-index table with its period; an
  // image whose pattern was never set up has none.
  if (m_nPatternPeriod != 2 && m_nPatternPeriod != 4) return false;
  if (bits < 1 || bits > 16) return false;
  int width, height;
  if (!SizeMosaicOf(this, image, bits, &width, &height)) return false;
  if (image->m_nHeight < 4 || width <= 0) return true;
  const Widening wide = WideningTo(bits);
  const int s = wide.shift;
  const unsigned fill = wide.fill;
  const int period = m_nPatternPeriod;
  const int srcWidth = image->m_nWidth;
  // r and k follow y and x modulo the period, so the top left sample uses table entry 0, 0.
  int r = 0;
  for (int y = 0; y < height; ++y) {
    const unsigned char* src = image->m_pData + (size_t)y * srcWidth * 3;
    unsigned short* dst = m_pData + (size_t)y * width;
    int k = 0;
    for (int x = 0; x < width; ++x) {
      const int c = m_nColorIndex[r][k] & 3;
      const long long b = ((unsigned)src[x * 3 + 0] << s) | fill;
      const long long g = ((unsigned)src[x * 3 + 1] << s) | fill;
      const long long red = ((unsigned)src[x * 3 + 2] << s) | fill;
      // Adding 512 rounds the division by 1024. With C = (B + G) / 2, B 200 and G 100 at 8 bits
      // give (102400 + 51200 + 512) >> 10 = 150.
      const long long v = (b * m_nBGR2Sensor[c][0] + g * m_nBGR2Sensor[c][1] +
                           red * m_nBGR2Sensor[c][2] + 512) >> 10;
      dst[x] = (unsigned short)v;
      k = (k + 1) % period;
    }
    r = (r + 1) % period;
  }
  return true;
}

bool CCFAImage::Preview(CMultiChannelImage* out) {
  // Whole groups of 16 samples give 4 output pixels, so both output sides are multiples of 4: a
  // width of 100 gives 24 and leaves the last 4 columns unread.
  const int ow = 4 * (m_nWidth / 16), oh = 4 * (m_nHeight / 16);
  if (!out->SetSize(ow < 0 ? 0 : ow, oh < 0 ? 0 : oh, 4)) return false;
  out->m_nMaxLevel = m_nWhiteLevel;
  out->m_nBlackLevel = m_nBlackLevel;
  // Table cells per colour, the divisors of the averages below. Code 0 gives 4, 8, 4, 0, so its
  // fourth channel is filled with 0 instead of dividing by zero; code 16 gives 2, 4, 2, 8.
  int count[4] = {0, 0, 0, 0};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) ++count[m_nColorIndex[r][k] & 3];
  for (int oy = 0; oy < oh; ++oy) {
    for (int ox = 0; ox < ow; ++ox) {
      long long sum[4] = {0, 0, 0, 0};
      for (int r = 0; r < 4; ++r) {
        // Blocks start at multiples of 4, so r and k index the colour table directly.
        const unsigned short* row = m_pData + (size_t)(oy * 4 + r) * m_nWidth + ox * 4;
        for (int k = 0; k < 4; ++k) sum[m_nColorIndex[r][k] & 3] += row[k];
      }
      short* d = out->m_pData + ((size_t)oy * ow + ox) * 4;
      for (int c = 0; c < 4; ++c) {
        long long v = count[c] == 0 ? 0 : sum[c] / count[c];
        if (v > m_nWhiteLevel) v = m_nWhiteLevel;
        if (v < 0) v = 0;
        d[c] = (short)v;
      }
    }
  }
  return true;
}
