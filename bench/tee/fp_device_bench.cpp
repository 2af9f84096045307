// One calibrated capture of a 0x4E36 (80 x 64) through the sensor module as
// the service takes it: open, the single-frame capture (settings, the frame
// read, the ADC stamp, the presence check), the full-frame CAC step and
// close, on the chip model with a synthetic finger. Host time per capture;
// the counter sim_ms is the model's simulated time (SPI transfers and scans)
// per capture, which the host does not spend.
#include <benchmark/benchmark.h>

#include "bench/tee/fp_chip_config.h"
#include "fixtures/finger/finger.h"
#include "platform/fpsensor/chip_model.h"
#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/sensor/fp_sensormodule.h"

namespace {

void BM_CalibratedCapture4E36(benchmark::State& state) {
  if (fp_bench::ResetWithChipConfig(0x4E36) != 0) {
    state.SkipWithError("configuration");
    return;
  }
  fp_ta_config->log_level = 1;
  fpsensor::ChipOptions options;
  options.hw_id = 0x4E36;
  fpsensor::ChipModel chip(options);
  chip.Attach();
  fuse_finger::ImpressionOptions o;
  o.width = 64;
  o.height = 80;
  chip.PutFinger(fuse_finger::MakeImpression(fuse_finger::MakeMaster(41), 7, o).field);
  fp_sensor_info_t info{};
  if (fp_sensor_construct(&info) != 0 || open_Sensor() != 0) {
    state.SkipWithError("construct");
    return;
  }
  close_Sensor();
  uint64_t sim_ms = 0;
  int failures = 0;
  for (auto _ : state) {
    const uint64_t t0 = tee_host::NowMs();
    open_Sensor();
    failures += fp_capture_single_image(&info, &info.capture_org_image, 0) != 0;
    close_Sensor();
    sim_ms += tee_host::NowMs() - t0;
    benchmark::DoNotOptimize(info.capture_img.data[100]);
  }
  if (failures != 0) state.SkipWithError("a capture failed");
  state.counters["sim_ms"] =
      benchmark::Counter(static_cast<double>(sim_ms), benchmark::Counter::kAvgIterations);
  fp_sensor_destruct(&info);
  chip.Detach();
}
BENCHMARK(BM_CalibratedCapture4E36)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
