// Synthetic touches for the matcher core's tests and its accuracy
// benchmark: frames of a master finger as the capture hands them to the
// matcher (8-bit, preprocessed in place), the core's configuration for a
// chip, and the genuine and impostor runs of a population.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fixtures/finger/finger.h"
#include "fixtures/finger/finger_gray.h"
#include "fixtures/finger/finger_population.h"
#include "tee/fingerprint/algo/fp_enroll_overlay.h"
#include "tee/fingerprint/ialgorithm.h"
#include "tee/fingerprint/matcher/algo_loader.h"
#include "tee/fingerprint/matcher/border_extend.h"
#include "tee/fingerprint/matcher/image_preprocess.h"

namespace fp_algo_test {

struct Chip {
  uint32_t hw_id;
  int32_t sensor_type;
  int32_t orientation_flag;
  int w, h;
  int32_t enrol_samples;
  int32_t enrol_overlay;  // the chip set's enrolment overlay (the adapter's overlap limit)
  int sensor_w = 0;  // the sensor's columns where the matcher works on a frame grown sideways, else 0
};
// 0x4E36 (64 x 80, 16 touches, overlay 50), 0x4C21 (88 x 112, 12, 95),
// 0x4D12 (56 x 64, 16, 95), 0x4E14 (36 x 160 grown to 46 x 160, 20, 30).
inline const Chip kChip4E36 = {0x4E36, 9, 1, 64, 80, 16, 50};
inline const Chip kChip4C21 = {0x4C21, 1, 1, 88, 112, 12, 95};
inline const Chip kChip4D12 = {0x4D12, 11, 0, 56, 64, 16, 95};
inline const Chip kChip4E14 = {0x4E14, 12, 0, 46, 160, 20, 30, 36};

// One touch: its pixels and the descriptor the core reads.
struct Touch {
  std::vector<uint8_t> pixels;
  fp_image_t image{};
  Touch() = default;
  Touch(const Touch& o) : pixels(o.pixels), image(o.image) { image.data = pixels.data(); }
  Touch& operator=(const Touch& o) {
    pixels = o.pixels;
    image = o.image;
    image.data = pixels.data();
    return *this;
  }
};

inline Touch MakeTouch(const fuse_finger::Master& master, uint64_t seed, const Chip& chip,
                       const fuse_finger::ImpressionOptions* base = nullptr) {
  fuse_finger::ImpressionOptions o = base != nullptr ? *base : fuse_finger::ImpressionOptions();
  o.width = chip.sensor_w > 0 ? chip.sensor_w : chip.w;
  o.height = chip.h;
  Touch t;
  t.pixels = fuse_finger::GrayFrame(fuse_finger::MakeImpression(master, seed, o).field);
  if (chip.sensor_w > 0) {
    // As the adapter hands it over: the frame grown to the matcher's width.
    t.pixels.resize(static_cast<size_t>(chip.w) * chip.h, 0);
    extend_image_border(t.pixels.data(), chip.sensor_w, chip.h, chip.w, chip.h);
  }
  image_preprocess(t.pixels.data(), chip.w, chip.h);
  // The capture's buffers are six times the frame; the core reads one frame.
  t.pixels.resize(static_cast<size_t>(chip.w) * chip.h * 6, 0);
  t.image = {static_cast<int16_t>(chip.w), static_cast<int16_t>(chip.h), 508, 8, 1, 0, 1,
             t.pixels.data(), chip.w * chip.h * 6};
  return t;
}

// The configuration the adapter hands the library for this chip.
inline algo_config_t ChipConfig(const Chip& chip, int32_t secure_level = 0, int32_t overlay = 100) {
  algo_config_t c;
  memset(&c, 0, sizeof c);
  c.sensor_type = chip.sensor_type;
  c.orientation_flag = chip.orientation_flag;
  c.enrol_template_count = chip.enrol_samples;
  c.update_template_count = 50;
  c.study_enable = 1;
  c.security_value = secure_level;
  c.enrol_area_threshold = 36;
  c.enrol_quality_threshold = 25;
  c.overlay = overlay;
  c.preoverlay = 100;
  return c;
}

// Touch `touch` of finger f of a population (enrolment touches from 0,
// probes from 1000).
inline Touch PopulationTouch(const fuse_finger::Population& pop, const fuse_finger::Master& master, int finger,
                             uint64_t touch, const Chip& chip) {
  uint64_t seed = 0;
  const fuse_finger::ImpressionOptions o = fuse_finger::PopulationTouch(pop, finger, touch, chip.w, chip.h, &seed);
  return MakeTouch(master, seed, chip, &o);
}

// Enrols touches of one master as the service does: touches until the
// session reports 100 (at most `max_touches`), the overlap limit handed to
// the core before each touch as the adapter sets it (100 for the first, then
// by the touches accepted and the "same area" answers since the last one);
// returns the template (owned by the caller: templateDelete after unpacking
// a packed copy is the adapter's way, here the session's template is packed
// and unpacked into a candidate) or null. The touches are those of finger
// `finger` of `pop`, or, without a population, drawn with the default
// options from `seed`. The caller's configuration is restored at the end.
inline algo_handle_t EnrolFinger(const ialgorithm_t& t, const fuse_finger::Master& master, uint64_t seed,
                                 const Chip& chip, int max_touches = 40, int* touches = nullptr,
                                 const fuse_finger::Population* pop = nullptr, int finger = 0) {
  // The library hands back words 1 to 8; the sensor words are the chip's.
  algo_config_t caller;
  algoConfigGet(&caller);
  caller.sensor_type = chip.sensor_type;
  caller.orientation_flag = chip.orientation_flag;
  algo_config_t cfg = caller;
  cfg.overlay = 100;
  cfg.preoverlay = 100;
  algoConfigInit(&cfg);
  algo_handle_t s = t.enrolStart();
  if (s == nullptr) {
    algoConfigInit(&caller);
    return nullptr;
  }
  int used = 0, accepted = 0, retries = 0;
  for (int k = 0; k < max_touches && t.enrolGetProgress(s) < 100; ++k) {
    Touch touch = pop != nullptr ? PopulationTouch(*pop, master, finger, static_cast<uint64_t>(k), chip)
                                 : MakeTouch(master, seed * 1000003u + k, chip);
    algo_quality_t q{};
    const uint32_t status = t.enrolAddImage(s, &touch.image, &q);
    ++used;
    if (status == 0) {
      ++accepted;
      retries = 0;
    } else if (status == 1) {
      ++retries;
    }
    cfg.overlay = fp_enroll_overlay(accepted, cfg.enrol_template_count, retries, chip.enrol_overlay);
    cfg.preoverlay = -1;
    algoConfigInit(&cfg);
  }
  if (touches != nullptr) *touches = used;
  algo_handle_t tpl = nullptr, cand = nullptr;
  if (t.enrolGetProgress(s) == 100 && t.enrolGetTemplate(s, &tpl) == 0) {
    std::vector<uint8_t> packed(t.templateGetPackedSize(tpl));
    int mt = 50;
    if (t.templatePack(tpl, packed.data()) != 0 ||
        t.templateUnpack(packed.data(), static_cast<uint32_t>(packed.size()), &mt, &cand) != 0) {
      cand = nullptr;
    }
  }
  t.enrolFinish(s);
  algoConfigInit(&caller);
  return cand;
}

// FRR at the smallest threshold whose FAR does not exceed `far`: scores of
// genuine and impostor comparisons, any order.
inline double FrrAtFar(std::vector<int> genuine, std::vector<int> impostor, double far, int* threshold) {
  std::sort(impostor.begin(), impostor.end());
  // The smallest threshold that at most `allowed` impostors reach.
  const size_t n = impostor.size();
  const size_t allowed = static_cast<size_t>(far * static_cast<double>(n));
  const int thr = allowed < n ? impostor[n - allowed - 1] + 1 : -1000;
  size_t rejected = 0;
  for (int g : genuine) rejected += g < thr ? 1 : 0;
  if (threshold != nullptr) *threshold = thr;
  return genuine.empty() ? 0.0 : static_cast<double>(rejected) / static_cast<double>(genuine.size());
}

}  // namespace fp_algo_test
