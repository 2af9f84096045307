// The night engine through its exported C API, as a camera HAL drives it:
// libnightfuse is loaded with dlopen and reached through the six functions.
#include "night/night_api.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/android/host.h"
#include "tests/cfa/temp_dir.h"
#include "fixtures/burst.h"
#include "fixtures/plugin_frames.h"

namespace {

struct NightApi {
  int (*init)(const TSLInitConfig*, int, int) = nullptr;
  int (*addFrame)(int, const TSLImage*) = nullptr;
  int (*render)(TSLImage*) = nullptr;
  int (*uninit)() = nullptr;
  int (*exitNotify)() = nullptr;
  TSLVersionInfo* (*getVersion)() = nullptr;
  const unsigned char* logo = nullptr;  // the logo picture, 415 x 141

  NightApi() {
    // Loaded once and kept, as a camera HAL keeps its engines.
    void* h = dlopen(NIGHTFUSE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      ADD_FAILURE() << dlerror();
      return;
    }
    init = reinterpret_cast<decltype(init)>(dlsym(h, "tslYUVNIGHTDNSInit"));
    addFrame = reinterpret_cast<decltype(addFrame)>(dlsym(h, "tslYUVNIGHTDNSAddFrame"));
    render = reinterpret_cast<decltype(render)>(dlsym(h, "tslYUVNIGHTDNSRender"));
    uninit = reinterpret_cast<decltype(uninit)>(dlsym(h, "tslYUVNIGHTDNSUninit"));
    exitNotify = reinterpret_cast<decltype(exitNotify)>(dlsym(h, "tslYUVNIGHTDNSExitNotify"));
    getVersion = reinterpret_cast<decltype(getVersion)>(dlsym(h, "tslYUVNIGHTDNSGetVersion"));
    logo = static_cast<const unsigned char*>(dlsym(h, "gLogoArray"));
  }
  bool Complete() const {
    return init && addFrame && render && uninit && exitNotify && getVersion && logo;
  }
};

NightApi& Api() {
  static NightApi api;
  return api;
}

// The sample parameter file, with chosen keys changed, in a scratch directory.
class ConfigFile {
 public:
  explicit ConfigFile(const std::vector<std::pair<std::string, int>>& changes = {}) {
    std::ifstream in(NIGHT_SAMPLE_CFG);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    for (const auto& c : changes) {
      const std::string key = "\n" + c.first + "=";
      const size_t at = text.find(key);
      EXPECT_NE(at, std::string::npos) << c.first;
      if (at == std::string::npos) continue;
      const size_t end = text.find(';', at);
      text.replace(at + key.size(), end - at - key.size(), std::to_string(c.second));
    }
    path_ = dir_.File("tsl_night.cfg");
    std::ofstream(path_) << text;
    config_.pConfigPath = path_;
    config_.nConfigType = 0;
  }
  const TSLInitConfig* get() const { return &config_; }

 private:
  TempDir dir_;
  char* path_ = nullptr;
  TSLInitConfig config_{};
};

TSLImage Describe(fixtures::PaddedFrame& f, int iso = 3200, int exposure = 33) {
  TSLImage img{};
  img.nFormat = 1;
  img.nWidth = f.width;
  img.nHeight = f.height;
  img.pPlanePtr[0] = f.y.data();
  img.pPlanePtr[1] = f.uv.data();
  img.nRowPitch[0] = img.nRowPitch[1] = f.pitch;
  img.nISO = iso;
  img.nExposure = exposure;
  return img;
}

// A small burst of the fixture, as the caller's padded frames.
struct Shot {
  explicit Shot(int frames, int width = 264, int height = 264) {
    fixtures::BurstOptions o;
    o.width = width;
    o.height = height;
    o.frames = frames;
    const fixtures::Burst b = fixtures::MakeBurst(o);
    for (const auto& f : b.frames) padded.push_back(fixtures::PadFrame(f.yuv, width, height, 8));
    for (auto& p : padded) images.push_back(Describe(p));
  }
  int AddAll() {
    for (size_t i = 0; i < images.size(); ++i)
      if (Api().addFrame(static_cast<int>(i), &images[i]) != 0) return -1;
    return 0;
  }
  std::vector<fixtures::PaddedFrame> padded;
  std::vector<TSLImage> images;
};

// A caller's output buffer, filled with a marker so that writes show.
struct Output {
  Output(int width, int height, int pitch)
      : frame(fixtures::BlankFrame(width, height, pitch - width)) {
    std::fill(frame.y.begin(), frame.y.end(), kMarker);
    std::fill(frame.uv.begin(), frame.uv.end(), kMarker);
    img = Describe(frame);
  }
  bool Untouched() const {
    for (uint8_t v : frame.y)
      if (v != kMarker) return false;
    for (uint8_t v : frame.uv)
      if (v != kMarker) return false;
    return true;
  }
  // The top-left width x height region equals the given frame's.
  bool HoldsRegionOf(const fixtures::PaddedFrame& src) const {
    for (int y = 0; y < frame.height; ++y)
      if (std::memcmp(&frame.y[y * frame.pitch], &src.y[y * src.pitch], frame.width) != 0)
        return false;
    for (int y = 0; y < frame.height / 2; ++y)
      if (std::memcmp(&frame.uv[y * frame.pitch], &src.uv[y * src.pitch], frame.width) != 0)
        return false;
    return true;
  }
  static constexpr uint8_t kMarker = 0x5A;
  fixtures::PaddedFrame frame;
  TSLImage img;
};

class NightApiTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Api().Complete());
    android_host::StartCapture();
  }
  void TearDown() override {
    Api().uninit();  // whatever the test left
    android_host::StopCapture();
  }
  static bool Logged(const std::string& text) {
    for (const auto& l : android_host::TakeCapture())
      if (l.text.find(text) != std::string::npos && l.tag == "Tessaline") return true;
    return false;
  }
};

