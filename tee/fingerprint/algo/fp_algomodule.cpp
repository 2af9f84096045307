// The matcher adapter: the only code of the service that calls into the
// matcher library. Plain module state, one command at a time.
#include "tee/fingerprint/algo/fp_algomodule.h"

#include <string.h>

#include "tee/fingerprint/algo/fp_enroll_overlay.h"
#include "tee/fingerprint/cac/mark.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_log.h"

// The ## before __VA_ARGS__ swallows the comma when a call passes no arguments after the format,
// as the plain text messages below do.
#define ALOG(level, fmt, ...) fp_ta_log(level, " [FWK]fp_algomodule.c " fmt, ##__VA_ARGS__)

namespace {

// Pairs a matcher version number with the name reported for it.
struct VersionName {
  int version;
  const char* name;
};
// Covers the same range, 600 to 602, that fp_initAlgAndPPLib accepts. A new matcher version needs
// both a row here and a wider range there.
const VersionName kVersionNames[] = {{600, "K47A"}, {601, "K47B"}, {602, "K47C"}};

// The matcher's function table, empty until fp_get_algo_instance fills it. Nearly every operation
// below calls through it, so that has to happen first.
ialgorithm_t g_ialgo;
// The settings handed to the matcher. Code that edits a field follows up with ConfigInit, which
// passes the structure on.
algo_config_t g_algo_config;
// Heap record with the latest coverage and quality. It is allocated by the first initialisation,
// reused by later ones and freed by fp_algo_release; the functions that depend on it return an
// error while it is null.
algo_quality_t* g_quality;
// Non-null while an enrolment is open. fp_startEnroll opens it; fp_finishEnroll, fp_identifyStart
// and fp_algo_release finish it.
algo_handle_t g_enroll_session;
int g_algo_ver;
// Borrowed pointer to the sensor record chosen at initialisation. It is not freed here, and
// fp_algo_release just drops it.
fp_sensor_info_t* g_cur_sensor_info;
// Full sensor area in hundredths of an area unit, used to convert between percent of the sensor
// and whole units. An 80 x 64 image gives 1280, which is 12 whole units.
int g_area_full_size_x100;
// Touches the matcher accepted in this enrolment. Together with the retry count it steers the
// overlay setting for the next touch.
int g_enroll_times;
// Same-area refusals since the last accepted touch; an accepted touch puts it back to 0.
int g_enroll_retry_times;
// The progress count shown to the caller. It follows accepted touches but jumps to the configured
// total once the matcher reports 100 percent.
int g_enrolled_count;
// Templates loaded for matching. Slot i belongs to the finger in g_candidate_fids[i], so the two
// arrays must be filled together.
algo_handle_t g_candidate_templates[ALGO_CANDIDATE_MAX];
uint32_t g_candidate_fids[ALGO_CANDIDATE_MAX];
// A second reference to a template held in a candidate slot. It must be cleared or replaced
// whenever that slot's handle goes away.
algo_handle_t g_cur_match_template;
// Slot of the latest match, kept until fp_identifyUpdateTemplate sets it back to -1.
int g_last_match_index = -1;
// Set only by a match that passed every liveness check: the one image whose
// material may be folded into a template.
bool g_update_pending;

// Per finger, up to two sub-templates waiting to be folded into its template: place 0 is the
// older, place 1 the newer.
fp_match_fifo_entry_t g_match_fifo[FP_MATCH_FIFO_ENTRIES];
uint32_t g_fifo_finger_num;
// Ring of raw image copies. g_image_queue_index is the slot written next, and the p_image pointers
// in g_check_queue point into this ring, so both arrays share the length g_image_queue_len.
fp_image_t* g_image_queue;
uint32_t g_image_queue_len;
uint32_t g_image_queue_index;
fixed_texture_t* g_check_queue;

// A non-negative result is not enough: the index must also name a template that was offered, or
// the callers would read a wrong slot.
bool Matched(int32_t result, int index, int count) { return result >= 0 && index >= 0 && index < count; }

// Takes the address of the handle so that the holder ends up null. Releasing the same field twice
// is therefore harmless, and callers need no null check.
void ReleaseSub(algo_handle_t* field) {
  if (*field != nullptr) {
    if (g_ialgo.templateRelease != nullptr) g_ialgo.templateRelease(field);
    *field = nullptr;
  }
}

void ConfigInit() { algoConfigInit(&g_algo_config); }

// Enrol status of a touch whose raw capture covers too little of the sensor.
constexpr uint32_t kEnrolLowCoverage = 9;

// The share of the capture as read, in percent of its 8 x 8 blocks, that
// carries a ridge flow: a spread well above the sensor's noise (variance of
// at least 64, 8 codes) and gradients that agree on one direction (coherence
// of at least one half; a finger's blocks reach 0.9). The matcher's image is
// no use for this: preprocessing stretches a flat frame spanning some 30
// codes into texture, and a noise-like touch has contrast but no flow.
// Exact integer arithmetic; -1 when there is no raw image to grade.
int32_t RawCoverage(const fp_image_t& raw) {
  const int32_t w = raw.width, h = raw.height;
  // The size check bounds the pixel reads below, which run up to w * h bytes.
  if (raw.data == nullptr || w <= 0 || h <= 0 || raw.size < w * h) return -1;
  constexpr int32_t kBlock = 8;
  // Partial blocks at the right and bottom edges are left out: a width of 83 gives 10 blocks, and
  // the last 3 columns are not graded.
  const int32_t bw = w / kBlock, bh = h / kBlock;
  // A frame smaller than one block counts as uncovered; this also keeps the division at the end
  // from dividing by zero.
  if (bw == 0 || bh == 0) return 0;
  constexpr int64_t n = kBlock * kBlock;
  const uint8_t* pic = raw.data;
  int32_t flowing = 0;
  for (int32_t by = 0; by < bh; ++by) {
    for (int32_t bx = 0; bx < bw; ++bx) {
      // Sums for one block. With 32 pixels at 100 and 32 at 116, sum is 6912 and sum2 is 750592,
      // so n * sum2 - sum * sum is 262144, exactly 64 * n * n: the contrast test just passes.
      int64_t sum = 0, sum2 = 0, gxx = 0, gyy = 0, gxy = 0;
      for (int32_t y = by * kBlock; y < (by + 1) * kBlock; ++y) {
        for (int32_t x = bx * kBlock; x < (bx + 1) * kBlock; ++x) {
          const int32_t k = y * w + x;
          const int32_t p = pic[k];
          sum += p;
          sum2 += p * p;
          // Central differences need a neighbour on both sides, so pixels on the frame's border
          // add to the variance but not to the gradients. Neighbours may lie in the next block.
          if (x > 0 && x + 1 < w && y > 0 && y + 1 < h) {
            const int32_t gx = pic[k + 1] - pic[k - 1];
            const int32_t gy = pic[k + w] - pic[k - w];
            gxx += gx * gx;
            gyy += gy * gy;
            gxy += gx * gy;
          }
        }
      }
      // Variance >= 64: n * sum2 - sum^2 >= 64 n^2.
      const bool contrast = n * sum2 - sum * sum >= 64 * n * n;
      // Coherence sqrt(u^2 + v^2) / e >= 1/2: 4 (u^2 + v^2) >= e^2.
      const int64_t u = gxx - gyy, v = 2 * gxy, e = gxx + gyy;
      // The e > 0 test stops a flat block from passing as 0 >= 0. With gxx 900, gyy 100 and gxy 0,
      // u is 800 and e is 1000, so 2560000 >= 1000000 and the block flows; with gxx and gyy both
      // 500 and gxy 0 the left side is 0 and it does not.
      const bool flow = e > 0 && 4 * (u * u + v * v) >= e * e;
      if (contrast && flow) ++flowing;
    }
  }
  // Rounds down: 37 flowing blocks out of 80 give 46.
  return flowing * 100 / (bw * bh);
}

// The coverage of the capture the adapter's sensor record holds as read.
int32_t CaptureCoverage() {
  // Returns -1 before initialisation as well. Callers take a negative value to mean that the
  // matcher's own coverage stands.
  return g_cur_sensor_info != nullptr ? RawCoverage(g_cur_sensor_info->capture_raw_image) : -1;
}

// Walks g_image_queue_len entries, so the length may change only after the old array has gone. The
// array comes zeroed from calloc, which leaves null data in entries that a failed initialisation
// did not reach.
void FreeImageQueue() {
  if (g_image_queue != nullptr) {
    for (uint32_t i = 0; i < g_image_queue_len; ++i) fp_tee_free(g_image_queue[i].data);
    fp_tee_free(g_image_queue);
    g_image_queue = nullptr;
  }
}

}  // namespace

