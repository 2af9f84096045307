# Ghost detection of the HDR engine: the ghost filter with its keys, the
# per-level differences and ghost maps, their check and refinement, and the
# detection drivers over all exposure pairs.
fuse_imaging_family(NAME hdrghost
  SOURCES ghost_filter.cpp ghost_kernels.cpp ghost_diff.cpp ghost_refine.cpp ghost_build.cpp
    ghost_detect.cpp
  DEPENDS hdrext filters morphology smoothing pyramid images multichannel memory
  HDR_ONLY)
