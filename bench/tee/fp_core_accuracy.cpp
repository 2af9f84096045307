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
// shift, overlap, ridge agreement before the overlap scaling) and how their
// minutiae paired under that fit (probe and view minutiae inside the
// overlap, the pairs, and all minutiae of each).
//
// A sixth argument runs the comparisons in that many processes. A seventh
// names the population (fixtures/finger/finger_population.h):
// "calibration", the one the thresholds are calibrated on, "check" and
// "harsh", which they never saw (touches spread, turned and distorted as
// users lay them, dry and wet skin, every pattern class). A number n
// instead draws the generator's default touches (tightly placed, no skin
// distortion, all normal skin): from the seeds of the earlier calibration
// for 0, from seeds n x 10,000,000 further on otherwise.
//
// An eighth argument names a file that receives every comparison, one a
// line (probe's finger, probe, template's finger, score, raw agreement,
// overlap), for comparing two versions of the core pair by pair.
//
//   fp_core_accuracy [chip 4E36|4C21|4D12|4E14] [fingers 200] [probes 10] [impostors 0] [list 0] [jobs 1] [population 0] [scores file]
#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "tee/fingerprint/matcher/core/ridge_minutiae.h"
#include "tests/fpalgo/fp_algo_fingers.h"

using namespace fp_algo_test;

namespace {

// Runs work(shard, shards, out) for shards 0 .. jobs - 1 in child processes
// (in this one for a single job) and appends every shard's bytes to `all`,
// in shard order. False when a shard failed.
template <typename Work>
bool Sharded(int jobs, std::vector<uint8_t>* all, Work work) {
  if (jobs <= 1) {
    work(0, 1, all);
    return true;
  }
  std::vector<FILE*> files;
  std::vector<pid_t> children;
  for (int k = 0; k < jobs; ++k) {
    FILE* file = tmpfile();
    if (file == nullptr) return false;
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<uint8_t> mine;
      work(k, jobs, &mine);
      const size_t n = mine.size();
      const bool ok = fwrite(&n, sizeof n, 1, file) == 1 && (n == 0 || fwrite(mine.data(), 1, n, file) == n) &&
                      fflush(file) == 0;
      _exit(ok ? 0 : 1);
    }
    if (pid < 0) return false;
    files.push_back(file);
    children.push_back(pid);
  }
  bool ok = true;
  for (int k = 0; k < jobs; ++k) {
    int status = 0;
    waitpid(children[k], &status, 0);
    size_t n = 0;
    rewind(files[k]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fread(&n, sizeof n, 1, files[k]) != 1) {
      fprintf(stderr, "shard %d failed\n", k);
      ok = false;
    } else {
      const size_t old = all->size();
      all->resize(old + n);
      if (n > 0 && fread(all->data() + old, 1, n, files[k]) != n) ok = false;
    }
    fclose(files[k]);
  }
  return ok;
}

// View `view` of a template as its packed form holds it: ridge bits and the
// foreground of its orientation blocks, half resolution.
struct PackedView {
  int w = 0, h = 0, gw = 0, gh = 0;
  std::vector<uint64_t> ridge, mask;
};

bool ViewOf(const ialgorithm_t& t, algo_handle_t tpl, int view, PackedView* out) {
  std::vector<uint8_t> p(tpl != nullptr ? t.templateGetPackedSize(tpl) : 0);
  if (p.size() < 32 || t.templatePack(tpl, p.data()) != 0) return false;
  const auto get16 = [&](size_t at) { return static_cast<int>(p[at] | (p[at + 1] << 8)); };
  out->w = get16(16);
  out->h = get16(18);
  out->gw = out->w / 2;
  out->gh = out->h / 2;
  const int bw = out->w / 8, bh = out->h / 8, rb = (out->gw + 7) / 8;
  // From version 2 each view ends in its placement (6 bytes).
  const size_t per = static_cast<size_t>(out->gh * rb + bw * bh) + (get16(4) >= 2 ? 6u : 0u);
  if (view < 0 || view >= get16(20) || 28 + per * (view + 1) + 4 > p.size()) return false;
  const uint8_t* v = p.data() + 28 + per * view;
  out->ridge.assign(out->gh, 0);
  out->mask.assign(out->gh, 0);
  for (int y = 0; y < out->gh; ++y) {
    for (int b = 0; b < rb; ++b) out->ridge[y] |= static_cast<uint64_t>(v[y * rb + b]) << (8 * b);
  }
  const uint8_t* o = v + out->gh * rb;
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      if (o[by * bw + bx] == 255) continue;
      for (int y = 4 * by; y < 4 * by + 4; ++y) out->mask[y] |= 0xFull << (4 * bx);
    }
  }
  return true;
}

