// The plain 3x3 neighbourhood operations of CMorphologyFilter, each one pass
// over the rows with a three-row ring (3 x width bytes, rows interleaved
// byte by byte), and the larger windows composed from them.
#include <cstdlib>

#include "imaging/morphology/morphology.h"
#include "platform/neon/neon.h"

namespace {

// A combining rule with its identity (the value that stands for "outside").
struct AndRule {
  // 255 leaves a byte unchanged under AND, so the rows above and below the image have no effect on
  // the result.
  static constexpr unsigned char kFill = 255;
  static unsigned char Do(unsigned char a, unsigned char b) { return (unsigned char)(a & b); }
  static uint8x16_t Do(uint8x16_t a, uint8x16_t b) { return vandq_u8(a, b); }
};
struct OrRule {
  static constexpr unsigned char kFill = 0;
  static unsigned char Do(unsigned char a, unsigned char b) { return (unsigned char)(a | b); }
  static uint8x16_t Do(uint8x16_t a, uint8x16_t b) { return vorrq_u8(a, b); }
};
// On 0/255 masks this matches AndRule, but on grey values it does not: min(12, 10) is 10, while 12
// & 10 is 8.
struct MinRule {
  static constexpr unsigned char kFill = 255;
  static unsigned char Do(unsigned char a, unsigned char b) { return a < b ? a : b; }
  static uint8x16_t Do(uint8x16_t a, uint8x16_t b) { return vminq_u8(a, b); }
};
struct MaxRule {
  static constexpr unsigned char kFill = 0;
  static unsigned char Do(unsigned char a, unsigned char b) { return a > b ? a : b; }
  static uint8x16_t Do(uint8x16_t a, uint8x16_t b) { return vmaxq_u8(a, b); }
};

// Horizontal three-pixel window slid along the row; each byte loaded once.
template <class R>
void HLine(const unsigned char* src, unsigned char* slot, int width) {
  // A one-pixel row has no src[1]; the path below needs a width of at least 2.
  if (width == 1) {
    slot[0] = src[0];
    return;
  }
  unsigned char left = src[0], mid = src[1];
  slot[0] = R::Do(left, mid);
  for (int x = 1; x < width - 1; ++x) {
    const unsigned char right = src[x + 1];
    // Writing every third byte leaves the other two ring rows alone. For AndRule the pixels 255,
    // 255, 0 give 255, 0, 0; the end pixels combine two bytes only, as if the outside neighbour
    // held kFill.
    slot[3 * x] = R::Do(R::Do(left, mid), right);
    left = mid;
    mid = right;
  }
  slot[3 * (width - 1)] = R::Do(left, mid);
}

// Vertical combination of the three ring slots; 16 pixels per step with a
// three-way de-interleaving load when the ring and destination are apart.
template <class R>
void VLine(const unsigned char* ring, unsigned char* dst, int width) {
  int x = 0;
  // Overlap is tested over the whole extents, width bytes against 3 * width. Buffers that share
  // memory go to the scalar loop, which reads a pixel's three ring bytes before it stores that
  // pixel.
  const bool apart = dst + width <= ring || ring + 3 * (size_t)width <= dst;
  if (apart && width >= 16) {
    for (; x + 16 <= width; x += 16) {
      // Loads 48 bytes and splits them into three rows of 16 pixels. The rules are commutative, so
      // it does not matter which image row a slot currently holds.
      const uint8x16x3_t v = vld3q_u8(ring + 3 * x);
      vst1q_u8(dst + x, R::Do(R::Do(v.val[0], v.val[1]), v.val[2]));
    }
  }
  for (; x < width; ++x) dst[x] = R::Do(R::Do(ring[3 * x], ring[3 * x + 1]), ring[3 * x + 2]);
}

// Cross window over three slots: above, middle with its left and right
// neighbours, below. The middle window slides along the slot.
template <class R>
void CrossLine(unsigned char** slots, unsigned char* dst, int width) {
  const unsigned char* a = slots[0];
  const unsigned char* m = slots[1];
  const unsigned char* b = slots[2];
  for (int x = 0; x < width; ++x) {
    unsigned char v = R::Do(R::Do(a[3 * x], b[3 * x]), m[3 * x]);
    // At the two ends the missing side neighbour is skipped, so m is not read outside its slot.
    if (x > 0) v = R::Do(v, m[3 * (x - 1)]);
    if (x + 1 < width) v = R::Do(v, m[3 * (x + 1)]);
    dst[x] = v;
  }
}

template <class R>
bool SquareOp(CMorphologyFilter* f, CGrayImage* src, CGrayImage* dst,
              void (*hline)(const unsigned char*, unsigned char*, int)) {
  const int w = src->m_nWidth, h = src->m_nHeight;
  // The last row is written after the loop at index h - 1, so an empty image has to be turned away
  // here.
  if (w <= 0 || h <= 0) return false;
  if (!fuse::morphology::FitDestination(src, dst)) return false;
  unsigned char* ring = static_cast<unsigned char*>(std::malloc(3 * (size_t)w));
  if (ring == nullptr) return false;
  const size_t row = (size_t)w;
  // Image row k lives in slot (k + 1) % 3: slot 0 starts as the row above the image and slot 1
  // holds row 0.
  f->FillLine(ring, R::kFill, w, 3);
  hline(src->m_pData, ring + 1, w);
  for (int r = 0; r + 1 < h; ++r) {
    // Row r + 1 overwrites row r - 2, which is no longer needed. It is read before output row r is
    // written, and the rows before it are already in the ring, so dst may be src.
    hline(src->m_pData + (r + 1) * row, ring + (r + 2) % 3, w);
    VLine<R>(ring, dst->m_pData + r * row, w);
  }
  // With h = 5 this is slot 0, which held row 2, while rows 3 and 4 stay in slots 1 and 2. With h
  // = 1 it is slot 2, so the single row sits between two neutral rows.
  f->FillLine(ring + (h + 1) % 3, R::kFill, w, 3);
  VLine<R>(ring, dst->m_pData + (h - 1) * row, w);
  std::free(ring);
  return true;
}

template <class R>
bool DiamondOp(CMorphologyFilter* f, CGrayImage* src, CGrayImage* dst) {
  const int w = src->m_nWidth, h = src->m_nHeight;
  if (w <= 0 || h <= 0) return false;
  if (!fuse::morphology::FitDestination(src, dst)) return false;
  unsigned char* ring = static_cast<unsigned char*>(std::malloc(3 * (size_t)w));
  if (ring == nullptr) return false;
  const size_t row = (size_t)w;
  // A cross cannot be split into a horizontal and a vertical pass, so the ring holds plain source
  // rows and CrossLine must know which one is the middle. Pointers that rotate keep that order.
  unsigned char* slots[3] = {ring, ring + 1, ring + 2};
  f->FillLine(slots[0], R::kFill, w, 3);
  f->RotateLine(src->m_pData, slots[1], w, 3);
  for (int r = 0; r + 1 < h; ++r) {
    f->RotateLine(src->m_pData + (r + 1) * row, slots[2], w, 3);
    CrossLine<R>(slots, dst->m_pData + r * row, w);
    // Moves the window down one row without copying: the top slot is free and takes the next
    // source row.
    unsigned char* old = slots[0];
    slots[0] = slots[1];
    slots[1] = slots[2];
    slots[2] = old;
  }
  // The last rotation left the oldest row in slots[2]; filling it makes it the neutral row below
  // the image.
  f->FillLine(slots[2], R::kFill, w, 3);
  CrossLine<R>(slots, dst->m_pData + (h - 1) * row, w);
  std::free(ring);
  return true;
}

}  // namespace

