// The logo picture: the letters "TSL" in dark strokes with soft edges on a
// light ground, over a darker bar. Drawn once when the library loads.
#include <cmath>

#include "engine/logo.h"

unsigned char gLogoArray[kLogoWidth * kLogoHeight];

namespace {

struct Box {
  int x0, y0, x1, y1;
};

// The strokes of T, S and L.
constexpr Box kStrokes[] = {
    {12, 12, 128, 40},   {55, 12, 85, 120},                                            // T
    {149, 12, 265, 40},  {149, 12, 179, 76}, {149, 60, 265, 76}, {235, 60, 265, 120},  // S
    {149, 92, 265, 120},                                                               //
    {287, 12, 317, 120}, {287, 92, 403, 120},                                          // L
};
constexpr Box kBar = {10, 128, 405, 134};
constexpr int kStroke = 40;
constexpr int kBarValue = 27;
constexpr int kGround = 255;
constexpr double kEdge = 3.0;  // width of the soft edge in pixels

double Distance(double x, double y, const Box& b) {
  const double dx = std::fmax(std::fmax(b.x0 - x, 0.0), x - b.x1);
  const double dy = std::fmax(std::fmax(b.y0 - y, 0.0), y - b.y1);
  return std::sqrt(dx * dx + dy * dy);
}

struct LogoPainter {
  LogoPainter() {
    for (int r = 0; r < kLogoHeight; ++r) {
      for (int c = 0; c < kLogoWidth; ++c) {
        int v;
        if (c >= kBar.x0 && c < kBar.x1 && r >= kBar.y0 && r < kBar.y1) {
          v = kBarValue;
        } else {
          double d = kEdge;
          for (const Box& b : kStrokes) d = std::fmin(d, Distance(c + 0.5, r + 0.5, b));
          v = kStroke + static_cast<int>(std::lround(d / kEdge * (kGround - kStroke)));
        }
        gLogoArray[r * kLogoWidth + c] = static_cast<unsigned char>(v);
      }
    }
  }
};

const LogoPainter g_painter;

}  // namespace