TEST_F(NightApiTest, InitAndUninitFollowTheLifecycle) {
  ConfigFile cfg;
  TSLInitConfig wrongType = *cfg.get();
  wrongType.nConfigType = 1;
  TSLInitConfig noPath = *cfg.get();
  noPath.pConfigPath = nullptr;
  TSLInitConfig missing = *cfg.get();
  missing.pConfigPath = "/nonexistent/tsl_night.cfg";

  struct Case {
    const char* name;
    const TSLInitConfig* config;
    int ref, exp;
    int init;          // result of Init
    bool initialised;  // Uninit then returns 0 (the library stayed initialised)
    const char* log;
  } cases[] = {
      {"good", cfg.get(), 6, 4, 0, true, "tslNightDNSInit end"},
      {"one frame", cfg.get(), 0, 1, 0, true, "tslNightDNSInit end"},
      {"sixteen frames, eight exposures", cfg.get(), 15, 8, 0, true, "tslNightDNSInit end"},
      {"reference count 16", cfg.get(), 16, 1, -1, true, "g_nRefFrameNum 16 wrong!"},
      {"reference count -1", cfg.get(), -1, 1, -1, true, "g_nRefFrameNum -1 wrong!"},
      {"no exposure", cfg.get(), 6, 0, -1, true, "g_nExpNum 0 wrong!"},
      {"nine exposures", cfg.get(), 15, 9, -1, true, "g_nExpNum 9 wrong!"},
      {"config type 1", &wrongType, 6, 4, -1, true, "Config Type ERR"},
      {"no config", nullptr, 6, 4, -1, false, "Can not open parameter file:(null)"},
      {"no path", &noPath, 6, 4, -1, false, "Can not open parameter file:(null)"},
      {"missing file", &missing, 6, 4, -1, false, "Can not open parameter file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Api().init(c.config, c.ref, c.exp), c.init);
    EXPECT_TRUE(Logged(c.log));
    if (c.initialised) {
      // A second Init is refused until Uninit.
      EXPECT_EQ(Api().init(cfg.get(), 6, 4), -1);
      EXPECT_TRUE(Logged("Algo Status ERR"));
    }
    EXPECT_EQ(Api().uninit(), c.initialised ? 0 : -1);
    EXPECT_EQ(Api().uninit(), -1);
    EXPECT_TRUE(Logged("Algo Status ERR"));
  }
}

TEST_F(NightApiTest, VersionRecord) {
  TSLVersionInfo* v = Api().getVersion();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->nMajor, 1);
  EXPECT_EQ(v->nMinor, 0);
  EXPECT_EQ(v->nPatch, 1);
  EXPECT_EQ(v->nBuild, 5);
  EXPECT_STREQ(v->pVersion, "1.0.1.5");
  EXPECT_GT(std::strlen(v->pBuildDate), 10u);
  EXPECT_STREQ(v->pCfgVersion, "0.0.0.0");

  ConfigFile cfg;
  ASSERT_EQ(Api().init(cfg.get(), 0, 1), 0);
  v = Api().getVersion();
  EXPECT_STREQ(v->pCfgVersion, "1.0.0.1");
  const char* held = v->pCfgVersion;
  ASSERT_EQ(Api().uninit(), 0);
  // What the caller holds stays readable after the engine is gone.
  EXPECT_STREQ(held, "1.0.0.1");
  EXPECT_STREQ(Api().getVersion()->pCfgVersion, "0.0.0.0");
}