const ialgorithm_t* fp_algo_table(void) { return &g_ialgo; }
const algo_config_t* fp_algo_config(void) { return &g_algo_config; }
// Hands out a borrowed handle that stays in its slot. An empty slot and an index out of range both
// give null.
algo_handle_t fp_algo_candidate(int32_t index) {
  return index >= 0 && index < ALGO_CANDIDATE_MAX ? g_candidate_templates[index] : nullptr;
}
// Returns the whole array; the entries in use are the first *used ones.
const fp_match_fifo_entry_t* fp_algo_match_fifo(uint32_t* used) {
  if (used != nullptr) *used = g_fifo_finger_num;
  return g_match_fifo;
}

// Has to run before anything else that reaches the matcher through the table.
void fp_get_algo_instance(void) {
  getIalgorithm(&g_ialgo, static_cast<int>(sizeof g_ialgo));
  ALOG(FP_LOG_DBG, "%s entry sizeof(ialgorithm_t):%d", "fp_get_algo_instance",
       static_cast<int>(sizeof(ialgorithm_t)));
}

// Checks the chip and the area threshold, converts that threshold from area units to percent, and
// hands the finished settings to the matcher. g_cur_sensor_info must be set already. An unknown
// chip or an excessive threshold returns before ConfigInit.
int32_t initAlgo(int32_t overlay, int32_t preoverlay) {
  const fp_image_t& img = g_cur_sensor_info->capture_img;
  const int a = (static_cast<int>(img.width) * static_cast<int>(img.height)) / 4;
  g_area_full_size_x100 = a;
  ALOG(FP_LOG_DBG, "%s: entry, overlay = %d, preoverlay = %d, area_full_size * 100 = %d\n", "initAlgo",
       overlay, preoverlay, a);
  // Fields not set below stay 0, which is how chips 0x4D12 and 0x4E14 get orientation_flag 0.
  memset(&g_algo_config, 0, sizeof g_algo_config);
  switch (g_cur_sensor_info->hw_id) {
    case 0x4C21: g_algo_config.sensor_type = 1; g_algo_config.orientation_flag = 1; break;
    case 0x4D12: g_algo_config.sensor_type = 11; break;
    case 0x4E14: g_algo_config.sensor_type = 12; break;
    case 0x4E36: g_algo_config.sensor_type = 9; g_algo_config.orientation_flag = 1; break;
    case 0x4E58:
      g_algo_config.sensor_type = 14;
      g_algo_config.orientation_flag = 1;
      ALOG(FP_LOG_ERR, "using chip_id=0x4E58");
      break;
    default:
      ALOG(FP_LOG_ERR, "%s, SOLVA algo not support chip_id: 0x%x error.", "initAlgo",
           g_cur_sensor_info->hw_id);
      return FP_ALGO_ERR_UNSUPPORTED;
  }
  // The configured minimum is in whole area units and may not exceed the sensor's full area: with
  // a = 1280 the limit is 12.
  const uint32_t t = fp_ta_config->enrollment_area_threshold;
  // A sensor too small for one area unit takes no threshold above 0.
  if (a <= 0 ? t > 0 : t > static_cast<uint32_t>(a / 100)) {
    ALOG(FP_LOG_ERR, "%s,[ERROR] enrollment_area_threshold:%d exceed max limit: %d.", "initAlgo",
         static_cast<int>(t), a / 100);
    return FP_ALGO_ERR_ARG;
  }
  int threshold = 0;
  if (t != 0) {
    // First estimate of the percentage, rounded to nearest. For t = 5 and a = 1280, 5000000 / 1280
    // is 3906, and (3906 + 50) / 100 gives 39. The check above has already ruled out a = 0
    // whenever t is not 0.
    const uint32_t p0 = (t * 1000000u / static_cast<uint32_t>(a) + 50u) / 100u;
    if (p0 != 0) {
      // Rounds exactly as fp_get_image_quality does, so a percentage that meets the threshold
      // found here is also reported as at least t units. Change both together.
      auto inch = [a](int p) { return ((p * a) / 100 + 50) / 100; };
      // Walks down to the lowest percentage that still rounds to t units. For t = 5 and a = 1280,
      // 38, 37 and 36 give 5 while 35 gives 4, so the loop stops at 35 and the threshold becomes
      // 36.
      int p = static_cast<int>(p0) - 1;
      while (p >= 0 && inch(p) == static_cast<int>(t)) --p;
      threshold = p + 1;
      ALOG(FP_LOG_INFO, "%s, found the area percent TH: %d, inch: %d.", "initAlgo", p + 1,
           inch(p) + 1);
    }
  }
  // In percent, because fp_updateEnrolData compares it directly with the raw coverage.
  g_algo_config.enrol_area_threshold = threshold;
  g_algo_config.enrol_quality_threshold = static_cast<int32_t>(fp_ta_config->enrollment_quality_threshold);
  ALOG(FP_LOG_DBG, "SOLVA enr_coverage_min:%d, inch min:%d", threshold, static_cast<int>(t));
  g_algo_config.overlay = overlay;
  g_algo_config.preoverlay = preoverlay;
  g_algo_config.enrol_template_count = static_cast<int32_t>(fp_ta_config->enr_samples);
  g_algo_config.update_template_count = static_cast<int32_t>(fp_ta_config->mt_size_bytes);
  g_algo_config.study_enable = static_cast<int32_t>(fp_ta_config->study_enable);
  g_algo_config.security_value = static_cast<int32_t>(fp_ta_config->sv_secure_level);
  ConfigInit();
  return 0;
}

