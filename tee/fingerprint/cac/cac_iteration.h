// One CAC iteration on the two calibration-window images, the full-frame step
// of CAC mode 2 with its history of recent frames, and the gain search both
// end in.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/cac/cac.h"
#include "tee/fingerprint/fp_image.h"

#define CAC_RANGE_LOW 160
#define CAC_RANGE_HIGH 220
#define CAC_TARGET_RANGE 190
#define CAC_LOW_END_CODE 17
#define CAC_MID_CODE 127.0f
#define CAC_HALF_SPAN 110
#define CAC_FIRST_STEP_LIMIT 3.0f
#define CAC_SATURATED_GAIN 0.5f
#define CAC_UNSTABLE_RMS 7.0f
#define CAC_MAX_DAC 511
// Base-value spans below this are taken as flat: no gain follows from them.
#define CAC_MIN_SIGNAL_SPAN 0.001f

// The status of the iteration, or -501 for a NULL argument or images that
// do not match the session's windows.
int32_t cac_process_image3(cac_session_t* session, const fp_image_t* window1,
                           const fp_image_t* window2);
// Chooses the next `adc` for a signal spanning the base values low..high
// (mid at `mid`). 0; FP_CAC_CONTRAST with the settings kept when the span is
// too small to choose from (and the image is not saturated); -501 for NULL.
int32_t cac_auto_gain_4D3x(cac_session_t* session, float high, float low, float mid,
                           uint8_t target, uint32_t saturated, uint32_t stop);
// FULL_CAC_FINISH_OK; -501 for a NULL argument or a frame the session's
// buffers do not hold (a session made for another CAC mode).
int32_t full_frame_get_adc(cac_session_t* session, const fp_image_t* image, uint32_t sixteen);
void cac_signal_change_stats(cac_session_t* session, const fp_image_t* window1,
                             const fp_image_t* window2, uint32_t* valid, float* mean_signed,
                             float* rms, float* mean_abs);
int32_t cac_signal_history(float* low, float* high, cac_session_t* session);
