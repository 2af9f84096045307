# Exposure alignment of the HDR engine: the alignment filter with its keys
# and sub-filters, and the coverage masks of the warped exposures.
fuse_imaging_family(NAME hdralign
  SOURCES align_filter.cpp roi_mask.cpp block_difference.cpp ransac.cpp match_refine.cpp
    feature_match.cpp feature_detect_base.cpp align_images.cpp
  DEPENDS hdrext filters features registration pyramid images math memory
  HDR_ONLY)
