// tslHdrRender through dlopen: a fixture bracket rendered into the caller's
// planes with the shipped sample, the top-left copy of a smaller output, the
// logo at (50, 50) of the full result, and the inputs refused before the
// pipeline runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/bracket.h"
#include "tests/hdr_api/hdr_api_client.h"

namespace {

using hdrapi_test::CallerFrame;
using hdrapi_test::HdrApi;
using hdrapi_test::Lib;
using hdrapi_test::SamplePath;

constexpr int kWidth = 640, kHeight = 480;

const fixtures::Bracket& Bracket() {
  static const fixtures::Bracket* b = [] {
    fixtures::BracketOptions o;
    o.width = kWidth;
    o.height = kHeight;
    return new fixtures::Bracket(fixtures::MakeBracket(o));
  }();
  return *b;
}

class HdrRender : public HdrApi {
 protected:
  // Exposures 0, 1, 2 (packed frames of kWidth x kHeight; the fixture
  // bracket when none are given).
  void AddFrames(const std::vector<std::vector<unsigned char>>* frames) {
    for (int k = 0; k < 3; ++k) {
      const std::vector<unsigned char>& packed = frames != nullptr ? (*frames)[k] : Bracket().frames[k].yuv;
      CallerFrame frame(kWidth, kHeight, packed, 8 * k + 2, 6);
      ASSERT_EQ(Lib().addFrame(k, &frame.image), 0) << k;
    }
  }
  // Renders into `out`; standard output and the Android lines are kept.
  int Render(TSLImage* out) {
    *Lib().globalLog = true;
    android_host::StartCapture();
    testing::internal::CaptureStdout();
    const int rc = Lib().render(out);
    stdout_ = testing::internal::GetCapturedStdout();
    log_.clear();
    for (const auto& line : android_host::TakeCapture())
      if (line.tag == "Tessaline") log_.push_back(line.text);
    android_host::StopCapture();
    *Lib().globalLog = false;
    return rc;
  }
  // A fresh engine from `text`, the bracket added, one render into `out`.
  int FreshRender(const std::string& text, CallerFrame* out,
                  const std::vector<std::vector<unsigned char>>* frames = nullptr) {
    if (InitWith(text) != 0) return -2;
    AddFrames(frames);
    return Render(&out->image);
  }
  // `with` is `without` with the logo averaged into Y at (50, 50); chroma
  // and the rest of Y are the same.
  static void ExpectLogoAt50(const CallerFrame& with, const CallerFrame& without) {
    const unsigned char* logo = static_cast<const unsigned char*>(dlsym(Lib().handle, "gLogoArray"));
    ASSERT_NE(logo, nullptr);
    constexpr int kLogoW = 415, kLogoH = 141, kAt = 50;
    int covered = 0;
    for (int r = 0; r < kHeight; ++r) {
      for (int x = 0; x < kWidth; ++x) {
        const int a = with.y[size_t(r) * with.pitchY + x];
        const int b = without.y[size_t(r) * without.pitchY + x];
        const bool inLogo = x >= kAt && x < kAt + kLogoW && r >= kAt && r < kAt + kLogoH;
        const int want = inLogo ? (b + logo[(r - kAt) * kLogoW + (x - kAt)]) >> 1 : b;
        ASSERT_EQ(a, want) << x << "," << r;
        covered += inLogo && a != b;
      }
    }
    EXPECT_GT(covered, kLogoW * kLogoH / 4);
    EXPECT_EQ(with.uv, without.uv);
  }
  // Lines of the render's own log, the stages' timing lines left out.
  std::vector<std::string> ApiLines() const {
    std::vector<std::string> lines;
    for (const auto& l : log_)
      if (l.rfind("====", 0) != 0 && l.find(" ms") == std::string::npos) lines.push_back(l);
    return lines;
  }
};

TEST_F(HdrRender, RendersTheBracketWithTheShippedSample) {
  ASSERT_NE(Lib().render, nullptr);
  CallerFrame out(kWidth, kHeight, 0, 32, 40);
  ASSERT_EQ(FreshRender(sample_, &out), 0) << stdout_;
  EXPECT_NE(stdout_.find("m_nExposureNum =3,m_nReferenceExposure=1"), std::string::npos);
  EXPECT_NE(stdout_.find("====@@@@@ HDR  Process Done"), std::string::npos);
  const std::vector<std::string> want = {"tslHdrRender", "m_nExposureNum =3,m_nReferenceExposure=1",
                                         "tslHdrRender X"};
  std::vector<std::string> lines;
  for (const std::string& l : ApiLines())
    if (l.rfind("tslHdrRender", 0) == 0 || l.rfind("m_nExposureNum", 0) == 0) lines.push_back(l);
  EXPECT_EQ(lines, want);
  // The padding behind each row is the caller's and stays as it was.
  for (int r = 0; r < kHeight; ++r)
    for (int x = kWidth; x < out.pitchY; ++x) ASSERT_EQ(out.y[size_t(r) * out.pitchY + x], 0xEE);
  for (int r = 0; r < kHeight / 2; ++r)
    for (int x = kWidth; x < out.pitchUV; ++x) ASSERT_EQ(out.uv[size_t(r) * out.pitchUV + x], 0xEE);
  // A fused frame, not the reference passed through.
  const std::vector<unsigned char> frame = out.Packed();
  const std::vector<uint8_t>& ref = Bracket().frames[1].yuv;
  size_t differ = 0;
  for (size_t i = 0; i < frame.size(); ++i) differ += frame[i] != ref[i];
  EXPECT_GT(differ, frame.size() / 4);
}

// A smaller output is the top-left of the full result; the logo sits at
// (50, 50) of the full result: Y there is the average of the result without
// the logo and the logo picture; nothing else changes.
TEST_F(HdrRender, SmallerOutputAndTheLogo) {
  ASSERT_NE(Lib().render, nullptr);
  const std::string still = SampleWith("nGlobalAlignEnable=1;", "nGlobalAlignEnable=0;");
  std::string stillBare = still;
  stillBare.replace(stillBare.find("bLogoEnable=1;"), 14, "bLogoEnable=0;");
  CallerFrame full(kWidth, kHeight, 0), part(300, 202, 0, 5, 7), bare(kWidth, kHeight, 0);
  ASSERT_EQ(FreshRender(still, &full), 0);
  ASSERT_EQ(FreshRender(still, &part), 0);
  ASSERT_EQ(FreshRender(stillBare, &bare), 0);
  for (int r = 0; r < part.height; ++r)
    for (int x = 0; x < part.width; ++x)
      ASSERT_EQ(part.y[size_t(r) * part.pitchY + x], full.y[size_t(r) * full.pitchY + x]) << x << "," << r;
  for (int r = 0; r < part.height / 2; ++r)
    for (int x = 0; x < part.width; ++x)
      ASSERT_EQ(part.uv[size_t(r) * part.pitchUV + x], full.uv[size_t(r) * full.pitchUV + x]) << x << "," << r;
  ExpectLogoAt50(full, bare);
}

// Exposures without a feature to match: the alignment fails, the frame is
// the reference exposure through the local curves, and the render still
// succeeds with the logo.
TEST_F(HdrRender, FeaturelessBracketFallsBackToTheReferenceWithTheLogo) {
  ASSERT_NE(Lib().render, nullptr);
  std::vector<std::vector<unsigned char>> flat;
  for (int level : {40, 110, 200}) {
    std::vector<unsigned char> f(size_t(kWidth) * kHeight * 3 / 2, 128);
    std::fill(f.begin(), f.begin() + size_t(kWidth) * kHeight, static_cast<unsigned char>(level));
    flat.push_back(f);
  }
  CallerFrame with(kWidth, kHeight, 0), without(kWidth, kHeight, 0), plain(kWidth, kHeight, 0);
  ASSERT_EQ(FreshRender(sample_, &with, &flat), 0);
  EXPECT_EQ(stdout_.find("==== ==== Binarize Done"), std::string::npos) << "no fusion after a failed alignment";
  ASSERT_EQ(FreshRender(SampleWith("bLogoEnable=1;", "bLogoEnable=0;"), &without, &flat), 0);
  ExpectLogoAt50(with, without);
  // Without local curves the frame is the reference exposure as added.
  std::string noCurves = SampleWith("bLogoEnable=1;", "bLogoEnable=0;");
  noCurves.replace(noCurves.find("bContrastEnable=1;"), 18, "bContrastEnable=0;");
  ASSERT_EQ(FreshRender(noCurves, &plain, &flat), 0);
  EXPECT_EQ(plain.Packed(), flat[1]);
}

// Inputs the render cannot use: -1 before the pipeline runs, the caller's
// planes untouched.
TEST_F(HdrRender, RefusedInputsLeaveThePlanesAlone) {
  ASSERT_NE(Lib().render, nullptr);
  CallerFrame out(64, 48, 3);
  const std::vector<unsigned char> y0 = out.y, uv0 = out.uv;
  auto refused = [&](TSLImage* image, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Render(image), -1);
    EXPECT_EQ(stdout_.find("m_nExposureNum"), std::string::npos);
    EXPECT_EQ(out.y, y0);
    EXPECT_EQ(out.uv, uv0);
  };
  refused(&out.image, "before Init");
  ASSERT_EQ(InitPath(SamplePath("tsl_hdr_back_64.cfg")), 0);
  CallerFrame a(64, 48, 1), b(64, 48, 2), other(80, 48, 3);
  ASSERT_EQ(Lib().addFrame(0, &a.image), 0);
  ASSERT_EQ(Lib().addFrame(1, &b.image), 0);
  refused(&out.image, "exposure 2 missing");
  ASSERT_EQ(Lib().addFrame(2, &other.image), 0);
  refused(&out.image, "exposures of two sizes");
  ASSERT_EQ(Lib().addFrame(2, &a.image), 0);
  struct Case {
    const char* name;
    void (*change)(TSLImage&);
  } cases[] = {
      {"null Y plane", [](TSLImage& i) { i.pPlanePtr[0] = nullptr; }},
      {"null chroma plane", [](TSLImage& i) { i.pPlanePtr[1] = nullptr; }},
      {"Y pitch below the width", [](TSLImage& i) { i.nRowPitch[0] = i.nWidth - 1; }},
      {"chroma pitch below the width", [](TSLImage& i) { i.nRowPitch[1] = i.nWidth - 2; }},
      {"wider than the exposures", [](TSLImage& i) { i.nWidth = 66; }},
      {"taller than the exposures", [](TSLImage& i) { i.nHeight = 50; }},
      {"width 0", [](TSLImage& i) { i.nWidth = 0; }},
      {"negative height", [](TSLImage& i) { i.nHeight = -2; }},
  };
  for (const Case& c : cases) {
    TSLImage image = out.image;
    c.change(image);
    refused(&image, c.name);
  }
  refused(nullptr, "no output record");
  // A slot the pool could not supply is empty, and the render refuses it.
  TSLImage huge = a.image;
  huge.nWidth = 16000;
  huge.nHeight = 14000;
  huge.nRowPitch[0] = huge.nRowPitch[1] = 16000;
  Lib().setAllocator([](unsigned long) -> void* { return nullptr; }, [](void* p) { std::free(p); });
  EXPECT_EQ(Lib().addFrame(1, &huge), -1);
  Lib().setAllocator(nullptr, nullptr);
  refused(&out.image, "an empty slot");
  // The same planes take a frame once the slots are whole again.
  ASSERT_EQ(Lib().addFrame(1, &b.image), 0);
  EXPECT_EQ(Render(&out.image), 0);
  EXPECT_NE(out.y, y0);
}

}  // namespace
