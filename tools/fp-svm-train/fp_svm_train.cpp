// Trains the matcher library's liveness classifiers with libsvm and writes
// the build's classifier tables as a C++ source (svm_models_data.cpp).
//
// Frames are taken as the capture hands them to the matcher: synthetic
// fingers, replicas of them, palms and things that are not fingers are laid
// on the simulated chip of every sensor the library judges and captured by
// the service's own handlers (one process per chip), and folders of a
// user's own 8-bit frames can be added. Features are the library's own
// (svm_*_features), scaled as the library scales them.
//   finger model: fingers against false triggers, and against one palm in
//     ten (every chip);
//   palm models (by image height 112, 160, other): fingers against palms
//     and false triggers;
//   spoof models (by height 160, 64, other): fingers against replicas.
// Held-out frames (other masters, another chip unit's pattern is not
// needed: other seeds) are scored and reported per chip and model.
#include <dirent.h>
#include <svm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/files/whole_file.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/matcher/svm_classifier.h"
#include "tools/common/tool_start.h"
#include "tools/fp-svm-train/capture_rig.h"

namespace {

using fuse_finger::TouchKind;

const char kUsage[] =
    "fp-svm-train: trains the matcher library's finger, palm and spoof classifiers\n"
    "(libsvm, RBF C-SVC) and writes their tables to OUT.cpp in the layout of\n"
    "tee/fingerprint/matcher/svm_models_data.cpp. Training frames are captured as the\n"
    "service captures them: synthetic fingers, replicas, palms and false triggers on the\n"
    "simulated chip of each sensor the library judges, plus the frames of the folders given.\n"
    "Held-out frames are scored and reported per chip and model.\n"
    "usage: fp-svm-train [options] OUT.cpp\n"
    "options:\n"
    "  --chips LIST          chips to capture on, comma-separated hardware ids\n"
    "                        (default 4E36,4E58,4C21,4D12,4E14)\n"
    "  --masters N           synthetic master fingers per chip for training (default 160;\n"
    "                        4 impressions and 4 replicas each; held-out: N/2 others)\n"
    "  --fingers DIR         your genuine finger frames, positive for all three models\n"
    "                        (default none, as for the three folders below)\n"
    "  --false-triggers DIR  your frames of touches that are not fingers\n"
    "  --palms DIR           your palm frames\n"
    "  --replicas DIR        your frames of artificial replicas\n"
    "                        (folder frames: 8-bit binary PGM, or raw bytes with --size;\n"
    "                        every fourth file, by name, is held out)\n"
    "  --size WxH            size of the raw files in the folders, 8x9 to 160x160\n"
    "                        (default none: PGM files only)\n"
    "  --no-generator        train on the folders' frames only (default: the generator's\n"
    "                        and the folders')\n"
    "  --jobs N              capture processes at once, 1 to 16 (default 3)\n"
    "  -h, --help            this text\n"
    "Progress goes to stderr, the held-out figures to stdout.\n";

struct Options {
  std::vector<uint16_t> chips;
  int masters = 160;
  std::string dirs[4];  // by TouchKind
  int raw_w = 0, raw_h = 0;
  bool generator = true;
  int jobs = 3;
  std::string out;
};

bool ParseSize(const char* s, int* w, int* h) {
  const char* x = strchr(s, 'x');
  if (x == nullptr) return false;
  const std::string a(s, x);
  long lw = 0, lh = 0;
  if (!tools::ParseWhole(a.c_str(), 8, 160, &lw) || !tools::ParseWhole(x + 1, 9, 160, &lh)) return false;
  *w = static_cast<int>(lw);
  *h = static_cast<int>(lh);
  return true;
}

int Fail(const std::string& line) {
  fprintf(stderr, "fp-svm-train: %s\n", line.c_str());
  return 2;
}

// One frame's features and what it is.
struct Sample {
  TouchKind kind;
  uint16_t chip;  // 0 for a folder frame
  int width, height;
  bool held_out;
  bool finger_ok, palm_ok, spoof_ok;
  float finger[8], palm[10], spoof[32];
};

bool Finite(const float* v, int n) {
  for (int k = 0; k < n; ++k)
    if (!std::isfinite(v[k])) return false;
  return true;
}

int SpoofDim(int height) { return svm_spoof_table_for(height)->dim; }

Sample Features(TouchKind kind, uint16_t chip, int w, int h, const std::vector<uint8_t>& px, bool held_out) {
  Sample s;
  memset(&s, 0, sizeof s);
  s.kind = kind;
  s.chip = chip;
  s.width = w;
  s.height = h;
  s.held_out = held_out;
  s.finger_ok = svm_finger_features(px.data(), w, h, s.finger) == 0 && Finite(s.finger, 8);
  std::vector<uint8_t> copy = px;
  s.palm_ok = svm_palm_features(copy.data(), w, h, s.palm) == 0 && Finite(s.palm, 10);
  const int d = SpoofDim(h);
  s.spoof_ok = svm_spoof_features(px.data(), w, h, d, s.spoof) == 0 && Finite(s.spoof, d);
  return s;
}

// Captures one chip's training and held-out populations in a child process
// and reads the samples back through a pipe.
pid_t StartChip(const fp_svm::ChipSpec& chip, int masters, int* fd) {
  int p[2];
  if (pipe(p) != 0) return -1;
  const pid_t pid = fork();
  if (pid != 0) {
    close(p[1]);
    *fd = p[0];
    return pid;
  }
  close(p[0]);
  int w, h;
  fp_svm::SensingArea(chip.hw_id, &w, &h);
  fprintf(stderr, "fp-svm-train: 0x%04X making the touches of %d + %d master fingers, palms and false triggers\n",
          chip.hw_id, masters, masters / 2);
  std::vector<fuse_finger::Touch> train =
      fuse_finger::LivenessTouches(w, h, chip.levels, 1 + chip.hw_id, masters, 4, masters, 2 * masters);
  std::vector<fuse_finger::Touch> test = fuse_finger::LivenessTouches(
      w, h, chip.levels, 5001 + chip.hw_id, masters / 2, 4, masters / 2, masters);
  const size_t n_train = train.size();
  train.insert(train.end(), test.begin(), test.end());
  std::vector<fp_svm::Frame> frames;
  const size_t total = train.size();
  const bool ok = fp_svm::CaptureTouches(chip, train, &frames, [&](size_t done) {
    if (done % 100 == 0 || done == total)
      fprintf(stderr, "fp-svm-train: 0x%04X captured %zu/%zu touches\n", chip.hw_id, done, total);
  });
  if (!ok) {
    fprintf(stderr, "fp-svm-train: the service did not start on 0x%04X\n", chip.hw_id);
    _exit(1);
  }
  FILE* out = fdopen(p[1], "wb");
  for (size_t k = 0; k < frames.size(); ++k) {
    const fp_svm::Frame& f = frames[k];
    Sample s = Features(f.kind, chip.hw_id, f.width, f.height, f.pixels, f.touch >= n_train);
    if (fwrite(&s, sizeof s, 1, out) != 1) _exit(1);
    if ((k + 1) % 100 == 0)
      fprintf(stderr, "fp-svm-train: 0x%04X features %zu/%zu\n", chip.hw_id, k + 1, frames.size());
  }
  fclose(out);
  _exit(0);
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
  fclose(f);
  return true;
}

// An 8-bit binary PGM: "P5", width, height, maxval 255, one whitespace byte.
bool ParsePgm(const std::vector<uint8_t>& b, int* w, int* h, std::vector<uint8_t>* px) {
  if (b.size() < 2 || b[0] != 'P' || b[1] != '5') return false;
  size_t i = 2;
  int v[3];
  for (int k = 0; k < 3; ++k) {
    while (i < b.size()) {
      if (b[i] == '#') {
        while (i < b.size() && b[i] != '\n') ++i;
      } else if (isspace(b[i])) {
        ++i;
      } else {
        break;
      }
    }
    if (i >= b.size() || !isdigit(b[i])) return false;
    long x = 0;
    while (i < b.size() && isdigit(b[i]) && x < 100000) x = x * 10 + (b[i++] - '0');
    v[k] = static_cast<int>(x);
  }
  if (i >= b.size() || !isspace(b[i])) return false;
  ++i;
  if (v[2] != 255 || v[0] <= 0 || v[1] <= 0) return false;
  *w = v[0];
  *h = v[1];
  const size_t n = static_cast<size_t>(*w) * *h;
  if (b.size() - i != n) return false;
  px->assign(b.begin() + static_cast<long>(i), b.end());
  return true;
}

// The frames of one folder, by file name; false with a line on stderr when
// the folder or a file in it cannot be used.
bool FolderSamples(const std::string& dir, TouchKind kind, const Options& o, std::vector<Sample>* out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    Fail("cannot open folder " + dir + ": " + strerror(errno));
    return false;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    Fail("folder " + dir + " holds no frames");
    return false;
  }
  size_t k = 0;
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    std::vector<uint8_t> bytes, px;
    if (!ReadFile(path, &bytes)) {
      Fail("cannot read " + path + ": " + strerror(errno));
      return false;
    }
    int w = 0, h = 0;
    if (!ParsePgm(bytes, &w, &h, &px)) {
      if (o.raw_w == 0) {
        Fail(path + " is not an 8-bit binary PGM (raw frames need --size WxH)");
        return false;
      }
      if (bytes.size() != static_cast<size_t>(o.raw_w) * o.raw_h) {
        Fail(path + " holds " + std::to_string(bytes.size()) + " bytes, not " + std::to_string(o.raw_w) +
             "x" + std::to_string(o.raw_h));
        return false;
      }
      w = o.raw_w;
      h = o.raw_h;
      px = bytes;
    }
    if (w < 8 || h < 9 || w > 160 || h > 160 || w * h > 25600) {
      Fail(path + ": " + std::to_string(w) + "x" + std::to_string(h) +
           " is outside the sizes the features take (8x9 to 160x160, at most 25600 pixels)");
      return false;
    }
    out->push_back(Features(kind, 0, w, h, px, k % 4 == 3));
    ++k;
  }
  fprintf(stderr, "fp-svm-train: %zu %s frames from %s\n", k, fuse_finger::TouchKindName(kind), dir.c_str());
  return true;
}