// Brings the module up in dependency order: the sensor record, which initAlgo reads, then the
// settings, the version check, the quality record and the queues. fp_get_algo_instance comes
// before it. May be called again: the quality record is reused and the queues are rebuilt.
int32_t fp_initAlgAndPPLib(void) {
  ALOG(FP_LOG_DBG, "%s entry", "fp_initAlgAndPPLib");
  g_cur_sensor_info = fp_ta_config->sv_image_preprocess_ex_flag != 0 ? fp_get_ext_sensor_info()
                                                                    : fp_get_sensor_info();
  if (g_cur_sensor_info == nullptr) return FP_ALGO_ERR_ARG;
  g_enroll_session = nullptr;
  int32_t r = initAlgo(100, 100);
  if (r != 0) {
    ALOG(FP_LOG_ERR, "%s error:%d", "fp_initAlgAndPPLib", static_cast<int>(r));
    return r;
  }
  g_algo_ver = getIalgorithmVersion();
  // The accepted range has to match kVersionNames, or an accepted matcher would be reported as
  // unknown.
  if (g_algo_ver < 600 || g_algo_ver > 602) {
    ALOG(FP_LOG_ERR, "getIalgorithmVersion error, g_algo_ver:%d", g_algo_ver);
    return FP_ALGO_ERR_UNSUPPORTED;
  }
  if (g_quality == nullptr) {
    g_quality = static_cast<algo_quality_t*>(fp_tee_malloc(sizeof(algo_quality_t)));
    if (g_quality == nullptr) return FP_ALGO_ERR_NOMEM;
  }
  memset(g_quality, 0, sizeof *g_quality);
  fp_clear_match_fifo();
  if (fp_ta_config->mark_filter_enable != 0) mark_init();
  // With the check disabled, initialisation ends here and no queue is built.
  if (fp_ta_config->anti_tape_crack_enable == 0) return 0;
  const uint32_t len = fp_ta_config->anti_tape_crack_queue_len;
  // A second initialisation starts the queue afresh.
  fp_clear_check_queue();
  // Must come before g_image_queue_len takes the new length, since the old array is walked with
  // the old one. The check queue was cleared first because its sub-templates have to be released
  // before its memory is freed.
  FreeImageQueue();
  fp_tee_free(g_check_queue);
  g_check_queue = nullptr;
  g_image_queue_index = 0;
  // An enabled check with a queue length of 0 is a configuration error, not a way to turn the
  // check off.
  if (len == 0) return FP_ALGO_ERR_CONFIG;
  g_image_queue = static_cast<fp_image_t*>(fp_tee_calloc(len, sizeof(fp_image_t)));
  if (g_image_queue == nullptr) {
    ALOG(FP_LOG_ERR, "image_queue malloc failed.");
    return FP_ALGO_ERR_CONFIG;
  }
  // Set as soon as the array exists, because the failure paths below call FreeImageQueue, which
  // depends on it.
  g_image_queue_len = len;
  g_check_queue = static_cast<fixed_texture_t*>(fp_tee_calloc(len, sizeof(fixed_texture_t)));
  if (g_check_queue == nullptr) {
    ALOG(FP_LOG_ERR, "check_queue malloc failed.");
    FreeImageQueue();
    return FP_ALGO_ERR_CONFIG;
  }
  ALOG(FP_LOG_DBG, "fixed_texture_t check_queue,------%d images init", static_cast<int>(len));
  // The buffers take the raw capture's size as it stands now. fp_sequence_check_queue later copies
  // no more than the smaller of the two sizes.
  const fp_image_t& raw = g_cur_sensor_info->capture_raw_image;
  for (uint32_t i = 0; i < len; ++i) {
    fp_image_t& e = g_image_queue[i];
    e.width = raw.width;
    e.height = raw.height;
    e.bit_width = raw.bit_width;
    e.size = raw.size;
    e.resolution = FP_IMAGE_RESOLUTION;
    e.flag_a = 1;
    e.flag_b = 0;
    e.frame_count = 1;
    e.data = raw.size > 0 ? static_cast<uint8_t*>(fp_tee_malloc(static_cast<uint32_t>(raw.size)))
                          : nullptr;
    // A raw size of 0 or less lands here as well. Both arrays are taken down together, so the
    // queue is either complete or absent.
    if (e.data == nullptr) {
      FreeImageQueue();
      fp_tee_free(g_check_queue);
      g_check_queue = nullptr;
      return FP_ALGO_ERR_CONFIG;
    }
  }
  return 0;
}

// Looks up the version stored at initialisation; before that it is 0 and the answer is "unknown
// ver".
const char* fp_get_hd_version_name(void) {
  for (const VersionName& v : kVersionNames) {
    if (v.version == g_algo_ver) return v.name;
  }
  return "unknown ver";
}

int32_t fp_get_algo_version(void) { return getIalgorithmVersion(); }

// Closes an enrolment that was left open, so that identification or a new enrolment starts without
// one.
int32_t fp_identifyStart(void) {
  ALOG(FP_LOG_DBG, "fp_identifyStart gEnrollSession=0x%p", g_enroll_session);
  if (g_enroll_session != nullptr) {
    const int32_t r = g_ialgo.enrolFinish(g_enroll_session);
    // Dropped even when enrolFinish fails, so a bad session is not finished a second time.
    g_enroll_session = nullptr;
    if (r != 0) return FP_ALGO_ERR_ENROL_FINISH;
  }
  return 0;
}

// Ends an earlier session, resets the counters and settings, then opens a new session. The
// settings go to the matcher before enrolStart so that the session starts under them.
int32_t fp_startEnroll(void) {
  ALOG(FP_LOG_DBG, "%s entry", "fp_startEnroll");
  const int32_t r = fp_identifyStart();
  if (r != 0) return r;
  g_enroll_times = 0;
  g_enroll_retry_times = 0;
  // An earlier enrolment may have left a changed overlay and a preoverlay of -1, so both return to
  // their starting values.
  g_algo_config.overlay = 100;
  g_algo_config.preoverlay = 100;
  g_algo_config.enrol_template_count = static_cast<int32_t>(fp_ta_config->enr_samples);
  ConfigInit();
  g_enroll_session = g_ialgo.enrolStart();
  if (g_enroll_session == nullptr) {
    ALOG(FP_LOG_ERR, "enrolStart fail!");
    return FP_ALGO_ERR_ENROL_START;
  }
  g_enrolled_count = 0;
  return 0;
}

