# The night pipeline: ProcessImage of both flow classes (the plain one on the
# calling thread, the parallel one with its exit checkpoints and the weight
# thread beside the burst fusion). Night library only.
file(GLOB _np_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(SORT _np_sources)
fuse_imaging_family(NAME night_pipeline
  SOURCES ${_np_sources}
  DEPENDS night_flow night_stages multiframe smoothing morphology images multichannel memory
  NIGHT_ONLY)