// A float literal that round-trips: nine significant digits, with a point.
std::string Literal(double v) {
  char buf[40];
  snprintf(buf, sizeof buf, "%.9g", v);
  std::string s = buf;
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s + "f";
}

std::string Floats(const std::string& name, const std::vector<double>& v, int per) {
  std::string s = "const float " + name + "[" + std::to_string(v.size()) + "] = {";
  for (size_t i = 0; i < v.size(); ++i) s += (i % per == 0 ? "\n    " : " ") + Literal(v[i]) + ",";
  return s + "\n};\n";
}

// One classifier to train: which samples, which features, its table's
// fixed values.
struct Model {
  const char* name;    // as the table names it
  const char* symbol;  // of the table
  const char* prefix;  // of its arrays
  int dim;
  double gamma;
  const float* fixed_min;  // the finger model's bounds are fixed
  const float* fixed_max;
  // Features of a sample for this model, or null when it is not this model's.
  const float* (*pick)(const Sample&, int* label);
  // Of the palms the model takes, every `palm_every`-th is trained on.
  int palm_every;
  // Weight of the fingers against the others (whose weight makes their
  // count equal to the fingers').
  double finger_weight;
};

const float kFingerMin[8] = {0.361821f, 0.005356f, 0.525315f, 0.111004f, 0.34325f, 0.006744f, 0.665972f, 0.067599f};
const float kFingerMax[8] = {2.336983f, 0.730402f, 87.56534f, 0.914157f, 2.327545f, 0.744743f, 95.13199f, 0.922625f};

