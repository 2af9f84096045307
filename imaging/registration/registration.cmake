# Image registration: matcher pyramids, global offset, feature pairs, RANSAC,
# translations (CPyramidMatch, night build also CPyramidMatchOpt) and the
# homography warps (CHomographMappingFilter, night build also its Opt class).
# Files named *_opt.cpp and *_night.cpp belong to the night build only,
# files named *_hdr.cpp to the HDR build only.
file(GLOB _reg_all CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
set(_reg_common)
set(_reg_night)
set(_reg_hdr)
foreach(_f ${_reg_all})
  get_filename_component(_n ${_f} NAME)
  if(_n MATCHES "_opt\\.cpp$|_night\\.cpp$")
    list(APPEND _reg_night ${_f})
  elseif(_n MATCHES "_hdr\\.cpp$")
    list(APPEND _reg_hdr ${_f})
  else()
    list(APPEND _reg_common ${_f})
  endif()
endforeach()
list(SORT _reg_common)
list(SORT _reg_night)

fuse_imaging_family(NAME registration
  SOURCES ${_reg_common}
  NIGHT_SOURCES ${_reg_night}
  HDR_SOURCES ${_reg_hdr}
  DEPENDS images multichannel math filters memory opencl)
