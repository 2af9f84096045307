// The matcher core: enrolment into multi-view templates, identification of
// a probe against up to five templates, the packed template format and the
// template update. Integer arithmetic throughout, the same results on every
// build.
//
// A view is what one touch leaves: the ridge map at half resolution (one
// bit a pixel, 1 on a ridge), and per 8x8 block the ridge orientation as a
// doubled angle (256 steps a turn; 255 marks background). A probe is turned
// by -30 to +30 degrees; each turn's orientation field finds the block
// shifts where it fits a view, and the ridge maps settle the pixel shift and
// the half-step turn and give the score: agreeing minus disagreeing ridge
// bits over the overlap, per mille of the overlap, with a minimum overlap,
// less the agreement the two patterns reach with displaced copies of
// themselves (parallel ridges), less a penalty for the blocks of the overlap
// that disagree. A template's score is the mean of its two best views'
// scores. Enrolment places each touch among the views before it (its
// registration group, turn and shift in the group's frame, kept in the
// packed form) and reports in word 0 of the core's part of the quality
// record the share of the touch, per mille, new to the enrolled area.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/ialgorithm.h"

#define MC_PACK_MAGIC 0x31544D46u  // "FMT1"
#define MC_PACK_VERSION 2u
#define MC_PACK_MAX_BYTES 4040u
#define MC_PACK_HEADER_BYTES 28u
#define MC_MAX_WIDTH 128
#define MC_MAX_HEIGHT 256
#define MC_BLOCK 8

// enrolAddImage statuses of the core.
#define MC_STATUS_ACCEPTED 0u
#define MC_STATUS_SAME_AREA 1u
#define MC_STATUS_BAD_IMAGE 2u
#define MC_STATUS_TEMPLATE_FULL 4u
#define MC_STATUS_LOW_QUALITY 8u
#define MC_STATUS_LOW_COVERAGE 9u
#define MC_STATUS_ERROR 10u

#ifdef __cplusplus
extern "C" {
#endif

// The score a probe must reach against a template at each sv_secure_level
// for the configured sensor type (levels above the table take its last
// entry), and the stricter score an update view must have matched with.
int32_t mc_match_threshold(int32_t secure_level);
int32_t mc_update_threshold(int32_t secure_level);

// Views held by a template (enrolment and update views), 0 for none.
int32_t mc_template_views(algo_handle_t tpl);
// Best score of an image against each of `count` templates (-1000 to 1000;
// -1001 where nothing overlaps enough or the image does not fit), as
// identifyImage computes them; the probe is prepared once. 0, or negative
// when the arguments are wrong or memory runs out (all scores -1001). The
// calibration of the thresholds reads the raw scores here.
int32_t mc_score_image(const fp_image_t* image, const algo_handle_t* tpls, int32_t count, int32_t* scores);


// How an image fits a template: the score as above, the view it fitted
// best, the probe's turn (tenths of a degree) and shift onto that view (half-resolution
// pixels), the overlap (half-resolution pixels) and the ridge agreement
// before any overlap scaling. For studying scores; view -1 where no view fits.
typedef struct {
  int32_t score;
  int32_t view;
  int32_t rotation;
  int32_t dx, dy;
  int32_t overlap;
  int32_t raw;
} mc_fit_t;
int32_t mc_fit_image(const fp_image_t* image, const algo_handle_t* tpls, int32_t count, mc_fit_t* fits);

#ifdef __cplusplus
}
#endif