// How the minutiae of a probe and of the template's view it fitted pair
// under that fit (the probe's unturned view is what a one-touch enrolment
// keeps of it). False when the probe is refused as an enrolment touch.
bool MinutiaeOfFit(const ialgorithm_t& t, const fp_image_t& probe, algo_handle_t tpl, const mc_fit_t& fit,
                   mc_minutiae::Pairing* out, int* probe_total, int* view_total) {
  algo_handle_t s = t.enrolStart();
  if (s == nullptr) return false;
  fp_image_t image = probe;
  algo_quality_t q{};
  algo_handle_t one = nullptr;
  PackedView pv, vv;
  const bool ok = t.enrolAddImage(s, &image, &q) == 0 && t.enrolGetTemplate(s, &one) == 0 && ViewOf(t, one, 0, &pv) &&
                  ViewOf(t, tpl, fit.view, &vv);
  t.enrolFinish(s);
  if (!ok) return false;
  mc_minutiae::Minutiae pm, vm;
  mc_minutiae::Extract(pv.ridge.data(), pv.mask.data(), pv.gw, pv.gh, &pm);
  mc_minutiae::Extract(vv.ridge.data(), vv.mask.data(), vv.gw, vv.gh, &vm);
  const double a = fit.rotation / 10.0 * 3.14159265358979 / 180.0;
  mc_minutiae::Fit f = {pv.w, pv.h, static_cast<int>(std::lround(4096 * std::cos(a))),
                        static_cast<int>(std::lround(4096 * std::sin(a))),
                        static_cast<int>(std::lround(fit.rotation / 3600.0 * 256)) & 255, fit.dx, fit.dy};
  *out = mc_minutiae::Pair(pm, pv.mask.data(), vm, vv.mask.data(), pv.gw, pv.gh, f);
  *probe_total = pm.count;
  *view_total = vm.count;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "4E36";
  const Chip& chip = name == "4C21" ? kChip4C21 : name == "4D12" ? kChip4D12 : name == "4E14" ? kChip4E14 : kChip4E36;
  const int fingers = argc > 2 ? atoi(argv[2]) : 200;
  const int probes = argc > 3 ? atoi(argv[3]) : 10;
  int impostors = argc > 4 ? atoi(argv[4]) : 0;
  if (impostors <= 0 || impostors > fingers - 1) impostors = fingers - 1;
  const int list = argc > 5 ? atoi(argv[5]) : 0;
  const int jobs = argc > 6 ? atoi(argv[6]) : 1;
  const fuse_finger::Population* pop = argc > 7 ? fuse_finger::FindPopulation(argv[7]) : nullptr;
  if (argc > 7 && pop == nullptr && (argv[7][0] < '0' || argv[7][0] > '9')) {
    fprintf(stderr, "fp_core_accuracy: unknown population %s (calibration, check, harsh or a number)\n", argv[7]);
    return 2;
  }
  const uint64_t base =
      argc > 7 && pop == nullptr ? 10000000ull * static_cast<uint64_t>(std::max(0, atoi(argv[7]))) : 0;
  tee_host::Reset("");
  fwk_malloc_init(0);
  fp_ta_config->log_level = 0;
  ialgorithm_t t;
  getIalgorithm(&t, sizeof t);
  algo_config_t cfg = ChipConfig(chip);
  algoConfigInit(&cfg);
  const auto master_of = [&](int f) {
    return pop != nullptr ? fuse_finger::PopulationMaster(*pop, f) : fuse_finger::MakeMaster(base + 500000 + f);
  };
  // Probe p of finger f (master m).
  const auto probe_of = [&](const fuse_finger::Master& m, int f, int p) {
    return pop != nullptr ? PopulationTouch(*pop, m, f, 1000u + static_cast<uint64_t>(p), chip)
                          : MakeTouch(m, base + 900000 + f * 1000 + p, chip);
  };
  // Enrolment: shards of the fingers enrolled in child processes (the core
  // is single-threaded like the TA), each handing back its packed
  // templates, which are unpacked here.
  std::vector<algo_handle_t> tpl(fingers, nullptr);
  std::vector<int> touches(fingers, 0);
  std::vector<uint8_t> packed;
  const bool enrolled = Sharded(jobs, &packed, [&](int shard, int shards, std::vector<uint8_t>* out) {
    for (int f = shard; f < fingers; f += shards) {
      const fuse_finger::Master m = master_of(f);
      int used = 0;
      algo_handle_t h = EnrolFinger(t, m, base + 600000 + f, chip, 40, &used, pop, f);
      const uint32_t size = h != nullptr ? t.templateGetPackedSize(h) : 0;
      const int32_t head[3] = {f, used, static_cast<int32_t>(size)};
      out->insert(out->end(), reinterpret_cast<const uint8_t*>(head), reinterpret_cast<const uint8_t*>(head + 3));
      if (h != nullptr) {
        const size_t at = out->size();
        out->resize(at + size);
        t.templatePack(h, out->data() + at);
        t.templateDelete(h);
      }
    }
  });
  if (!enrolled) return 1;
  int failed = 0;
  for (size_t at = 0; at + 12 <= packed.size();) {
    int32_t head[3];
    memcpy(head, packed.data() + at, sizeof head);
    at += sizeof head;
    int mt = 50;
    touches[head[0]] = head[1];
    if (head[2] > 0 && t.templateUnpack(packed.data() + at, static_cast<uint32_t>(head[2]), &mt, &tpl[head[0]]) != 0) {
      tpl[head[0]] = nullptr;
    }
    at += static_cast<size_t>(head[2]);
  }
  int touch_sum = 0, touch_worst = 0;
  for (int f = 0; f < fingers; ++f) {
    failed += tpl[f] == nullptr ? 1 : 0;
    touch_sum += touches[f];
    touch_worst = std::max(touch_worst, touches[f]);
  }
  // Every comparison: the fit, the probe's finger and number, the
  // template's finger, in shards of the fingers as above.
  struct Pair {
    mc_fit_t fit;
    int finger, probe, against;
    double seconds;  // of the probe's whole mc_fit_image call, on its genuine pair
  };
  std::vector<uint8_t> bytes;
  const bool compared = Sharded(jobs, &bytes, [&](int shard, int shards, std::vector<uint8_t>* out) {
    for (int f = shard; f < fingers; f += shards) {
      if (tpl[f] == nullptr) continue;
      const fuse_finger::Master m = master_of(f);
      // The templates compared: its own, then the next `impostors` fingers.
      std::vector<algo_handle_t> set;
      for (int k = 0; k <= impostors; ++k) set.push_back(tpl[(f + k) % fingers]);
      for (int p = 0; p < probes; ++p) {
        Touch probe = probe_of(m, f, p);
        std::vector<mc_fit_t> fits(set.size());
        const auto t0 = std::chrono::steady_clock::now();
        mc_fit_image(&probe.image, set.data(), static_cast<int32_t>(set.size()), fits.data());
        const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (size_t k = 0; k < set.size(); ++k) {
          if (set[k] == nullptr) continue;
          const Pair q = {fits[k], f, p, static_cast<int>((f + k) % fingers), k == 0 ? sec : 0};
          out->insert(out->end(), reinterpret_cast<const uint8_t*>(&q), reinterpret_cast<const uint8_t*>(&q + 1));
        }
      }
    }
  });
  if (!compared) return 1;
  std::vector<Pair> pairs(bytes.size() / sizeof(Pair));
  if (!pairs.empty()) memcpy(pairs.data(), bytes.data(), pairs.size() * sizeof(Pair));
  if (argc > 8) {
    FILE* f = fopen(argv[8], "w");
    if (f == nullptr) {
      fprintf(stderr, "fp_core_accuracy: cannot write %s\n", argv[8]);
      return 1;
    }
    for (const Pair& q : pairs) {
      fprintf(f, "%d %d %d %d %d %d\n", q.finger, q.probe, q.against, q.fit.score, q.fit.raw, q.fit.overlap);
    }
    if (fclose(f) != 0) {
      fprintf(stderr, "fp_core_accuracy: cannot write %s\n", argv[8]);
      return 1;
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
  printf("chip 0x%X %dx%d, population %s: %d fingers (%d failed to enrol, %.1f touches each, at most %d), "
         "%d probes each, %zu genuine, %zu impostor\n",
         chip.hw_id, chip.w, chip.h, pop != nullptr ? pop->name : argc > 7 ? argv[7] : "0", fingers, failed,
         static_cast<double>(touch_sum) / fingers, touch_worst, probes, genuine.size(), impostor.size());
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
    // With how the two touches' minutiae pair under the fit: probe and view
    // minutiae inside the overlap, paired, and all of each.
    const auto show = [&](const char* what, const Pair& q) {
      const fuse_finger::Master m = master_of(q.finger);
      const Touch probe = probe_of(m, q.finger, q.probe);
      mc_minutiae::Pairing pr = {-1, -1, -1};
      int pt = -1, vt = -1;
      if (q.fit.view >= 0) MinutiaeOfFit(t, probe.image, tpl[q.against], q.fit, &pr, &pt, &vt);
      printf("  %s finger %d probe %d vs %d: score %d view %d turn %d shift %d,%d overlap %d raw %d "
             "minutiae %d/%d paired %d of %d/%d\n",
             what, q.finger, q.probe, q.against, q.fit.score, q.fit.view, q.fit.rotation, q.fit.dx, q.fit.dy,
             q.fit.overlap, q.fit.raw, pr.probe, pr.view, pr.paired, pt, vt);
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
