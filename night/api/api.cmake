# The exported night API over the night engine object. Night library only.
fuse_imaging_family(NAME night_api
  SOURCES night_api.cpp night_api_frames.cpp
  DEPENDS night_flow param_container logo memory
  NIGHT_ONLY)