// Checks whether the finger being enrolled is already among the loaded templates. Returns 0
// whether or not it is; the caller recognises a duplicate by data->result being 3, and data is
// left untouched otherwise.
int32_t fp_identifyImage_enroll(fp_image_t* image, fp_enroll_data_t* data, int32_t count) {
  ALOG(FP_LOG_DBG, "%s entry", "fp_identifyImage_enroll");
  if (image == nullptr || data == nullptr || count < 0) return FP_ALGO_ENROL_BAD_ARGS;
  // Slots are filled from 0 upwards, so an empty slot 0 means there is nothing to compare with.
  if (g_candidate_templates[0] == nullptr) return 0;
  if (count > ALGO_CANDIDATE_MAX) count = ALGO_CANDIDATE_MAX;
  // The index starts at "no match": a core that wrote nothing must not name
  // candidate 0.
  int index = -1;
  int score = 0;
  // The matcher gets a copy, which keeps the graded values in g_quality for the report below.
  algo_quality_t q = g_quality != nullptr ? *g_quality : algo_quality_t{};
  const int32_t r = g_ialgo.identifyImage(image, g_candidate_templates, count, &index, &score, &q);
  if (Matched(r, index, count)) {
    ALOG(FP_LOG_DBG, "finger already exit");
    data->coverage = g_quality != nullptr ? g_quality->coverage : 0;
    data->quality = g_quality != nullptr ? g_quality->quality : 0;
    data->cur_cnt = g_enrolled_count;
    data->result = 3;
    data->total_cnt = static_cast<int32_t>(fp_ta_config->enr_samples);
  }
  // This check's match is no identification: nothing from it may update.
  g_update_pending = false;
  return 0;
}

// Feeds one touch to the open enrolment and reports the outcome. data->result is 0 for an accepted
// touch or a completed enrolment, 1 to 9 for a refusal, and FP_ALGO_ERR_NOMEM for a status above
// 9. The return value only says whether the call could run.
int32_t fp_updateEnrolData(fp_enroll_data_t* data, fp_image_t* image) {
  if (data == nullptr || image == nullptr || g_enroll_session == nullptr || g_quality == nullptr) {
    return FP_ALGO_ERR_NO_SESSION;
  }
  // A touch that covers too little of the sensor as read goes no further:
  // the core judges coverage on the preprocessed image, where a flat object
  // or a noise-like touch shows texture.
  const int32_t raw_coverage = CaptureCoverage();
  // Unsigned, so a negative code would turn into a huge number and take the status > 9 branch.
  uint32_t status;
  if (raw_coverage >= 0 && raw_coverage < g_algo_config.enrol_area_threshold) {
    ALOG(FP_LOG_ERR, "enroll image coverage %d below %d", static_cast<int>(raw_coverage),
         static_cast<int>(g_algo_config.enrol_area_threshold));
    status = kEnrolLowCoverage;
  } else {
    status = g_ialgo.enrolAddImage(g_enroll_session, image, g_quality);
  }
  // Has to follow enrolAddImage, which is given g_quality to fill: the coverage measured on the
  // raw capture replaces the matcher's.
  if (raw_coverage >= 0) g_quality->coverage = raw_coverage;
  // Read after refused touches too, so the caller gets the current progress whatever became of
  // this touch.
  const int32_t progress = g_ialgo.enrolGetProgress(g_enroll_session);
  data->progress = progress;
  data->coverage = g_quality->coverage;
  data->quality = g_quality->quality;
  ALOG(FP_LOG_DBG, "progress = %d,status = %d", static_cast<int>(progress), static_cast<int>(status));
  if (status == 0) {
    data->result = 0;
    ++g_enroll_times;
    g_enroll_retry_times = 0;
    ++g_enrolled_count;
  } else if (status > 9) {
    ALOG(FP_LOG_ERR, "algo return value error");
    data->result = FP_ALGO_ERR_NOMEM;
  } else {
    data->result = static_cast<int32_t>(status);
    // Only a same-area refusal counts as a retry; the other refusals leave the overlay inputs as
    // they were.
    if (status == 1) {
      ALOG(FP_LOG_ERR, "enroll failed because of same area detect.");
      ++g_enroll_retry_times;
    }
  }
  const int n_total = static_cast<int>(fp_ta_config->enr_samples);
  // Completion outranks this touch's status and may come before the configured number of touches,
  // so the count is raised to the total.
  if (progress == 100) {
    data->result = 0;
    g_enrolled_count = n_total;
  }
  data->cur_cnt = g_enrolled_count;
  data->total_cnt = n_total;
  if (fp_ta_config->enrol_same_area_detect == 0) return 0;
  const int n = g_enroll_times;
  const int nn = n_total;
  const int r = g_enroll_retry_times;
  const int o = static_cast<int>(fp_ta_config->enroll_overlay);
  ALOG(FP_LOG_DBG, "enroll_times = %d, enroll_retry_times = %d, enroll_template  = %d", n, r, nn);
  const int overlay = fp_enroll_overlay(n, nn, r, o);
  // This condition only selects a log line; the overlay is applied either way. With nn = 20 the
  // middle range is 8 to 16, and the line appears at n = 4 with at most 2 retries.
  if (!(4 * nn / 10 <= n && n <= nn - nn / 5) && n == nn / 5 && r <= 2) {
    ALOG(FP_LOG_DBG, "overlay center  = %d", overlay);
  }
  g_algo_config.overlay = overlay;
  // Stays at -1 for the following touches until fp_startEnroll sets 100 again.
  g_algo_config.preoverlay = -1;
  ConfigInit();
  return 0;
}

// Serialises a template into a new buffer that belongs to the caller on success. Once the
// arguments are accepted, a failure leaves out with a null pointer and size 0, so there is nothing
// for the caller to free.
int32_t fp_packTemplate(fp_template_t* out, algo_handle_t tpl) {
  if (out == nullptr || tpl == nullptr) return FP_ALGO_ERR_NULL;
  ALOG(FP_LOG_DBG, "%s entry", "fp_packTemplate");
  out->template_size = g_ialgo.templateGetPackedSize(tpl);
  out->template_data = out->template_size > 0
                           ? static_cast<uint8_t*>(fp_tee_malloc(out->template_size))
                           : nullptr;
  ALOG(FP_LOG_DBG, "template size %d", static_cast<int>(out->template_size));
  // A packed size of 0 ends up here too and is reported as an allocation failure.
  if (out->template_data == nullptr) {
    ALOG(FP_LOG_ERR, "allocate template buffer failed");
    out->template_size = 0;
    return FP_ALGO_ERR_NOMEM;
  }
  const int32_t r = g_ialgo.templatePack(tpl, out->template_data);
  if (r != 0) {
    ALOG(FP_LOG_ERR, "call templatePack failed,ret = %d", static_cast<int>(r));
    fp_tee_free(out->template_data);
    out->template_data = nullptr;
    out->template_size = 0;
    return FP_ALGO_ERR_PACK;
  }
  // Forgets the current match once it has been packed. The handle itself is not released and stays
  // in its candidate slot.
  if (tpl == g_cur_match_template) g_cur_match_template = nullptr;
  return 0;
}

