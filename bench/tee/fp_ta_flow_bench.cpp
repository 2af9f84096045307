// The fingerprint TA as the HAL drives it, through a client session on the
// TA image (32-bit) with the chip model on the sensor bus and five fingers
// enrolled: capture to verdict (finger down, CAPTURE_IMAGE, AUTHENTICATE
// with its token checked), and CAPTURE_IMAGE and AUTHENTICATE alone; and
// one ENROLL_IMG of a touch while four fingers are enrolled (the enrolment
// first looks for the finger among them). Host time (wall clock); the
// chip's simulated time per capture as a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/tee/fp_hal_rig.h"
#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_tci.h"

namespace {

constexpr uint64_t kUser = 0x5EC0000000000045ull;
constexpr int kFingers = 5;

struct Rig : fp_bench::HalRig {
  int enrolled = 0;
  bool authenticating = false;
  fpsensor::BaseField genuine, impostor;
  std::vector<fpsensor::BaseField> enrol_touches;
};

[[noreturn]] void Fail(const std::string& why) { fp_bench::Fail("fp_ta_flow_bench", why); }

void EnrolFinger(Rig& r, uint64_t master_seed) {
  const fuse_finger::Master m = fuse_finger::MakeMaster(master_seed);
  auto touch = [&](int k) { return fp_demo::ImpressionFor(r.chip, m, 100u * master_seed + k); };
  uint32_t fid = 0;
  if (!r.hal.Enrol(kUser, 64, touch, nullptr, &fid)) Fail(r.hal.error());
  ++r.enrolled;
}

// The session with four fingers of one user enrolled.
Rig& Setup() {
  static Rig* rig = [] {
    auto* r = new Rig;
    fp_bench::OpenHalRig(r, "fp_ta_flow_bench");
    for (int f = 0; f < kFingers - 1; ++f) EnrolFinger(*r, 7000 + f);
    // A genuine probe of the last finger, a finger never enrolled, and the
    // touches of the enrolment benchmark's finger.
    r->genuine = fp_demo::ImpressionFor(r->chip, fuse_finger::MakeMaster(7000 + kFingers - 1), 9000);
    r->impostor = fp_demo::ImpressionFor(r->chip, fuse_finger::MakeMaster(7999), 9001);
    const fuse_finger::Master m = fuse_finger::MakeMaster(7998);
    for (int k = 0; k < 32; ++k) r->enrol_touches.push_back(fp_demo::ImpressionFor(r->chip, m, 9100 + k));
    return r;
  }();
  return *rig;
}

// Five fingers enrolled and stored, an identification open.
Rig& Authenticating() {
  Rig& r = Setup();
  if (!r.authenticating) {
    EnrolFinger(r, 7000 + kFingers - 1);
    uint32_t bytes = 0;
    if (!r.hal.StoreDatabase(&bytes) || !r.hal.BeginAuthenticate(0x0123456789ABCDEFull)) Fail(r.hal.error());
    r.authenticating = true;
  }
  return r;
}

// Host time in milliseconds, with the fastest and slowest repetition beside
// the mean, median and spread that repetitions report.
void Timed(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

void Touch(Rig& r, const fpsensor::BaseField& field, int32_t* status) {
  if (!r.hal.Touch(field, status, nullptr)) Fail(r.hal.error());
}

void Verdict(Rig& r, int32_t status, bool genuine) {
  fp_demo::Verdict v;
  if (!r.hal.Identify(status, &v)) Fail(r.hal.error());
  if (v.match != genuine || !v.token_problem.empty())
    Fail(std::string(genuine ? "the enrolled finger was not recognised" : "a finger not enrolled matched") +
         (v.token_problem.empty() ? "" : ": " + v.token_problem));
}

// One ENROLL_IMG of a good capture, four fingers enrolled; the session
// starts again whenever it completes.
void BM_EnrollImg(benchmark::State& state) {
  Rig& r = Setup();
  if (r.authenticating) {
    state.SkipWithError("five fingers enrolled already: run this benchmark first");
    return;
  }
  size_t next = 0;
  bool open = false;
  for (auto _ : state) {
    state.PauseTiming();
    if (!open && r.hal.Send({TCI_FP_CMD_START_ENROLL}).result != 0) Fail("START_ENROLL failed");
    open = true;
    int32_t status = 0;
    Touch(r, r.enrol_touches[next++ % r.enrol_touches.size()], &status);
    state.ResumeTiming();
    if (status != 0) continue;
    const fp_demo::Reply e = r.hal.Send({TCI_FP_CMD_ENROLL_IMG});
    if (e.result != 0) Fail("ENROLL_IMG failed: " + std::to_string(e.result));
    open = e.Word(2) < 100;
  }
  state.SetLabel("0x4E36, 4 enrolled");
}
BENCHMARK(BM_EnrollImg)->Apply(Timed);

// Finger down, CAPTURE_IMAGE, AUTHENTICATE and the token's check.
void BM_CaptureToVerdict(benchmark::State& state) {
  Rig& r = Authenticating();
  const bool genuine = state.range(0) == 1;
  const fpsensor::BaseField& probe = genuine ? r.genuine : r.impostor;
  uint64_t sim = 0;
  for (auto _ : state) {
    const uint64_t t0 = tee_host::NowMs();
    int32_t status = 0;
    Touch(r, probe, &status);
    sim += tee_host::NowMs() - t0;
    Verdict(r, status, genuine);
  }
  state.SetLabel(genuine ? "enrolled finger, 0x4E36, 5 enrolled" : "other finger, 0x4E36, 5 enrolled");
  state.counters["chip_ms"] = benchmark::Counter(static_cast<double>(sim), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CaptureToVerdict)->Arg(1)->Arg(0)->Apply(Timed);

void BM_CaptureImage(benchmark::State& state) {
  Rig& r = Authenticating();
  for (auto _ : state) {
    int32_t status = 0;
    Touch(r, r.genuine, &status);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_CaptureImage)->Apply(Timed);

void BM_Authenticate(benchmark::State& state) {
  Rig& r = Authenticating();
  for (auto _ : state) {
    state.PauseTiming();
    int32_t status = 0;
    Touch(r, r.genuine, &status);
    state.ResumeTiming();
    Verdict(r, status, true);
  }
}
BENCHMARK(BM_Authenticate)->Apply(Timed);

}  // namespace

BENCHMARK_MAIN();
