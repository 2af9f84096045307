// Liveness checks of the matcher library reached through ialgorithm_t: the
// finger judge (finger, false trigger or palm) and the fixed-texture check
// over consecutive images of the check queue (a tape or film on the sensor
// makes neighbouring images nearly identical over a large connected area).
#pragma once

#include <stdint.h>

#include "tee/fingerprint/ialgorithm.h"

// A FIFO of int values, one heap node per value.
typedef struct int_queue_node {
  int value;
  struct int_queue_node* next;
} int_queue_node_t;

typedef struct {
  int_queue_node_t* head;
  int_queue_node_t* tail;
  uint8_t failed;  // a node could not be allocated
} int_queue_t;

int int_queue_push(int_queue_t* q, int value);  // 0, or -1 without memory
int int_queue_pop(int_queue_t* q);               // the head's value, -1 when empty
void int_queue_clear(int_queue_t* q);

// 0 or -1; is_finger is always written.
int32_t fernwick_isFingerJudge(fp_image_t* image, int* is_finger);
int32_t anti_tape_crack_check(fixed_texture_t* queue, int n, fixed_texture_t* tail);
// Score >= 0, or -1 when memory runs out.
int32_t fake_diff_score(const uint8_t* a, const uint8_t* b, const uint8_t* c, int w, int h);
int32_t fake_diff_score_pair(const uint8_t* a, const uint8_t* b, int w, int h);
int32_t similarity_mask(const uint8_t* a, const uint8_t* b, int w, int h, uint8_t* out);
int32_t box_similarity_mask(const uint8_t* a, const uint8_t* b, int w, int h, int y0, int y1,
                            int x0, int x1, uint8_t* out);
// The number of components of the 255 pixels, labelled from 1 into labels
// (cleared by the caller); -1 when a queue node cannot be allocated.
int32_t label_components(const uint8_t* mask, int w, int h, uint32_t* labels);
void label_grow(const uint8_t* mask, int w, int h, uint32_t* labels, uint32_t label, int p,
                int_queue_t* queue);