void CMorphologyFilter::FillLine(unsigned char* first, unsigned char value, int count, int step) {
  for (int i = 0; i < count; ++i) first[(size_t)i * step] = value;
}

// Copies pixels unchanged but step bytes apart; with a step of 3 they land in one ring row.
void CMorphologyFilter::RotateLine(unsigned char* src, unsigned char* first, int count,
                                   int step) {
  for (int i = 0; i < count; ++i) first[(size_t)i * step] = src[i];
}

// d is one slot of an interleaved ring: only d[0], d[3] up to d[3 * (w - 1)] are written, and w
// must be at least 1.
void CMorphologyFilter::HErosion3Line(unsigned char* s, unsigned char* d, int w) { HLine<AndRule>(s, d, w); }
void CMorphologyFilter::HDilation3Line(unsigned char* s, unsigned char* d, int w) { HLine<OrRule>(s, d, w); }
void CMorphologyFilter::HMin3Line(unsigned char* s, unsigned char* d, int w) { HLine<MinRule>(s, d, w); }
void CMorphologyFilter::HMax3Line(unsigned char* s, unsigned char* d, int w) { HLine<MaxRule>(s, d, w); }
// r is the start of the whole ring, 3 * w bytes with one byte of each row per pixel, and d
// receives w packed bytes.
void CMorphologyFilter::VErosion3Line(unsigned char* r, unsigned char* d, int w) { VLine<AndRule>(r, d, w); }
void CMorphologyFilter::VDilation3Line(unsigned char* r, unsigned char* d, int w) { VLine<OrRule>(r, d, w); }
void CMorphologyFilter::VMin3Line(unsigned char* r, unsigned char* d, int w) { VLine<MinRule>(r, d, w); }
void CMorphologyFilter::VMax3Line(unsigned char* r, unsigned char* d, int w) { VLine<MaxRule>(r, d, w); }
// s holds three slot pointers in the order above, middle, below, each read with a step of 3.
void CMorphologyFilter::Erosion3x3Line(unsigned char** s, unsigned char* d, int w) { CrossLine<AndRule>(s, d, w); }
void CMorphologyFilter::Dilation3x3Line(unsigned char** s, unsigned char* d, int w) { CrossLine<OrRule>(s, d, w); }
void CMorphologyFilter::Min3x3Line(unsigned char** s, unsigned char* d, int w) { CrossLine<MinRule>(s, d, w); }
void CMorphologyFilter::Max3x3Line(unsigned char** s, unsigned char* d, int w) { CrossLine<MaxRule>(s, d, w); }

