// The capture calibration's per-frame work on one core: the full-frame CAC
// step (finger mask, primary range, history and one gain search) on a 64 x 80
// frame of a 0x4E36, and the mark removal (and extraction) on the 64 x 150
// frame of a 0x4D31 (8-bit and 16-bit samples), with the converse filter off
// as the chip set has it and, for comparison, on.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/tee/fp_chip_config.h"
#include "fixtures/finger/finger.h"
#include "platform/fpsensor/chip_profiles.h"
#include "platform/tee/tee_host.h"
#include "tee/fingerprint/cac/cac.h"
#include "tee/fingerprint/cac/cac_iteration.h"
#include "tee/fingerprint/cac/mark.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/matcher/algo_loader.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"

namespace {

struct Frame {
  std::vector<uint8_t> pixels;
  fp_image_t desc{};
};

// A session of the chip set of `hwid` in CAC mode 2 and a frame of a
// synthetic finger taken with its start settings.
cac_session_t* Open(uint16_t hwid, int w, int h, Frame* frame) {
  if (fp_bench::ResetWithChipConfig(hwid) != 0) return nullptr;
  static uint32_t cfg[FP_DEV_CFG_WORDS];
  memcpy(cfg, fp_ta_config->sensor_dev_cfg, sizeof cfg);
  uint32_t cal[CAC_CAL_WORDS] = {};
  uint32_t req[CAC_REQ_WORDS] = {};
  req[CAC_REQ_FULL_WIDTH] = static_cast<uint32_t>(w);
  req[CAC_REQ_FULL_HEIGHT] = static_cast<uint32_t>(h);
  if (calibration_get_req(cal, req) != 0) return nullptr;
  cac_session_t* s = cac_init(cal, hwid, hwid == 0x4E36 ? 1 : 0, 0, cfg, 2);
  if (s == nullptr) return nullptr;
  fuse_finger::ImpressionOptions o;
  o.width = w;
  o.height = h;
  o.partial = true;
  o.valley = 55.0;  // the 0x4D31 start settings image 50..70 mid-range
  o.ridge = hwid == 0x4D31 ? 68.0 : 44.0;
  if (hwid != 0x4D31) o.valley = 30.0;
  const fuse_finger::Impression imp =
      fuse_finger::MakeImpression(fuse_finger::MakeMaster(40), 1, o);
  const fpsensor::ChipProfile chip = fpsensor::ProfileFor(hwid);
  fpsensor::PixelSettings ps;
  ps.gain = s->adc.gain;
  ps.shift = s->adc.shift;
  ps.pixel_level = static_cast<uint8_t>(s->adc.pixel);
  ps.dac_data = s->adc.dac_data;
  frame->pixels.resize(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < frame->pixels.size(); ++i) {
    frame->pixels[i] = fpsensor::TruncateCode(fpsensor::PixelCode(chip, ps, imp.field.base[i]));
  }
  frame->desc.width = static_cast<int16_t>(w);
  frame->desc.height = static_cast<int16_t>(h);
  frame->desc.bit_width = 8;
  frame->desc.frame_count = 1;
  frame->desc.data = frame->pixels.data();
  return s;
}

void BM_FullFrameStep64x80(benchmark::State& state) {
  Frame f;
  cac_session_t* s = Open(0x4E36, 64, 80, &f);
  if (s == nullptr) {
    state.SkipWithError("no session");
    return;
  }
  const cac_adc_t start = s->adc;
  for (auto _ : state) {
    s->adc = start;
    benchmark::DoNotOptimize(full_frame_get_adc(s, &f.desc, 0));
  }
  cac_deinit(s);
}
BENCHMARK(BM_FullFrameStep64x80)->Unit(benchmark::kMicrosecond);

void MarkRemove(benchmark::State& state, uint8_t converse, bool sixteen) {
  Frame f;
  cac_session_t* s = Open(0x4D31, 64, 150, &f);
  if (s == nullptr || mark_init() != 0) {
    state.SkipWithError("no session");
    return;
  }
  if (sixteen) {
    // The chip set's 16-bit samples: the codes in the high bytes.
    std::vector<uint8_t> wide(2 * f.pixels.size());
    for (size_t i = 0; i < f.pixels.size(); ++i) wide[2 * i + 1] = f.pixels[i];
    f.pixels = wide;
    f.desc.bit_width = 16;
  }
  fp_ta_config->converse_filter_enable = converse;
  cac_set_image_adc(s, &s->adc);
  const std::vector<uint8_t> in = f.pixels;
  for (auto _ : state) {
    state.PauseTiming();
    f.pixels = in;
    f.desc.data = f.pixels.data();
    state.ResumeTiming();
    benchmark::DoNotOptimize(mark_remove(s, &f.desc));
  }
  mark_clean();
  cac_deinit(s);
}

void BM_MarkRemove64x150(benchmark::State& state) { MarkRemove(state, 0, false); }
BENCHMARK(BM_MarkRemove64x150)->Unit(benchmark::kMicrosecond);
void BM_MarkRemove64x150Sixteen(benchmark::State& state) { MarkRemove(state, 0, true); }
BENCHMARK(BM_MarkRemove64x150Sixteen)->Unit(benchmark::kMicrosecond);
void BM_MarkRemove64x150Converse(benchmark::State& state) { MarkRemove(state, 1, false); }
BENCHMARK(BM_MarkRemove64x150Converse)->Unit(benchmark::kMicrosecond);

void BM_MarkExtract64x150(benchmark::State& state) {
  Frame f;
  cac_session_t* s = Open(0x4D31, 64, 150, &f);
  if (s == nullptr || mark_init() != 0) {
    state.SkipWithError("no session");
    return;
  }
  cac_set_image_adc(s, &s->adc);
  mark_remove(s, &f.desc);
  for (auto _ : state) benchmark::DoNotOptimize(mark_extract(s));
  mark_clean();
  cac_deinit(s);
}
BENCHMARK(BM_MarkExtract64x150)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
