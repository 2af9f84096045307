// Accuracy of the matcher core on a synthetic population, through its entry
// points in the TA's 32-bit build: each finger enrolled from touches at
// random placements until the session completes, `probes` further touches
// per finger at new placements, every probe against its own template
// (genuine) and against the templates of `impostors` other fingers (all
// when 0). Prints the DET curve (FRR against FAR at each threshold that
// changes FAR), the FRR at FAR 1/50,000 and 1/100,000 and the FRR at each
// secure level's threshold.
//
// With a fifth argument n > 0 it also lists the n best-scoring impostor
// pairs and the n worst genuine ones with how they fitted (view, turn,
// shift, overlap, ridge agreement before the overlap scaling).
//
// A sixth argument runs the comparisons in that many processes. A seventh,
// n > 0, draws the whole population (masters, enrolment and probe touches)
// from seeds n x 10,000,000 further on: a population apart from the one the
// thresholds were calibrated on, to check them on fingers they never saw.
//
//   fp_core_accuracy [chip 4E36|4C21|4D12] [fingers 200] [probes 10] [impostors 0] [list 0] [jobs 1] [population 0]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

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
  const int list = argc > 5 ? atoi(argv[5]) : 0;
  const int jobs = argc > 6 ? atoi(argv[6]) : 1;
  const uint64_t base = argc > 7 ? 10000000ull * static_cast<uint64_t>(std::max(0, atoi(argv[7]))) : 0;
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
    masters.push_back(fuse_finger::MakeMaster(base + 500000 + f));
    tpl.push_back(EnrolFinger(t, masters[f], base + 600000 + f, chip));
    failed += tpl.back() == nullptr ? 1 : 0;
  }
  // Every comparison: the fit, the probe's finger and number, the
  // template's finger. Shards of the fingers run in child processes (the
  // core is single-threaded like the TA), each writing its comparisons to a
  // file of its own.
  struct Pair {
    mc_fit_t fit;
    int finger, probe, against;
    double seconds;  // of the probe's whole mc_fit_image call, on its genuine pair
  };
  const auto run = [&](int shard, int shards, std::vector<Pair>* out) {
    for (int f = shard; f < fingers; f += shards) {
      if (tpl[f] == nullptr) continue;
      // The templates compared: its own, then the next `impostors` fingers.
      std::vector<algo_handle_t> set;
      for (int k = 0; k <= impostors; ++k) set.push_back(tpl[(f + k) % fingers]);
      for (int p = 0; p < probes; ++p) {
        Touch probe = MakeTouch(masters[f], base + 900000 + f * 1000 + p, chip);
        std::vector<mc_fit_t> fits(set.size());
        const auto t0 = std::chrono::steady_clock::now();
        mc_fit_image(&probe.image, set.data(), static_cast<int32_t>(set.size()), fits.data());
        const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (size_t k = 0; k < set.size(); ++k) {
          if (set[k] != nullptr) out->push_back({fits[k], f, p, static_cast<int>((f + k) % fingers), k == 0 ? sec : 0});
        }
      }
    }
  };
  std::vector<Pair> pairs;
  if (jobs <= 1) {
    run(0, 1, &pairs);
  } else {
    std::vector<FILE*> files;
    std::vector<pid_t> children;
    for (int k = 0; k < jobs; ++k) {
      FILE* file = tmpfile();
      if (file == nullptr) return 1;
      fflush(stdout);
      const pid_t pid = fork();
      if (pid == 0) {
        std::vector<Pair> mine;
        run(k, jobs, &mine);
        const size_t n = mine.size();
        const bool ok = fwrite(&n, sizeof n, 1, file) == 1 &&
                        (n == 0 || fwrite(mine.data(), sizeof(Pair), n, file) == n) && fflush(file) == 0;
        _exit(ok ? 0 : 1);
      }
      if (pid < 0) return 1;
      files.push_back(file);
      children.push_back(pid);
    }
    for (int k = 0; k < jobs; ++k) {
      int status = 0;
      waitpid(children[k], &status, 0);
      size_t n = 0;
      rewind(files[k]);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fread(&n, sizeof n, 1, files[k]) != 1) {
        fprintf(stderr, "shard %d failed\n", k);
        return 1;
      }
      const size_t old = pairs.size();
      pairs.resize(old + n);
      if (n > 0 && fread(pairs.data() + old, sizeof(Pair), n, files[k]) != n) return 1;
      fclose(files[k]);
    }
  }
  std::vector<int> genuine, impostor;
  std::vector<Pair> genuine_pairs, impostor_pairs;
  double probe_seconds = 0;
  for (const Pair& q : pairs) {
    probe_seconds += q.seconds;
    (q.finger == q.against ? genuine : impostor).push_back(q.fit.score);
    if (list > 0) (q.finger == q.against ? genuine_pairs : impostor_pairs).push_back(q);
  }
  printf("chip 0x%X %dx%d: %d fingers (%d failed to enrol), %d probes each, %zu genuine, %zu impostor\n",
         chip.hw_id, chip.w, chip.h, fingers, failed, probes, genuine.size(), impostor.size());
  printf("mean time per template comparison (%d processes): %.3f ms\n", jobs,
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
  for (double far : {1.0 / 10000, 1.0 / 20000, 1.0 / 50000, 1.0 / 100000}) {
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
  if (list > 0) {
    const auto by_score = [](const Pair& a, const Pair& b) {
      if (a.fit.score != b.fit.score) return a.fit.score < b.fit.score;
      if (a.finger != b.finger) return a.finger < b.finger;
      return a.probe != b.probe ? a.probe < b.probe : a.against < b.against;
    };
    std::sort(genuine_pairs.begin(), genuine_pairs.end(), by_score);
    std::sort(impostor_pairs.begin(), impostor_pairs.end(), by_score);
    const auto show = [](const char* what, const Pair& q) {
      printf("  %s finger %d probe %d vs %d: score %d view %d turn %d shift %d,%d overlap %d raw %d\n", what,
             q.finger, q.probe, q.against, q.fit.score, q.fit.view, q.fit.rotation, q.fit.dx, q.fit.dy,
             q.fit.overlap, q.fit.raw);
    };
    for (size_t i = 0; i < impostor_pairs.size() && i < static_cast<size_t>(list); ++i) {
      show("impostor", impostor_pairs[impostor_pairs.size() - 1 - i]);
    }
    for (size_t i = 0; i < genuine_pairs.size() && i < static_cast<size_t>(list); ++i) {
      show("genuine", genuine_pairs[i]);
    }
  }
  for (algo_handle_t h : tpl) {
    if (h != nullptr) t.templateDelete(h);
  }
  return 0;
}
