# Multi-frame denoise of the night shot (CMultiFrameYUVDNSFilter and its
# optimised CMultiFrameYUVDNSFilterOpt) with the wavelet band operations it
# lends from CWaveletPyramid: night library only.
file(GLOB _mf_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(SORT _mf_sources)
fuse_imaging_family(NAME multiframe
  SOURCES ${_mf_sources}
  DEPENDS nlm registration features filters pyramid images multichannel memory
  NIGHT_ONLY)