const float* PickFinger(const Sample& s, int* label) {
  if (!s.finger_ok || s.kind == TouchKind::kReplica) return nullptr;
  *label = s.kind == TouchKind::kFinger ? 1 : -1;
  return s.finger;
}
template <int kTableHeight>
const float* PickPalm(const Sample& s, int* label) {
  if (!s.palm_ok || s.kind == TouchKind::kReplica) return nullptr;
  const svm_model_table_t* want = kTableHeight == 112   ? &svm_palm_4c20_table
                                  : kTableHeight == 160 ? &svm_palm_4e14_table
                                                        : &svm_palm_4e36_table;
  if (svm_palm_table_for(s.height) != want) return nullptr;
  *label = s.kind == TouchKind::kFinger ? 1 : -1;
  return s.palm;
}
template <int kTableHeight>
const float* PickSpoof(const Sample& s, int* label) {
  if (!s.spoof_ok || (s.kind != TouchKind::kFinger && s.kind != TouchKind::kReplica)) return nullptr;
  const svm_model_table_t* want = kTableHeight == 160  ? &svm_spoof_4e14_table
                                  : kTableHeight == 64 ? &svm_spoof_4d12_table
                                                       : &svm_spoof_4e36_table;
  if (svm_spoof_table_for(s.height) != want) return nullptr;
  *label = s.kind == TouchKind::kFinger ? 1 : -1;
  return s.spoof;
}

