# Stand-alone stages of the night pipeline: half-resolution packing and the
# way back, band split and add-back, normalisation with its gain list, the
# exposure weights and the per-pixel exposure blend. Night library only.
file(GLOB _ns_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(SORT _ns_sources)
fuse_imaging_family(NAME night_stages
  SOURCES ${_ns_sources}
  DEPENDS pyramid smoothing morphology images multichannel memory
  NIGHT_ONLY)
