// Accuracy of the matcher core on a synthetic population, through its entry
// points in the TA's 32-bit build: each finger enrolled from touches at
// random placements until the session completes, `probes` further touches
// per finger at new placements, every probe against its own template
// (genuine) and against the templates of `impostors` other fingers (all
// when 0). Prints the DET curve (FRR against FAR at each threshold that
// changes FAR), the FRR at FAR 1/50,000 and 1/100,000 and the FRR at each
// secure level's threshold.
//
//   fp_core_accuracy [chip 4E36|4C21|4D12] [fingers 200] [probes 10] [impostors 0]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/matcher/core/matcher_core.h"
#include "tests/fpalgo/fp_algo_fingers.h"

using namespace fp_algo_test;

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "4E36";
  const Chip& chip = name == "4C21" ? kChip4C21 : name == "4D12" ? kChip4D12 : kChip4E36;
  const int fingers = argc > 2 ? atoi(argv[2]) : 200;
  const int probes = argc > 3 ? atoi(argv[3]) : 10;
  int impostors = argc > 4 ? atoi(argv[4]) : 0;
  if (impostors <= 0 || impostors > fingers - 1) impostors = fingers - 1;
  tee_host::Reset("");
  fwk_malloc_init(0);
  fp_ta_config->log_level = 0;
  ialgorithm_t t;
  getIalgorithm(&t, sizeof t);
  algo_config_t cfg = ChipConfig(chip);
  algoConfigInit(&cfg);
  // Masters and enrolment seeds apart from the tests' populations.
  std::vector<fuse_finger::Master> masters;
  std::vector<algo_handle_t> tpl;
  int failed = 0;
  for (int f = 0; f < fingers; ++f) {
    masters.push_back(fuse_finger::MakeMaster(500000 + f));
    tpl.push_back(EnrolFinger(t, masters[f], 600000 + f, chip));
    failed += tpl.back() == nullptr ? 1 : 0;
  }
  std::vector<int> genuine, impostor;
  double probe_seconds = 0;
  for (int f = 0; f < fingers; ++f) {
    if (tpl[f] == nullptr) continue;
    // The templates compared: its own, then the next `impostors` fingers.
    std::vector<algo_handle_t> set;
    for (int k = 0; k <= impostors; ++k) set.push_back(tpl[(f + k) % fingers]);
    for (int p = 0; p < probes; ++p) {
      Touch probe = MakeTouch(masters[f], 900000 + f * 1000 + p, chip);
      std::vector<int32_t> scores(set.size());
      const auto t0 = std::chrono::steady_clock::now();
      mc_score_image(&probe.image, set.data(), static_cast<int32_t>(set.size()), scores.data());
      probe_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      genuine.push_back(scores[0]);
      for (size_t k = 1; k < set.size(); ++k) {
        if (set[k] != nullptr) impostor.push_back(scores[k]);
      }
    }
  }
  printf("chip 0x%X %dx%d: %d fingers (%d failed to enrol), %d probes each, %zu genuine, %zu impostor\n",
         chip.hw_id, chip.w, chip.h, fingers, failed, probes, genuine.size(), impostor.size());
  printf("mean time per template comparison: %.3f ms\n",
         1000.0 * probe_seconds / static_cast<double>(genuine.size() + impostor.size()));
  std::vector<int> gs = genuine, is = impostor;
  std::sort(gs.begin(), gs.end());
  std::sort(is.begin(), is.end());
  printf("DET (threshold, FAR, FRR):\n");
  for (int thr = -1000; thr <= 1001; thr += 10) {
    const size_t fa = is.end() - std::lower_bound(is.begin(), is.end(), thr);
    const size_t fr = std::lower_bound(gs.begin(), gs.end(), thr) - gs.begin();
    if (fa == 0 && fr == gs.size()) break;
    if (fa * 1000 > is.size() * 999) continue;
    printf("  %5d  %.7f  %.5f\n", thr, static_cast<double>(fa) / is.size(), static_cast<double>(fr) / gs.size());
  }
  for (double far : {1.0 / 50000, 1.0 / 100000}) {
    int thr = 0;
    const double frr = FrrAtFar(genuine, impostor, far, &thr);
    printf("FRR at FAR 1/%.0f: %.4f (threshold %d%s)\n", 1 / far, frr, thr,
           static_cast<double>(impostor.size()) * far < 1 ? ", fewer impostors than 1/FAR: FAR 0" : "");
  }
  for (int level = 0; level < 4; ++level) {
    const int thr = mc_match_threshold(level);
    const size_t fa = is.end() - std::lower_bound(is.begin(), is.end(), thr);
    const size_t fr = std::lower_bound(gs.begin(), gs.end(), thr) - gs.begin();
    printf("secure level %d (threshold %d): FAR %zu/%zu, FRR %.4f\n", level, thr, fa, is.size(),
           static_cast<double>(fr) / gs.size());
  }
  for (algo_handle_t h : tpl) {
    if (h != nullptr) t.templateDelete(h);
  }
  return 0;
}