bool CMorphologyFilter::Erosion3x3_Square(CGrayImage* s, CGrayImage* d) {
  return SquareOp<AndRule>(this, s, d, HLine<AndRule>);
}
bool CMorphologyFilter::Dilation3x3_Square(CGrayImage* s, CGrayImage* d) {
  return SquareOp<OrRule>(this, s, d, HLine<OrRule>);
}
bool CMorphologyFilter::Min3x3_Square(CGrayImage* s, CGrayImage* d) {
  return SquareOp<MinRule>(this, s, d, HLine<MinRule>);
}
bool CMorphologyFilter::Max3x3_Square(CGrayImage* s, CGrayImage* d) {
  return SquareOp<MaxRule>(this, s, d, HLine<MaxRule>);
}
bool CMorphologyFilter::Erosion3x3_Diamond(CGrayImage* s, CGrayImage* d) { return DiamondOp<AndRule>(this, s, d); }
bool CMorphologyFilter::Dilation3x3_Diamond(CGrayImage* s, CGrayImage* d) { return DiamondOp<OrRule>(this, s, d); }
bool CMorphologyFilter::Min3x3_Diamond(CGrayImage* s, CGrayImage* d) { return DiamondOp<MinRule>(this, s, d); }
bool CMorphologyFilter::Max3x3_Diamond(CGrayImage* s, CGrayImage* d) { return DiamondOp<MaxRule>(this, s, d); }

