// Drivers of the line-based raw stages: which rows reach the line operations
// (window contents with period-2 mirroring at both edges), how often the frame
// operations run, what the output images become, and which settings are
// refused.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/filters/cfa_process.h"
#include "imaging/images/cfa_image.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"

namespace {

using Window = std::vector<int>;

// Row that stands for row m of an h-row frame: rows above the top alternate
// 1, 0 with distance; a row below the bottom is the row two above it.
int MirrorRow(int m, int h) {
  if (m < 0) return (-m) % 2 == 1 ? 1 : 0;
  while (m >= h) m -= 2;
  return m;
}

Window ExpectedWindow(int centre, int n, int d, int h) {
  Window w;
  for (int k = -d; k < n - d; ++k) w.push_back(MirrorRow(centre + k, h));
  return w;
}

// A frame whose every sample of row y holds y.
void MakeRows(CCFAImage* img, int width, int height, int bits) {
  ASSERT_TRUE(img->SetSize(width, height, 1));
  img->m_nBitDepth = bits;
  img->m_nWhiteLevel = (1 << bits) - 1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) img->m_pData[y * width + x] = (unsigned short)y;
}

Window RowsOf(unsigned short** lines, int n, int d, const unsigned short* base, int width) {
  Window w;
  for (int k = -d; k < n - d; ++k) w.push_back((int)((lines[k] - base) / width));
  return w;
}

struct Control : tagProcessControl {
  int tag = 42;
};

// Sets the window in StartFrame, as a subclass may, and records every call.
class CfaRecorder : public CCFAProcessFilter {
 public:
  using CCFAProcessFilter::ProcessImage;
  // Initializes the filter with a window of windowSize entries centred on
  // entry centre; window rows are reported as row numbers of frame.
  void Setup(int windowSize, int centre, const unsigned short* frame) {
    Initialize();
    n = windowSize;
    d = centre;
    base = frame;
  }
  void CreateFilter() override { SetFilterName("CfaRecorder"); }
  void StartFrame(tagProcessControl* c) override {
    ++starts;
    control = c;
    m_nWindowSize = n;
    m_nWindowCenter = d;
  }
  bool EndFrame() override {
    ++ends;
    return endResult;
  }
  void ProcessLine2D(unsigned short** lines, unsigned short* out, int width, int row) override {
    windows.push_back(RowsOf(lines, n, d, base, width));
    above.push_back(d > 0 ? lines[-1][0] : -1);
    rows2d.push_back(row);
    for (int x = 0; x < width; ++x) out[x] = (unsigned short)(lines[0][x] + 1000);
  }
  void ProcessLine1D(unsigned short* line, int width, int row) override {
    rows1d.push_back(row);
    for (int x = 0; x < width; ++x) line[x] = (unsigned short)(line[x] + 1);
  }
  void ProcessLine1D(unsigned short* in, unsigned short* out, int width, int row) override {
    rows1d.push_back(row);
    for (int x = 0; x < width; ++x) out[x] = (unsigned short)(in[x] * 2);
  }

  int n = 1, d = 0;
  bool endResult = true;
  const unsigned short* base = nullptr;
  int starts = 0, ends = 0;
  tagProcessControl* control = nullptr;
  std::vector<Window> windows;
  std::vector<int> above, rows1d, rows2d;
};

class InterpRecorder : public CInterpolateFilter {
 public:
  void Setup(int windowSize, int centre, const unsigned short* frame) {
    Initialize();
    m_nWindowSize = windowSize;
    m_nWindowCenter = centre;
    base = frame;
  }
  void CreateFilter() override { SetFilterName("InterpRecorder"); }
  void StartFrame(tagProcessControl*) override { ++starts; }
  void EndFrame() override { ++ends; }
  void ProcessLine(unsigned short** lines, short* out, int width, int row) override {
    windows.push_back(RowsOf(lines, m_nWindowSize, m_nWindowCenter, base, width));
    rows.push_back(row);
    for (int x = 0; x < width * 4; ++x) out[x] = (short)(row * 10 + x % 4);
  }
  const unsigned short* base = nullptr;
  int starts = 0, ends = 0;
  std::vector<Window> windows;
  std::vector<int> rows;
};

