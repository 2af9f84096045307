// Minutiae of a one-pixel ridge skeleton (ridge pixels 0, background 255):
// endings and bifurcations found, traced and classified, broken ridges
// joined, spurious points pruned, at most 20 kept, each with a descriptor of
// the ridge orientation on four rings around it; and neighbour lists for
// comparing templates. Directions of angle_of are in 256 steps per turn, the
// trigonometric helpers in 255 steps per turn.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tee/fingerprint/matcher/ridge_steps.h"

#define MINUTIA_MAX 20
#define MINUTIA_CANDIDATES 45
#define MINUTIA_LIST_ENTRIES 75
#define MINUTIA_DESCRIPTOR 76
#define MINUTIA_NEIGHBOURS 30
// Flag of a short ending trace.
#define MINUTIA_FLAG_SHORT 0x02

typedef struct {
  uint16_t x;
  uint16_t y;
  uint8_t angle;
  uint8_t type;  // 0 removed, 1 ending, 2 bifurcation candidate, 3 and 4 classified
  uint8_t flags;
  uint8_t length;
} minutia_candidate_t;

// Entries 1 to 45 are the detected candidates (entries[0] is entry 1);
// second_count and the entries from 46 on form a second list.
typedef struct {
  uint16_t count;
  uint16_t second_count;
  uint16_t reserved;
  uint16_t first_group;  // the selection list's count of its first group
  uint16_t reserved2;
  minutia_candidate_t entries[MINUTIA_LIST_ENTRIES];
} minutia_candidate_list_t;

typedef struct {
  uint16_t x;
  uint16_t y;
  uint16_t angle;
  uint8_t unused;  // stays 255
  uint8_t valid;
  uint8_t descriptor[MINUTIA_DESCRIPTOR];
} minutia_record_t;

typedef struct {
  uint16_t width;
  uint16_t height;
  uint16_t count;
  uint16_t count_copy;
  minutia_record_t records[MINUTIA_MAX];
  region_rows_t region;
} minutiae_template_t;

typedef struct {
  uint16_t count;
  uint8_t distance[MINUTIA_NEIGHBOURS];
  uint16_t direction[MINUTIA_NEIGHBOURS];
  uint8_t index[MINUTIA_NEIGHBOURS];
} minutia_neighbour_list_t;

static_assert(sizeof(minutia_candidate_t) == 8, "candidate entry");
static_assert(sizeof(minutia_candidate_list_t) == 610, "candidate list");
static_assert(offsetof(minutia_candidate_list_t, first_group) == 6, "selection count");
static_assert(offsetof(minutia_candidate_list_t, entries) == 10, "entry 1 at byte 10");
static_assert(sizeof(minutia_record_t) == 84, "minutia record");
static_assert(sizeof(minutiae_template_t) == 2012, "minutiae template");
static_assert(sizeof(minutia_neighbour_list_t) == 122, "neighbour list");

extern const int16_t minutia_sin1024_table[128];
extern const int16_t minutia_cos1024_table[128];
extern const uint8_t minutia_angle_table[63 * 64];

int minutiae_extract(uint8_t* skel, const uint8_t* orient, minutiae_template_t* tpl, int mode);
void minutia_candidates_detect(const uint8_t* skel, const region_rows_t* region, int w, int h,
                               minutia_candidate_list_t* list, int mode);
void minutia_candidates_validate(const region_rows_t* region, minutia_candidate_list_t* list);
int ending_trace(const uint8_t* skel, minutia_candidate_t* entry, int w);
void bifurcation_analyse(uint8_t* skel, minutia_candidate_list_t* list, int i, int w);
void endings_join(uint8_t* skel, minutia_candidate_list_t* list, int w, int mode);
void bifurcations_prune(minutia_candidate_list_t* list);
void minutiae_select(const minutia_candidate_list_t* list, minutia_candidate_list_t* sel);
void minutia_copy(const minutia_candidate_t* entry, minutia_candidate_t* sel);
void minutiae_post_filter(uint8_t* skel, int w, int h, minutia_record_t* records, int count);
int ridge_point_check(uint8_t* skel, int w, int h, int x, int y);
// The descriptor as the template format defines it: 16-bit sums that wrap,
// the local direction from angle_of(cosine sum, sine sum).
int minutia_descriptor(const uint8_t* orient, const region_rows_t* region, int x, int y, int angle,
                       minutia_record_t* records, int n, int w);
// The same rings with full-width sums and the local direction from
// angle_of(sine sum, cosine sum), its difference to the minutia's direction
// taken modulo a half turn: unchanged when image and minutia turn together.
int minutia_descriptor_invariant(const uint8_t* orient, const region_rows_t* region, int x, int y,
                                 int angle, minutia_record_t* records, int n, int w);
void minutiae_neighbour_lists(const minutia_record_t* records, int n, minutia_neighbour_list_t* out,
                              int limit, minutia_neighbour_list_t* work, int radius);
int line_hits_ridge(const uint8_t* skel, int x1, int y1, int x2, int y2, int w);
void line_draw(uint8_t* skel, int x1, int y1, int x2, int y2, int w);
int region_strictly_inside(const region_rows_t* region, int x, int y);
int region_fits_margin(const region_rows_t* region, int x, int y, int m);

int angle_wrap255(int v);
int angle_distance255(int v);
int sin1024(int v);
int cos1024(int v);
int angle_of(int drow, int dcol);
int isqrt_newton(uint32_t n);