// Packs the enrolled template for the caller and then clears the matching state. If fetching or
// packing fails, the session stays open until fp_identifyStart or fp_algo_release finishes it.
int32_t fp_finishEnroll(fp_template_t* out) {
  if (out == nullptr || g_enroll_session == nullptr) return FP_ALGO_ERR_GET_TEMPLATE;
  ALOG(FP_LOG_DBG, "%s entry", "fp_finishEnroll");
  algo_handle_t t = nullptr;
  if (g_ialgo.enrolGetTemplate(g_enroll_session, &t) != 0) {
    ALOG(FP_LOG_ERR, "get template failed");
    return FP_ALGO_ERR_GET_TEMPLATE;
  }
  const int32_t r = fp_packTemplate(out, t);
  if (r != 0) return r;
  // Comes after packing because the template handle was obtained from this session.
  g_ialgo.enrolFinish(g_enroll_session);
  g_enroll_session = nullptr;
  // Drops the loaded candidates as well, so they have to be unpacked again before the next
  // identification.
  fp_identifyFinish();
  g_enrolled_count = 0;
  fp_clear_match_fifo();
  if (fp_ta_config->anti_tape_crack_enable != 0) fp_clear_check_queue();
  return 0;
}

// An index out of range or an empty slot is accepted silently, and the result is 0 in every case.
// The slot's finger id stays behind, which is why UpdateTemplate also checks the handle.
int32_t fp_deleteTemplate(int32_t index) {
  if (index < 0 || index >= ALGO_CANDIDATE_MAX) return 0;
  if (g_candidate_templates[index] != nullptr) {
    ALOG(FP_LOG_INFO, "%s entry real", "fp_deleteTemplate");
    g_ialgo.templateDelete(g_candidate_templates[index]);
    // The deleted handle may also be the current match, and that reference must not outlive it.
    if (g_cur_match_template == g_candidate_templates[index]) g_cur_match_template = nullptr;
    g_candidate_templates[index] = nullptr;
  }
  return 0;
}

// Loads one stored template into the slot named by *count and advances *count on success. With
// *count at 2, a good template fills slot 2 and leaves 3; a bad or empty one leaves 2, so the next
// template takes that slot.
int32_t fp_unpackTemplate(const fp_template_t* in, uint32_t* count, uint32_t fid) {
  if (in == nullptr || count == nullptr) return FP_ALGO_ERR_NULL;
  ALOG(FP_LOG_DBG, "%s entry, db templ fid:0x%x", "fp_unpackTemplate", fid);
  if (*count >= ALGO_CANDIDATE_MAX) return FP_ALGO_ERR_ARG;
  // Deletes a previous occupant first, since its handle would be lost when the slot is
  // overwritten.
  fp_deleteTemplate(static_cast<int32_t>(*count));
  if (in->template_data == nullptr || in->template_size == 0) return 0;
  int mt_size = static_cast<int>(fp_ta_config->mt_size_bytes);
  algo_handle_t t = nullptr;
  const int32_t r = g_ialgo.templateUnpack(in->template_data, in->template_size, &mt_size, &t);
  if (r != 0 || t == nullptr) {
    // A template that does not unpack takes no candidate place: the
    // templates after it still identify.
    ALOG(FP_LOG_ERR, "templateUnpack failed:%d, fid:0x%x skipped", static_cast<int>(r), fid);
    // The matcher may hand back a handle together with an error; it is deleted because no slot
    // will hold it.
    if (t != nullptr) g_ialgo.templateDelete(t);
    return r != 0 ? r : FP_ALGO_ERR_ARG;
  }
  g_candidate_templates[*count] = t;
  g_candidate_fids[*count] = fid;
  ++*count;
  return 0;
}

void fp_delete_candidate_templates(void) {
  fp_candidate_list_t* list = fp_get_candidate_list();
  // Used for the log message only; the loop below does not depend on it.
  int32_t n = list->candidate_count;
  if (n > ALGO_CANDIDATE_MAX) n = ALGO_CANDIDATE_MAX;
  // Every slot goes, whatever the count says: a skipped template leaves the
  // list's count and the matcher's slots apart.
  for (int32_t i = 0; i < ALGO_CANDIDATE_MAX; ++i) {
    const int32_t r = fp_deleteTemplate(i);
    if (r != 0) {
      ALOG(FP_LOG_ERR, "fp_deleteTemplate error, candidate_size[%d] tzresult[%d]", static_cast<int>(n),
           static_cast<int>(r));
      break;
    }
  }
  // The list must not go on claiming templates the matcher no longer holds, so its count returns
  // to 0 and it is marked dirty.
  list->candidate_count = 0;
  list->candidates_dirty = 1;
}

void fp_identifyFinish(void) {
  ALOG(FP_LOG_DBG, "%s entry", "fp_identifyFinish");
  // Must precede the memset below, which would otherwise wipe handles that had not been deleted
  // yet.
  fp_delete_candidate_templates();
  memset(g_candidate_templates, 0, sizeof g_candidate_templates);
  // fp_deleteTemplate leaves finger ids in place, so they are cleared here.
  memset(g_candidate_fids, 0, sizeof g_candidate_fids);
  g_cur_match_template = nullptr;
  g_update_pending = false;
}

int32_t fp_get_last_match_index(void) { return g_last_match_index; }