// ---- Composed windows -----------------------------------------------------
// The first step reads the source into the destination, every later step
// works on the destination in place; the first failure stops the sequence.

bool CMorphologyFilter::Erosion5x5Image(CGrayImage* s, CGrayImage* d) {
  // A 3x3 square grown by a cross reaches two pixels each way but not the corners, so it covers 21
  // of the 25 pixels of a full 5x5 window.
  return Erosion3x3_Square(s, d) && Erosion3x3_Diamond(d, d);
}
bool CMorphologyFilter::Erosion7x7Image(CGrayImage* s, CGrayImage* d) {
  // The second cross extends the reach to three pixels and cuts three pixels at each corner,
  // leaving 37 of 49.
  return Erosion3x3_Square(s, d) && Erosion3x3_Diamond(d, d) && Erosion3x3_Diamond(d, d);
}
bool CMorphologyFilter::Erosion9x9Image(CGrayImage* s, CGrayImage* d) {
#if defined(EXPOFUSE_BUILD)
  return Erosion3x3_Square_opt(s, d) && Erosion3x3_Square_opt(d, d) &&
         Erosion3x3_Diamond_opt(d, d) && Erosion3x3_Diamond_opt(d, d);
#else
  // Two squares give a full 5x5 window; the two crosses extend it to a reach of four pixels, 69 of
  // 81 with the corners cut.
  return Erosion3x3_Square(s, d) && Erosion3x3_Square(d, d) && Erosion3x3_Diamond(d, d) &&
         Erosion3x3_Diamond(d, d);
#endif
}
bool CMorphologyFilter::Min5x5Image(CGrayImage* s, CGrayImage* d) {
#if defined(EXPOFUSE_BUILD)
  return Min3x3_Square_opt(s, d) && Min3x3_Diamond_opt(d, d);
#else
  return Min3x3_Square(s, d) && Min3x3_Diamond(d, d);
#endif
}
bool CMorphologyFilter::Min7x7Image(CGrayImage* s, CGrayImage* d) {
  // When a later step returns false, d already holds the result of the steps before it.
  return Min3x3_Square(s, d) && Min3x3_Diamond(d, d) && Min3x3_Diamond(d, d);
}
bool CMorphologyFilter::Min9x9Image(CGrayImage* s, CGrayImage* d) {
  return Min3x3_Square(s, d) && Min3x3_Square(d, d) && Min3x3_Diamond(d, d) &&
         Min3x3_Diamond(d, d);
}
bool CMorphologyFilter::Dilation5x5Image(CGrayImage* s, CGrayImage* d) {
  return Dilation3x3_Square(s, d) && Dilation3x3_Diamond(d, d);
}
bool CMorphologyFilter::Dilation7x7Image(CGrayImage* s, CGrayImage* d) {
  return Dilation3x3_Square(s, d) && Dilation3x3_Diamond(d, d) && Dilation3x3_Diamond(d, d);
}
bool CMorphologyFilter::Dilation9x9Image(CGrayImage* s, CGrayImage* d) {
  return Dilation3x3_Square(s, d) && Dilation3x3_Square(d, d) && Dilation3x3_Diamond(d, d) &&
         Dilation3x3_Diamond(d, d);
}
bool CMorphologyFilter::Max5x5Image(CGrayImage* s, CGrayImage* d) {
  return Max3x3_Square_opt(s, d) && Max3x3_Diamond_opt(d, d);
}
bool CMorphologyFilter::Max7x7Image(CGrayImage* s, CGrayImage* d) {
  return Max3x3_Square(s, d) && Max3x3_Diamond(d, d) && Max3x3_Diamond(d, d);
}
bool CMorphologyFilter::Max9x9Image(CGrayImage* s, CGrayImage* d) {
  return Max3x3_Square(s, d) && Max3x3_Square(d, d) && Max3x3_Diamond(d, d) &&
         Max3x3_Diamond(d, d);
}