// The finger model answers finger or false trigger; palms are the palm
// model's question. Its eight texture features (with the fixed bounds and
// kernel width) set many palms close to fingers: trained on every palm it
// refuses 2 to 7 % of the fingers on the 0x4E58, 0x4C21 and 0x4E14, so it
// sees one palm in ten, which keeps it refusing most palms while fingers
// and false triggers stay apart.
const Model kModels[] = {
    {"finger", "svm_finger_table", "kFinger", 8, 0.125, kFingerMin, kFingerMax, PickFinger, 10, 2.5},
    {"palm 4C20", "svm_palm_4c20_table", "kPalm4C20", 10, 1.0, nullptr, nullptr, PickPalm<112>, 1, 2.0},
    {"palm 4E14", "svm_palm_4e14_table", "kPalm4E14", 10, 1.0, nullptr, nullptr, PickPalm<160>, 1, 2.0},
    {"palm 4E36", "svm_palm_4e36_table", "kPalm4E36", 10, 0.1, nullptr, nullptr, PickPalm<80>, 1, 2.0},
    {"spoof 4E36", "svm_spoof_4e36_table", "kSpoof4E36", 32, 1.0, nullptr, nullptr, PickSpoof<80>, 1, 2.0},
    {"spoof 4E14", "svm_spoof_4e14_table", "kSpoof4E14", 32, 1.0, nullptr, nullptr, PickSpoof<160>, 1, 2.0},
    {"spoof 4D12", "svm_spoof_4d12_table", "kSpoof4D12", 6, 1.0, nullptr, nullptr, PickSpoof<64>, 1, 2.0},
};

void Scale(const float* f, const float* mn, const float* mx, int d, svm_node* out) {
  for (int k = 0; k < d; ++k) {
    const float a = f[k] - mn[k], b = a + a, c = mx[k] - mn[k];
    out[k].index = k + 1;
    out[k].value = b / c - 1.0f;
  }
  out[d].index = -1;
  out[d].value = 0;
}