// Matches the image against the first count slots and writes the verdict to data->result: 1 for a
// match, -1 for a spoof, otherwise the negated reason bits. Coverage and quality come from
// g_quality, so fp_get_image_quality has to grade the image first.
int32_t fp_identifyImage_identify(fp_image_t* image, fp_identify_data_t* data, int32_t count) {
  if (image == nullptr || data == nullptr || g_quality == nullptr) return FP_ALGO_ERR_ARG;
  ALOG(FP_LOG_DBG, "%s entry", "fp_identifyImage_identify");
  if (count < 0) count = 0;
  if (count > ALGO_CANDIDATE_MAX) count = ALGO_CANDIDATE_MAX;
  int index = -1;
  int score = 0;
  // The matcher works on a copy, so the coverage taken from the raw capture survives for the
  // report and the threshold tests.
  algo_quality_t q = *g_quality;
  // Cleared before matching, so permission left from an earlier touch cannot carry over to this
  // image.
  g_update_pending = false;
  const int32_t r = g_ialgo.identifyImage(image, g_candidate_templates, count, &index, &score, &q);
  data->coverage = g_quality->coverage;
  data->quality = g_quality->quality;
  ALOG(FP_LOG_INFO, "identifyImage:ret:%d, winning_index:%d, score:%d,coverage:%d,quality:%d,size = %d",
       static_cast<int>(r), index, score, static_cast<int>(data->coverage),
       static_cast<int>(data->quality), static_cast<int>(count));
  const fp_image_t& raw = g_cur_sensor_info->capture_raw_image;
  if (Matched(r, index, count)) {
    data->score = score;
    data->index = index;
    data->result = 1;
    g_last_match_index = index;
    g_cur_match_template = g_candidate_templates[index];
    g_update_pending = true;
    if (fp_ta_config->spoof_detect_enable == 1) {
      // Whatever the classifier leaves unwritten or fails on reads as a spoof.
      float s = -1.0f;
      const int32_t sr = g_ialgo.predictFingerSpoof(raw.data, raw.width, raw.height,
                                                    static_cast<int>(fp_ta_config->spoof_detect_level), &s);
      const int si = static_cast<int>(s);
      if (sr != 0 || si == -1) {
        // Score and index keep what the match wrote, so the caller has to decide on result.
        data->result = -1;
        g_update_pending = false;
      }
      ALOG(FP_LOG_INFO, "predict_finger_spoof:%d", si);
    }
  } else {
    // No score leaves on a rejection: it would guide injected images.
    data->score = 0;
    data->index = -1;
    // The reasons are collected as bits and negated at the end: a mask of 0x5 would leave as -5,
    // and negating it again recovers the bits.
    uint32_t reasons = FP_UNMATCH_NO_MATCH;
    if (static_cast<uint32_t>(data->coverage) < fp_ta_config->verification_area_threshold) {
      reasons = FP_UNMATCH_NO_MATCH | FP_UNMATCH_LOW_COVERAGE;
      ALOG(FP_LOG_DBG, "[identifyImage2]: match failed for low coverage:%d, thr:%d!",
           static_cast<int>(data->coverage), static_cast<int>(fp_ta_config->verification_area_threshold));
    }
    if (static_cast<uint32_t>(data->quality) < fp_ta_config->verification_quality_threshold) {
      reasons |= FP_UNMATCH_LOW_QUALITY;
      ALOG(FP_LOG_DBG, "[identifyImage2]: match failed for low quality:%d, thr:%d!",
           static_cast<int>(data->quality), static_cast<int>(fp_ta_config->verification_quality_threshold));
    }
    if (fp_ta_config->verification_filter_enable != 0) {
      // Starts at 1, so a judge that writes nothing adds no reason.
      int is_finger = 1;
      const int32_t jr = g_ialgo.isFingerJudge(&g_cur_sensor_info->capture_raw_image, &is_finger);
      if (jr != 0) return jr;
      if (is_finger == 0) {
        reasons |= FP_UNMATCH_NOT_FINGER;
        ALOG(FP_LOG_DBG, "%s: I's not a finger!", "fp_identifyImage_identify");
      }
    }
    ALOG(FP_LOG_DBG, "identifyImage: Final unmatch result = 0x%x", reasons);
    data->result = -static_cast<int32_t>(reasons);
  }
  // Spoofs and rejections enter the queue with their image but no sub-template, so later checks
  // see them too. The verdict is already in data; the queue's result becomes this function's
  // return value.
  if (fp_ta_config->anti_tape_crack_enable != 0 && data->result != 1) {
    ALOG(FP_LOG_DBG, "identify unmatched, but insert the image into fixed_texture_queue.");
    int flag = 0;
    algo_handle_t sub = nullptr;
    uint32_t fid = 0;
    return fp_sequence_check_queue(&flag, &sub, &fid, 1);
  }
  return 0;
}

// Works in place on the caller's buffer, which must hold an image of the current record's width
// and height.
int32_t fp_preprocessor(uint8_t* image) {
  const uint64_t start = fp_kpi_time_start();
  if (image == nullptr) return FP_ALGO_ERR_NULL;
  const fp_image_t& cur = g_cur_sensor_info->capture_img;
  if (fp_ta_config->sv_image_preprocess_ex_flag == 1) {
    const fp_image_t& main_img = fp_get_sensor_info()->capture_img;
    // The border goes on first because imagePreprocess below is told the extended dimensions.
    g_ialgo.extendImageBorder(image, main_img.width, main_img.height, cur.width, cur.height);
    fp_kpi_time_end(start, "TA KPI image fp_preprocessor step 0");
  }
  const int32_t r = g_ialgo.imagePreprocess(image, cur.width, cur.height);
  // Measured from the same start as step 0, so this time includes the border extension.
  fp_kpi_time_end(start, "TA KPI image fp_preprocessor ");
  return r;
}

// Grades the image, keeps the result in g_quality for the identification that follows, and reports
// coverage in area units instead of percent.
int32_t fp_get_image_quality(fp_image_t* image, fp_image_quality_t* out) {
  ALOG(FP_LOG_DBG, "%s entry", "fp_get_image_quality");
  if (image == nullptr || out == nullptr || g_quality == nullptr) return FP_ALGO_ERR_NULL;
  g_ialgo.getImageQuality(image, g_quality);
  // Quality from the matcher's image, coverage from the capture as read.
  const int32_t raw_coverage = CaptureCoverage();
  if (raw_coverage >= 0) g_quality->coverage = raw_coverage;
  const int c = g_quality->coverage;
  const int a = g_area_full_size_x100;
  ALOG(FP_LOG_DBG, "SOLVA image percent coverage:%d", c);
  // Rounds to the nearest unit. With a = 1280, 46 percent gives 588, then 638 / 100, which is 6.
  int inch = ((c * a) / 100 + 50) / 100;
  // Rounding can pass the full area: 100 percent of 1280 gives 1330 / 100 = 13, cut back to 12.
  if (inch > a / 100) inch = a / 100;
  out->quality = g_quality->quality;
  out->coverage = inch;
  out->condition = 0;
  ALOG(FP_LOG_DBG, "SOLVA image inch coverage:%d", inch);
  ALOG(FP_LOG_DBG, "SOLVA image quality:%d", static_cast<int>(out->quality));
  return 0;
}

int32_t algoGetTemplateId(uint32_t*, int32_t) {
  ALOG(FP_LOG_ERR, "%s: not support, here is a dummy", "algoGetTemplateId");
  return 0;
}

// Tag 0x8005 empties the match FIFO and ignores the value; other tags are logged and still return
// 0.
int32_t algoSetProperty(int32_t tag, int32_t value) {
  if (tag == 0x8005) {
    fp_clear_match_fifo();
  } else {
    ALOG(FP_LOG_DBG, "%s:here is a dummy, propertytag: %d, value:%d", "algoSetProperty",
         static_cast<int>(tag), static_cast<int>(value));
  }
  return 0;
}

// Takes ownership of the block, so the caller must not use or free it afterwards.
void fp_algo_set_block(uint8_t* block, uint32_t) {
  // The matcher takes nothing from the block; the caller handed it over, so
  // it is released here.
  fp_tee_free(block);
}

int32_t fp_algo_get_tee_flag(void) { return 1; }

// Releases the enrolment session, the quality record and the queues. The queue length is zeroed
// after both queue clean-ups, which use it to walk their arrays.
void fp_algo_release(void) {
  fp_tee_free(g_quality);
  g_quality = nullptr;
  if (g_enroll_session != nullptr) {
    g_ialgo.enrolFinish(g_enroll_session);
    g_enroll_session = nullptr;
  }
  fp_clear_match_fifo();
  FreeImageQueue();
  fp_clear_check_queue();
  fp_tee_free(g_check_queue);
  g_check_queue = nullptr;
  g_image_queue_len = 0;
  g_image_queue_index = 0;
  g_cur_sensor_info = nullptr;
  g_update_pending = false;
}

