// Final crop: the largest axis-aligned rectangle inside the covered part of
// the canvas mask, searched over one covered span per mask row.
#pragma once

#include "panorama/pano_types.h"

// Covered span of one mask row; an empty row reads left = width, right = -1.
typedef struct tagpxLineBorder {
  pxInt32 left;
  pxInt32 right;
  pxBool valid;
  pxUInt8 reserved[3];
} pxLineBorder;

typedef struct tagpxCorpInfo {
  pxSize image_size;
  pxLineBorder* border_list;  // entry y for row y; entries -1 and rows are empty sentinels
  ZRECT max_internal_roi;
  pxInt32 corp_align;
} pxCorpInfo;

// Row spans of the one-byte mask, carved from buf (which keeps them);
// border_list is null when the arena cannot hold them.
void init_corp_info(pxCorpInfo* corp, const pxImageInfo* mask, ZMemInfo* buf);
// Largest rectangle of at least two rows over the spans, aligned to even
// edges and sizes, into max_internal_roi; 1, or 0 without a span list.
pxBool get_corp_roi_in_vertical(pxCorpInfo* corp, ZMemInfo buf);
pxBool get_corp_roi_in_hori(pxCorpInfo* corp, ZMemInfo buf);
// Growth from the centre of the covered box, one edge step at a time; 0 when
// the box is under a tenth of the image both ways (or no span list).
pxBool get_corp_roi(pxCorpInfo* corp, ZMemInfo buf);
// Moves edge edge_id (0 top, 1 bottom, 2 left, 3 right) out by one when the
// spans allow it; 1 when it moved.
pxBool expand_edge(const pxLineBorder* border, ZRECT* roi, pxInt32 edge_id, pxInt32 rows,
                   pxInt32 cols);