TEST_F(NightApiTest, AddFrameRefusesBadFramesWithoutCountingThem) {
  ConfigFile cfg({{"bLogoEnable", 0}});
  Shot shot(2);
  fixtures::PaddedFrame other = fixtures::BlankFrame(128, 128, 0);
  const TSLImage good = shot.images[1];

  // Refused before Init.
  EXPECT_EQ(Api().addFrame(0, &good), -1);
  ASSERT_EQ(Api().init(cfg.get(), 1, 1), 0);
  ASSERT_EQ(Api().addFrame(0, &shot.images[0]), 0);

  auto with = [&](void (*change)(TSLImage&)) {
    TSLImage f = good;
    change(f);
    return f;
  };
  struct Case {
    const char* name;
    int index;
    TSLImage frame;
    bool null = false;
  } cases[] = {
      {"index -1", -1, good},
      {"index past the last frame", 2, good},
      {"index 15", 15, good},
      {"no descriptor", 1, good, true},
      {"format 2", 1, with([](TSLImage& f) { f.nFormat = 2; })},
      {"format -1", 1, with([](TSLImage& f) { f.nFormat = -1; })},
      {"no luma plane", 1, with([](TSLImage& f) { f.pPlanePtr[0] = nullptr; })},
      {"no chroma plane", 1, with([](TSLImage& f) { f.pPlanePtr[1] = nullptr; })},
      {"width 0", 1, with([](TSLImage& f) { f.nWidth = 0; })},
      {"negative height", 1, with([](TSLImage& f) { f.nHeight = -264; })},
      {"odd width", 1, with([](TSLImage& f) { f.nWidth = 263; })},
      {"odd height", 1, with([](TSLImage& f) { f.nHeight = 263; })},
      {"luma pitch below the width", 1, with([](TSLImage& f) { f.nRowPitch[0] = 262; })},
      {"chroma pitch below the width", 1, with([](TSLImage& f) { f.nRowPitch[1] = 100; })},
      {"another size", 1, Describe(other)},
      {"a size no slot can hold", 1, with([](TSLImage& f) { f.nWidth = f.nHeight = 65536; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Api().addFrame(c.index, c.null ? nullptr : &c.frame), -1);
  }
  EXPECT_TRUE(Logged("unsupported image format 2"));

  // None of them counted: the shot is complete with its last frame.
  ASSERT_EQ(Api().addFrame(1, &good), 0);
  Output out(264, 264, 272);
  EXPECT_EQ(Api().render(&out.img), 0);
  EXPECT_FALSE(out.Untouched());
  ASSERT_EQ(Api().uninit(), 0);
  EXPECT_EQ(Api().addFrame(0, &good), -1);  // refused after Uninit
}

// A refused Init leaves no shot to fill, whatever it stored: AddFrame at any
// index, the edges of the slots and of the refused count included, and Render
// are refused without writing anywhere (a frame copied into slot 16 used to
// land past the engine).
TEST_F(NightApiTest, NothingIsAddedOrRenderedAfterARefusedInit) {
  ConfigFile cfg({{"bLogoEnable", 0}});
  TSLInitConfig wrongType = *cfg.get();
  wrongType.nConfigType = 1;
  TSLInitConfig missing = *cfg.get();
  missing.pConfigPath = "/nonexistent/tsl_night.cfg";
  Shot shot(1);
  const TSLImage frame = shot.images[0];
  struct Case {
    const char* name;
    const TSLInitConfig* config;
    int ref, exp;
  } cases[] = {
      {"reference count 16", cfg.get(), 16, 1},
      {"reference count 17", cfg.get(), 17, 1},
      {"reference count -1", cfg.get(), -1, 1},
      {"reference count INT_MAX", cfg.get(), INT_MAX, 1},
      {"reference count INT_MIN", cfg.get(), INT_MIN, 1},
      {"no exposure", cfg.get(), 15, 0},
      {"nine exposures", cfg.get(), 15, 9},
      {"config type 1", &wrongType, 15, 1},
      {"missing file", &missing, 15, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Api().init(c.config, c.ref, c.exp), -1);
    const long long ref = c.ref;
    for (long long index : {-1LL, 0LL, 1LL, 14LL, 15LL, 16LL, 17LL, ref - 1, ref, ref + 1}) {
      if (index < INT_MIN || index > INT_MAX) continue;
      SCOPED_TRACE(index);
      EXPECT_EQ(Api().addFrame(static_cast<int>(index), &frame), -1);
    }
    Output out(264, 264, 272);
    EXPECT_EQ(Api().render(&out.img), -1);
    EXPECT_TRUE(out.Untouched());
    Api().uninit();
  }
  // The library is whole afterwards: a good shot renders.
  ASSERT_EQ(Api().init(cfg.get(), 0, 1), 0);
  EXPECT_EQ(Api().addFrame(1, &frame), -1);
  ASSERT_EQ(Api().addFrame(0, &frame), 0);
  Output out(264, 264, 272);
  EXPECT_EQ(Api().render(&out.img), 0);
  EXPECT_FALSE(out.Untouched());
}

TEST_F(NightApiTest, OnlyFrameZeroCarriesTheShotValues) {
  ConfigFile cfg;
  Shot shot(2);
  shot.images[0].nISO = 1600;
  shot.images[1].nISO = 6400;
  ASSERT_EQ(Api().init(cfg.get(), 1, 1), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(shot.AddAll(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ISO = 1600\nExpo = 33\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("ISO = 6400"), std::string::npos) << out;
}

TEST_F(NightApiTest, RenderRefusesBeforeRunning) {
  // Frame 0 the main frame (no sharpness ranking), frame 1 the reference.
  ConfigFile cfg({{"bLogoEnable", 0}, {"bCheckSharpnessEnable", 0}});
  Shot shot(2);
  struct Case {
    const char* name;
    int width, height, pitch;
    void (*change)(TSLImage&);
  } cases[] = {
      {"no luma plane", 264, 264, 264, [](TSLImage& f) { f.pPlanePtr[0] = nullptr; }},
      {"no chroma plane", 264, 264, 264, [](TSLImage& f) { f.pPlanePtr[1] = nullptr; }},
      {"wider than the frames", 288, 264, 288, nullptr},  // the slots are 272 x 272
      {"taller than the frames", 264, 288, 264, nullptr},
      {"short luma pitch", 264, 264, 264, [](TSLImage& f) { f.nRowPitch[0] = 200; }},
      {"short chroma pitch", 264, 264, 264, [](TSLImage& f) { f.nRowPitch[1] = 200; }},
      {"odd width", 263, 264, 264, nullptr},
      {"empty", 0, 0, 8, nullptr},
  };
  Output before(264, 264, 264);
  EXPECT_EQ(Api().render(&before.img), -1);  // no engine
  ASSERT_EQ(Api().init(cfg.get(), 1, 1), 0);
  EXPECT_EQ(Api().render(nullptr), -1);
  ASSERT_EQ(Api().addFrame(0, &shot.images[0]), 0);
  EXPECT_EQ(Api().render(&before.img), -1);  // a frame missing
  EXPECT_TRUE(Logged("Add Frame Num ERR!!!"));
  EXPECT_TRUE(before.Untouched());
  ASSERT_EQ(Api().addFrame(1, &shot.images[1]), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Output out(c.width, c.height, c.pitch);
    if (c.change != nullptr) c.change(out.img);
    EXPECT_EQ(Api().render(&out.img), -1);
    EXPECT_TRUE(out.Untouched());
  }
  // The refusals ran nothing: the shot renders, and the padded rows reach an
  // output of the slots' own size.
  Output padded(272, 272, 272);
  EXPECT_EQ(Api().render(&padded.img), 0);
  EXPECT_FALSE(padded.Untouched());
  // A second Render finds the reference frame given away to the first: it
  // fails and delivers the first result again.
  Output second(272, 272, 272);
  EXPECT_EQ(Api().render(&second.img), -1);
  EXPECT_EQ(second.frame.y, padded.frame.y);
  EXPECT_EQ(second.frame.uv, padded.frame.uv);
  // One frame more than the shot has makes the count wrong until Uninit.
  ASSERT_EQ(Api().addFrame(1, &shot.images[1]), 0);
  Output again(264, 264, 264);
  EXPECT_EQ(Api().render(&again.img), -1);
  EXPECT_TRUE(again.Untouched());
}

// An exit request ends the pipeline at its first check: Render gives -1
// and the output still receives frame 0 (cropped to the output's size).
TEST_F(NightApiTest, ExitRequestsCancelRender) {
  enum When { kBeforeInit, kBeforeInitThenUninit, kAfterInit, kDuringRender };
  struct Case {
    const char* name;
    When when;
    int result;
  } cases[] = {
      {"pending from before Init", kBeforeInit, -1},
      {"cleared by Uninit", kBeforeInitThenUninit, 0},
      {"after Init", kAfterInit, -1},
      {"during Render", kDuringRender, -1},
  };
  ConfigFile cfg({{"bLogoEnable", 0}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shot shot(3);
    if (c.when == kBeforeInit || c.when == kBeforeInitThenUninit) {
      EXPECT_EQ(Api().exitNotify(), 0);
      EXPECT_TRUE(Logged("int tslYUVNIGHTDNSExitNotify() not int Algo process"));
    }
    if (c.when == kBeforeInitThenUninit) {
      EXPECT_EQ(Api().uninit(), -1);
    }
    ASSERT_EQ(Api().init(cfg.get(), 2, 1), 0);
    if (c.when == kAfterInit) {
      EXPECT_EQ(Api().exitNotify(), 0);
    }
    ASSERT_EQ(shot.AddAll(), 0);

    Output out(200, 150, 256);  // smaller than the frames: their top-left region
    std::atomic<bool> done(false), started(false);
    std::thread notifier;
    if (c.when == kDuringRender) {
      notifier = std::thread([&] {
        do {
          Api().exitNotify();
          started.store(true);
        } while (!done.load());
      });
      while (!started.load()) std::this_thread::yield();
    }
    EXPECT_EQ(Api().render(&out.img), c.result);
    done.store(true);
    if (notifier.joinable()) notifier.join();
    EXPECT_FALSE(out.Untouched());
    if (c.result != 0) {
      EXPECT_TRUE(out.HoldsRegionOf(shot.padded[0]));
      // The engine stays cancelled until Uninit.
      Output again(200, 150, 200);
      EXPECT_EQ(Api().render(&again.img), -1);
    }
    ASSERT_EQ(Api().uninit(), 0);
  }
}

TEST_F(NightApiTest, LogoFollowsItsKey) {
  for (int logo : {1, 0}) {
    SCOPED_TRACE(logo);
    ConfigFile cfg({{"bLogoEnable", logo}});
    Shot shot(1, 160, 120);
    ASSERT_EQ(Api().init(cfg.get(), 0, 1), 0);
    ASSERT_EQ(shot.AddAll(), 0);
    ASSERT_EQ(Api().exitNotify(), 0);  // the output is then frame 0
    Output out(160, 120, 160);
    EXPECT_EQ(Api().render(&out.img), -1);
    const fixtures::PaddedFrame& f = shot.padded[0];
    int differences = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x) {
        int expected = f.Y(x, y);
        if (logo && x >= 50 && y >= 50)
          expected = (expected + Api().logo[(y - 50) * 415 + (x - 50)]) >> 1;
        differences += out.frame.Y(x, y) != expected;
      }
    EXPECT_EQ(differences, 0);
    for (int y = 0; y < 60; ++y)
      EXPECT_EQ(std::memcmp(&out.frame.uv[y * 160], &f.uv[y * f.pitch], 160), 0) << y;
    ASSERT_EQ(Api().uninit(), 0);
  }
}

// Render against ExitNotify and GetVersion from other threads, many times
// (run under ThreadSanitizer).
TEST_F(NightApiTest, ConcurrentExitNotifyAndRender) {
  // Frame 0 the main frame (no sharpness ranking): slot 0 keeps an image
  // whenever the cancel comes, so the output always receives one.
  ConfigFile cfg({{"bCheckSharpnessEnable", 0}});
  Shot shot(2);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Api().init(cfg.get(), 1, 1), 0);
    ASSERT_EQ(shot.AddAll(), 0);
    std::atomic<bool> done(false);
    std::thread notifier([&] {
      for (int i = 0; i < round * 50 && !done.load(); ++i) std::this_thread::yield();
      Api().exitNotify();
    });
    std::thread reader([&] {
      while (!done.load()) EXPECT_NE(Api().getVersion()->pCfgVersion, nullptr);
    });
    Output out(264, 264, 264);
    const int r = Api().render(&out.img);
    EXPECT_TRUE(r == 0 || r == -1);
    EXPECT_FALSE(out.Untouched());
    done.store(true);
    notifier.join();
    reader.join();
    // Uninit while another thread keeps notifying.
    std::atomic<bool> stop(false);
    std::thread late([&] {
      while (!stop.load()) Api().exitNotify();
    });
    EXPECT_EQ(Api().uninit(), 0);
    stop.store(true);
    late.join();
  }
}

}  // namespace