// ---- Template update, match FIFO and fixed-texture check queue ----

int32_t fp_dump_match_fifo(void) {
  ALOG(FP_LOG_DBG, "--------------match template fifo begin fifo_finger_num:%d--------------",
       static_cast<int>(g_fifo_finger_num));
  for (int i = 0; i < FP_MATCH_FIFO_ENTRIES; ++i) {
    const fp_match_fifo_entry_t& e = g_match_fifo[i];
    ALOG(FP_LOG_DBG, "finger_index:%d, fingerID:0x%x, depth now:%d", i, e.finger_id,
         static_cast<int>(e.depth));
    for (int k = 0; k < 2; ++k) ALOG(FP_LOG_DBG, "sub template %d: 0x%p", k, e.sub_template[k]);
  }
  ALOG(FP_LOG_DBG, "--------------match template fifo end--------------");
  return 0;
}

// Does nothing between the two marker lines while no queue exists.
int32_t fp_dump_check_queue(void) {
  ALOG(FP_LOG_DBG, "--------------fixed texture queue begin--------------");
  for (uint32_t i = 0; g_check_queue != nullptr && i < g_image_queue_len; ++i) {
    const fixed_texture_t& e = g_check_queue[i];
    ALOG(FP_LOG_DBG, "check_queue[%d].p_image: 0x%p", static_cast<int>(i), static_cast<void*>(e.p_image));
    ALOG(FP_LOG_DBG, "check_queue[%d].p_subtemplate: 0x%p", static_cast<int>(i), e.p_subtemplate);
    ALOG(FP_LOG_DBG, "check_queue[%d].finger_id: 0x%x", static_cast<int>(i), e.finger_id);
    ALOG(FP_LOG_DBG, "check_queue[%d].bad_tpl_flag: 0x%x", static_cast<int>(i), e.bad_tpl_flag);
  }
  ALOG(FP_LOG_DBG, "--------------fixed texture queue end--------------");
  return 0;
}

// Releases both sub-templates of each entry before forgetting the finger, since the entries hold
// the handles.
int32_t fp_clear_match_fifo(void) {
  ALOG(FP_LOG_DBG, "fp_clear_match_fifo!!!!");
  for (fp_match_fifo_entry_t& e : g_match_fifo) {
    ReleaseSub(&e.sub_template[0]);
    ReleaseSub(&e.sub_template[1]);
    e.depth = 0;
    e.finger_id = 0;
  }
  g_fifo_finger_num = 0;
  return 0;
}

int32_t fp_clear_check_queue(void) {
  if (fp_ta_config->anti_tape_crack_enable == 0 || g_check_queue == nullptr) return 0;
  ALOG(FP_LOG_DBG, "fp_clear_check_queue.");
  for (uint32_t i = 0; i < g_image_queue_len; ++i) ReleaseSub(&g_check_queue[i].p_subtemplate);
  // Also clears the image pointers, which makes the queue count as not yet full: g_image_queue_len
  // further pushes are needed before a check runs again.
  memset(g_check_queue, 0, g_image_queue_len * sizeof(fixed_texture_t));
  return 0;
}

// Pushes the current capture and the caller's sub-template in at the tail and hands back the head
// through the same pointers. With a length of 3, pushes A, B and C give [-, -, A], [-, A, B] and
// [A, B, C], so A comes out on the push of C. *flag is 1 only when the popped sub-template may be
// used.
int32_t fp_sequence_check_queue(int* flag, algo_handle_t* sub, uint32_t* fid, int32_t new_unmatched) {
  if (flag == nullptr || sub == nullptr || fid == nullptr) return FP_ALGO_ERR_ARG;
  *flag = 0;
  if (g_check_queue == nullptr || g_image_queue == nullptr || g_image_queue_len == 0) {
    // No queue to delay through: the caller's sub-template goes nowhere.
    ReleaseSub(sub);
    *fid = 0;
    return FP_ALGO_ERR_CONFIG;
  }
  const uint32_t len = g_image_queue_len;
  ALOG(FP_LOG_DBG, "sequence the check queue:");
  // Overwriting entry 0 loses no sub-template, because the previous call cleared its handle after
  // popping it. The tail still duplicates its neighbour until it is refilled below.
  memmove(&g_check_queue[0], &g_check_queue[1], (len - 1) * sizeof(fixed_texture_t));
  // The ring is as long as the queue, so the slot due for writing is the one whose entry has just
  // been shifted out.
  fp_image_t* slot = &g_image_queue[g_image_queue_index];
  ALOG(FP_LOG_DBG, "to fill check queue tail, and image index :%d, addr:0x%p, new umatched and head delete flag:%d",
       static_cast<int>(g_image_queue_index), static_cast<void*>(slot), static_cast<int>(new_unmatched));
  const fp_image_t& raw = g_cur_sensor_info->capture_raw_image;
  if (slot->data != nullptr && slot->size > 0) {
    // Zeroed first so that a capture smaller than the slot leaves no remains of the older image.
    memset(slot->data, 0, static_cast<uint32_t>(slot->size));
    if (raw.data != nullptr) {
      const int32_t n = raw.size < slot->size ? raw.size : slot->size;
      if (n > 0) memcpy(slot->data, raw.data, static_cast<uint32_t>(n));
    }
  }
  g_image_queue_index = g_image_queue_index + 1 >= len ? 0 : g_image_queue_index + 1;
  fixed_texture_t& tail = g_check_queue[len - 1];
  fixed_texture_t& head = g_check_queue[0];
  tail.p_image = slot;
  tail.p_subtemplate = *sub;
  tail.finger_id = *fid;
  tail.bad_tpl_flag = new_unmatched == 1 ? 1 : 0;
  int32_t result = 0;
  // No image at the head means fewer than g_image_queue_len pushes since the last clear: no check
  // runs, and the caller gets a null sub-template and finger id 0.
  if (head.p_image == nullptr) {
    ALOG(FP_LOG_DBG, "fixed texture queue hasn't been full.");
  } else {
    // The newest touch is checked together with the whole queue. A failed check or an unmatched
    // touch discards the head and marks the tail bad, so that entry is dropped in turn when it
    // reaches the head.
    const int32_t r = g_ialgo.antiTapeCrackCheck(g_check_queue, static_cast<int>(len), &tail);
    if (r != 0 || new_unmatched == 1) {
      ReleaseSub(&head.p_subtemplate);
      tail.bad_tpl_flag = 1;
      result = r;
    } else if (head.bad_tpl_flag == 1) {
      ALOG(FP_LOG_INFO, "the queue head template is bad, don't insert to fifo.");
      ReleaseSub(&head.p_subtemplate);
    } else {
      *flag = 1;
    }
  }
  fp_dump_check_queue();
  *sub = head.p_subtemplate;
  *fid = head.finger_id;
  // The popped handle now belongs to the caller. Leaving it here would let a later clear release
  // it a second time.
  head.p_subtemplate = nullptr;
  head.finger_id = 0;
  return result;
}

