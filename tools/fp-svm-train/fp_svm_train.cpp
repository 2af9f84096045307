// Trains the finger classifier of the matcher library with libsvm and writes
// the build's classifier tables as a C++ source.
//
//   fp-svm-train tee/fingerprint/matcher/svm_models_data.cpp
//
// Samples: synthetic finger impressions and frames of things that are not
// fingers (air, flat objects, touches without ridges) at every sensor
// format, 8 co-occurrence features each (the library's own feature code),
// scaled with the finger model's bounds; an RBF C-SVC with the model's
// gamma. Held-out frames of other fingers and seeds are scored and
// reported. The palm and spoof models need palms and replicas, which the
// generator does not make: their tables stay absent.
#include <svm.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/finger/finger_gray.h"
#include "platform/files/whole_file.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/matcher/feature_vectors.h"
#include "tee/fingerprint/matcher/svm_classifier.h"

namespace {

struct Format {
  int w, h;
};
const Format kFormats[] = {{64, 80}, {80, 64}, {56, 64}, {36, 160}, {88, 112}, {108, 88}};

struct Sample {
  float f[8];
  bool finger;
  int format;
};

std::vector<Sample> Samples(uint64_t seed, int masters, int per_master, int others) {
  std::vector<Sample> out;
  for (int k = 0; k < static_cast<int>(sizeof kFormats / sizeof kFormats[0]); ++k) {
    const Format f = kFormats[k];
    for (auto& s : fuse_finger::LivenessFrames(f.w, f.h, seed + 17u * k, masters, per_master, others)) {
      Sample x;
      x.finger = s.finger;
      x.format = k;
      if (get_single_features(s.pixels.data(), f.w, f.h, 16, x.f) != 0) continue;
      out.push_back(x);
    }
  }
  return out;
}

void Scale(const float* f, double* out) {
  const svm_model_table_t& t = svm_finger_table;
  for (int k = 0; k < 8; ++k) {
    const float a = f[k] - t.feature_min[k], b = a + a, c = t.feature_max[k] - t.feature_min[k];
    out[k] = b / c - 1.0f;
  }
}

// A float literal that round-trips: nine significant digits, with a point.
std::string Literal(double v) {
  char buf[40];
  snprintf(buf, sizeof buf, "%.9g", v);
  std::string s = buf;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s + "f";
}

std::string Floats(const char* name, const std::vector<double>& v, int per) {
  std::string s = std::string("const float ") + name + "[" + std::to_string(v.size()) + "] = {";
  for (size_t i = 0; i < v.size(); ++i) s += (i % per == 0 ? "\n    " : " ") + Literal(v[i]) + ",";
  return s + "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fp-svm-train OUT.cpp\n");
    return 2;
  }
  fwk_malloc_init(0);
  fp_ta_config->log_level = 0;
  const std::vector<Sample> train = Samples(1, 16, 5, 30);
  std::vector<svm_node> nodes(train.size() * 9);
  std::vector<svm_node*> rows(train.size());
  std::vector<double> labels(train.size());
  // The first sample is a finger, so libsvm's first class is +1.
  size_t order = 0;
  std::vector<size_t> idx;
  for (size_t i = 0; i < train.size(); ++i) if (train[i].finger) idx.push_back(i);
  for (size_t i = 0; i < train.size(); ++i) if (!train[i].finger) idx.push_back(i);
  for (size_t i : idx) {
    double s[8];
    Scale(train[i].f, s);
    svm_node* r = &nodes[order * 9];
    for (int k = 0; k < 8; ++k) r[k] = {k + 1, s[k]};
    r[8] = {-1, 0};
    rows[order] = r;
    labels[order] = train[i].finger ? 1 : -1;
    ++order;
  }
  svm_problem prob;
  prob.l = static_cast<int>(train.size());
  prob.y = labels.data();
  prob.x = rows.data();
  svm_parameter param;
  memset(&param, 0, sizeof param);
  param.svm_type = C_SVC;
  param.kernel_type = RBF;
  param.gamma = svm_finger_table.gamma;
  param.C = 1024;
  param.cache_size = 100;
  param.eps = 1e-3;
  param.shrinking = 1;
  if (const char* err = svm_check_parameter(&prob, &param)) {
    fprintf(stderr, "fp-svm-train: %s\n", err);
    return 1;
  }
  svm_model* model = svm_train(&prob, &param);
  int lab[2];
  svm_get_labels(model, lab);
  if (lab[0] != 1) {
    fprintf(stderr, "fp-svm-train: first class is not the finger\n");
    return 1;
  }

  // Held-out frames: other masters, other seeds.
  const std::vector<Sample> test = Samples(5001, 16, 4, 24);
  int kept[6] = {}, fingers[6] = {}, rejected[6] = {}, others[6] = {};
  for (const Sample& s : test) {
    double v[8];
    Scale(s.f, v);
    svm_node x[9];
    for (int k = 0; k < 8; ++k) x[k] = {k + 1, v[k]};
    x[8] = {-1, 0};
    const double p = svm_predict(model, x);
    if (s.finger) {
      ++fingers[s.format];
      kept[s.format] += p > 0;
    } else {
      ++others[s.format];
      rejected[s.format] += p < 0;
    }
  }
  for (int k = 0; k < 6; ++k) {
    printf("%dx%d: fingers kept %d/%d (%.1f %%), others rejected %d/%d (%.1f %%)\n", kFormats[k].w,
           kFormats[k].h, kept[k], fingers[k], 100.0 * kept[k] / fingers[k], rejected[k], others[k],
           100.0 * rejected[k] / others[k]);
  }
  int nsv[2];
  memcpy(nsv, model->nSV, sizeof nsv);
  const int l = model->l;
  printf("support vectors %d (%d / %d), rho %.6g, trained on %zu frames\n", l, nsv[0], nsv[1],
         model->rho[0], train.size());

  std::vector<double> sv, coef;
  for (int i = 0; i < l; ++i) {
    double dense[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (const svm_node* n = model->SV[i]; n->index != -1; ++n) dense[n->index - 1] = n->value;
    sv.insert(sv.end(), dense, dense + 8);
    coef.push_back(model->sv_coef[0][i]);
  }
  std::string out;
  out += "// Generated by tools/fp-svm-train (libsvm " + std::to_string(libsvm_version) +
         "); do not edit. Regenerate with\n";
  out += "//   build/default/tools/fp-svm-train/fp-svm-train tee/fingerprint/matcher/svm_models_data.cpp\n";
  out += "// The finger model is trained on synthetic finger impressions and frames of\n";
  out += "// things that are not fingers at every sensor format. The palm and spoof\n";
  out += "// models need palms and replicas to learn from: they are absent (l = 0).\n";
  out += "#include \"tee/fingerprint/matcher/svm_classifier.h\"\n\nnamespace {\n\n";
  out += Floats("kFingerSv", sv, 8);
  out += "\n" + Floats("kFingerCoef", coef, 6);
  out += "\nconst float kFingerMax[8] = {2.336983f, 0.730402f, 87.56534f, 0.914157f,\n"
         "                             2.327545f, 0.744743f, 95.13199f, 0.922625f};\n";
  out += "const float kFingerMin[8] = {0.361821f, 0.005356f, 0.525315f, 0.111004f,\n"
         "                             0.34325f,  0.006744f, 0.665972f, 0.067599f};\n\n}  // namespace\n\n";
  char buf[256];
  snprintf(buf, sizeof buf,
           "const svm_model_table_t svm_finger_table = {\"finger\", 8, %d, %d, 0.125f, %s,\n"
           "                                            kFingerSv, kFingerCoef, kFingerMax, kFingerMin};\n",
           l, nsv[0], Literal(model->rho[0]).c_str());
  out += buf;
  out += "const svm_model_table_t svm_palm_4c20_table = {\"palm 4C20\", 10, 0, 0, 1.0f, 0.320445f, nullptr, nullptr, nullptr, nullptr};\n"
         "const svm_model_table_t svm_palm_4e14_table = {\"palm 4E14\", 10, 0, 0, 1.0f, -0.5663f, nullptr, nullptr, nullptr, nullptr};\n"
         "const svm_model_table_t svm_palm_4e36_table = {\"palm 4E36\", 10, 0, 0, 0.1f, -2.22438f, nullptr, nullptr, nullptr, nullptr};\n"
         "const svm_model_table_t svm_spoof_4e36_table = {\"spoof 4E36\", 32, 0, 0, 1.0f, -3.096f, nullptr, nullptr, nullptr, nullptr};\n"
         "const svm_model_table_t svm_spoof_4e14_table = {\"spoof 4E14\", 32, 0, 0, 1.0f, -2.1734f, nullptr, nullptr, nullptr, nullptr};\n"
         "const svm_model_table_t svm_spoof_4d12_table = {\"spoof 4D12\", 6, 0, 0, 1.0f, -0.1164f, nullptr, nullptr, nullptr, nullptr};\n";
  svm_free_and_destroy_model(&model);
  // Through a temporary file: a failed write leaves the tables there were.
  fuse_files::WholeFileWriter f(argv[1], "wb");
  if (!f.Write(out.data(), out.size()) || !f.Commit()) {
    fprintf(stderr, "fp-svm-train: cannot write %s: %s\n", argv[1], strerror(f.error() != 0 ? f.error() : EIO));
    return 1;
  }
  return 0;
}