class ScaledRecorder : public CScaledInterpolateFilter {
 public:
  void Setup(int step, int windowSize, int centre, const unsigned short* frame) {
    Initialize();
    m_nVerticalStep = step;
    m_nWindowSize = windowSize;
    m_nWindowCenter = centre;
    base = frame;
  }
  void CreateFilter() override { SetFilterName("ScaledRecorder"); }
  void StartFrame(tagProcessControl*) override { ++starts; }
  void EndFrame() override { ++ends; }
  void ProcessScaledLine(unsigned short** lines, short* out, int width, int inRow,
                         int outRow) override {
    windows.push_back(RowsOf(lines, m_nWindowSize, m_nWindowCenter, base, width));
    inRows.push_back(inRow);
    outRows.push_back(outRow);
    for (int x = 0; x < width * 4; ++x) out[x] = (short)inRow;
  }
  const unsigned short* base = nullptr;
  int starts = 0, ends = 0;
  std::vector<Window> windows;
  std::vector<int> inRows, outRows;
};

TEST(CfaProcessDriver, WindowOfTheExampleFrame) {
  // Five entries centred on entry 2 over a 6-row frame.
  CCFAImage in;
  MakeRows(&in, 3, 6, 10);
  CfaRecorder f;
  f.Setup(5, 2, in.m_pData);
  CCFAImage out;
  ASSERT_TRUE(f.ProcessImage(&in, &out, nullptr));
  ASSERT_EQ(f.windows.size(), 6u);
  EXPECT_EQ(f.windows[0], (Window{0, 1, 0, 1, 2}));
  EXPECT_EQ(f.windows[1], (Window{1, 0, 1, 2, 3}));
  EXPECT_EQ(f.windows[4], (Window{2, 3, 4, 5, 4}));
  EXPECT_EQ(f.windows[5], (Window{3, 4, 5, 4, 5}));
  EXPECT_TRUE(f.rows1d.empty());
  EXPECT_EQ(f.rows2d, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

struct WindowCase {
  int n, d, h;
};

class WindowTable : public ::testing::TestWithParam<WindowCase> {};

// Every two-dimensional driver shows the same mirrored windows, including
// frames barely taller than the window and windows reaching past both edges.
TEST_P(WindowTable, EveryDriverMirrorsThePeriodTwoRows) {
  const WindowCase c = GetParam();
  const int width = 2;
  CCFAImage in;
  MakeRows(&in, width, c.h, 12);

  CfaRecorder twoImage;

  twoImage.Setup(c.n, c.d, in.m_pData);
  CCFAImage out;
  ASSERT_TRUE(twoImage.ProcessImage(&in, &out, nullptr));

  InterpRecorder interp;

  interp.Setup(c.n, c.d, in.m_pData);
  CMultiChannelImage mc;
  ASSERT_TRUE(interp.ProcessImage(&in, &mc, nullptr));

  ScaledRecorder scaled;  // a step of one row per row

  scaled.Setup(128, c.n, c.d, in.m_pData);
  CMultiChannelImage mc2;
  // The scaled driver mirrors the bottom from the entry two above each
  // missing one, which does not exist for a window without rows above its
  // centre: it refuses such a window.
  const bool scaledFits = c.d > 0;
  ASSERT_EQ(scaled.ProcessImage(&in, &mc2, nullptr), scaledFits);
  if (scaledFits) {
    EXPECT_EQ(mc2.m_nHeight, c.h);
  }

  // The in-place driver sees the same rows (by address).
  CCFAImage inPlace;
  MakeRows(&inPlace, width, c.h, 12);
  CfaRecorder place;
  place.Setup(c.n, c.d, inPlace.m_pData);
  ASSERT_TRUE(place.ProcessImage(&inPlace, nullptr));

  ASSERT_EQ((int)twoImage.windows.size(), c.h);
  ASSERT_EQ((int)interp.windows.size(), c.h);
  ASSERT_EQ((int)scaled.windows.size(), scaledFits ? c.h : 0);
  ASSERT_EQ((int)place.windows.size(), c.h);
  for (int y = 0; y < c.h; ++y) {
    Window want = ExpectedWindow(y, c.n, c.d, c.h);
    EXPECT_EQ(twoImage.windows[y], want) << "row " << y;
    EXPECT_EQ(interp.windows[y], want) << "row " << y;
    EXPECT_EQ(place.windows[y], want) << "row " << y;
    if (scaledFits) {
      EXPECT_EQ(scaled.windows[y], want) << "row " << y;
      EXPECT_EQ(scaled.inRows[y], y);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, WindowTable,
                         ::testing::Values(WindowCase{3, 1, 2}, WindowCase{3, 1, 7},
                                           WindowCase{5, 2, 3}, WindowCase{5, 2, 9},
                                           WindowCase{7, 3, 4}, WindowCase{7, 5, 2},
                                           WindowCase{4, 0, 4}, WindowCase{6, 4, 5}));

TEST(CfaProcessDriver, OneRowWindowUsesTheLineOperations) {
  CCFAImage img;
  MakeRows(&img, 4, 5, 10);
  CfaRecorder f;
  f.Initialize();
  Control control;
  EXPECT_TRUE(f.ProcessImage(&img, &control));
  EXPECT_EQ(f.rows1d, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(f.rows2d.empty());
  EXPECT_EQ(f.starts, 1);
  EXPECT_EQ(f.ends, 1);
  EXPECT_EQ(f.control, &control);
  EXPECT_EQ(f.m_nWhiteLevel, 1023);
  EXPECT_EQ(img.m_pData[3 * 4 + 2], 4);  // row 3 incremented in place

  CCFAImage in, out;
  MakeRows(&in, 4, 5, 10);
  CfaRecorder g;
  g.Initialize();
  EXPECT_TRUE(g.ProcessImage(&in, &out, nullptr));
  EXPECT_EQ(g.rows1d, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(g.rows2d.empty());
  EXPECT_EQ(out.m_pData[4 * 4 + 1], 8);
}

TEST(CfaProcessDriver, InPlaceWindowHoldsProducedRows) {
  CCFAImage img;
  MakeRows(&img, 3, 5, 10);
  CfaRecorder f;
  f.Setup(3, 1, img.m_pData);
  ASSERT_TRUE(f.ProcessImage(&img, nullptr));
  // Row 0's upper neighbour is the mirrored row 1, not yet produced; every
  // later row sees its predecessor as already produced.
  EXPECT_EQ(f.above, (std::vector<int>{1, 1000, 1001, 1002, 1003}));
  EXPECT_EQ(img.m_pData[4 * 3], 1004);
}

TEST(CfaProcessDriver, ResultsAndOutputImage) {
  CCFAImage in;
  MakeRows(&in, 6, 4, 10);
  CfaRecorder f;
  f.Setup(3, 1, in.m_pData);
  f.endResult = false;
  CCFAImage out;
  // The two-image form reports success whatever the frame end says ...
  EXPECT_TRUE(f.ProcessImage(&in, &out, nullptr));
  EXPECT_EQ(out.m_nWidth, 6);
  EXPECT_EQ(out.m_nHeight, 4);
  EXPECT_EQ(out.m_nChannels, 1);
  EXPECT_EQ(out.m_nBitDepth, 10);
  EXPECT_EQ(out.m_nWhiteLevel, 1023);
  EXPECT_EQ(out.m_nBlackLevel, 16);
  EXPECT_EQ(out.m_pData[2 * 6 + 5], 1002);
  // ... the in-place form returns it.
  EXPECT_FALSE(f.ProcessImage(&in, nullptr));
  EXPECT_EQ(f.ends, 2);
}

TEST(CfaProcessDriver, UnusableWindowsAreRefused) {
  struct Case {
    int n, d, h;
  } cases[] = {{2, 0, 5}, {4, 3, 6}, {3, 1, 1}, {5, 1, 3}, {3, -1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n=" << c.n << " d=" << c.d << " h=" << c.h);
    CCFAImage in;
    MakeRows(&in, 2, c.h, 8);
    CfaRecorder f;
    f.Setup(c.n, c.d, in.m_pData);
    CCFAImage out;
    EXPECT_FALSE(f.ProcessImage(&in, &out, nullptr));
    EXPECT_FALSE(f.ProcessImage(&in, nullptr));
    EXPECT_TRUE(f.rows2d.empty());
    EXPECT_EQ(f.ends, f.starts);  // a started frame is still closed

    InterpRecorder g;
    g.Setup(c.n, c.d, in.m_pData);
    CMultiChannelImage mc;
    EXPECT_FALSE(g.ProcessImage(&in, &mc, nullptr));
    EXPECT_EQ(g.starts, 0);
  }
  // A bit depth whose white level cannot be formed.
  CCFAImage in;
  MakeRows(&in, 2, 4, 8);
  in.m_nBitDepth = 40;
  CfaRecorder f;
  f.Initialize();
  EXPECT_FALSE(f.ProcessImage(&in, nullptr));
  EXPECT_EQ(f.starts, 0);
}

TEST(InterpolateDriver, SizesTheOutputAndAcceptsOneRowWindows) {
  CCFAImage in;
  MakeRows(&in, 5, 3, 12);
  in.m_nWhiteLevel = 4000;
  InterpRecorder f;
  f.Setup(1, 0, in.m_pData);
  CMultiChannelImage out;
  ASSERT_TRUE(f.ProcessImage(&in, &out, nullptr));
  EXPECT_EQ(out.m_nWidth, 5);
  EXPECT_EQ(out.m_nHeight, 3);
  EXPECT_EQ(out.m_nChannels, 4);
  EXPECT_EQ(f.m_nWidth, 5);
  EXPECT_EQ(f.m_nHeight, 3);
  EXPECT_EQ(f.m_nWhiteLevel, 4000);
  EXPECT_EQ(f.windows, (std::vector<Window>{{0}, {1}, {2}}));
  EXPECT_EQ(out.m_pData[(2 * 5 + 4) * 4 + 3], 23);
  EXPECT_EQ(f.starts, 1);
  EXPECT_EQ(f.ends, 1);
}

TEST(ScaledInterpolateDriver, StepsAndCentres) {
  struct Case {
    int step, n, d, h, outH;
  } cases[] = {
      {256, 5, 2, 8, 4},   // half the rows, centred on 2y
      {256, 3, 1, 7, 3},
      {128, 3, 1, 5, 5},   // every row
      {64, 5, 2, 4, 8},    // twice the rows; the last centre is the mirrored row 4
      {384, 5, 2, 10, 3},
      {0, 3, 1, 4, 0},     // no step, no rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "S=" << c.step << " h=" << c.h);
    CCFAImage in;
    MakeRows(&in, 3, c.h, 10);
    ScaledRecorder f;
    f.Setup(c.step, c.n, c.d, in.m_pData);
    CMultiChannelImage out;
    ASSERT_TRUE(f.ProcessImage(&in, &out, nullptr));
    EXPECT_EQ(out.m_nHeight, c.outH);
    EXPECT_EQ(out.m_nWidth, 3);
    EXPECT_EQ(out.m_nChannels, 4);
    EXPECT_EQ(f.m_nHeight, c.h);
    ASSERT_EQ((int)f.inRows.size(), c.outH);
    for (int y = 0; y < c.outH; ++y) {
      int r = (y * c.step + 64) / 128;
      EXPECT_EQ(f.inRows[y], r);
      EXPECT_EQ(f.outRows[y], y);
      EXPECT_EQ(f.windows[y], ExpectedWindow(r, c.n, c.d, c.h)) << "output row " << y;
    }
    EXPECT_EQ(f.starts, 1);
    EXPECT_EQ(f.ends, 1);
  }
}

TEST(ScaledInterpolateDriver, WindowThatCannotBeFilledIsRefusedUpFront) {
  // Doubling the rows centres the last output row on row 4 of a 4-row frame;
  // a window with one row above the centre cannot mirror that.
  CCFAImage in;
  MakeRows(&in, 3, 4, 10);
  ScaledRecorder f;
  f.Setup(64, 3, 1, in.m_pData);
  CMultiChannelImage out;
  EXPECT_FALSE(f.ProcessImage(&in, &out, nullptr));
  EXPECT_EQ(f.starts, 0);
  EXPECT_TRUE(f.inRows.empty());
}

class PostRecorder : public CPostProcessFilter {
 public:
  void CreateFilter() override { SetFilterName("PostRecorder"); }
  void StartFrame(tagProcessControl* c) override {
    ++starts;
    control = c;
  }
  bool EndFrame(tagProcessControl* c) override {
    ++ends;
    EXPECT_EQ(c, control);
    return endResult;
  }
  void ProcessLine(short* in, short* out, int width) override {
    for (int i = 0; i < width * channels; ++i) out[i] = (short)(in[i] + 1);
    ++lines;
  }
  void ProcessLine(short* line, int width) override {
    for (int i = 0; i < width * channels; ++i) line[i] = (short)-line[i];
    ++lines;
  }
  int channels = 0;
  bool endResult = true;
  int starts = 0, ends = 0, lines = 0;
  tagProcessControl* control = nullptr;
};

TEST(PostProcessDriver, InPlaceAndTwoImageForms) {
  CMultiChannelImage img;
  ASSERT_TRUE(img.SetSize(3, 4, 2));
  for (int i = 0; i < 3 * 4 * 2; ++i) img.m_pData[i] = (short)i;
  PostRecorder f;
  f.Initialize();
  f.channels = 2;
  Control control;
  CMultiChannelImage out;
  f.endResult = false;
  EXPECT_TRUE(f.ProcessImage(&img, &out, &control));
  EXPECT_EQ(out.m_nWidth, 3);
  EXPECT_EQ(out.m_nHeight, 4);
  EXPECT_EQ(out.m_nChannels, 2);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(out.m_pData[i], i + 1);
  EXPECT_FALSE(f.ProcessImage(&img, &control));
  f.endResult = true;
  EXPECT_TRUE(f.ProcessImage(&img, &control));
  for (int i = 0; i < 24; ++i) EXPECT_EQ(img.m_pData[i], i);  // negated twice
  EXPECT_EQ(f.lines, 12);
  EXPECT_EQ(f.starts, 3);
  EXPECT_EQ(f.ends, 3);
}

class RenderRecorder : public CRenderFilter {
 public:
  void CreateFilter() override { SetFilterName("RenderRecorder"); }
  void StartFrame(tagProcessControl*) override { ++starts; }
  bool EndFrame() override { return endResult; }
  void ProcessLine(short* in, unsigned char* out, int width) override {
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) out[x * 3 + c] = (unsigned char)in[x * 4 + c];
  }
  bool endResult = true;
  int starts = 0;
};

TEST(RenderDriver, WritesOnlyTheCoveredRowsAndColumns) {
  CMultiChannelImage in;
  ASSERT_TRUE(in.SetSize(3, 2, 4));
  for (int i = 0; i < 3 * 2 * 4; ++i) in.m_pData[i] = (short)(100 + i);
  CBGRImage out;
  ASSERT_TRUE(out.Create(5, 4));
  for (int i = 0; i < 5 * 4 * 3; ++i) out.m_pData[i] = 7;
  RenderRecorder f;
  f.Initialize();
  ASSERT_TRUE(f.ProcessImage(&in, &out, nullptr));
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) {
      for (int c = 0; c < 3; ++c) {
        int want = (y < 2 && x < 3) ? 100 + (y * 3 + x) * 4 + c : 7;
        EXPECT_EQ(out.m_pData[(y * 5 + x) * 3 + c], want) << x << "," << y << "," << c;
      }
    }
  }
  f.endResult = false;
  EXPECT_FALSE(f.ProcessImage(&in, &out, nullptr));
}

TEST(RenderDriver, RefusesAnOutputSmallerThanTheInput) {
  CMultiChannelImage in;
  ASSERT_TRUE(in.SetSize(4, 3, 4));
  for (auto size : {std::pair<int, int>{3, 3}, {4, 2}, {0, 0}}) {
    CBGRImage out;
    if (size.first > 0) {
      ASSERT_TRUE(out.Create(size.first, size.second));
    }
    RenderRecorder f;
    f.Initialize();
    EXPECT_FALSE(f.ProcessImage(&in, &out, nullptr));
    EXPECT_EQ(f.starts, 0);
  }
}

}  // namespace