namespace {

// Takes the sub-template of the image just matched, optionally delays it through the check queue,
// and folds the finger's older waiting sub-template into its candidate template. Each path that
// leaves early releases the sub-template or has stored it in the FIFO.
int32_t UpdateTemplate(algo_handle_t* out, uint8_t* is_update, uint32_t* fid) {
  // 0 marks an empty place in the id arrays, so it cannot name a finger; 0xFFFFFFFF is refused as
  // well.
  if (fid == nullptr || *fid == 0 || *fid == 0xFFFFFFFFu) return FP_ALGO_ERR_ARG;
  if (!g_update_pending) {
    // Only an identification that matched and passed the liveness checks
    // may lend its image to a template.
    ALOG(FP_LOG_ERR, "extractCurTemplate error:%d", FP_ALGO_ERR_ARG);
    return FP_ALGO_ERR_ARG;
  }
  // Used up before the extraction, so one identification lends its image once even if a later step
  // fails.
  g_update_pending = false;
  algo_handle_t sub = nullptr;
  int32_t r = g_ialgo.extractCurTemplate(&sub);
  if (r != 0) {
    ALOG(FP_LOG_ERR, "extractCurTemplate error:%d", static_cast<int>(r));
    return r;
  }
  uint32_t id = *fid;
  if (fp_ta_config->anti_tape_crack_enable != 0) {
    const uint32_t pushed = id;
    int insert = 0;
    r = fp_sequence_check_queue(&insert, &sub, &id, 0);
    ALOG(FP_LOG_DBG, "queue push fid:0x%x, match fid:0x%x, pop fid:0x%x", pushed, *fid, id);
    if (r != 0) {
      ReleaseSub(&sub);
      return r;
    }
    // Either the queue is still filling or the popped entry was marked bad. Both count as success
    // without an update.
    if (insert == 0) {
      ReleaseSub(&sub);
      *is_update = 0;
      return 0;
    }
    // The sub-template that goes on is the popped one, of the finger that
    // matched then: the caller updates that finger's entry.
    *fid = id;
  }
  // Searched by id because the popped finger may differ from the one that has just matched. If its
  // template is not loaded, the sub-template is released and the update fails.
  int k = -1;
  for (int i = 0; i < ALGO_CANDIDATE_MAX; ++i) {
    if (g_candidate_fids[i] != 0 && g_candidate_fids[i] == id && g_candidate_templates[i] != nullptr) {
      k = i;
      break;
    }
  }
  if (k < 0) {
    ALOG(FP_LOG_ERR, "error update_index:%d", k);
    ReleaseSub(&sub);
    return FP_ALGO_ERR_ARG;
  }
  ALOG(FP_LOG_DBG, "found index:%d", k);
  g_cur_match_template = g_candidate_templates[k];
  uint32_t i = 0;
  while (i < g_fifo_finger_num && g_match_fifo[i].finger_id != id) ++i;
  if (i < g_fifo_finger_num) {
    ALOG(FP_LOG_DBG, "existing fid:0x%x, index:%d", id, static_cast<int>(i));
  } else if (g_fifo_finger_num < FP_MATCH_FIFO_ENTRIES) {
    // Entries are taken from the front, so the first g_fifo_finger_num ones are those in use.
    i = g_fifo_finger_num++;
    g_match_fifo[i].finger_id = id;
    ALOG(FP_LOG_DBG, "didn't find fid:0x%x, just add it to index:%d, fifo_finger_num:%d", id,
         static_cast<int>(i), static_cast<int>(g_fifo_finger_num));
  } else {
    // Every entry taken: entry 0 is reused. Its material belongs to another
    // finger, so it goes before this finger's arrives.
    i = 0;
    fp_match_fifo_entry_t& e0 = g_match_fifo[0];
    ReleaseSub(&e0.sub_template[0]);
    ReleaseSub(&e0.sub_template[1]);
    e0.depth = 0;
    e0.finger_id = id;
  }
  fp_match_fifo_entry_t& e = g_match_fifo[i];
  // Shifts the newer sub-template to place 0 and stores the new one behind it. A alone gives depth
  // 1 and waits; B makes [A, B] and A is used; C makes [B, C] and B is used. The newest always
  // stays behind for the next round.
  ReleaseSub(&e.sub_template[0]);
  e.sub_template[0] = e.sub_template[1];
  e.sub_template[1] = sub;
  if (e.depth < 2) ++e.depth;
  if (e.depth == 1) {
    ALOG(FP_LOG_DBG, "match fifo hasn't been full.");
    *is_update = 0;
    return 0;
  }
  algo_handle_t older = e.sub_template[0];
  // Cleared because the local handle takes over; otherwise the next shift would release it again.
  e.sub_template[0] = nullptr;
  // Starts at 1, so a successful call that writes nothing counts as an update.
  int updated = 1;
  r = g_ialgo.identifyUpdateTemplate(&updated, &older, g_cur_match_template, &g_cur_match_template);
  // The call owns the sub-template from here; whatever it left is let go.
  ReleaseSub(&older);
  if (r != 0) {
    ALOG(FP_LOG_ERR, "error identifyUpdateTemplate");
    // The candidate may have been replaced before the failure.
    g_candidate_templates[k] = g_cur_match_template;
    return r;
  }
  if (updated > 0) {
    ALOG(FP_LOG_INFO, "bupdated is %d, need to update template index:%d", updated, k);
    // The call may have returned a different handle, and the slot must hold the current one for
    // later matches and deletion.
    g_candidate_templates[k] = g_cur_match_template;
    *out = g_cur_match_template;
    *is_update = 1;
  } else {
    *is_update = static_cast<uint8_t>(updated);
  }
  return 0;
}

}  // namespace

// Runs after a successful fp_identifyImage_identify. When *is_update is 1, *out refers to a
// template that stays in its candidate slot, so the caller packs it but does not release it. *fid
// may change to the finger popped from the queue, which is the entry to store under.
int32_t fp_identifyUpdateTemplate(algo_handle_t* out, uint8_t* is_update, uint32_t* fid) {
  ALOG(FP_LOG_DBG, "%s entry", "fp_identifyUpdateTemplate");
  if (out == nullptr || is_update == nullptr) {
    ALOG(FP_LOG_ERR, "parameters error");
    return 7;
  }
  *is_update = 0;
  const int32_t r = UpdateTemplate(out, is_update, fid);
  // Reset whatever the outcome, since the match has been used up.
  g_last_match_index = -1;
  ALOG(FP_LOG_DBG, "*isTemplateUpdate:%d\n", static_cast<int>(*is_update));
  if (r != 0) {
    *is_update = 0;
    // The detailed code goes to the log; the caller sees FP_ALGO_ERR_UPDATE for each failure
    // inside UpdateTemplate.
    ALOG(FP_LOG_ERR, "%s update_template error:%d\n", "fp_identifyUpdateTemplate", static_cast<int>(r));
    return FP_ALGO_ERR_UPDATE;
  }
  return 0;
}
