# The night engine object: its sub-filters, parameter keys, frame slots and
# the member forms of the stage kernels. Night library only.
fuse_imaging_family(NAME night_flow
  SOURCES night_flow.cpp night_flow_kernels.cpp
  DEPENDS night_stages multiframe sharpen sharpness localcurves filters pyramid images
          multichannel memory
  NIGHT_ONLY)
