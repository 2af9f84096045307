// One TCI_FP_CMD_AUTHENTICATE through a client session on the 32-bit TA
// image, with the chip model on the sensor bus and five fingers enrolled
// through the enrolment commands: the identification of a capture of each
// enrolled finger (the matcher holds them as candidates 0 to 4) and of a
// finger never enrolled (every candidate compared, nothing matched). Only
// the command is timed; the finger's touch and capture before it are not.
// Host time (wall clock).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/tee/fp_hal_rig.h"
#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_tci.h"

namespace {

constexpr uint64_t kUser = 0x5EC0000000004506ull;
constexpr int kFingers = 5;
constexpr uint64_t kFirstMaster = 8450;

struct Rig : fp_bench::HalRig {
  // A touch of each enrolled finger (candidate i), then one of a finger
  // never enrolled.
  std::vector<fpsensor::BaseField> probes;
};

[[noreturn]] void Fail(const std::string& why) { fp_bench::Fail("fp_ta_auth_bench", why); }

Rig& Setup() {
  static Rig* rig = [] {
    auto* r = new Rig;
    fp_bench::OpenHalRig(r, "fp_ta_auth_bench");
    std::vector<fuse_finger::Master> masters;
    std::vector<uint32_t> fids;
    for (int f = 0; f < kFingers; ++f) {
      masters.push_back(fuse_finger::MakeMaster(kFirstMaster + f));
      const fuse_finger::Master& m = masters.back();
      auto touch = [&](int k) { return fp_demo::ImpressionFor(r->chip, m, 100u * f + k); };
      uint32_t fid = 0;
      if (!r->hal.Enrol(kUser, 64, touch, nullptr, &fid)) Fail(r->hal.error());
      fids.push_back(fid);
    }
    uint32_t bytes = 0;
    if (!r->hal.StoreDatabase(&bytes) || !r->hal.BeginAuthenticate(0x0123456789ABCDEFull)) {
      Fail(r->hal.error());
    }
    // The matcher turns down some genuine touches: each finger's probe is
    // the first of its placements that it recognises.
    for (int f = 0; f < kFingers; ++f) {
      bool found = false;
      for (int k = 0; k < 16 && !found; ++k) {
        fpsensor::BaseField probe = fp_demo::ImpressionFor(r->chip, masters[f], 9000 + 16 * f + k);
        int32_t capture = 0;
        if (!r->hal.Touch(probe, &capture, nullptr)) Fail(r->hal.error());
        if (capture != 0) continue;
        const fp_demo::Reply a = r->hal.Send({TCI_FP_CMD_AUTHENTICATE});
        if (a.result == 0 && a.Word(1) == 1 && a.Word(7) == fids[f]) {
          r->probes.push_back(probe);
          found = true;
        }
      }
      if (!found) Fail("no placement of finger " + std::to_string(f) + " recognised");
    }
    r->probes.push_back(fp_demo::ImpressionFor(r->chip, fuse_finger::MakeMaster(kFirstMaster + 99), 9999));
    return r;
  }();
  return *rig;
}

// Argument: the finger that touches, 0 to 4 enrolled, 5 never enrolled.
void BM_Authenticate(benchmark::State& state) {
  Rig& r = Setup();
  const int finger = static_cast<int>(state.range(0));
  const bool genuine = finger < kFingers;
  int64_t matched = 0;
  for (auto _ : state) {
    state.PauseTiming();
    int32_t capture = 0;
    if (!r.hal.Touch(r.probes[static_cast<size_t>(finger)], &capture, nullptr)) Fail(r.hal.error());
    if (capture != 0) Fail("capture status " + std::to_string(capture));
    state.ResumeTiming();
    const fp_demo::Reply a = r.hal.Send({TCI_FP_CMD_AUTHENTICATE});
    state.PauseTiming();
    const int32_t result = static_cast<int32_t>(a.Word(1));
    if (a.result != 0 || a.rsp_len != 109) Fail("AUTHENTICATE failed: " + std::to_string(a.result));
    if ((result == 1) != genuine) {
      Fail("finger " + std::to_string(finger) + (genuine ? " not recognised" : " matched"));
    }
    matched += result == 1;
    state.ResumeTiming();
  }
  state.SetLabel(genuine ? "enrolled finger " + std::to_string(finger) + " of 5, 0x4E36"
                         : "finger not enrolled, 5 enrolled, 0x4E36");
  state.counters["matched"] = benchmark::Counter(static_cast<double>(matched), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Authenticate)->DenseRange(0, kFingers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