// Trains one model; appends its table to `src`; prints the held-out figures.
bool Train(const Model& m, const std::vector<Sample>& all, std::string* src, bool* made) {
  *made = false;
  std::vector<const Sample*> pos, neg;
  size_t palms = 0;
  for (const Sample& s : all) {
    int label;
    if (s.held_out || m.pick(s, &label) == nullptr) continue;
    if (s.kind == TouchKind::kPalm && palms++ % m.palm_every != 0) continue;
    (label > 0 ? pos : neg).push_back(&s);
  }
  if (pos.empty() || neg.empty()) {
    fprintf(stderr, "fp-svm-train: %s: no %s frames to train on; the table stays empty\n", m.name,
            pos.empty() ? "finger" : "other");
    char buf[200];
    snprintf(buf, sizeof buf, "const svm_model_table_t %s = {\"%s\", %d, 0, 0, %s, 0.0f, nullptr, nullptr, nullptr, nullptr};\n",
             m.symbol, m.name, m.dim, Literal(m.gamma).c_str());
    *src += buf;
    return true;
  }
  // Scaling bounds: fixed, or the training frames' range (a feature that
  // never changes keeps a unit span).
  std::vector<float> mn(m.dim), mx(m.dim);
  for (int k = 0; k < m.dim; ++k) {
    if (m.fixed_min != nullptr) {
      mn[k] = m.fixed_min[k];
      mx[k] = m.fixed_max[k];
      continue;
    }
    mn[k] = mx[k] = 0;
    bool first = true;
    for (const auto* set : {&pos, &neg}) {
      for (const Sample* s : *set) {
        int label;
        const float v = m.pick(*s, &label)[k];
        if (first || v < mn[k]) mn[k] = v;
        if (first || v > mx[k]) mx[k] = v;
        first = false;
      }
    }
    if (!(mx[k] > mn[k])) mx[k] = mn[k] + 1.0f;
  }
  // Fingers first, so that libsvm's first class is +1.
  std::vector<const Sample*> rows = pos;
  rows.insert(rows.end(), neg.begin(), neg.end());
  std::vector<svm_node> nodes(rows.size() * (m.dim + 1));
  std::vector<svm_node*> x(rows.size());
  std::vector<double> y(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    int label;
    Scale(m.pick(*rows[i], &label), mn.data(), mx.data(), m.dim, &nodes[i * (m.dim + 1)]);
    x[i] = &nodes[i * (m.dim + 1)];
    y[i] = label;
  }
  svm_problem prob;
  prob.l = static_cast<int>(rows.size());
  prob.y = y.data();
  prob.x = x.data();
  svm_parameter param;
  memset(&param, 0, sizeof param);
  param.svm_type = C_SVC;
  param.kernel_type = RBF;
  param.gamma = m.gamma;
  // The library decides in single precision: a larger C gives dual
  // coefficients whose sums lose the decision in float rounding.
  param.C = 4096;
  param.cache_size = 100;
  param.eps = 1e-3;
  param.shrinking = 1;
  // The fingers weigh more than the others, whatever their counts: a finger
  // refused costs its owner a retry, so the models lean towards keeping
  // fingers.
  int wl[2] = {1, -1};
  double wv[2] = {m.finger_weight, static_cast<double>(pos.size()) / neg.size()};
  param.nr_weight = 2;
  param.weight_label = wl;
  param.weight = wv;
  if (const char* err = svm_check_parameter(&prob, &param)) {
    fprintf(stderr, "fp-svm-train: %s: %s\n", m.name, err);
    return false;
  }
  fprintf(stderr, "fp-svm-train: training %s on %zu fingers and %zu others\n", m.name, pos.size(), neg.size());
  svm_model* model = svm_train(&prob, &param);
  int lab[2];
  svm_get_labels(model, lab);
  if (lab[0] != 1) {
    fprintf(stderr, "fp-svm-train: %s: first class is not the finger\n", m.name);
    return false;
  }
  // The table as the library holds it (single precision), and the model
  // record the library's own decision reads.
  const int l = model->l;
  std::vector<float> sv_f, coef_f;
  for (int i = 0; i < l; ++i) {
    std::vector<float> dense(m.dim, 0.0f);
    for (const svm_node* n = model->SV[i]; n->index != -1; ++n) dense[n->index - 1] = static_cast<float>(n->value);
    sv_f.insert(sv_f.end(), dense.begin(), dense.end());
    coef_f.push_back(static_cast<float>(model->sv_coef[0][i]));
  }
  svm_model_t lib;
  memset(&lib, 0, sizeof lib);
  lib.kernel_type = 2;
  lib.gamma = static_cast<float>(m.gamma);
  lib.nr_class = 2;
  lib.l = l;
  lib.support_vectors = sv_f.data();
  lib.coefficients = coef_f.data();
  lib.rho = static_cast<float>(model->rho[0]);
  lib.label[0] = 1;
  lib.label[1] = -1;
  lib.class_counts[0] = model->nSV[0];
  lib.class_counts[1] = model->nSV[1];
  lib.free_vectors = 1;
  lib.dim = m.dim;
  lib.dense = 1;
  lib.feature_min = mn.data();
  lib.feature_max = mx.data();
  // Held-out figures per chip (0: folder frames), decided as the TA decides.
  std::map<uint16_t, int[6]> tally;  // kept, fingers, then rejected and count of false triggers or replicas, of palms
  for (const Sample& s : all) {
    int label;
    const float* f = s.held_out ? m.pick(s, &label) : nullptr;
    if (f == nullptr) continue;
    std::vector<svm_node_t> v(m.dim + 1);
    svm_scale_features(f, &lib, v.data());
    const bool said_finger = svm_predict(&lib, v.data()) > 0;
    int* t = tally[s.chip];
    if (label > 0) {
      ++t[1];
      t[0] += said_finger;
    } else if (s.kind == TouchKind::kPalm) {
      ++t[5];
      t[4] += !said_finger;
    } else {
      ++t[3];
      t[2] += !said_finger;
    }
  }
  for (auto& e : tally) {
    const int* t = e.second;
    char chip[16];
    if (e.first == 0)
      snprintf(chip, sizeof chip, "folders");
    else
      snprintf(chip, sizeof chip, "0x%04X", e.first);
    printf("%-10s %-7s held out: fingers kept %d/%d (%.1f %%), %s rejected %d/%d (%.1f %%)", m.name, chip, t[0],
           t[1], t[1] ? 100.0 * t[0] / t[1] : 0.0, m.name[0] == 's' ? "replicas" : "false triggers", t[2], t[3],
           t[3] ? 100.0 * t[2] / t[3] : 0.0);
    if (t[5] > 0) printf(", palms rejected %d/%d (%.1f %%)", t[4], t[5], 100.0 * t[4] / t[5]);
    printf("\n");
  }
  printf("%-10s support vectors %d (%d / %d), rho %.6g\n", m.name, l, model->nSV[0], model->nSV[1], model->rho[0]);
  // Written as the single-precision values just scored (nine digits give
  // each float back exactly).
  const std::vector<double> sv(sv_f.begin(), sv_f.end()), coef(coef_f.begin(), coef_f.end()),
      vmax(mx.begin(), mx.end()), vmin(mn.begin(), mn.end());
  const std::string p = m.prefix;
  *src += Floats(p + "Sv", sv, 8) + "\n" + Floats(p + "Coef", coef, 6) + "\n" + Floats(p + "Max", vmax, 8) + "\n" +
          Floats(p + "Min", vmin, 8) + "\n";
  char buf[400];
  snprintf(buf, sizeof buf, "const svm_model_table_t %s = {\"%s\", %d, %d, %d, %s, %s,\n    %sSv, %sCoef, %sMax, %sMin};\n\n",
           m.symbol, m.name, m.dim, l, model->nSV[0], Literal(m.gamma).c_str(), Literal(lib.rho).c_str(),
           m.prefix, m.prefix, m.prefix, m.prefix);
  *src += buf;
  svm_free_and_destroy_model(&model);
  *made = true;
  return true;
}

}  // namespace

