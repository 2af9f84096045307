// The register driver over the chip model: one normal capture of a 0x4E36
// frame (80x64) and one finger-down wait, each through the driver's read, and
// the same calls with the model's own cost taken out. For the second form
// every iteration first runs the driver call, then replays the very transfers
// it made straight into a second, identical model (no kit in between); the
// counter overhead_us is the mean difference, the driver's and the kit's
// share of a call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/fpsensor/chip_model.h"
#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/sensor/fpsensor_capture.h"
#include "tee/fingerprint/sensor/fpsensor_core.h"
#include "tee/fingerprint/sensor/fpsensordriver.h"

namespace {

using Clock = std::chrono::steady_clock;

// Forwards to the model and keeps a copy of what each transfer sent.
class Recorder : public tee_host::SpiDevice {
 public:
  explicit Recorder(fpsensor::ChipModel* chip) : chip_(chip) {}
  void Configure(const uint32_t* words, uint32_t count) override {
    chip_->Configure(words, count);
    configs.emplace_back(words, words + count);
  }
  int32_t Transfer(uint8_t* buffer, uint32_t length) override {
    if (recording) sent.emplace_back(buffer, buffer + length);
    return chip_->Transfer(buffer, length);
  }
  bool recording = false;
  std::vector<std::vector<uint8_t>> sent;
  std::vector<std::vector<uint32_t>> configs;

 private:
  fpsensor::ChipModel* chip_;
};

fpsensor::BaseField Finger() {
  fpsensor::BaseField f(64, 80, 0.0f, 1);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 64; ++x) f.At(x, y) = 20.0f + 10.0f * std::sin(0.7f * (x + y));
  }
  return f;
}

struct Rig {
  fpsensor::ChipModel chip;
  fpsensor::ChipModel twin;
  Recorder recorder{&chip};
  std::vector<uint8_t> buffer = std::vector<uint8_t>(8192);
  std::vector<uint8_t> scratch = std::vector<uint8_t>(8192);

  Rig() : chip(Options()), twin(Options()) {
    tee_host::Reset("");
    memset(fp_ta_config, 0, sizeof *fp_ta_config);
    fp_ta_config->log_level = 0;
    tee_host::SetSpiDevice(&recorder);
    if (fpsensor_drv_probe() != 0 || fpsensor_drv_wake_up_setup() != 0) abort();
    chip.PutFinger(Finger());
    twin.PutFinger(Finger());
  }
  ~Rig() { tee_host::SetSpiDevice(nullptr); }
  // Without noise the model's share is small and steady, so the difference
  // that remains is the driver's.
  static fpsensor::ChipOptions Options() { return fpsensor::IdealChip(0x4E36); }
  int32_t Read(uint32_t mode, uint32_t length) {
    fpsensor_drv_set_capture_mode(mode);
    return fpsensor_drv_read(buffer.data(), length);
  }
  // The model's cost of the transfers the last recorded call made.
  void Replay() {
    for (const auto& s : recorder.sent) {
      memcpy(scratch.data(), s.data(), s.size());
      twin.Transfer(scratch.data(), static_cast<uint32_t>(s.size()));
    }
  }
};

Rig& TheRig() {
  static Rig* rig = new Rig;
  return *rig;
}

void Through(benchmark::State& state, uint32_t mode, int32_t expected) {
  Rig& rig = TheRig();
  for (auto _ : state) {
    if (rig.Read(mode, 5120) != expected) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(rig.buffer.data());
  }
}

void Overhead(benchmark::State& state, uint32_t mode, int32_t expected) {
  Rig& rig = TheRig();
  double driver_s = 0, model_s = 0;
  for (auto _ : state) {
    rig.recorder.sent.clear();
    rig.recorder.recording = true;
    const auto t0 = Clock::now();
    const int32_t n = rig.Read(mode, 5120);
    const auto t1 = Clock::now();
    rig.recorder.recording = false;
    if (n != expected) state.SkipWithError("read failed");
    rig.Replay();
    const auto t2 = Clock::now();
    const double whole = std::chrono::duration<double>(t1 - t0).count();
    const double model = std::chrono::duration<double>(t2 - t1).count();
    driver_s += whole;
    model_s += model;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["call_us"] = driver_s / n * 1e6;
  state.counters["model_us"] = model_s / n * 1e6;
  state.counters["overhead_us"] = (driver_s - model_s) / n * 1e6;
  state.counters["transfers"] = static_cast<double>(rig.recorder.sent.size());
}

void BM_Capture(benchmark::State& state) { Through(state, FPSENSOR_MODE_CAPTURE, 5120); }
void BM_FingerDownWait(benchmark::State& state) {
  Through(state, FPSENSOR_MODE_WAIT_FINGER_DOWN, 4);
}
void BM_CaptureDriverOverhead(benchmark::State& state) {
  Overhead(state, FPSENSOR_MODE_CAPTURE, 5120);
}
void BM_FingerDownWaitDriverOverhead(benchmark::State& state) {
  Overhead(state, FPSENSOR_MODE_WAIT_FINGER_DOWN, 4);
}

BENCHMARK(BM_Capture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FingerDownWait)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureDriverOverhead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FingerDownWaitDriverOverhead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
