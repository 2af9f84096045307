// The matcher core in the TA's 32-bit build, over the TA heap: one
// identification of a probe against five enrolled fingers through
// identifyImage, per chip format; and the enrolment of one touch.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tests/fpalgo/fp_algo_fingers.h"

namespace {

using namespace fp_algo_test;

const Chip* ChipOf(int k) { return k == 0 ? &kChip4E36 : k == 1 ? &kChip4C21 : &kChip4D12; }

struct Enrolled {
  ialgorithm_t table;
  std::vector<algo_handle_t> tpl;
  Touch probe;
};

Enrolled& Setup(int k) {
  static Enrolled cache[3];
  static bool kit = false;
  if (!kit) {
    tee_host::Reset("");
    fwk_malloc_init(0);
    fp_ta_config->log_level = 0;
    kit = true;
  }
  Enrolled& e = cache[k];
  const Chip& chip = *ChipOf(k);
  getIalgorithm(&e.table, sizeof e.table);
  algo_config_t c = ChipConfig(chip);
  algoConfigInit(&c);
  if (e.tpl.empty()) {
    for (int f = 0; f < 5; ++f) {
      e.tpl.push_back(EnrolFinger(e.table, fuse_finger::MakeMaster(7000 + f), 70 + f, chip));
    }
    // A genuine probe of the last finger: every template is searched.
    e.probe = MakeTouch(fuse_finger::MakeMaster(7004), 123457, chip);
  }
  return e;
}

void BM_IdentifyAgainstFive(benchmark::State& state) {
  Enrolled& e = Setup(static_cast<int>(state.range(0)));
  int index = -1, score = 0;
  for (auto _ : state) {
    algo_quality_t q{};
    e.table.identifyImage(&e.probe.image, e.tpl.data(), 5, &index, &score, &q);
    benchmark::DoNotOptimize(index);
  }
  state.SetLabel(ChipOf(static_cast<int>(state.range(0)))->hw_id == 0x4E36   ? "0x4E36 64x80"
                 : ChipOf(static_cast<int>(state.range(0)))->hw_id == 0x4C21 ? "0x4C21 88x112"
                                                                              : "0x4D12 56x64");
  state.counters["index"] = index;
}
BENCHMARK(BM_IdentifyAgainstFive)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_EnrolOneTouch(benchmark::State& state) {
  Enrolled& e = Setup(0);
  for (auto _ : state) {
    algo_handle_t s = e.table.enrolStart();
    algo_quality_t q{};
    benchmark::DoNotOptimize(e.table.enrolAddImage(s, &e.probe.image, &q));
    e.table.enrolFinish(s);
  }
}
BENCHMARK(BM_EnrolOneTouch)->Unit(benchmark::kMillisecond);

// A touch when the session already holds as many views as the template
// has room for: it is placed among all of them (what it adds to the
// enrolled area), the dearest touch of an enrolment.
void BM_EnrolTouchAmongFullTemplate(benchmark::State& state) {
  Enrolled& e = Setup(0);
  algo_handle_t s = e.table.enrolStart();
  const fuse_finger::Master m = fuse_finger::MakeMaster(7000);
  for (int k = 0; k < 40 && e.table.enrolGetProgress(s) < 100; ++k) {
    Touch touch = MakeTouch(m, 70 * 1000003u + k, kChip4E36);
    algo_quality_t q{};
    e.table.enrolAddImage(s, &touch.image, &q);
  }
  for (auto _ : state) {
    algo_quality_t q{};
    benchmark::DoNotOptimize(e.table.enrolAddImage(s, &e.probe.image, &q));
  }
  e.table.enrolFinish(s);
}
BENCHMARK(BM_EnrolTouchAmongFullTemplate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