void Quiet(const char*) {}

int main(int argc, char** argv) {
  svm_set_print_string_function(Quiet);
  if (tools::HelpAsked(argc, argv)) {
    fputs(kUsage, stdout);
    return 0;
  }
  Options o;
  for (const fp_svm::ChipSpec& c : fp_svm::JudgedChips()) o.chips.push_back(c.hw_id);
  const char* folder_opts[4] = {"--fingers", "--false-triggers", "--palms", "--replicas"};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char** v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    int folder = -1;
    for (int k = 0; k < 4; ++k)
      if (a == folder_opts[k]) folder = k;
    if (folder >= 0) {
      if (!value(&v)) return Fail(a + " needs a value");
      o.dirs[folder] = v;
    } else if (a == "--chips") {
      if (!value(&v)) return Fail("--chips needs a value");
      o.chips.clear();
      std::string list = v;
      size_t at = 0;
      while (at <= list.size()) {
        const size_t end = std::min(list.find(',', at), list.size());
        const std::string id = list.substr(at, end - at);
        char* e = nullptr;
        const unsigned long hw = strtoul(id.c_str(), &e, 16);
        if (id.empty() || *e != '\0' || fp_svm::FindChip(static_cast<uint16_t>(hw)) == nullptr || hw > 0xFFFF)
          return Fail("unknown chip '" + id + "' in --chips (known: 4E36, 4E58, 4C21, 4D12, 4E14)");
        o.chips.push_back(static_cast<uint16_t>(hw));
        at = end + 1;
      }
    } else if (a == "--masters" || a == "--jobs") {
      if (!value(&v)) return Fail(a + " needs a value");
      const bool masters = a == "--masters";
      long n = 0;
      if (!tools::ParseWhole(v, masters ? 2 : 1, masters ? 400 : 16, &n))
        return Fail(a + " takes " + (masters ? "2 to 400" : "1 to 16") + ", not '" + v + "'");
      (a == "--masters" ? o.masters : o.jobs) = static_cast<int>(n);
    } else if (a == "--size") {
      if (!value(&v)) return Fail("--size needs a value");
      if (!ParseSize(v, &o.raw_w, &o.raw_h)) return Fail(std::string("--size takes WxH up to 160x160, not '") + v + "'");
    } else if (a == "--no-generator") {
      o.generator = false;
    } else if (!a.empty() && a[0] == '-') {
      return Fail("unknown option '" + a + "' (--help lists them)");
    } else if (o.out.empty()) {
      o.out = a;
    } else {
      return Fail("more than one output file: " + o.out + " and " + a);
    }
  }
  if (o.out.empty()) return Fail("no output file given (--help tells the usage)");
  bool any_folder = false;
  for (const std::string& d : o.dirs) any_folder |= !d.empty();
  if (!o.generator && !any_folder) return Fail("--no-generator needs at least one folder of frames");

  fwk_malloc_init(0);
  fp_ta_config->log_level = 0;
  std::vector<Sample> samples;
  for (int k = 0; k < 4; ++k) {
    if (o.dirs[k].empty()) continue;
    if (!FolderSamples(o.dirs[k], static_cast<TouchKind>(k), o, &samples)) return 2;
  }
  if (o.generator) {
    // One process per chip, at most o.jobs at once; results in chip order.
    std::vector<std::vector<Sample>> per_chip(o.chips.size());
    size_t next = 0;
    while (next < o.chips.size()) {
      std::vector<std::pair<pid_t, int>> running;
      std::vector<size_t> which;
      for (int j = 0; j < o.jobs && next < o.chips.size(); ++j, ++next) {
        int fd = -1;
        const pid_t pid = StartChip(*fp_svm::FindChip(o.chips[next]), o.masters, &fd);
        if (pid < 0) return Fail("cannot start a capture process");
        running.push_back({pid, fd});
        which.push_back(next);
      }
      for (size_t j = 0; j < running.size(); ++j) {
        FILE* in = fdopen(running[j].second, "rb");
        Sample s;
        while (fread(&s, sizeof s, 1, in) == 1) per_chip[which[j]].push_back(s);
        fclose(in);
        int st = 0;
        waitpid(running[j].first, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
          fprintf(stderr, "fp-svm-train: the capture on 0x%04X failed\n", o.chips[which[j]]);
          return 1;
        }
      }
    }
    for (size_t c = 0; c < per_chip.size(); ++c) {
      int count[4] = {};
      for (const Sample& s : per_chip[c]) ++count[static_cast<int>(s.kind)];
      fprintf(stderr, "fp-svm-train: 0x%04X frames: %d fingers, %d false triggers, %d palms, %d replicas\n",
              o.chips[c], count[0], count[1], count[2], count[3]);
      samples.insert(samples.end(), per_chip[c].begin(), per_chip[c].end());
    }
  }

  std::string src;
  src += "// Generated by tools/fp-svm-train (libsvm " + std::to_string(libsvm_version) +
         "); do not edit. Regenerate with\n"
         "//   build/default/tools/fp-svm-train/fp-svm-train tee/fingerprint/matcher/svm_models_data.cpp\n"
         "// Trained on frames captured as the service captures them on the simulated\n"
         "// chips: synthetic fingers against false triggers and a tenth of the\n"
         "// synthetic palms (finger model), against synthetic palms and false\n"
         "// triggers (palm models) and against synthetic replicas (spoof models).\n"
         "#include \"tee/fingerprint/matcher/svm_classifier.h\"\n\n";
  int trained = 0;
  for (const Model& m : kModels) {
    bool made = false;
    if (!Train(m, samples, &src, &made)) return 1;
    trained += made;
  }
  if (trained == 0) {
    fprintf(stderr, "fp-svm-train: no model had frames of both kinds to train on; %s not written\n",
            o.out.c_str());
    return 1;
  }
  // Through a temporary file: a failed write leaves the tables there were.
  fuse_files::WholeFileWriter f(o.out.c_str(), "wb");
  if (!f.Write(src.data(), src.size()) || !f.Commit()) {
    fprintf(stderr, "fp-svm-train: cannot write %s: %s\n", o.out.c_str(), strerror(f.error() != 0 ? f.error() : EIO));
    return 1;
  }
  fprintf(stderr, "fp-svm-train: wrote %s\n", o.out.c_str());
  return 0;
}
