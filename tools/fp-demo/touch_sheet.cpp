/*
 * Draws the collected tiles into one RGB picture. Render checks that the tiles agree in size, asks
 * Size for the dimensions, creates a Canvas and has DrawCell place each touch and then each probe.
 * Size and Render work out rows and steps separately from the same constants, so a layout change
 * must be made in both. Cells reach the buffer through Canvas::Put, which drops pixels outside the
 * picture.
 */
#include "tools/fp-demo/touch_sheet.h"

#include <algorithm>

namespace fp_demo {
namespace {

const uint8_t kBackground[3] = {40, 40, 44};
const uint8_t kInk[3] = {235, 235, 235};

// A 3 x 5 pixel font for the labels: digits and P, one row of three bits
// (high bit left) per byte.
const uint8_t* Glyph(char c) {
  // The digit 1 has the rows 2, 6, 2, 2, 7: 6 is binary 110, so the left and middle pixels are
  // set.
  static const uint8_t kDigits[10][5] = {
      {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
      {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
  static const uint8_t kP[5] = {6, 5, 6, 4, 4};
  if (c >= '0' && c <= '9') return kDigits[c - '0'];
  if (c == 'P') return kP;
  return nullptr;
}

class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), rgb_(static_cast<size_t>(w) * h * 3) {
    for (size_t i = 0; i < rgb_.size(); i += 3) std::copy(kBackground, kBackground + 3, &rgb_[i]);
  }
  void Put(int x, int y, const uint8_t* c) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    std::copy(c, c + 3, &rgb_[(static_cast<size_t>(y) * w_ + x) * 3]);
  }
  void Fill(int x0, int y0, int w, int h, const uint8_t* c) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) Put(x, y, c);
  }
  // Text in the 3 x 5 font at twice its size, one blank column between glyphs.
  void Text(int x, int y, const std::string& s) {
    for (char ch : s) {
      const uint8_t* g = Glyph(ch);
      for (int r = 0; g != nullptr && r < 5; ++r)
        for (int col = 0; col < 3; ++col)
          if (g[r] & (4 >> col)) Fill(x + 2 * col, y + 2 * r, 2, 2, kInk);
      // Three columns of 2 pixels plus a 2-pixel blank; a character without a glyph leaves the
      // same space empty.
      x += 8;
    }
  }
  std::vector<uint8_t>& rgb() { return rgb_; }

 private:
  int w_, h_;
  std::vector<uint8_t> rgb_;
};

// A 100 x 100 image gives a cell 306 wide (300 + 6) and 320 high (14 + 300 + 6).
int CellWidth(int width) { return width * TouchSheet::kScale + 2 * TouchSheet::kBorder; }
int CellHeight(int height) { return TouchSheet::kLabel + height * TouchSheet::kScale + 2 * TouchSheet::kBorder; }

void DrawCell(Canvas& c, int x, int y, const Tile& t, const std::string& label) {
  c.Text(x, y + 2, label);
  const int ty = y + TouchSheet::kLabel;
  // The frame is a full rectangle that the image then covers except for its border, so it must be
  // painted first.
  c.Fill(x, ty, CellWidth(t.width), CellHeight(t.height) - TouchSheet::kLabel, TouchSheet::Colour(t.outcome));
  const int ix = x + TouchSheet::kBorder, iy = ty + TouchSheet::kBorder;
  for (int r = 0; r < t.height; ++r)
    for (int col = 0; col < t.width; ++col) {
      const uint8_t v = t.gray[static_cast<size_t>(r) * t.width + col];
      const uint8_t g[3] = {v, v, v};
      c.Fill(ix + col * TouchSheet::kScale, iy + r * TouchSheet::kScale, TouchSheet::kScale, TouchSheet::kScale, g);
    }
}

}  // namespace

const uint8_t* TouchSheet::Colour(Outcome o) {
  static const uint8_t kColours[4][3] = {
      {90, 120, 170},  // accepted: blue-grey
      {230, 150, 40},  // refused: orange
      {40, 190, 80},   // recognised: green
      {210, 50, 50},   // rejected: red
  };
  return kColours[static_cast<int>(o)];
}

void TouchSheet::Size(int touches, int probes, int width, int height, int* out_w, int* out_h) {
  // Rounds up: 9 touches give (9 + 7) / 8 = 2 rows.
  const int touch_rows = (touches + kColumns - 1) / kColumns;
  // Probes do not wrap, so more than 8 of them widen the picture.
  const int columns = std::max(std::min(touches, kColumns), probes);
  const int rows = touch_rows + (probes > 0 ? 1 : 0);
  *out_w = kGap + columns * (CellWidth(width) + kGap);
  *out_h = kGap + rows * (CellHeight(height) + kGap);
}

bool TouchSheet::Render(std::vector<uint8_t>* rgb, int* w, int* h) const {
  const Tile* first = !touches_.empty() ? &touches_[0] : !probes_.empty() ? &probes_[0] : nullptr;
  if (first == nullptr) return false;
  const int tw = first->width, th = first->height;
  // DrawCell reads width x height bytes without a check, so a short gray buffer must be caught
  // here, before the outputs are written.
  for (const auto* list : {&touches_, &probes_})
    for (const Tile& t : *list)
      if (t.width != tw || t.height != th || t.gray.size() != static_cast<size_t>(tw) * th) return false;
  Size(Touches(), Probes(), tw, th, w, h);
  Canvas c(*w, *h);
  const int cw = CellWidth(tw) + kGap, ch = CellHeight(th) + kGap;
  for (int i = 0; i < Touches(); ++i)
    DrawCell(c, kGap + (i % kColumns) * cw, kGap + (i / kColumns) * ch, touches_[i], std::to_string(i + 1));
  // With no touches this is 0, and the probes take the top row.
  const int probe_row = (Touches() + kColumns - 1) / kColumns;
  for (int i = 0; i < Probes(); ++i)
    DrawCell(c, kGap + i * cw, kGap + probe_row * ch, probes_[i], "P" + std::to_string(i + 1));
  *rgb = std::move(c.rgb());
  return true;
}

}  // namespace fp_demo
