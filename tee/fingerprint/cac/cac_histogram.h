// Histogram tools of the CAC: the primary range of a histogram, masked
// accumulation, the finger mask that keeps bright finger-free areas out, and
// the 16-bit to 8-bit stretch of a captured frame.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/cac/cac.h"

#define CAC_PRIMARY_PERCENT 99
#define CAC_FINGER_MASK_RADIUS 5
// Largest width and height the finger mask takes (its queue holds bytes).
#define CAC_FINGER_MASK_MAX_SIDE 256

// The narrowest band of codes [low, high] holding `percent` of the pixels;
// returns high - low. Every output may be NULL.
uint32_t cac_primary_range(const uint32_t* hist, uint32_t* low, uint32_t* high, uint32_t* mean,
                           uint32_t* mid, uint32_t* median, uint8_t percent);
// Adds the pixels whose mask byte is not 0 (all without a mask) to `hist`;
// `excluded` counts the others. 0, or -1 for a NULL image or histogram.
int32_t cac_histogram_add(const uint8_t* image, const uint8_t* mask, uint32_t* excluded,
                          int32_t width, int32_t height, uint32_t* hist);
// 0 (excluded) over bright areas whose whole window lies above the mean of
// the rest, grown through their 8-connected neighbours, plus a border of
// `radius`; 255 elsewhere. `hist` is scratch. 0; -1 for NULL buffers or a
// size outside 1..256.
int32_t cac_build_finger_mask(const uint8_t* image, int32_t width, int32_t height, int32_t radius,
                              uint8_t* mask, uint32_t* hist);
// Stretches the 99 % range of the high bytes of a x b samples over 0..255;
// may run in place. 0, or -1 for NULL arguments.
int32_t cac_16bit_to_8bit(cac_session_t* session, const uint16_t* source, uint8_t* destination,
                          uint16_t a, uint16_t b);
